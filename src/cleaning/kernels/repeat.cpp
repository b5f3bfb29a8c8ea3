#include "kernels/repeat.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "velmora/kernels/parallel.hpp"

namespace velmora::cleaning {

void RowLayout::add(std::span<const std::int64_t> period, std::size_t times) {
    if (period.empty() || times == 0) return;
    const std::size_t first = records.size();
    records.insert(records.end(), period.begin(), period.end());
    patterns.push_back(Pattern{first, period.size(), times});
}

std::size_t RowLayout::rows() const {
    std::size_t rows = 0;
    for (const Pattern& pattern : patterns) rows += pattern.width * pattern.times;
    return rows;
}

kernels::Buffer<std::int64_t> RowLayout::record_of_rows() const {
    kernels::Buffer<std::int64_t> out(rows());
    std::int64_t* at = out.data();
    for (const Pattern& pattern : patterns) {
        const std::int64_t* period = records.data() + pattern.first;
        for (std::size_t t = 0; t < pattern.times; ++t) at = std::copy(period, period + pattern.width, at);
    }
    return out;
}

RowLayout RowLayout::of_rows(std::span<const std::int64_t> record_of_row) {
    // Runs shorter than this stay with their neighbours in one pattern.
    constexpr std::size_t shortest_run = 8;
    RowLayout layout;
    std::size_t single_from = 0;  // rows [single_from, i) are not yet in a pattern
    const auto add_singles = [&](std::size_t end) {
        layout.add(record_of_row.subspan(single_from, end - single_from), 1);
    };
    const std::size_t n = record_of_row.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && record_of_row[j] == record_of_row[i]) ++j;
        if (j - i >= shortest_run) {
            add_singles(i);
            layout.add(record_of_row.subspan(i, 1), j - i);
            single_from = j;
        }
        i = j;
    }
    add_singles(n);
    return layout;
}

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

// Rows a thread is worth.
constexpr std::size_t rows_per_range = 256u << 10;

// A piece of a pattern, laid out by one thread: `times` copies of
// records[first, first + width) from output row `row` on.
struct Piece {
    std::size_t first;
    std::size_t width;
    std::size_t times;
    std::size_t row;
};

// The layout's patterns as pieces, cut where the rows of one thread's range
// end and the next one's begin (whole copies of a period where it repeats).
std::vector<Piece> pieces_of(const RowLayout& layout, std::size_t rows, std::size_t parts,
                             std::vector<std::size_t>& first_piece) {
    std::vector<Piece> pieces;
    first_piece.assign(parts + 1, 0);
    std::size_t part = 1;  // the next range to begin
    std::size_t row = 0;
    const auto range_start = [&](std::size_t p) { return rows * p / parts; };
    for (const RowLayout::Pattern& pattern : layout.patterns) {
        Piece piece{pattern.first, pattern.width, pattern.times, row};
        row += pattern.width * pattern.times;
        while (part < parts && range_start(part) < row) {
            const std::size_t cut = range_start(part);
            if (cut > piece.row) {
                // Split the piece at the cut (at the next whole period where it repeats).
                Piece head = piece;
                if (piece.times == 1) {
                    head.width = cut - piece.row;
                    piece.first += head.width;
                    piece.width -= head.width;
                } else {
                    head.times = (cut - piece.row + piece.width - 1) / piece.width;
                    piece.times -= head.times;
                }
                piece.row += head.width * head.times;
                pieces.push_back(head);
                if (piece.times == 0 || piece.width == 0) break;
            }
            first_piece[part++] = pieces.size();
        }
        if (piece.times > 0 && piece.width > 0) pieces.push_back(piece);
    }
    for (; part <= parts; ++part) first_piece[part] = pieces.size();
    return pieces;
}

// Lays out one column's rows of pieces [begin, end), whose texts start at
// data[first] and end before data[last].
void fill(const Prepared& column, const std::vector<std::int64_t>& records, const Piece* begin, const Piece* end,
          std::int64_t first, std::int64_t last, bool last_range, kernels::ArrowTexts& out) {
    std::int64_t* const offsets = out.offsets.data();
    char* const data = out.data.data();
    const Slot* slots = column.slot.empty() ? nullptr : column.slot.data();
    const std::uint32_t* length = column.length.data();
    // A wide store may reach past the row's text, but never past the range's:
    // the next range belongs to another thread. The data buffer has
    // slot_bytes to spare at its end.
    const std::int64_t wide_until = last_range ? INT64_MAX : last - static_cast<std::int64_t>(slot_bytes);
    std::int64_t at = first;
    for (const Piece* piece = begin; piece != end; ++piece) {
        // The first copy of the period, record by record.
        const std::int64_t period_start = at;
        const std::int64_t* period = records.data() + piece->first;
        std::int64_t* row_offsets = offsets + piece->row + 1;
        for (std::size_t j = 0; j < piece->width; ++j) {
            const auto r = static_cast<std::size_t>(period[j]);
            if (slots != nullptr && at <= wide_until) {
                std::memcpy(data + at, slots[r].bytes, slot_bytes);
            } else if (length[r] > 0) {
                std::memcpy(data + at, (*column.texts)[r]->data(), length[r]);
            }
            at += length[r];
            row_offsets[j] = at;
        }
        // The other copies, from the first.
        const std::int64_t bytes = at - period_start;
        if (piece->times > 1) {
            for (std::size_t done = 1; done < piece->times;) {
                const std::size_t copies = std::min(done, piece->times - done);
                std::memcpy(data + period_start + static_cast<std::int64_t>(done) * bytes, data + period_start,
                            static_cast<std::size_t>(bytes) * copies);
                done += copies;
            }
            std::int64_t shift = bytes;
            for (std::size_t t = 1; t < piece->times; ++t, shift += bytes) {
                std::int64_t* copy = row_offsets + t * piece->width;
                for (std::size_t j = 0; j < piece->width; ++j) copy[j] = row_offsets[j] + shift;
            }
            at = period_start + bytes * static_cast<std::int64_t>(piece->times);
        }
    }
}

