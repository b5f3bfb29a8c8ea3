// Cleaning read records before they are split: gzip-packed values unpacked
// and whole-day gap markers expanded, in one pass over a column, into one
// buffer of UTF-8 texts laid out as an Arrow text column (offsets + data).
//
// A whole-day gap is stored as the marker "NULLALL" where a day of samples
// would be; it stands for one "NULL" per sample of the day. The expanded
// null text is made once per column, never per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/kernels/arrow_texts.hpp"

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

// The unpacked column.
struct UnpackedColumn {
    kernels::ArrowTexts texts;  // no row null
    // Rows the packer could not read (damaged gzip data, or text that is not
    // UTF-8), in row order; they hold empty text here.
    std::vector<std::size_t> unread;
};

// Unpacks every record (nullopt: a missing record, which gives empty text)
// and expands its markers into `null_text`, straight into one buffer; on
// threads of their own when the column is large. Exceptions of the threads
// (std::bad_alloc) are thrown again here.
UnpackedColumn unpack_column(const std::vector<std::optional<std::string_view>>& packed,
                             std::string_view null_text);

// The same column with the texts of `rows` (ascending) replaced by `texts`,
// in a buffer of its own; with no rows, the column as it is.
void replace_texts(kernels::ArrowTexts& column, const std::vector<std::size_t>& rows,
                   const std::vector<std::string_view>& texts);

}  // namespace velmora::fetching
