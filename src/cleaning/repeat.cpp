#include "cleaning/repeat.hpp"

#include <algorithm>
#include <cstring>

#include "cleaning/parallel.hpp"

namespace velmora::cleaning {

namespace {

// A record's text where it is short: copied with one wide store, however long.
constexpr std::size_t slot_bytes = 16;

struct Slot {
    char bytes[slot_bytes];
};

// One column's records, ready to be repeated.
struct Prepared {
    std::vector<std::uint32_t> length;  // bytes of each record's text; 0 for a null
    std::vector<std::uint8_t> valid;    // whether the record has text
    std::vector<Slot> slot;             // the short texts, zero-padded; empty when some text is long
    const RecordTexts* texts = nullptr;
};

Prepared prepared(const RecordTexts& texts) {
    Prepared column;
    column.texts = &texts;
    column.length.resize(texts.size());
    column.valid.resize(texts.size());
    bool short_texts = true;
    for (std::size_t r = 0; r < texts.size(); ++r) {
        column.valid[r] = texts[r].has_value();
        const std::size_t size = texts[r] ? texts[r]->size() : 0;
        if (size > UINT32_MAX) throw std::length_error("text too long to repeat");
        column.length[r] = static_cast<std::uint32_t>(size);
        short_texts = short_texts && size <= slot_bytes;
    }
    if (short_texts) {
        column.slot.assign(texts.size(), Slot{});
        for (std::size_t r = 0; r < texts.size(); ++r) {
            if (texts[r] && !texts[r]->empty()) std::memcpy(column.slot[r].bytes, texts[r]->data(), texts[r]->size());
        }
    }
    return column;
}

// Rows a thread is worth; ranges begin at multiples of 64 rows, so that no
// two threads write one byte of validity bits.
constexpr std::size_t rows_per_range = 256u << 10;

// Lays out rows [begin, end), whose texts take data[first, last).
void fill(const Prepared& column, std::span<const std::int64_t> record_of_row, std::size_t begin, std::size_t end,
          std::int64_t first, std::int64_t last, RepeatedTexts& out) {
    auto* offsets = reinterpret_cast<std::int64_t*>(out.offsets.get());
    char* const data = out.data.get();
    std::int64_t at = first;
    if (!column.slot.empty()) {
        // A wide store may reach past the row's text, but never past the
        // range's: the next range belongs to another thread. The data buffer
        // has slot_bytes to spare at its end.
        const Slot* slots = column.slot.data();
        const std::uint32_t* length = column.length.data();
        const std::int64_t wide_until = last - static_cast<std::int64_t>(slot_bytes);
        const bool last_range = end == record_of_row.size();
        for (std::size_t i = begin; i < end; ++i) {
            const auto r = static_cast<std::size_t>(record_of_row[i]);
            if (at <= wide_until || last_range) {
                std::memcpy(data + at, slots[r].bytes, slot_bytes);
            } else {
                std::memcpy(data + at, slots[r].bytes, length[r]);
            }
            at += length[r];
            offsets[i + 1] = at;
        }
    } else {
        for (std::size_t i = begin; i < end; ++i) {
            const auto& text = (*column.texts)[static_cast<std::size_t>(record_of_row[i])];
            if (text && !text->empty()) {
                std::memcpy(data + at, text->data(), text->size());
                at += static_cast<std::int64_t>(text->size());
            }
            offsets[i + 1] = at;
        }
    }
    if (out.nulls > 0) {
        auto* bits = reinterpret_cast<std::uint8_t*>(out.validity.get());
        const std::uint8_t* valid = column.valid.data();
        for (std::size_t i = begin; i < end; i += 8) {
            std::uint8_t byte = 0;
            for (std::size_t k = 0; k < 8 && i + k < end; ++k) {
                byte = static_cast<std::uint8_t>(byte | (valid[static_cast<std::size_t>(record_of_row[i + k])] << k));
            }
            bits[i >> 3] = byte;
        }
    }
}

}  // namespace

std::vector<RepeatedTexts> repeat_texts(const std::vector<const RecordTexts*>& columns,
                                        std::span<const std::int64_t> record_of_row) {
    const std::size_t rows = record_of_row.size();
    const std::size_t width = columns.size();
    std::vector<Prepared> prepared_columns;
    prepared_columns.reserve(width);
    for (const RecordTexts* texts : columns) prepared_columns.push_back(prepared(*texts));

    const std::size_t parts = std::clamp<std::size_t>(rows / rows_per_range, 1, usable_threads());
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) bounds[p] = std::min(rows, (rows * p / parts + 63) / 64 * 64);
    bounds[parts] = rows;

    // Each range's bytes and nulls per column, read in one pass over the rows.
    std::vector<std::int64_t> bytes((parts + 1) * width, 0);
    std::vector<std::int64_t> nulls(parts * width, 0);
    in_parallel(parts, [&](std::size_t p) {
        std::vector<std::int64_t> size(width, 0);
        std::vector<std::int64_t> missing(width, 0);
        for (std::size_t i = bounds[p]; i < bounds[p + 1]; ++i) {
            const auto r = static_cast<std::size_t>(record_of_row[i]);
            for (std::size_t c = 0; c < width; ++c) {
                size[c] += prepared_columns[c].length[r];
                missing[c] += 1 - prepared_columns[c].valid[r];
            }
        }
        for (std::size_t c = 0; c < width; ++c) {
            bytes[(p + 1) * width + c] = size[c];
            nulls[p * width + c] = missing[c];
        }
    });
    std::vector<RepeatedTexts> out(width);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t p = 0; p < parts; ++p) {
            bytes[(p + 1) * width + c] += bytes[p * width + c];
            out[c].nulls += nulls[p * width + c];
        }
        out[c].rows = rows;
        out[c].size = static_cast<std::size_t>(bytes[parts * width + c]);
        out[c].offsets = allocate_bytes(out[c].offset_bytes());
        out[c].data = allocate_bytes(out[c].size + slot_bytes);
        reinterpret_cast<std::int64_t*>(out[c].offsets.get())[0] = 0;
        if (out[c].nulls > 0) out[c].validity = allocate_bytes(out[c].validity_bytes());
    }
    in_parallel(parts, [&](std::size_t p) {
        for (std::size_t c = 0; c < width; ++c) {
            fill(prepared_columns[c], record_of_row, bounds[p], bounds[p + 1], bytes[p * width + c],
                 bytes[(p + 1) * width + c], out[c]);
        }
    });
    return out;
}

}  // namespace velmora::cleaning
