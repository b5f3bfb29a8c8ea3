#include "cleaning/numbers.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::cleaning {

namespace {

bool is_ascii_space(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }
bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

struct PowersOfTen {
    double value[309];
    PowersOfTen() {
        // Read from text, so each power is the correctly rounded double, as the
        // literals of pandas' table are.
        char buffer[8];
        for (int i = 0; i <= 308; ++i) {
            std::snprintf(buffer, sizeof buffer, "1e%d", i);
            value[i] = std::strtod(buffer, nullptr);
        }
    }
};

const double* powers_of_ten() {
    static const PowersOfTen table;
    return table.value;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The exponent after an 'e': a C strtol, which skips white space and takes a sign.
long read_exponent(const char*& p, const char* end, bool& overflow) {
    const char* q = p;
    while (q < end && is_ascii_space(*q)) ++q;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) {
        negative = *q == '-';
        ++q;
    }
    if (q >= end || !is_ascii_digit(*q)) {
        return 0;  // nothing read; p stays put
    }
    long value = 0;
    overflow = false;
    for (; q < end && is_ascii_digit(*q); ++q) {
        const int digit = *q - '0';
        if (!overflow) {
            if (value > (LONG_MAX - digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    p = q;
    if (overflow) return negative ? LONG_MIN : LONG_MAX;
    return negative ? -value : value;
}

// pandas' precise decimal reader: at most 17 significant digits, then one
// scaling by a power of ten. Returns false when the text is not one number
// (surrounded by ASCII white space) to its end.
bool read_decimal(const char* p, const char* end, double& out, bool& maybe_int) {
    constexpr long max_digits = 17;
    maybe_int = true;
    while (p < end && is_ascii_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    long exponent = 0;
    long num_digits = 0;
    std::uint64_t mantissa = 0;
    while (p < end && is_ascii_digit(*p)) {
        if (num_digits < max_digits) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++num_digits;
        } else {
            ++exponent;
        }
        ++p;
    }
    if (p < end && *p == '.') {
        maybe_int = false;
        ++p;
        long decimals = 0;
        while (num_digits < max_digits && p < end && is_ascii_digit(*p)) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p;
            ++num_digits;
            ++decimals;
        }
        if (num_digits >= max_digits) {
            while (p < end && is_ascii_digit(*p)) ++p;
        }
        exponent -= decimals;
    }
    if (num_digits == 0) return false;

    double number = static_cast<double>(mantissa);
    if (negative) number = -number;

    if (p < end && ascii_upper(*p) == 'E') {
        maybe_int = false;
        const char* after_e = p + 1;
        const char* q = after_e;
        bool overflow = false;
        const long n = read_exponent(q, end, overflow);
        long sum = 0;
        if (overflow || __builtin_add_overflow(exponent, n, &sum)) {
            exponent = n;
        } else {
            exponent = sum;
        }
        p = (q == after_e) ? p : q;  // no digits: the 'e' is not consumed
    }

    const double* e = powers_of_ten();
    if (exponent > 308) {
        number = number == 0 ? 0 : (number < 0 ? -HUGE_VAL : HUGE_VAL);
    } else if (exponent > 0) {
        number *= e[exponent];
    } else if (exponent < -308) {
        if (exponent < -616) {
            number = 0.;
        } else {
            number /= e[-308 - exponent];
            number /= e[308];
        }
    } else {
        number /= e[-exponent];
    }

    while (p < end && is_ascii_space(*p)) ++p;
    out = number;
    return p == end;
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

// The spellings of infinity pandas accepts when the decimal reader fails.
bool read_infinity(std::string_view text, double& out) {
    for (std::string_view word : {std::string_view("inf"), std::string_view("infinity")}) {
        if (equals_ignoring_case(text, word)) {
            out = HUGE_VAL;
            return true;
        }
        if (text.size() == word.size() + 1 && (text[0] == '-' || text[0] == '+') &&
            equals_ignoring_case(text.substr(1), word)) {
            out = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
            return true;
        }
    }
    return false;
}

// The interpreter's int() of a text the decimal reader already accepted as a
// whole number: white space, a sign and digits. Fails past the uint64 range.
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

ParsedNumber parse_number(std::string_view text) {
    ParsedNumber result;
    if (text.empty()) return result;
    // pandas hands the text to its reader as a C string: it ends at a NUL.
    const std::size_t nul = text.find('\0');
    const std::string_view c_text = text.substr(0, nul);
    bool maybe_int = false;
    double value = 0.0;
    if (!read_decimal(c_text.data(), c_text.data() + c_text.size(), value, maybe_int)) {
        if (!read_infinity(c_text, value)) return result;
        result.kind = ParsedNumber::Kind::real;
        result.real = value;
        return result;
    }
    result.real = value;
    if (!maybe_int) {
        result.kind = ParsedNumber::Kind::real;
        return result;
    }
    // A whole number is read again by int(), which refuses an embedded NUL.
    if (nul != std::string_view::npos) return ParsedNumber{};
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!read_whole(c_text, negative, magnitude)) {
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

void NumberColumn::push(std::string_view text) {
    const ParsedNumber number = parse_number(text);
    const std::size_t index = values_.size();
    switch (number.kind) {
        case ParsedNumber::Kind::missing:
            push_missing();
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
                as_integer_.emplace_back(index, as_integer);
            }
            break;
        }
    }
    values_.push_back(static_cast<float>(number.real));
}

void NumberColumn::push_missing() {
    saw_missing_ = true;
    values_.push_back(std::numeric_limits<float>::quiet_NaN());
}

std::vector<float> NumberColumn::finish() && {
    // An integer column (int64, or uint64 when a value needs it) converts each
    // integer straight to float32. A uint64 value beside a negative one, like
    // any missing or fractional value, leaves the column float64.
    const bool integer_column = !saw_missing_ && !saw_real_ && !(saw_unsigned_ && saw_negative_);
    if (integer_column) {
        for (const auto& [index, value] : as_integer_) values_[index] = value;
    }
    return std::move(values_);
}

}  // namespace velmora::cleaning
