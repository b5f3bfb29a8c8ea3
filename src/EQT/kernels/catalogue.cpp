#include "kernels/catalogue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "velmora/kernels/calendar.hpp"
#include "velmora/kernels/decimal.hpp"
#include "velmora/kernels/parallel.hpp"
#include "velmora/kernels/utf8.hpp"

namespace velmora::eqt {

namespace {

using Byte = unsigned char;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The length of the UTF-8 sequence that starts with `lead` (well-formed text).
std::size_t sequence_length(Byte lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// [begin, end) of text with white space removed from both sides.
void strip(const Byte* text, std::size_t& begin, std::size_t& end) {
    const auto* chars = reinterpret_cast<const char*>(text);
    const std::string_view stripped = kernels::strip_white_space(std::string_view(chars + begin, end - begin));
    begin = static_cast<std::size_t>(stripped.data() - chars);
    end = begin + stripped.size();
}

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

// Text worth a thread of its own.
constexpr std::size_t bytes_per_part = std::size_t{1} << 20;
constexpr FieldRange date_range{0, 14};
// Longitude, latitude, magnitude: the column order of the table.
constexpr FieldRange number_ranges[3] = {{21, 27}, {15, 21}, {28, 32}};
// The characters where a field begins or ends.
constexpr int cut_points[] = {date_range.first,        date_range.last,         number_ranges[0].first,
                              number_ranges[0].last,   number_ranges[1].first,  number_ranges[1].last,
                              number_ranges[2].first,  number_ranges[2].last,   name_start};

// The lines of [begin, end) of the text (which starts a line and ends after a
// line end or at the end of the text), cut into fields. Rows count from 0;
// deferred fields keep their positions in the whole text. Name validity is
// one byte a row here, packed into bits when the parts are joined.
struct Part {
    Catalogue columns;
    std::vector<std::uint8_t> named;
};

class Reader {
public:
    Reader(std::string_view text, std::size_t begin, std::size_t end)
        : text_(reinterpret_cast<const Byte*>(text.data())), begin_(begin), size_(end) {
        const std::size_t guess = (end - begin) / 32 + 1;
        for (std::vector<double>* column : {&out_.columns.lon, &out_.columns.lat, &out_.columns.magnitude}) {
            column->reserve(guess);
        }
        out_.columns.times.reserve(guess);
        out_.columns.names.offsets.reserve(guess + 1);
        out_.named.reserve(guess);
    }

    Part run() {
        std::size_t position = begin_;
        std::size_t next_newline = find(position, '\n');
        std::size_t next_return = find(position, '\r');
        while (position < size_) {
            if (next_newline < position) next_newline = find(position, '\n');
            if (next_return < position) next_return = find(position, '\r');
            std::size_t end = std::min(next_newline, next_return);
            line(position, end);
            if (end < size_ && text_[end] == '\r' && end + 1 < size_ && text_[end + 1] == '\n') ++end;
            position = end + 1;
        }
        return std::move(out_);
    }

private:
    // The position of the first `c` at or after `from`; the size when there is none.
    std::size_t find(std::size_t from, char c) const {
        const void* found = from < size_ ? std::memchr(text_ + from, c, size_ - from) : nullptr;
        return found ? static_cast<std::size_t>(static_cast<const Byte*>(found) - text_) : size_;
    }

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
        // Where characters 0 to 38 are ASCII, character k starts at byte k up to 39.
        if (all_ascii(text_ + begin, std::min<std::size_t>(length, name_start))) {
            characters = static_cast<int>(std::min<std::size_t>(length, name_start + 1));
            for (int k : cut_points) offsets[k] = begin + std::min<std::size_t>(k, length);
        } else {
            std::size_t at = begin;
            for (; characters <= name_start && at < end; ++characters) {
                offsets[characters] = at;
                at += sequence_length(text_[at]);
            }
            for (int k = characters; k <= name_start; ++k) offsets[k] = end;
        }
        const std::size_t row = out_.columns.rows++;
        date(row, offsets[date_range.first], offsets[date_range.last]);
        std::vector<double>* columns[3] = {&out_.columns.lon, &out_.columns.lat, &out_.columns.magnitude};
        for (std::uint32_t column = 0; column < 3; ++column) {
            number(row, column, *columns[column], offsets[number_ranges[column].first],
                   offsets[number_ranges[column].last]);
        }
        // The line end counts towards the length but is white space: a name
        // exists only where the line itself reaches past character 39.
        if (characters > name_start) {
            name(offsets[name_start], end);
        } else {
            name(end, end);
        }
    }

    void date(std::size_t row, std::size_t begin, std::size_t end) {
        strip(text_, begin, end);
        const std::int64_t time =
            read_plain_date(std::string_view(reinterpret_cast<const char*>(text_ + begin), end - begin));
        out_.columns.times.push_back(time);
        if (time == not_a_time) out_.columns.dates.push_back({row, 0, begin, end});
    }

    void number(std::size_t row, std::uint32_t column, std::vector<double>& values, std::size_t begin,
                std::size_t end) {
        strip(text_, begin, end);
        double value = nan;
        if (begin < end &&
            !read_plain_decimal(std::string_view(reinterpret_cast<const char*>(text_ + begin), end - begin), value)) {
            out_.columns.numbers.push_back({row, column, begin, end});
            value = nan;
        }
        values.push_back(value);
    }

    void name(std::size_t begin, std::size_t end) {
        strip(text_, begin, end);
        kernels::ArrowTexts& names = out_.columns.names;
        out_.named.push_back(begin < end);
        if (begin < end) {
            names.data.insert(names.data.end(), text_ + begin, text_ + end);
        } else {
            ++names.nulls;
        }
        names.offsets.push_back(static_cast<std::int64_t>(names.data.size()));
    }

    const Byte* text_;
    std::size_t begin_;
    std::size_t size_;
    Part out_;
};

template <typename Values>
void append(Values& to, const Values& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The parts one after the other, as one catalogue.
Catalogue joined(std::vector<Part>& parts) {
    Catalogue out;
    if (parts.size() == 1) std::swap(out, parts[0].columns);  // nothing to copy
    for (const Part& part : parts) out.rows += part.columns.rows;
    out.names.validity.assign(kernels::ArrowTexts::validity_bytes(out.rows), 0);
    std::size_t base = 0;
    for (Part& part : parts) {
        Catalogue& in = part.columns;
        if (parts.size() > 1) {
            append(out.lon, in.lon);
            append(out.lat, in.lat);
            append(out.magnitude, in.magnitude);
            append(out.times, in.times);
            for (Deferred f : in.numbers) out.numbers.push_back({f.row + base, f.column, f.begin, f.end});
            for (Deferred f : in.dates) out.dates.push_back({f.row + base, f.column, f.begin, f.end});
            const auto data_base = static_cast<std::int64_t>(out.names.data.size());
            for (std::size_t k = 1; k < in.names.offsets.size(); ++k) {
                out.names.offsets.push_back(in.names.offsets[k] + data_base);
            }
            append(out.names.data, in.names.data);
            out.names.nulls += in.names.nulls;
        }
        for (std::size_t row = 0; row < part.named.size(); ++row) {
            const std::size_t at = base + row;
            if (part.named[row]) out.names.validity[at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
        }
        base += part.named.size();
        in = Catalogue();
    }
    return out;
}

}  // namespace

bool read_plain_decimal(std::string_view text, double& value) {
    std::size_t p = 0;
    const std::size_t n = text.size();
    const bool negative = p < n && text[p] == '-';
    if (p < n && (text[p] == '-' || text[p] == '+')) ++p;
    const std::size_t body = p;
    std::uint64_t mantissa = 0;
    int kept = 0;          // digits in the mantissa
    long scale = 0;        // the power of ten the mantissa stands for
    std::size_t digits = 0;
    const auto take = [&](char c, bool fraction) {
        ++digits;
        if (kept < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            kept += mantissa != 0;
            scale -= fraction;
        } else {
            kept = 20;  // more digits than the mantissa holds: leave the value to from_chars
        }
    };
    while (p < n && is_ascii_digit(text[p])) take(text[p++], false);
    if (p < n && text[p] == '.') {
        ++p;
        while (p < n && is_ascii_digit(text[p])) take(text[p++], true);
    }
    if (digits == 0) return false;
    long exponent = 0;
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (p < n && (text[p] == '-' || text[p] == '+')) exponent_negative = text[p++] == '-';
        if (p >= n || !is_ascii_digit(text[p])) return false;
        while (p < n && is_ascii_digit(text[p])) {
            if (exponent < 100000) exponent = exponent * 10 + (text[p] - '0');
            ++p;
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (p != n) return false;
    double parsed = 0.0;
    if (kept <= 19 && kernels::exact_decimal(mantissa, scale + exponent, parsed)) {
        value = negative ? -parsed : parsed;
        return true;
    }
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
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return not_a_time;
    }
    if (day > kernels::days_in_month(year, month)) return not_a_time;
    const std::int64_t days = kernels::days_from_civil(year, month, day);
    const std::int64_t seconds = days * kernels::seconds_per_day + hour * 3'600 + minute * 60 + second;
    return seconds * kernels::ticks_per_second("us");
}

bool read_catalogue(std::string_view text, Catalogue& out) {
    // Parts end after a "\n", which no multi-byte character holds and which
    // ends a "\r\n" too: each part is checked and cut on its own.
    const std::size_t parts =
        std::clamp<std::size_t>(text.size() / bytes_per_part, 1, kernels::usable_threads());
    std::vector<std::size_t> bounds{0};
    for (std::size_t k = 1; k < parts; ++k) {
        const std::size_t from = std::max(bounds.back(), text.size() * k / parts);
        const std::size_t newline = text.find('\n', from);
        bounds.push_back(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    bounds.push_back(text.size());
    std::vector<Part> results(parts);
    std::vector<std::uint8_t> valid(parts, 0);
    kernels::in_parallel(parts, [&](std::size_t k) {
        valid[k] = kernels::valid_utf8(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
        if (valid[k]) results[k] = Reader(text, bounds[k], bounds[k + 1]).run();
    });
    for (std::uint8_t ok : valid) {
        if (!ok) return false;
    }
    out = joined(results);
    return true;
}

}  // namespace velmora::eqt
