// The proleptic Gregorian calendar on day counts since 1970-01-01.
#pragma once

#include <cstdint>

namespace velmora::kernels {

// The Gregorian leap-year rule.
bool is_leap_year(std::int64_t year);

// The days of `month` (1 to 12) in `year`.
int days_in_month(std::int64_t year, int month);

// a / b rounded toward negative infinity (b > 0): the day of a time before 1970 too.
std::int64_t floor_divide(std::int64_t a, std::int64_t b);

struct CivilDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

CivilDate civil_from_days(std::int64_t days_since_epoch);
std::int64_t days_from_civil(std::int64_t year, int month, int day);

}  // namespace velmora::kernels
