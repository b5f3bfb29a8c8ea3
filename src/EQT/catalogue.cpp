/*
 * Cuts a fixed-column text catalogue into per-row columns in one pass over the bytes. Reader::run
 * splits the text into lines, and line finds the character offsets of the date, the three number
 * fields and the name. date, number and name then each strip their field and append exactly one
 * value per row to the shared Catalogue, so every column stays as long as rows. Fields the fast
 * parsers reject are listed as Deferred row, column and stripped byte range, with NaN or
 * not_a_time in their slot.
 */
#include "EQT/catalogue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "postprocessing/dates.hpp"

namespace velmora::eqt {

namespace {

using Byte = unsigned char;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The subtraction wraps below zero in unsigned char, so one comparison rejects bytes on both sides
// of '0'..'9'.
bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool is_continuation(Byte b) { return (b & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that starts with `lead` (well-formed text).
std::size_t sequence_length(Byte lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Builds the code point from 5, 4 or 3 payload bits of a two-, three- or four-byte lead plus 6
// bits from each following byte; e.g. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
char32_t decode_at(const Byte* p) {
    const Byte lead = p[0];
    if (lead < 0x80) return lead;
    if (lead < 0xE0) return (char32_t(lead & 0x1F) << 6) | (p[1] & 0x3F);
    if (lead < 0xF0) return (char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return (char32_t(lead & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
           (p[3] & 0x3F);
}

// [begin, end) of text with white space removed from both sides.
void strip(const Byte* text, std::size_t& begin, std::size_t& end) {
    while (begin < end) {
        if (!is_space(decode_at(text + begin))) break;
        begin += sequence_length(text[begin]);
    }
    while (end > begin) {
        // Backs over continuation bytes to the lead of the final character; e.g. a line ending in
        // C2 A0 stops at C2, decodes U+00A0, which counts as space, and moves end onto C2.
        std::size_t last = end - 1;
        while (last > begin && is_continuation(text[last])) --last;
        if (!is_space(decode_at(text + last))) break;
        end = last;
    }
}

// A byte is ASCII when its high bit is clear, so masking 0x80 in every lane of a 64-bit word tests
// eight bytes at once; memcpy avoids alignment needs, and the tail loop takes the last n mod 8
// bytes.
bool all_ascii(const Byte* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i) {
        if (p[i] & 0x80) return false;
    }
    return true;
}

struct FieldRange {
    int first;
    int last;  // one past
};

constexpr int name_start = 39;
constexpr FieldRange date_range{0, 14};
// Longitude, latitude, magnitude: the column order of the table.
constexpr FieldRange number_ranges[3] = {{21, 27}, {15, 21}, {28, 32}};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(reinterpret_cast<const Byte*>(text.data())), size_(text.size()) {}

    Catalogue run() {
        std::size_t position = 0;
        // Each pass takes bytes up to the next "\n" or "\r"; a "\r\n" pair is skipped as one line
        // end, a lone "\r" ends a line by itself, and text ending right after a line end adds no
        // further line.
        while (position < size_) {
            std::size_t end = position;
            while (end < size_ && text_[end] != '\n' && text_[end] != '\r') ++end;
            line(position, end);
            if (end < size_ && text_[end] == '\r' && end + 1 < size_ && text_[end + 1] == '\n') ++end;
            position = end + 1;
        }
        return std::move(out_);
    }

private:
    // One line, [begin, end) without its line end.
    void line(std::size_t begin, std::size_t end) {
        std::size_t first = begin;
        std::size_t last = end;
        strip(text_, first, last);
        if (first == last) return;

        // offsets[k]: where character k starts, or the end of the line when
        // the line is shorter; characters counts up to name_start + 1.
        std::size_t offsets[name_start + 1];
        int characters = 0;
        const std::size_t length = end - begin;
        // Fast path: when the first 40 bytes are ASCII, character k starts at byte k, clamped to
        // the line length; e.g. a 30-byte line gives offsets[28] = begin + 28 and offsets[32] =
        // begin + 30, so magnitude reads two bytes and characters = 30 means no name.
        if (all_ascii(text_ + begin, std::min<std::size_t>(length, name_start + 1))) {
            characters = static_cast<int>(std::min<std::size_t>(length, name_start + 1));
            for (int k = 0; k <= name_start; ++k) offsets[k] = begin + std::min<std::size_t>(k, length);
        } else {
            // Walks lead bytes until 40 characters are recorded or the line ends; positions past
            // the line point at end, so trailing fields come out empty.
            std::size_t at = begin;
            for (; characters <= name_start && at < end; ++characters) {
                offsets[characters] = at;
                at += sequence_length(text_[at]);
            }
            for (int k = characters; k <= name_start; ++k) offsets[k] = end;
        }
        const std::size_t row = out_.rows++;
        date(row, offsets[date_range.first], offsets[date_range.last]);
        std::vector<double>* columns[3] = {&out_.lon, &out_.lat, &out_.magnitude};
        for (std::uint32_t column = 0; column < 3; ++column) {
            number(row, column, *columns[column], offsets[number_ranges[column].first],
                   offsets[number_ranges[column].last]);
        }
        // The line end counts towards the length but is white space: a name
        // exists only where the line itself reaches past character 39.
        if (characters > name_start) {
            name(row, offsets[name_start], end);
        } else {
            name(row, end, end);
        }
    }

    // Every row gets a time; a stripped field that is not 14 valid digits, an empty one included,
    // is also listed in dates with column 0.
    void date(std::size_t row, std::size_t begin, std::size_t end) {
        strip(text_, begin, end);
        const std::int64_t time =
            read_plain_date(std::string_view(reinterpret_cast<const char*>(text_ + begin), end - begin));
        out_.times.push_back(time);
        if (time == not_a_time) out_.dates.push_back({row, 0, begin, end});
    }

    void number(std::size_t row, std::uint32_t column, std::vector<double>& values, std::size_t begin,
                std::size_t end) {
        strip(text_, begin, end);
        // An empty field stays NaN and is not deferred; only non-empty text that
        // read_plain_decimal rejects is listed.
        double value = nan;
        if (begin < end &&
            !read_plain_decimal(std::string_view(reinterpret_cast<const char*>(text_ + begin), end - begin), value)) {
            out_.numbers.push_back({row, column, begin, end});
            value = nan;
        }
        values.push_back(value);
    }

    void name(std::size_t row, std::size_t begin, std::size_t end) {
        strip(text_, begin, end);
        // Validity packs eight rows per byte, low bit first: a zero byte is appended on rows 0, 8,
        // 16 and so on, and row 10 sets bit 2 of the second byte.
        if (row % 8 == 0) out_.name_validity.push_back(0);
        if (begin < end) {
            out_.name_validity.back() |= static_cast<std::uint8_t>(1u << (row % 8));
            out_.name_data.insert(out_.name_data.end(), text_ + begin, text_ + end);
        } else {
            ++out_.name_nulls;
        }
        // One offset per row, the running end of name_data, so a missing name repeats the previous
        // offset and has length zero.
        out_.name_offsets.push_back(static_cast<std::int64_t>(out_.name_data.size()));
    }

    const Byte* text_;
    std::size_t size_;
    Catalogue out_;
};

}  // namespace

// Below 0x21 only space and the controls 0x09 to 0x0D and 0x1C to 0x1F count; 0x21 to 0x84 never
// do; above that, only the listed code points and U+2000 to U+200A.
bool is_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const Byte*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n && all_ascii(p + i, 8)) {
            i += 8;
            continue;
        }
        const Byte lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range depends on the lead (no overlong forms,
        // no surrogates, nothing past U+10FFFF); later bytes are 80-BF.
        Byte low = 0x80, high = 0xBF;
        std::size_t length;
        // Leads 0x80 to 0xC1 and 0xF5 to 0xFF reach the final branch and are rejected, as no
        // well-formed sequence starts with them.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 needs a second byte of A0 or more, ED at most 9F, F0 at least 90 and F4 at most
            // 8F; other leads take the full 80 to BF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!is_continuation(p[i + k])) return false;
        }
        i += length;
    }
    return true;
}

bool read_plain_decimal(std::string_view text, double& value) {
    std::size_t p = 0;
    const std::size_t n = text.size();
    // The grammar is checked by hand first: optional sign, at least one digit around an optional
    // point, an exponent that needs a digit, nothing after; "." and "1e" fail.
    const bool negative = p < n && text[p] == '-';
    if (p < n && (text[p] == '-' || text[p] == '+')) ++p;
    const std::size_t body = p;
    std::size_t digits = 0;
    while (p < n && is_ascii_digit(text[p])) ++p, ++digits;
    if (p < n && text[p] == '.') {
        ++p;
        while (p < n && is_ascii_digit(text[p])) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < n && (text[p] == '-' || text[p] == '+')) ++p;
        if (p >= n || !is_ascii_digit(text[p])) return false;
        while (p < n && is_ascii_digit(text[p])) ++p;
    }
    if (p != n) return false;
    double parsed = 0.0;
    // Conversion starts after the sign and reapplies it, since from_chars takes no leading '+';
    // e.g. "-1.5e3" parses "1.5e3" as 1500 and yields -1500.
    const auto [end, error] = std::from_chars(text.data() + body, text.data() + n, parsed, std::chars_format::general);
    // Out of range (overflow to infinity, underflow to zero) is left to the caller.
    if (error != std::errc() || end != text.data() + n) return false;
    value = negative ? -parsed : parsed;
    return true;
}

std::int64_t read_plain_date(std::string_view text) {
    if (text.size() != 14) return not_a_time;
    int digit[14];
    for (std::size_t i = 0; i < 14; ++i) {
        if (!is_ascii_digit(text[i])) return not_a_time;
        digit[i] = text[i] - '0';
    }
    const auto number = [&](int at, int count) {
        int v = 0;
        for (int k = 0; k < count; ++k) v = v * 10 + digit[at + k];
        return v;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
    constexpr int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Four digits cap the year at 9999, and digits are never negative, so hour, minute and second
    // need only upper bounds.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return not_a_time;
    }
    const int month_days =
        days_in_month[month - 1] + (month == 2 && velmora::postprocessing::is_leap_year(year) ? 1 : 0);
    if (day > month_days) return not_a_time;
    const std::int64_t days = velmora::postprocessing::days_from_civil(year, month, day);
    // Whole days times 86400 seconds plus the time of day, scaled to microseconds; one day and one
    // second past day zero gives 86401 × 1,000,000.
    return (days * 86'400 + hour * 3'600 + minute * 60 + second) * 1'000'000;
}

Catalogue read_catalogue(std::string_view text) { return Reader(text).run(); }

}  // namespace velmora::eqt
