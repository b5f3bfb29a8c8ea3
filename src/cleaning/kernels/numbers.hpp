// Reading number texts exactly as pandas' to_numeric(errors="coerce") reads
// them, down to the float32 each sample ends up as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/kernels/decimal.hpp"

namespace velmora::cleaning {

// One text, read the way pandas reads it.
struct ParsedNumber {
    enum class Kind : std::uint8_t {
        missing,    // empty, not a number: becomes NaN and makes the column float
        integer,    // a whole number in the int64 range
        unsigned_,  // a whole number above the int64 range, within uint64
        real,       // anything else that parses (fractions, exponents, inf, huge integers)
    };
    Kind kind = Kind::missing;
    double real = 0.0;         // the value as a float64 (every kind but missing)
    std::int64_t integer = 0;  // integer: the value; unsigned_: its bits as uint64
};

// `may_hold_nul` false: the caller knows the text holds no NUL.
ParsedNumber parse_number(std::string_view text, bool may_hold_nul = true);

// What a gap in the column (a missing value, or a text that is no number)
// does to pandas' choice between reading the column as integers or as floats.
enum class Gaps : std::uint8_t {
    make_floats,    // any gap makes it floats (object columns, string columns missing as NaN)
    keep_integers,  // only an empty text does; other gaps become NA of an integer
                    // column (string columns missing as pd.NA)
};

// Reads number texts into consecutive slots of a float32 column. pandas reads
// a column of whole numbers in range as integers (int64, or uint64 when one
// exceeds int64 and none is negative) and anything else as float64; the
// float32 values differ between the two only beyond 2**53 and for "-0", so
// the reader writes the float64 reading and remembers those few slots.
// Several readers may fill one column; `finish` settles it from all of them.
class NumberReader {
public:
    NumberReader(float* column, std::size_t first_slot, Gaps gaps = Gaps::make_floats)
        : column_(column), slot_(first_slot), gaps_(gaps) {}

    void read(std::string_view text, bool may_hold_nul = true);
    void missing();

    // Reads the sample that starts at `p` and ends at the next blank or at
    // `end`; returns where it ends. Plain decimals ("-12.375", "40") are read
    // in the same pass that finds the blank; anything else goes to read().
    const char* read_sample(const char* p, const char* end, bool may_hold_nul) {
        const char* const start = p;
        const bool negative = p != end && *p == '-';
        p += negative;
        std::uint64_t mantissa = 0;
        const char* const digits_from = p;
        while (p != end && static_cast<unsigned char>(*p - '0') < 10) mantissa = mantissa * 10 + (*p++ - '0');
        std::size_t digits = static_cast<std::size_t>(p - digits_from);
        std::size_t fraction = 0;
        const bool whole = p == end || *p != '.';
        if (!whole) {
            const char* const fraction_from = ++p;
            while (p != end && static_cast<unsigned char>(*p - '0') < 10) mantissa = mantissa * 10 + (*p++ - '0');
            fraction = static_cast<std::size_t>(p - fraction_from);
            digits += fraction;
        }
        // Exact in a double and one correctly rounded division from it;
        // "-0" is left to read(), where it is told apart from 0.
        if ((p == end || *p == ' ') && digits > 0 && digits <= 15 &&
            !(whole && negative && mantissa == 0)) {
            double value = static_cast<double>(mantissa);
            if (fraction > 0) value /= kernels::exact_powers_of_ten[fraction];
            if (whole) {
                saw_negative_ = saw_negative_ || negative;
            } else {
                saw_real_ = true;
            }
            column_[slot_++] = static_cast<float>(negative ? -value : value);
            return p;
        }
        const char* blank = static_cast<const char*>(std::memchr(start, ' ', static_cast<std::size_t>(end - start)));
        if (blank == nullptr) blank = end;
        read(std::string_view(start, static_cast<std::size_t>(blank - start)), may_hold_nul);
        return blank;
    }

    static void finish(const std::vector<NumberReader>& readers, float* column);

private:
    float* column_;
    std::size_t slot_;
    Gaps gaps_;
    std::vector<std::pair<std::size_t, float>> as_integer_;
    bool saw_missing_ = false;  // a gap that makes the column floats
    bool saw_real_ = false;
    bool saw_negative_ = false;
    bool saw_unsigned_ = false;
};

}  // namespace velmora::cleaning
