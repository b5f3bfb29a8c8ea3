// Cleaning read records before they are split: gzip-packed values unpacked
// and whole-day gap markers expanded, in one pass over a column.
//
// A whole-day gap is stored as the marker "NULLALL" where a day of samples
// would be; it stands for one "NULL" per sample of the day. The expanded
// null text is made once per column, never per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fetching {

inline constexpr std::string_view gap_marker = "NULLALL";

// "NULL" `count` times, separated by single blanks; empty when count <= 0.
std::string null_text(std::int64_t count);

// Whether `text` holds the marker somewhere.
bool has_marker(std::string_view text);

// Appends `text` to `out` with every marker (left to right, not
// overlapping) replaced by `replacement`.
void expand_markers(std::string_view text, std::string_view replacement, std::string& out);

// The positions of the texts that hold the marker (missing texts hold none).
std::vector<std::size_t> marked_rows(const std::vector<std::optional<std::string_view>>& texts);

// Inflates gzip data as one member after another (zero bytes between members
// allowed), the way the interpreter's gzip.decompress reads it; empty data
// gives empty text. False when the data is damaged or cut short.
bool gunzip(std::string_view packed, std::string& out);

// Whether `text` is UTF-8 as the interpreter's strict decoder reads it (no
// surrogates, no overlong forms, nothing past U+10FFFF).
bool is_utf8(std::string_view text);

// One unpacked record.
struct Unpacked {
    enum class State {
        text,     // `text` holds the record's text, markers expanded
        gap_day,  // the record is the marker alone: the null text
        damaged,  // not readable as gzip data, or not UTF-8 text once unpacked
    };
    State state = State::text;
    std::string text;
};

// Unpacks every record (nullopt: a missing record, which gives empty text)
// and expands its markers into `null_text`; on threads of their own when the
// column is large.
std::vector<Unpacked> unpack_records(const std::vector<std::optional<std::string_view>>& packed,
                                     std::string_view null_text);

}  // namespace velmora::fetching
