// Checks of the catalogue kernel on its own, without the interpreter: the
// UTF-8 check against a plain decoder on every short sequence, the decimal
// fast path against strtod, the date fast path against the standard
// calendar, and a text read in parts against the same lines read one by one.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/catalogue.hpp"
#include "velmora/kernels/utf8.hpp"

using namespace velmora::eqt;
using velmora::kernels::valid_utf8;

namespace {

// Counts every failed check; check prints only the first 20.
int failures = 0;

void check(bool ok, const char* what, const std::string& detail = "") {
    if (!ok && ++failures <= 20) std::printf("FAILED %s %s\n", what, detail.c_str());
}

// Renders each byte as two uppercase hex digits and a space, for example "\xff" becomes "FF ".
std::string hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    return out;
}

// The plain decoder: every sequence decoded by its lead byte, then refused
// when a byte is not a continuation, the form is longer than the code point
// needs, or the code point is a surrogate or beyond U+10FFFF.
bool plain_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = text[i];
        int length;
        char32_t c;
        // Continuation bytes 0x80–0xBF and bytes 0xF8–0xFF are refused as lead bytes.
        if (lead < 0x80) length = 1, c = lead;
        else if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07;
        else return false;
        // A sequence cut short by the end of the text is invalid.
        if (i + length > text.size()) return false;
        for (int k = 1; k < length; ++k) {
            const unsigned char b = text[i + k];
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // least holds, by sequence length, the smallest code point that length may encode. For
        // example, C0 80 decodes to 0, which is below 0x80, so it is refused as overlong.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

// Covers every one- and two-byte text (65,792), three-byte texts with leads E0–FF and third bytes
// at class boundaries (65,536), and four-byte texts with leads F0–FF (65,536).
void utf8_check_matches_a_plain_decoder() {
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        texts.push_back(std::string(1, char(a)));
        for (int b = 0; b < 256; ++b) texts.push_back({char(a), char(b)});
    }
    for (int a = 0xE0; a < 0x100; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int c : {0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) texts.push_back({char(a), char(b), char(c)});
        }
    }
    for (int a = 0xF0; a < 0x100; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int c : {0x7F, 0x80, 0xBF, 0xC0}) {
                for (int d : {0x7F, 0x80, 0xBF, 0xC0}) texts.push_back({char(a), char(b), char(c), char(d)});
            }
        }
    }
    for (const std::string& sequence : texts) {
        // alone, and behind eight ASCII bytes (the word-at-a-time path)
        for (const std::string& text : {sequence, "abcdefgh" + sequence + "xyz"}) {
            check(valid_utf8(text) == plain_utf8(text), "utf-8 check", hex(text));
        }
    }
}

// Draws an optional sign, 0–11 whole digits, 0–11 fraction digits, a point that may stand alone,
// and an optional exponent of 0–29 or, sometimes, up to 399. It can yield "", "+" or "." as well
// as out-of-range values; one in 50 texts is a 51-character number.
std::string random_decimal(std::mt19937_64& random) {
    std::string text;
    if (random() % 3 == 0) text += "+-"[random() % 2];
    const int whole = static_cast<int>(random() % 12);
    const int fraction = static_cast<int>(random() % 12);
    for (int k = 0; k < whole; ++k) text += char('0' + random() % 10);
    if (fraction > 0 || random() % 4 == 0) text += '.';
    for (int k = 0; k < fraction; ++k) text += char('0' + random() % 10);
    if (random() % 3 == 0) {
        text += "eE"[random() % 2];
        if (random() % 2) text += "+-"[random() % 2];
        text += std::to_string(random() % (random() % 4 == 0 ? 400 : 30));
    }
    if (random() % 50 == 0) text = std::string(25, '9') + "." + std::string(25, '3');
    return text;
}

void decimals_match_strtod() {
    std::mt19937_64 random(2024);
    int settled = 0;
    for (int round = 0; round < 300000; ++round) {
        const std::string text = random_decimal(random);
        double ours = 0.0;
        char* end = nullptr;
        // errno is cleared so that an ERANGE seen afterwards comes from this strtod call.
        errno = 0;
        const double expected = std::strtod(text.c_str(), &end);
        // A text counts as in the grammar when strtod consumed all of it and it holds at least one
        // digit.
        const bool grammar = end == text.c_str() + text.size() && !text.empty() &&
                             text.find_first_of("0123456789") != std::string::npos;
        if (read_plain_decimal(text, ours)) {
            ++settled;
            // Bitwise comparison, so exact rounding and the sign of zero must match strtod.
            check(grammar && std::memcmp(&ours, &expected, sizeof ours) == 0, "decimal", text);
        } else {
            // only texts outside the grammar or outside the range are left to the interpreter
            check(!grammar || errno == ERANGE, "decimal left over", text);
        }
    }
    // At least 250,000 of the 300,000 texts must be settled on the fast path.
    check(settled > 250000, "most decimals settled natively");
    for (const char* text : {"", "+", "-", ".", "1_0", "inf", "nan", " 1", "1 ", "1e", "1e+", "+-1", "1..2",
                             "0x10", "1,5", "\xd9\xa3", "1d5"}) {
        double value = 0.0;
        check(!read_plain_decimal(text, value), "not a plain decimal", text);
    }
}

