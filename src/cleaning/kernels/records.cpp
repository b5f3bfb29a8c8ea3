#include "kernels/records.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <atomic>
#include <thread>

#include "kernels/numbers.hpp"
#include "velmora/kernels/parallel.hpp"
#include "velmora/kernels/utf8.hpp"

namespace velmora::cleaning {

namespace {

std::size_t rows_of(const RecordText& text) {
    if (!text) return 1;
    const std::string_view samples = kernels::strip_white_space(*text);
    return 1 + static_cast<std::size_t>(std::count(samples.begin(), samples.end(), ' '));
}

// Enough text to be worth a thread of its own.
constexpr std::size_t bytes_per_thread = 2u << 20;

}  // namespace

SplitRecords split_records(const std::vector<RecordText>& texts, Gaps gaps) {
    // Cut the records into parts of about equal text, one thread each.
    std::size_t bytes = 0;
    for (const RecordText& text : texts) bytes += text ? text->size() : 0;
    const std::size_t parts = std::clamp<std::size_t>(bytes / bytes_per_thread, 1, kernels::usable_threads());
    std::vector<std::size_t> bounds{0};
    std::size_t seen = 0;
    for (std::size_t r = 0; r < texts.size() && bounds.size() < parts; ++r) {
        seen += texts[r] ? texts[r]->size() : 0;
        if (seen * parts >= bytes * bounds.size()) bounds.push_back(r + 1);
    }
    bounds.push_back(texts.size());
    const std::size_t chunks = bounds.size() - 1;

    // Where each part's rows begin.
    std::vector<std::size_t> first_row(chunks + 1, 0);
    kernels::in_parallel(chunks, [&](std::size_t c) {
        std::size_t rows = 0;
        for (std::size_t r = bounds[c]; r < bounds[c + 1]; ++r) rows += rows_of(texts[r]);
        first_row[c + 1] = rows;
    });
    for (std::size_t c = 0; c < chunks; ++c) first_row[c + 1] += first_row[c];

    SplitRecords out;
    out.record.resize(first_row[chunks]);
    out.position.resize(first_row[chunks]);
    out.value.resize(first_row[chunks]);
    std::vector<NumberReader> readers(chunks, NumberReader(out.value.data(), 0));
    kernels::in_parallel(chunks, [&](std::size_t c) {
        // A reader of the thread's own: readers side by side would share cache lines.
        NumberReader values(out.value.data(), first_row[c], gaps);
        std::size_t row = first_row[c];
        for (std::size_t r = bounds[c]; r < bounds[c + 1]; ++r) {
            const auto id = static_cast<std::int64_t>(r);
            if (!texts[r]) {
                out.record[row] = id;
                out.position[row++] = -1;
                values.missing();
                continue;
            }
            std::string_view rest = kernels::strip_white_space(*texts[r]);
            // One look for a NUL in the record spares one in each sample.
            const bool may_hold_nul = !rest.empty() && std::memchr(rest.data(), 0, rest.size()) != nullptr;
            std::int32_t position = 0;
            const char* const end = rest.data() + rest.size();
            for (const char* p = rest.data();; ++p) {
                out.record[row] = id;
                out.position[row++] = position++;
                p = values.read_sample(p, end, may_hold_nul);
                if (p == end) break;
            }
        }
        readers[c] = std::move(values);
    });
    NumberReader::finish(readers, out.value.data());
    return out;
}

bool sample_times(const std::vector<std::int64_t>& record_start, std::int64_t step,
                  const SplitRecords& rows, std::vector<std::int64_t>& times) {
    const std::size_t n = rows.record.size();
    times.resize(n);
    std::atomic<bool> fits = true;
    kernels::for_row_ranges(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t start = record_start[static_cast<std::size_t>(rows.record[i])];
            const std::int64_t position = rows.position[i];
            if (start == not_a_time || position < 0) {
                times[i] = not_a_time;
                continue;
            }
            std::int64_t offset = 0;
            std::int64_t time = 0;
            if (__builtin_mul_overflow(static_cast<std::int64_t>(position), step, &offset) ||
                __builtin_add_overflow(start, offset, &time) || time == not_a_time) {
                fits = false;
                return;
            }
            times[i] = time;
        }
    });
    return fits;
}

