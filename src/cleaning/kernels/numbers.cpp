#include "kernels/numbers.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace velmora::cleaning {

namespace {

bool is_ascii_space(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }
bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A decimal number surrounded by ASCII white space: an optional sign, digits
// with an optional decimal point (at least one digit), an optional exponent.
// The value is the correctly rounded double; `whole` tells whether the text
// had neither a decimal point nor an exponent. Returns false for anything else.
bool read_decimal(std::string_view text, double& out, bool& whole) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_space(text[begin])) ++begin;
    while (end > begin && is_ascii_space(text[end - 1])) --end;
    const std::string_view body = text.substr(begin, end - begin);

    std::size_t p = 0;
    const bool negative = p < body.size() && body[p] == '-';
    if (p < body.size() && (body[p] == '-' || body[p] == '+')) ++p;
    std::uint64_t mantissa = 0;
    int significant = 0;  // digits kept in the mantissa, leading zeros left out
    long scale = 0;       // the power of ten the mantissa stands for
    bool exact = true;    // the mantissa holds every non-zero digit
    std::size_t digits = 0;
    const auto take_digit = [&](char c, bool fraction) {
        ++digits;
        if (mantissa == 0 && c == '0') {
            if (fraction) --scale;
            return;
        }
        if (significant < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            ++significant;
            if (fraction) --scale;
        } else {
            exact = exact && c == '0';
            if (!fraction) ++scale;
        }
    };
    while (p < body.size() && is_ascii_digit(body[p])) take_digit(body[p++], false);
    whole = true;
    if (p < body.size() && body[p] == '.') {
        whole = false;
        ++p;
        while (p < body.size() && is_ascii_digit(body[p])) take_digit(body[p++], true);
    }
    if (digits == 0) return false;
    long exponent = 0;
    if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
        whole = false;
        ++p;
        bool exponent_negative = false;
        if (p < body.size() && (body[p] == '-' || body[p] == '+')) {
            exponent_negative = body[p] == '-';
            ++p;
        }
        if (p >= body.size() || !is_ascii_digit(body[p])) return false;
        while (p < body.size() && is_ascii_digit(body[p])) {
            if (exponent < 1000000) exponent = exponent * 10 + (body[p] - '0');
            ++p;
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (p != body.size()) return false;

    double value;
    if (exact && kernels::exact_decimal(mantissa, scale + exponent, value)) {
        out = negative ? -value : value;
        return true;
    }
    const std::string copy(body);
    out = std::strtod(copy.c_str(), nullptr);
    return true;
}

// pandas' own reading of a text whose first character after white space is
// a "+": at most 17 significant digits kept (leading zeros left out), the
// rest only scale the value, which is then multiplied or divided by a power
// of ten; the exponent is read like C's strtol (white space and a sign
// allowed after the "e"). The value may be a float64 step away from the
// correctly rounded one. `whole` as for read_decimal.
bool read_plus_signed(std::string_view text, double& out, bool& whole) {
    static const std::vector<double> powers = [] {
        std::vector<double> table(309);
        for (int k = 0; k <= 308; ++k) table[k] = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
        return table;
    }();
    constexpr long max_digits = 17;
    std::size_t p = 0;
    const std::size_t n = text.size();
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p < n && text[p] == '+') ++p;
    std::uint64_t mantissa = 0;
    long kept = 0;  // digits in the mantissa
    bool any_digit = false;
    long exponent = 0;
    whole = true;
    for (; p < n && is_ascii_digit(text[p]); ++p) {
        any_digit = true;
        if (mantissa == 0 && text[p] == '0') continue;
        if (kept < max_digits) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[p] - '0');
            ++kept;
        } else {
            ++exponent;
        }
    }
    if (p < n && text[p] == '.') {
        whole = false;
        ++p;
        for (; p < n && is_ascii_digit(text[p]); ++p) {
            any_digit = true;
            if (mantissa == 0 && text[p] == '0') {
                --exponent;
            } else if (kept < max_digits) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[p] - '0');
                ++kept;
                --exponent;
            }
        }
    }
    if (!any_digit) return false;
    double number = static_cast<double>(mantissa);
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        whole = false;
        std::size_t q = p + 1;
        while (q < n && is_ascii_space(text[q])) ++q;
        bool negative = false;
        if (q < n && (text[q] == '+' || text[q] == '-')) negative = text[q++] == '-';
        if (q < n && is_ascii_digit(text[q])) {
            // strtol's value, LONG_MAX or LONG_MIN once it overflows; an
            // overflowing sum takes strtol's value alone.
            long value = 0;
            bool overflow = false;
            for (; q < n && is_ascii_digit(text[q]); ++q) {
                overflow = overflow || __builtin_mul_overflow(value, 10L, &value) ||
                           __builtin_add_overflow(value, negative ? -(text[q] - '0') : text[q] - '0', &value);
            }
            if (overflow) value = negative ? LONG_MIN : LONG_MAX;
            if (overflow || __builtin_add_overflow(exponent, value, &exponent)) exponent = value;
            p = q;
        }
    }
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p != n) return false;
    if (exponent > 308) {
        number = number == 0 ? 0 : HUGE_VAL;
    } else if (exponent > 0) {
        number *= powers[static_cast<std::size_t>(exponent)];
    } else if (exponent < -308) {
        if (exponent < -616) {
            number = 0.0;
        } else {
            number /= powers[static_cast<std::size_t>(-308 - exponent)];
            number /= powers[308];
        }
    } else {
        number /= powers[static_cast<std::size_t>(-exponent)];
    }
    out = number;
    return true;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

