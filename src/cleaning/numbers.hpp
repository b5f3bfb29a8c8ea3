// Reading number texts exactly as pandas' to_numeric(errors="coerce") reads
// them, down to the float32 each sample ends up as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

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