namespace {

// Orders `keys` stably: a counting pass when they are few and dense, else a
// least-significant-digit radix sort over the digits in use.
std::vector<std::int64_t> order_by_keys(std::vector<std::uint64_t> keys, std::uint64_t largest) {
    const std::size_t n = keys.size();
    std::vector<std::int64_t> order(n);
    if (largest <= 2 * n + 4096) {
        std::vector<std::size_t> count(largest + 2, 0);
        for (std::uint64_t k : keys) ++count[k + 1];
        for (std::size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
        for (std::size_t i = 0; i < n; ++i) order[count[keys[i]]++] = static_cast<std::int64_t>(i);
        return order;
    }
    std::iota(order.begin(), order.end(), std::int64_t{0});
    constexpr int digit_bits = 11;
    constexpr std::size_t buckets = std::size_t{1} << digit_bits;
    const int key_bits = 64 - __builtin_clzll(largest | 1);
    std::vector<std::int64_t> scratch(n);
    std::vector<std::uint64_t> scratch_keys(n);
    std::vector<std::size_t> count(buckets);
    for (int shift = 0; shift < key_bits; shift += digit_bits) {
        std::fill(count.begin(), count.end(), 0);
        for (std::uint64_t k : keys) ++count[(k >> shift) & (buckets - 1)];
        std::size_t total = 0;
        for (std::size_t& c : count) {
            const std::size_t here = c;
            c = total;
            total += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t slot = count[(keys[i] >> shift) & (buckets - 1)]++;
            scratch[slot] = order[i];
            scratch_keys[slot] = keys[i];
        }
        order.swap(scratch);
        keys.swap(scratch_keys);
    }
    return order;
}

std::uint64_t distance(std::int64_t from, std::int64_t to) {
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

}  // namespace

namespace {

// The common layout needs no general sort: records that start together (the
// stations of one day) interleave sample by sample, and such groups follow
// one another without overlap. Fills `order` and returns true when the rows
// have that layout.
bool order_by_groups(const std::vector<std::int64_t>& record_start, std::int64_t step,
                     const SplitRecords& rows, std::vector<std::int64_t>& order) {
    struct Run {
        std::int64_t start;
        std::size_t first_row;
        std::size_t length;
    };
    std::vector<Run> runs;  // records with timed rows, in record order
    const std::size_t n = rows.record.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && rows.record[j] == rows.record[i]) ++j;
        const std::int64_t start = record_start[static_cast<std::size_t>(rows.record[i])];
        if (start != not_a_time && rows.position[i] >= 0) runs.push_back(Run{start, i, j - i});
        i = j;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });

    order.clear();
    order.reserve(n);
    for (std::size_t g = 0; g < runs.size();) {
        std::size_t h = g;
        std::size_t longest = 0;
        while (h < runs.size() && runs[h].start == runs[g].start) longest = std::max(longest, runs[h++].length);
        // The group's last sample must come before the next group's first.
        const std::int64_t last = runs[g].start + static_cast<std::int64_t>(longest - 1) * step;
        if (h < runs.size() && last >= runs[h].start) return false;
        for (std::size_t k = 0; k < longest; ++k) {
            for (std::size_t r = g; r < h; ++r) {
                if (k < runs[r].length) order.push_back(static_cast<std::int64_t>(runs[r].first_row + k));
            }
        }
        g = h;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (order.size() == n) break;
        const std::int64_t start = record_start[static_cast<std::size_t>(rows.record[i])];
        if (start == not_a_time || rows.position[i] < 0) order.push_back(static_cast<std::int64_t>(i));
    }
    return true;
}

}  // namespace

