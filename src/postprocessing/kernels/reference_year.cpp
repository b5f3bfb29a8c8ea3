/*
 * Maps int64 time stamps to midnight of the same month and day in one reference year, computing
 * leap-year handling lazily and stopping at the first NaT.
 */
#include "kernels/reference_year.hpp"

#include <optional>

#include "velmora/kernels/calendar.hpp"

namespace velmora::postprocessing {

NormalisedDates normalise_dates(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_day,
                                std::int64_t year, const std::function<bool()>& year_is_leap) {
    NormalisedDates out;
    out.microseconds.reserve(n);
    // Empty until a 29 February appears, so year_is_leap() runs at most once per call.
    std::optional<bool> leap;
    // The loop counter is stopped_at itself: a break leaves the NaT's position, a full run leaves
    // n.
    for (out.stopped_at = 0; out.stopped_at < n; ++out.stopped_at) {
        const std::int64_t t = ticks[out.stopped_at];
        if (t == not_a_time) break;
        const kernels::CivilDate date = kernels::civil_from_days(kernels::floor_divide(t, ticks_per_day));
        int day = date.day;
        if (date.month == 2 && day == 29) {
            if (!leap) leap = year_is_leap();
            if (!*leap) day = 28;
        }
        if (day > kernels::days_in_month(year, date.month)) day = 28;
        out.microseconds.push_back(kernels::days_from_civil(year, date.month, day) * microseconds_per_day);
    }
    return out;
}

}  // namespace velmora::postprocessing
