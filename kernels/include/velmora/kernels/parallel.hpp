// Spreading a loop over rows across threads.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace velmora::kernels {

// Runs work(part) for part in [0, parts): the first part on the calling
// thread, every other on a thread of its own, or on the calling thread when
// no thread can be started. Returns once every part has stopped. An exception
// a part throws (std::bad_alloc, say) stays with its part instead of ending
// the process; the first one, in part order, is then thrown again on the
// calling thread.
template <typename Work>
void in_parallel(std::size_t parts, Work work) {
    std::vector<std::exception_ptr> failures(parts);
    const auto guarded = [&](std::size_t part) noexcept {
        try {
            work(part);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        try {
            workers.reserve(parts > 0 ? parts - 1 : 0);
        } catch (...) {
            // Each part below that finds no room for its thread runs here instead.
        }
        for (std::size_t part = 1; part < parts; ++part) {
            try {
                workers.emplace_back(guarded, part);
            } catch (...) {
                guarded(part);
            }
        }
        if (parts > 0) guarded(0);
    }  // the workers are joined here
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// The processors this process may run on (its affinity), at most 8.
inline std::size_t usable_threads() {
    std::size_t available = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        available = std::max(1, CPU_COUNT(&set));
    }
    return std::min<std::size_t>(available, 8);
}

// How many threads a loop over `rows` rows deserves: one per million rows.
inline std::size_t threads_for_rows(std::size_t rows) {
    return std::clamp<std::size_t>(rows >> 20, 1, usable_threads());
}

// Runs work(begin, end) over [0, rows) cut into contiguous ranges, one per thread.
template <typename Work>
void for_row_ranges(std::size_t rows, Work work) {
    const std::size_t parts = threads_for_rows(rows);
    in_parallel(parts, [&](std::size_t part) { work(rows * part / parts, rows * (part + 1) / parts); });
}

// values[order[i]] for every i.
template <typename Values>
std::vector<typename Values::value_type> gathered(const Values& values, const std::vector<std::int64_t>& order) {
    std::vector<typename Values::value_type> out(order.size());
    for_row_ranges(order.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = values[static_cast<std::size_t>(order[i])];
    });
    return out;
}

}  // namespace velmora::kernels