std::vector<std::int64_t> time_order(const std::vector<std::int64_t>& record_start, std::int64_t step,
                                     const SplitRecords& rows, const std::vector<std::int64_t>& times) {
    const std::size_t n = times.size();
    std::int64_t low = INT64_MAX;
    std::int64_t high = INT64_MIN;
    bool sorted = true;
    bool seen_nat = false;
    std::int64_t previous = INT64_MIN;
    for (std::int64_t t : times) {
        if (t == not_a_time) {
            seen_nat = true;
            continue;
        }
        sorted = sorted && !seen_nat && t >= previous;
        previous = t;
        low = std::min(low, t);
        high = std::max(high, t);
    }
    if (sorted || low > high) {
        std::vector<std::int64_t> order(n);
        std::iota(order.begin(), order.end(), std::int64_t{0});
        return order;
    }

    std::vector<std::int64_t> grouped;
    if (order_by_groups(record_start, step, rows, grouped)) return grouped;

    // Every time is low + a whole number of granules, the granule being the
    // largest span that divides the step and every record's offset from the
    // earliest time. Keys count granules, without a division per row.
    std::uint64_t granule = static_cast<std::uint64_t>(step);
    for (std::size_t r = 0; r < record_start.size() && granule != 1; ++r) {
        if (record_start[r] != not_a_time && record_start[r] >= low) {
            granule = std::gcd(granule, distance(low, record_start[r]));
        }
    }
    if (granule == 0) granule = 1;
    std::vector<std::uint64_t> record_key(record_start.size());
    for (std::size_t r = 0; r < record_start.size(); ++r) {
        // Records whose samples all lie before their start cannot occur (the
        // step is positive), so a start below `low` only belongs to rows of NaT.
        record_key[r] = record_start[r] == not_a_time || record_start[r] < low
                            ? 0
                            : distance(low, record_start[r]) / granule;
    }
    const std::uint64_t step_key = static_cast<std::uint64_t>(step) / granule;
    const std::uint64_t nat_key = distance(low, high) / granule + 1;
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = times[i] == not_a_time
                      ? nat_key
                      : record_key[static_cast<std::size_t>(rows.record[i])] +
                            static_cast<std::uint64_t>(rows.position[i]) * step_key;
    }
    return order_by_keys(std::move(keys), nat_key);
}

namespace {

// The rows of one record, where it has any with a time.
struct Run {
    std::int64_t start;
    std::size_t first_row;
    std::size_t length;
    std::int64_t record;
};

// A stretch of the output of the common layout: samples [first_k, end_k) of
// the runs [first_run, end_run), which start together, from output row `row` on.
struct Stretch {
    std::size_t first_run;
    std::size_t end_run;
    std::size_t first_k;
    std::size_t end_k;
    std::size_t row;
};

// Rows of output a thread is worth.
constexpr std::size_t rows_per_thread = 256u << 10;

// The common layout written straight into `out`: false when the rows do not
// have it; `fits` false when a time overflows.
bool write_grouped(const std::vector<std::int64_t>& record_start, std::int64_t step, const SplitRecords& rows,
                   TimeOrderedRows& out, bool& fits) {
    fits = true;
    const std::size_t n = rows.record.size();
    std::vector<Run> runs;     // records with timed rows
    std::vector<Run> untimed;  // the others, in record order
    for (std::size_t i = 0; i < n;) {
        const std::int64_t record = rows.record[i];
        std::size_t j = i + 1;
        while (j < n && rows.record[j] == record) ++j;
        const std::int64_t start = record_start[static_cast<std::size_t>(record)];
        const Run run{start, i, j - i, record};
        if (start != not_a_time && rows.position[i] >= 0) {
            std::int64_t offset = 0;
            std::int64_t last = 0;
            if (__builtin_mul_overflow(static_cast<std::int64_t>(run.length - 1), step, &offset) ||
                __builtin_add_overflow(start, offset, &last) || last == not_a_time) {
                fits = false;
                return true;
            }
            runs.push_back(run);
        } else {
            untimed.push_back(run);
        }
        i = j;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });

