/*
 * Turns record texts into sample rows and orders them in time. split_records strips each text of
 * Unicode white space, cuts it at every single space into rows tagged with record and position,
 * and reads the pieces through a NumberColumn. sample_times dates those rows as record start plus
 * position times step. time_order gives the stable order of the rows by that time.
 */
#include "cleaning/records.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "cleaning/numbers.hpp"

namespace velmora::cleaning {

namespace {

// Length of the white-space character starting at text[i], or 0.
std::size_t space_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // ASCII white space: the space, tab through carriage return, and 0x1c through 0x1f.
    if (c < 0x80) {
        return (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) ? 1 : 0;
    }
    const std::size_t left = text.size() - i;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (c == 0xC2 && left >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    // Every multi-byte form checked below is three bytes long, so this keeps the reads inside the
    // text.
    if (left < 3) return 0;
    if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned char t = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) ? 3 : 0;
    }
    if (c == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;  // U+205F
    if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

// Start of the UTF-8 character that ends at text[end - 1].
std::size_t last_char_start(std::string_view text, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view strip_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        // Cutting at end keeps space_at's byte count from reading past what the right-hand loop
        // has already removed.
        const std::size_t n = space_at(text.substr(0, end), begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const std::size_t start = last_char_start(text, end);
        // Stops when the last character overlaps the stripped prefix, or is not white space
        // spanning exactly up to end.
        if (start < begin || space_at(text.substr(0, end), start) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

SplitRecords split_records(const std::vector<RecordText>& texts) {
    std::vector<std::string_view> stripped(texts.size());
    std::size_t rows = 0;
    for (std::size_t r = 0; r < texts.size(); ++r) {
        // A null record still takes one row.
        if (!texts[r]) {
            ++rows;
            continue;
        }
        stripped[r] = strip_white_space(*texts[r]);
        // Each space adds a row, so "1  2" gives three rows, the middle one an empty text.
        rows += 1 + static_cast<std::size_t>(
                        std::count(stripped[r].begin(), stripped[r].end(), ' '));
    }

    SplitRecords out;
    out.record.reserve(rows);
    out.position.reserve(rows);
    NumberColumn values;
    values.reserve(rows);
    for (std::size_t r = 0; r < texts.size(); ++r) {
        const auto record = static_cast<std::int64_t>(r);
        if (!texts[r]) {
            out.record.push_back(record);
            // Position -1 marks the null record's row, which sample_times dates as not_a_time.
            out.position.push_back(-1);
            values.push_missing();
            continue;
        }
        std::string_view rest = stripped[r];
        std::int64_t position = 0;
        for (;;) {
            const std::size_t blank = rest.find(' ');
            out.record.push_back(record);
            out.position.push_back(position++);
            values.push(rest.substr(0, blank));
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
    }
    out.value = std::move(values).finish();
    return out;
}

bool sample_times(const std::vector<std::int64_t>& record_start, std::int64_t step,
                  const SplitRecords& rows, std::vector<std::int64_t>& times) {
    const std::size_t n = rows.record.size();
    times.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t start = record_start[static_cast<std::size_t>(rows.record[i])];
        const std::int64_t position = rows.position[i];
        if (start == not_a_time || position < 0) {
            times[i] = not_a_time;
            continue;
        }
        std::int64_t offset = 0;
        std::int64_t time = 0;
        // On overflow, or a sum that lands on not_a_time, the function returns false and leaves
        // times partly written.
        if (__builtin_mul_overflow(position, step, &offset) ||
            __builtin_add_overflow(start, offset, &time) || time == not_a_time) {
            return false;
        }
        times[i] = time;
    }
    return true;
}

std::vector<std::int64_t> time_order(const std::vector<std::int64_t>& times) {
    std::vector<std::int64_t> order(times.size());
    std::iota(order.begin(), order.end(), std::int64_t{0});
    // NaT sorts last: compare as unsigned after moving INT64_MIN to the top.
    const auto key = [&](std::int64_t i) {
        // Unsigned subtraction maps INT64_MIN to UINT64_MAX and INT64_MIN + 1 to zero, with all
        // other values keeping their order.
        return static_cast<std::uint64_t>(times[static_cast<std::size_t>(i)]) -
               static_cast<std::uint64_t>(INT64_MIN + 1);
    };
    bool sorted = true;
    // An already ordered column skips the sort and keeps the identity order.
    for (std::size_t i = 1; i < times.size() && sorted; ++i) {
        sorted = key(static_cast<std::int64_t>(i - 1)) <= key(static_cast<std::int64_t>(i));
    }
    if (!sorted) {
        // The stable sort keeps rows with equal times in their original order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int64_t a, std::int64_t b) { return key(a) < key(b); });
    }
    return order;
}

}  // namespace velmora::cleaning
