#include "cleaning/repeat.hpp"

#include <cstring>

namespace velmora::cleaning {

RepeatedTexts repeat_texts(const std::vector<std::optional<std::string_view>>& record_texts,
                           std::span<const std::int64_t> record_of_row) {
    RepeatedTexts out;
    const std::size_t rows = record_of_row.size();
    out.offsets.resize(rows + 1);
    std::int64_t size = 0;
    out.offsets[0] = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& text = record_texts[static_cast<std::size_t>(record_of_row[i])];
        if (text) {
            size += static_cast<std::int64_t>(text->size());
        } else {
            ++out.nulls;
        }
        out.offsets[i + 1] = size;
    }
    out.data.resize(static_cast<std::size_t>(size));
    char* cursor = out.data.data();
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& text = record_texts[static_cast<std::size_t>(record_of_row[i])];
        if (text && !text->empty()) {
            std::memcpy(cursor, text->data(), text->size());
            cursor += text->size();
        }
    }
    if (out.nulls > 0) {
        out.validity.assign((rows + 7) / 8, 0);
        for (std::size_t i = 0; i < rows; ++i) {
            if (record_texts[static_cast<std::size_t>(record_of_row[i])]) {
                out.validity[i >> 3] = static_cast<std::uint8_t>(out.validity[i >> 3] | (1u << (i & 7)));
            }
        }
    }
    return out;
}

}  // namespace velmora::cleaning