    // Groups of runs that start together, each ending before the next begins;
    // a group whose runs are equally long is cut into stretches of samples.
    std::size_t timed = 0;
    for (const Run& run : runs) timed += run.length;
    const std::size_t parts = std::clamp<std::size_t>(n / rows_per_thread, 1, kernels::usable_threads());
    const std::size_t stretch_rows = std::max<std::size_t>(1, timed / parts);
    std::vector<Stretch> stretches;
    std::size_t row = 0;
    for (std::size_t g = 0; g < runs.size();) {
        std::size_t h = g;
        std::size_t longest = 0;
        std::size_t group_rows = 0;
        while (h < runs.size() && runs[h].start == runs[g].start) {
            longest = std::max(longest, runs[h].length);
            group_rows += runs[h++].length;
        }
        const std::int64_t last = runs[g].start + static_cast<std::int64_t>(longest - 1) * step;
        if (h < runs.size() && last >= runs[h].start) return false;
        const std::size_t width = h - g;
        if (group_rows == width * longest) {
            const std::size_t k_step = std::max<std::size_t>(1, stretch_rows / width);
            for (std::size_t k = 0; k < longest; k += k_step) {
                const std::size_t end_k = std::min(longest, k + k_step);
                stretches.push_back(Stretch{g, h, k, end_k, row + k * width});
            }
        } else {
            stretches.push_back(Stretch{g, h, 0, longest, row});
        }
        row += group_rows;
        g = h;
    }

    out.time = kernels::Buffer<std::int64_t>(n);
    out.value = kernels::Buffer<float>(n);
    // Each thread takes the stretches that begin in its share of the output.
    std::vector<std::size_t> first_stretch(parts + 1, stretches.size());
    for (std::size_t s = stretches.size(); s-- > 0;) {
        first_stretch[std::min(parts - 1, stretches[s].row * parts / std::max<std::size_t>(timed, 1))] = s;
    }
    for (std::size_t p = parts; p-- > 0;) first_stretch[p] = std::min(first_stretch[p], first_stretch[p + 1]);
    kernels::in_parallel(parts, [&](std::size_t part) {
        for (std::size_t s = first_stretch[part]; s < first_stretch[part + 1]; ++s) {
            const Stretch& stretch = stretches[s];
            std::size_t at = stretch.row;
            for (std::size_t k = stretch.first_k; k < stretch.end_k; ++k) {
                const std::int64_t time = runs[stretch.first_run].start + static_cast<std::int64_t>(k) * step;
                for (std::size_t r = stretch.first_run; r < stretch.end_run; ++r) {
                    const Run& run = runs[r];
                    if (k >= run.length) continue;
                    out.time[at] = time;
                    out.value[at] = rows.value[run.first_row + k];
                    ++at;
                }
            }
        }
    });

    // The records of the rows: the runs of a stretch in turn, once per
    // sample, for as long as the same runs are still going.
    RowLayout& layout = out.records;
    std::vector<std::int64_t> period;
    for (const Stretch& stretch : stretches) {
        for (std::size_t k = stretch.first_k; k < stretch.end_k;) {
            std::size_t until = stretch.end_k;
            period.clear();
            for (std::size_t r = stretch.first_run; r < stretch.end_run; ++r) {
                if (k >= runs[r].length) continue;
                period.push_back(runs[r].record);
                until = std::min(until, runs[r].length);
            }
            layout.add(period, until - k);
            k = until;
        }
    }
    for (const Run& run : untimed) {
        for (std::size_t k = 0; k < run.length; ++k, ++row) {
            out.time[row] = not_a_time;
            out.value[row] = rows.value[run.first_row + k];
        }
        layout.add(std::span(&run.record, 1), run.length);
    }
    return true;
}

}  // namespace

bool time_ordered_rows(const std::vector<std::int64_t>& record_start, std::int64_t step, const SplitRecords& rows,
                       TimeOrderedRows& out) {
    bool fits = true;
    if (write_grouped(record_start, step, rows, out, fits)) return fits;
    std::vector<std::int64_t> times;
    if (!sample_times(record_start, step, rows, times)) return false;
    const std::vector<std::int64_t> order = time_order(record_start, step, rows, times);
    const std::size_t n = order.size();
    out.time = kernels::Buffer<std::int64_t>(n);
    out.value = kernels::Buffer<float>(n);
    std::vector<std::int64_t> record(n);
    kernels::for_row_ranges(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto from = static_cast<std::size_t>(order[i]);
            out.time[i] = times[from];
            record[i] = rows.record[from];
            out.value[i] = rows.value[from];
        }
    });
    out.records = RowLayout::of_rows(record);
    return true;
}

}  // namespace velmora::cleaning
