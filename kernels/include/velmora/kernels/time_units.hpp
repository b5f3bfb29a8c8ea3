// The units pandas keeps date-times in (datetime64[s], [ms], [us], [ns]) and
// the ticks each counts: int64 ticks since 1970-01-01, NaT as INT64_MIN.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::kernels {

// NaT, as pandas stores it in int64.
inline constexpr std::int64_t not_a_time = INT64_MIN;

inline constexpr std::int64_t seconds_per_day = 86'400;

struct TimeUnit {
    std::string_view name;
    std::int64_t ticks_per_second;
};

// From the coarsest unit to the finest.
inline constexpr TimeUnit time_units[] = {{"s", 1}, {"ms", 1'000}, {"us", 1'000'000}, {"ns", 1'000'000'000}};

// The ticks of `unit` in a second; std::logic_error for a name that is no unit.
constexpr std::int64_t ticks_per_second(std::string_view unit) {
    for (const TimeUnit& known : time_units) {
        if (known.name == unit) return known.ticks_per_second;
    }
    throw std::logic_error("unexpected time unit " + std::string(unit));
}

constexpr std::int64_t ticks_per_day(std::string_view unit) { return ticks_per_second(unit) * seconds_per_day; }

}  // namespace velmora::kernels
