// Repeating a record's text onto each of its sample rows, laid out as an
// Arrow large-string column (64-bit offsets, one data buffer, validity bits).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cleaning/memory.hpp"

namespace velmora::cleaning {

struct RepeatedTexts {
    std::size_t rows = 0;
    Bytes offsets;      // rows + 1 int64 offsets into data
    std::size_t size = 0;  // bytes of text in data
    Bytes data;
    Bytes validity;  // one bit per row, least significant first; null: no nulls
    std::int64_t nulls = 0;

    const std::int64_t* offset_values() const { return reinterpret_cast<const std::int64_t*>(offsets.get()); }
    std::size_t offset_bytes() const { return (rows + 1) * sizeof(std::int64_t); }
    std::size_t validity_bytes() const { return (rows + 7) / 8; }
};

using RecordTexts = std::vector<std::optional<std::string_view>>;

// For each column, row i holds the text of record record_of_row[i]; a record
// without text gives a null. The columns are laid out together, their rows
// cut into ranges, one thread each.
std::vector<RepeatedTexts> repeat_texts(const std::vector<const RecordTexts*>& columns,
                                        std::span<const std::int64_t> record_of_row);

}  // namespace velmora::cleaning
