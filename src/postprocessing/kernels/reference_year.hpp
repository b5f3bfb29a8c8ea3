// Moving dates into one reference year, on int64 time stamps as pandas keeps
// them (ticks since 1970-01-01 of the index's wall clock, NaT as INT64_MIN).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "velmora/kernels/time_units.hpp"

namespace velmora::postprocessing {

using kernels::not_a_time;

inline constexpr std::int64_t microseconds_per_day = kernels::ticks_per_day("us");

struct NormalisedDates {
    // Midnight of each time's month and day in the reference year, in
    // microseconds since the epoch; filled up to `stopped_at`.
    std::vector<std::int64_t> microseconds;
    // The position of the first NaT, which has no month or day; the size of
    // the input when there is none.
    std::size_t stopped_at = 0;
};

// Maps every time of ticks[0, n) (ticks_per_day ticks to a day) to midnight of
// its own month and day in `year` (1 to 9999), in order, and stops at the
// first NaT. 29 February becomes 28 February when `year_is_leap()` says the
// reference year is not a leap year; it is asked once, at the first 29
// February met. A day the reference year's month does not have falls back to
// the 28th.
NormalisedDates normalise_dates(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_day,
                                std::int64_t year, const std::function<bool()>& year_is_leap);

}  // namespace velmora::postprocessing