// One column's validity bits.
void mark_valid(const Prepared& column, const std::vector<std::int64_t>& records, const std::vector<Piece>& pieces,
                kernels::ArrowTexts& out) {
    std::uint8_t* const bits = out.validity.data();
    std::memset(bits, 0, out.validity.size());
    for (const Piece& piece : pieces) {
        std::size_t row = piece.row;
        for (std::size_t t = 0; t < piece.times; ++t) {
            for (std::size_t j = 0; j < piece.width; ++j, ++row) {
                if (column.valid[static_cast<std::size_t>(records[piece.first + j])]) {
                    bits[row >> 3] = static_cast<std::uint8_t>(bits[row >> 3] | (1u << (row & 7)));
                }
            }
        }
    }
}

}  // namespace

std::vector<kernels::ArrowTexts> repeat_texts(const std::vector<const RecordTexts*>& columns,
                                              const RowLayout& layout) {
    const std::size_t rows = layout.rows();
    const std::size_t width = columns.size();
    std::vector<Prepared> prepared_columns;
    prepared_columns.reserve(width);
    for (const RecordTexts* texts : columns) prepared_columns.push_back(prepared(*texts));

    const std::size_t parts = std::clamp<std::size_t>(rows / rows_per_range, 1, kernels::usable_threads());
    std::vector<std::size_t> first_piece;
    const std::vector<Piece> pieces = pieces_of(layout, rows, parts, first_piece);

    // Each piece's bytes and nulls per column, then where its texts begin.
    std::vector<std::int64_t> bytes((pieces.size() + 1) * width, 0);
    std::vector<std::int64_t> nulls(pieces.size() * width, 0);
    kernels::in_parallel(parts, [&](std::size_t p) {
        for (std::size_t k = first_piece[p]; k < first_piece[p + 1]; ++k) {
            const Piece& piece = pieces[k];
            for (std::size_t c = 0; c < width; ++c) {
                const Prepared& column = prepared_columns[c];
                std::int64_t size = 0;
                std::int64_t missing = 0;
                for (std::size_t j = 0; j < piece.width; ++j) {
                    const auto r = static_cast<std::size_t>(layout.records[piece.first + j]);
                    size += column.length[r];
                    missing += 1 - column.valid[r];
                }
                const auto times = static_cast<std::int64_t>(piece.times);
                bytes[(k + 1) * width + c] = size * times;
                nulls[k * width + c] = missing * times;
            }
        }
    });
    std::vector<kernels::ArrowTexts> out(width);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            bytes[(k + 1) * width + c] += bytes[k * width + c];
            out[c].nulls += nulls[k * width + c];
        }
        out[c].offsets.resize(rows + 1);
        out[c].data.resize(static_cast<std::size_t>(bytes[pieces.size() * width + c]) + slot_bytes);
        if (out[c].nulls > 0) out[c].validity.resize(kernels::ArrowTexts::validity_bytes(rows));
    }
    kernels::in_parallel(parts, [&](std::size_t p) {
        const std::size_t begin = first_piece[p];
        const std::size_t end = first_piece[p + 1];
        for (std::size_t c = 0; c < width; ++c) {
            fill(prepared_columns[c], layout.records, pieces.data() + begin, pieces.data() + end,
                 bytes[begin * width + c], bytes[end * width + c], p + 1 == parts, out[c]);
        }
    });
    for (std::size_t c = 0; c < width; ++c) {
        out[c].data.resize(out[c].data.size() - slot_bytes);  // the texts end where the spare room begins
        if (out[c].nulls > 0) mark_valid(prepared_columns[c], layout.records, pieces, out[c]);
    }
    return out;
}

std::vector<kernels::ArrowTexts> repeat_texts(const std::vector<const RecordTexts*>& columns,
                                              std::span<const std::int64_t> record_of_row) {
    return repeat_texts(columns, RowLayout::of_rows(record_of_row));
}

}  // namespace velmora::cleaning
