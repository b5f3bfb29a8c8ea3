// Splitting packed observation records into samples.
//
// A record's samples are one text: stripped of surrounding white space (as the
// interpreter's str.strip() knows it), then cut at every single blank, so two
// adjacent blanks leave an empty sample between them. A record without text
// (missing, or not a text) yields no sample and keeps one row of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kernels/numbers.hpp"
#include "kernels/repeat.hpp"
#include "velmora/kernels/memory.hpp"
#include "velmora/kernels/time_units.hpp"

namespace velmora::cleaning {

// A record's text, as UTF-8; nullopt where the record holds no text.
using RecordText = std::optional<std::string_view>;

// One row per sample, in record order and, within a record, sample order.
struct SplitRecords {
    kernels::Column<std::int64_t> record;    // the record each row comes from
    kernels::Column<std::int32_t> position;  // the sample's position; -1: the record gave none
    kernels::Column<float> value;            // the sample as pandas reads it, as float32
};

// `gaps`: how pandas weighs the column's gaps when it reads the samples.
SplitRecords split_records(const std::vector<RecordText>& texts, Gaps gaps = Gaps::make_floats);

using kernels::not_a_time;

// Each row's time: its record's start plus position * step (all in one time
// unit); NaT where the start is NaT or the row has no position. Returns false
// when a time overflows int64.
bool sample_times(const std::vector<std::int64_t>& record_start, std::int64_t step,
                  const SplitRecords& rows, std::vector<std::int64_t>& times);

// The rows' order by time, ascending, NaT last; rows with equal times keep
// their order. `times` are the rows' times as sample_times gives them.
std::vector<std::int64_t> time_order(const std::vector<std::int64_t>& record_start, std::int64_t step,
                                     const SplitRecords& rows, const std::vector<std::int64_t>& times);

// The rows in time order (time_order's order): each one's time and value,
// and the layout of their records.
struct TimeOrderedRows {
    kernels::Buffer<std::int64_t> time;
    kernels::Buffer<float> value;
    RowLayout records;
};

// Puts the rows in time order. In the common layout (see time_order) each
// row is written straight to its place, on several threads; otherwise the
// rows are sorted and gathered. Returns false when a time overflows int64,
// like sample_times.
bool time_ordered_rows(const std::vector<std::int64_t>& record_start, std::int64_t step, const SplitRecords& rows,
                       TimeOrderedRows& out);

}  // namespace velmora::cleaning
