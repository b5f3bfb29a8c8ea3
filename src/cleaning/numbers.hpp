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
        missing,   // empty, not a number: becomes NaN and makes the column float
        integer,   // a whole number in the int64 range
        unsigned_, // a whole number above the int64 range, within uint64
        real,      // anything else that parses (fractions, exponents, inf, huge integers)
    };
    Kind kind = Kind::missing;
    double real = 0.0;         // the value as a float64 (every kind but missing)
    std::int64_t integer = 0;  // integer: the value; unsigned_: its bits as uint64
};

ParsedNumber parse_number(std::string_view text);

// A column of number texts converted as one pandas column: all whole numbers
// in range stay integers (int64, or uint64 when one exceeds int64 and none is
// negative), anything else makes the whole column float64; then float32.
class NumberColumn {
public:
    void reserve(std::size_t n) { values_.reserve(n); }
    void push(std::string_view text);
    void push_missing();
    std::size_t size() const { return values_.size(); }
    // The float32 values pandas' astype("float32") gives for the column.
    std::vector<float> finish() &&;

private:
    std::vector<float> values_;  // each value as float32 by way of float64
    // Where an integer column would give another float32 than float64 does
    // (beyond 2**53, and "-0").
    std::vector<std::pair<std::size_t, float>> as_integer_;
    bool saw_missing_ = false;
    bool saw_real_ = false;
    bool saw_negative_ = false;
    bool saw_unsigned_ = false;
};

}  // namespace velmora::cleaning
