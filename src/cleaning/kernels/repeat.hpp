// Repeating a record's text onto each of its sample rows, laid out as an
// Arrow large-string column (64-bit offsets, one data buffer, validity bits).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/kernels/arrow_texts.hpp"
#include "velmora/kernels/memory.hpp"

namespace velmora::cleaning {

// Which record each output row comes from, told by patterns rather than row
// by row: the stations of a day take turns sample after sample, so their
// rows are the same few records over and over.
struct RowLayout {
    // `times` copies, one after another, of records[first, first + width).
    struct Pattern {
        std::size_t first = 0;
        std::size_t width = 0;
        std::size_t times = 0;
    };
    std::vector<std::int64_t> records;
    std::vector<Pattern> patterns;  // in row order

    // Appends rows: `times` copies of these records.
    void add(std::span<const std::int64_t> period, std::size_t times);

    std::size_t rows() const;
    // The record of every row.
    kernels::Buffer<std::int64_t> record_of_rows() const;
    // The layout of rows whose records are given one by one: runs of one
    // record become one pattern each.
    static RowLayout of_rows(std::span<const std::int64_t> record_of_row);
};

using RecordTexts = std::vector<std::optional<std::string_view>>;

// For each column, each row holds the text of its record in `layout`; a
// record without text gives a null. The columns are laid out together, their
// rows cut into ranges, one thread each.
std::vector<kernels::ArrowTexts> repeat_texts(const std::vector<const RecordTexts*>& columns,
                                              const RowLayout& layout);

// The same, row i holding the text of record record_of_row[i].
std::vector<kernels::ArrowTexts> repeat_texts(const std::vector<const RecordTexts*>& columns,
                                              std::span<const std::int64_t> record_of_row);

}  // namespace velmora::cleaning
