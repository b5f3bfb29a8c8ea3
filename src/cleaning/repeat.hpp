// Repeating a record's text onto each of its sample rows, laid out as an
// Arrow large-string column (64-bit offsets, one data buffer, validity bits).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::cleaning {

struct RepeatedTexts {
    std::vector<std::int64_t> offsets;  // rows + 1 offsets into data
    std::vector<char> data;
    std::vector<std::uint8_t> validity;  // one bit per row, least significant first; empty: no nulls
    std::int64_t nulls = 0;
};

// Row i holds the text of record record_of_row[i]; a record without text gives a null.
RepeatedTexts repeat_texts(const std::vector<std::optional<std::string_view>>& record_texts,
                           std::span<const std::int64_t> record_of_row);

}  // namespace velmora::cleaning