// Fields are drawn slightly past their ranges (month 0–13, day 0–32, hour 0–25, minute and second
// 0–61) so invalid dates are exercised. The expected value is microseconds since 1970. For
// example, 19700102000000 gives 86,400 × 1,000,000.
void dates_match_the_calendar() {
    using namespace std::chrono;
    std::mt19937_64 random(7);
    for (int round = 0; round < 200000; ++round) {
        const int y = static_cast<int>(random() % 10000), m = static_cast<int>(random() % 14),
                  d = static_cast<int>(random() % 33), hh = static_cast<int>(random() % 26),
                  mm = static_cast<int>(random() % 62), ss = static_cast<int>(random() % 62);
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", y, m, d, hh, mm, ss);
        // year_month_day::ok checks the month and the day within that month, leap years included.
        // Year 0 is excluded separately.
        const year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
        std::int64_t expected = not_a_time;
        if (y >= 1 && date.ok() && hh < 24 && mm < 60 && ss < 60) {
            expected = (sys_days{date}.time_since_epoch().count() * 86400LL + hh * 3600 + mm * 60 + ss) * 1000000;
        }
        check(read_plain_date(text) == expected, "date", text);
    }
    // Texts one character short, one character long, with a separator, or with a leading space
    // must be refused.
    for (const char* text : {"2020031508301", "202003150830120", "2020-3150830120", " 20200315083012"}) {
        check(read_plain_date(text) == not_a_time, "not a plain date", text);
    }
}

// Lines have a fixed layout: a 14-digit time, two 6.2f numbers, a 4.1f number, seven spaces, a
// name and one of three line ends. Months up to 13 also give invalid times.
std::string random_line(std::mt19937_64& random) {
    static const char* names[] = {"河北唐山", "Beijing", "", "  ", "Zürich", "𝟏2"};
    static const char* ends[] = {"\n", "\r\n", "\r"};
    char text[128];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d %6.2f%6.2f %4.1f       %s%s",
                  static_cast<int>(1900 + random() % 200), static_cast<int>(1 + random() % 13),
                  static_cast<int>(1 + random() % 31), static_cast<int>(random() % 24),
                  static_cast<int>(random() % 60), static_cast<int>(random() % 60), (random() % 18000) / 100.0 - 90,
                  (random() % 36000) / 100.0 - 180, (random() % 90) / 10.0, names[random() % 6], ends[random() % 3]);
    std::string line = text;
    // Positions 16–18 fall inside the first number field, so that field must be deferred rather
    // than read directly.
    if (random() % 20 == 0) line.replace(16, 3, "x_y");
    if (random() % 50 == 0) line = " \t\r\n";
    // Truncating to fewer than 30 bytes produces short, broken lines.
    if (random() % 50 == 0) line = line.substr(0, random() % 30) + "\n";
    return line;
}

// The validity bit for a row is bit row % 8 of byte row / 8. The name is the data slice between
// consecutive offsets.
std::string name_of(const Catalogue& c, std::size_t row) {
    if (!((c.names.validity[row / 8] >> (row % 8)) & 1)) return "<none>";
    return std::string(c.names.data.data() + c.names.offsets[row],
                       static_cast<std::size_t>(c.names.offsets[row + 1] - c.names.offsets[row]));
}

// Bitwise, so -0.0 differs from 0.0 and identical NaNs are equal.
bool same_number(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void parts_read_as_single_lines() {
    std::mt19937_64 random(11);
    std::string text;
    std::vector<std::string> lines;
    // At least 5 MiB of text, so the whole read goes through parts.
    while (text.size() < (std::size_t{5} << 20)) {
        lines.push_back(random_line(random));
        text += lines.back();
    }
    Catalogue whole;
    check(read_catalogue(text, whole), "the text reads");
    std::size_t row = 0;
    std::size_t numbers = 0;
    std::size_t dates = 0;
    for (const std::string& line : lines) {
        Catalogue one;
        read_catalogue(line, one);
        for (std::size_t k = 0; k < one.rows; ++k, ++row) {
            const std::string where = "row " + std::to_string(row);
            check(row < whole.rows, "row count", where);
            if (row >= whole.rows) return;
            check(same_number(one.lon[k], whole.lon[row]) && same_number(one.lat[k], whole.lat[row]) &&
                      same_number(one.magnitude[k], whole.magnitude[row]) && one.times[k] == whole.times[row],
                  "numbers and times", where);
            check(name_of(one, k) == name_of(whole, row), "name", where);
        }
        // row has already moved past this line's rows, so row - one.rows + field.row is the
        // field's row in the whole text.
        for (const Deferred& field : one.numbers) {
            const Deferred& other = whole.numbers[numbers++];
            check(other.row == row - one.rows + field.row && other.column == field.column &&
                      text.substr(other.begin, other.end - other.begin) ==
                          line.substr(field.begin, field.end - field.begin),
                  "deferred number", std::to_string(row));
        }
        dates += one.dates.size();
    }
    check(row == whole.rows && numbers == whole.numbers.size() && dates == whole.dates.size(), "totals");
    std::string broken = text;
    // A single 0xFF byte is never valid UTF-8, so the whole read must fail and leave no rows.
    broken[broken.size() / 2 + 3] = '\xff';
    Catalogue untouched;
    check(!read_catalogue(broken, untouched) && untouched.rows == 0, "a bad byte in one part");
}

}  // namespace

// The process exits with 1 if any check failed.
int main() {
    utf8_check_matches_a_plain_decoder();
    decimals_match_strtod();
    dates_match_the_calendar();
    parts_read_as_single_lines();
    if (failures) std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