// The spellings of infinity pandas accepts: "inf" or "infinity" in any case,
// with an optional sign.
bool read_infinity(std::string_view text, double& out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (!equals_ignoring_case(text, "inf") && !equals_ignoring_case(text, "infinity")) return false;
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
}

// The interpreter's int() of a text already read as a whole number: white
// space, a sign and digits. Fails past the uint64 range.
bool read_whole(std::string_view text, bool& negative, std::uint64_t& magnitude) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    magnitude = 0;
    for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

}  // namespace

ParsedNumber parse_number(std::string_view text, bool may_hold_nul) {
    ParsedNumber result;
    // An empty text, or one holding a NUL, is no number.
    if (text.empty() || (may_hold_nul && text.find('\0') != std::string_view::npos)) return result;
    bool whole = false;
    double value = 0.0;
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    const bool plus_signed = first != std::string_view::npos && text[first] == '+';
    if (!(plus_signed ? read_plus_signed(text, value, whole) : read_decimal(text, value, whole))) {
        if (!read_infinity(text, value)) return result;
        result.kind = ParsedNumber::Kind::real;
        result.real = value;
        return result;
    }
    result.real = value;
    if (!whole) {
        result.kind = ParsedNumber::Kind::real;
        return result;
    }
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!read_whole(text, negative, magnitude)) {
        result.kind = ParsedNumber::Kind::real;
        return result;
    }
    constexpr std::uint64_t int64_max = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude <= int64_max + 1) {
            result.kind = ParsedNumber::Kind::integer;
            result.integer = magnitude == int64_max + 1 ? INT64_MIN
                                                        : -static_cast<std::int64_t>(magnitude);
        } else {
            result.kind = ParsedNumber::Kind::real;
        }
    } else if (magnitude <= int64_max) {
        result.kind = ParsedNumber::Kind::integer;
        result.integer = static_cast<std::int64_t>(magnitude);
    } else {
        result.kind = ParsedNumber::Kind::unsigned_;
        result.integer = static_cast<std::int64_t>(magnitude);
    }
    return result;
}

void NumberReader::read(std::string_view text, bool may_hold_nul) {
    const ParsedNumber number = parse_number(text, may_hold_nul);
    switch (number.kind) {
        case ParsedNumber::Kind::missing:
            // An empty text is a gap that makes floats either way.
            saw_missing_ = saw_missing_ || text.empty();
            missing();
            return;
        case ParsedNumber::Kind::real:
            saw_real_ = true;
            break;
        case ParsedNumber::Kind::integer:
        case ParsedNumber::Kind::unsigned_: {
            float as_integer;
            if (number.kind == ParsedNumber::Kind::integer) {
                saw_negative_ = saw_negative_ || number.integer < 0;
                as_integer = static_cast<float>(number.integer);
            } else {
                saw_unsigned_ = true;
                as_integer = static_cast<float>(static_cast<std::uint64_t>(number.integer));
            }
            if (!same_bits(as_integer, static_cast<float>(number.real))) {
                as_integer_.emplace_back(slot_, as_integer);
            }
            break;
        }
    }
    column_[slot_++] = static_cast<float>(number.real);
}

void NumberReader::missing() {
    saw_missing_ = saw_missing_ || gaps_ == Gaps::make_floats;
    column_[slot_++] = std::numeric_limits<float>::quiet_NaN();
}

void NumberReader::finish(const std::vector<NumberReader>& readers, float* column) {
    bool saw_missing = false;
    bool saw_real = false;
    bool saw_negative = false;
    bool saw_unsigned = false;
    for (const NumberReader& r : readers) {
        saw_missing = saw_missing || r.saw_missing_;
        saw_real = saw_real || r.saw_real_;
        saw_negative = saw_negative || r.saw_negative_;
        saw_unsigned = saw_unsigned || r.saw_unsigned_;
    }
    // A uint64 value beside a negative one, like any missing or fractional
    // value, leaves the column float64.
    if (saw_missing || saw_real || (saw_unsigned && saw_negative)) return;
    for (const NumberReader& r : readers) {
        for (const auto& [slot, value] : r.as_integer_) column[slot] = value;
    }
}

}  // namespace velmora::cleaning
