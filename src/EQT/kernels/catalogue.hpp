// Cutting an EQT catalogue into its fields, one event per line.
//
// The text is the file's content in UTF-8. Lines end at "\n", "\r\n" or a
// lone "\r" (the interpreter's universal newlines, each end read as one "\n"
// character); a line that is only white space gives no row. Every field is a
// fixed range of characters (not bytes) of the line as read, its line end
// included:
//
//   date 0-14, latitude 15-21, longitude 21-27, magnitude 28-32, name 39-end
//
// each stripped of white space as the interpreter's str.strip() strips it.
// The name is read only when the line, its line end included, is longer than
// 39 characters; an empty name is missing.
//
// What the pass settles on its own:
//   - numbers written as plain ASCII decimals (optional sign, digits with an
//     optional point, optional exponent), correctly rounded as the
//     interpreter's float() rounds them; an empty field is NaN;
//   - dates of exactly 14 ASCII digits naming a valid date and time
//     (year 1 to 9999), as microseconds since 1970-01-01.
// Every other number or date is handed back as its stripped text, for the
// caller to convert the way the interpreter and pandas do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "velmora/kernels/arrow_texts.hpp"
#include "velmora/kernels/time_units.hpp"

namespace velmora::eqt {

using kernels::not_a_time;

// A stripped field that the pass leaves to the caller: its row, which column
// (numbers: 0 longitude, 1 latitude, 2 magnitude) and its bytes in the text.
struct Deferred {
    std::size_t row;
    std::uint32_t column;
    std::size_t begin;
    std::size_t end;
};

struct Catalogue {
    std::size_t rows = 0;
    std::vector<double> lon, lat, magnitude;  // NaN in deferred slots
    std::vector<std::int64_t> times;          // microseconds; not_a_time in deferred slots
    std::vector<Deferred> numbers;
    std::vector<Deferred> dates;
    // The names, laid out as an Arrow large-string column (validity bits
    // written whether or not a name is missing).
    kernels::ArrowTexts names;
};

// Cuts every line of `text` into `out`; false (and `out` untouched) when the
// text is not valid UTF-8. Large texts are read in parts on threads.
bool read_catalogue(std::string_view text, Catalogue& out);

// The plain-decimal fast path on its own: true with the value when `text` (no
// surrounding white space) is a plain ASCII decimal whose value is settled
// natively, false when it is not (empty text included).
bool read_plain_decimal(std::string_view text, double& value);

// The date fast path on its own: microseconds since 1970-01-01 for 14 ASCII
// digits naming a valid date and time, else not_a_time.
std::int64_t read_plain_date(std::string_view text);

}  // namespace velmora::eqt
