/*
 * Converts between days since 1970-01-01 and proleptic Gregorian year, month and day, with
 * leap-year and month-length helpers. floor_divide keeps eras right for dates before 1970.
 */
#include "velmora/kernels/calendar.hpp"

namespace velmora::kernels {

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(std::int64_t year, int month) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, or the table is read out of bounds.
    return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
    const std::int64_t quotient = a / b;
    // C++ division truncates toward zero, so a nonzero remainder with differing signs steps down
    // one: floor_divide(-1, 400) is -1, not 0.
    return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// Civil calendar arithmetic after Howard Hinnant's days_from_civil and
// civil_from_days (eras of 400 years starting on 1 March).
CivilDate civil_from_days(std::int64_t days_since_epoch) {
    // Day 0 traces to era 4, day_of_year 306, shifted_month 10, giving 1970-01-01.
    const std::int64_t z = days_since_epoch + 719468;
    const std::int64_t era = floor_divide(z, 146097);
    const std::int64_t day_of_era = z - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    // Shifted months count from March, so 10 and 11 are January and February of the following
    // civil year.
    const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // January and February belong to the previous March-based year, which puts any leap day at its
    // end.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floor_divide(year, 400);
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

}  // namespace velmora::kernels
