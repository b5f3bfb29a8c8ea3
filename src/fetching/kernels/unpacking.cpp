#include "kernels/unpacking.hpp"

#include <libdeflate.h>

#include "velmora/kernels/parallel.hpp"
#include "velmora/kernels/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmora::fetching {

namespace {

const char* find_marker(const char* begin, const char* end) {
    if (static_cast<std::size_t>(end - begin) < gap_marker.size()) return nullptr;
    return static_cast<const char*>(
        memmem(begin, static_cast<std::size_t>(end - begin), gap_marker.data(), gap_marker.size()));
}

// No gzip member inflates to more than 1032 times its size (a length code
// of 258 bytes in two bits); more room than that is never needed.
std::size_t most_inflated(std::size_t packed) { return packed * 1032 + 1024; }
// Room trusted to a trailer before the text has shown it is right: records
// of samples pack far less tightly, and damaged data (whose last bytes are
// no length) then fails before much memory is taken for it.
std::size_t likely_inflated(std::size_t packed) { return packed * 256 + 1024; }

// The length a gzip member's trailer gives (its last four bytes, the text's
// length modulo 2^32), as far as the data can plausibly inflate to.
std::size_t trailer_length(std::string_view packed) {
    if (packed.size() < 4) return 0;
    std::uint32_t length;
    std::memcpy(&length, packed.data() + packed.size() - 4, 4);
    return std::min<std::size_t>(length, likely_inflated(packed.size()));
}

// Zero bytes only: what may follow the last member.
bool zeros_only(std::string_view rest) {
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\0'; });
}

// Whether `text` is UTF-8 as the interpreter's strict decoder reads it
// (kernels::valid_utf8); `marker_letter` tells whether it holds an "A",
// without which it holds no marker, found in the same pass.
bool scan_utf8(std::string_view text, bool& marker_letter) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        // Eight bytes at a time while they are all ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull) break;
            const std::uint64_t a = word ^ 0x4141414141414141ull;  // zero bytes where "A" was
            marker_letter = marker_letter || ((a - 0x0101010101010101ull) & ~a & 0x8080808080808080ull) != 0;
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            marker_letter = marker_letter || c == 'A';
            ++p;
            continue;
        }
        const std::size_t length = kernels::utf8_sequence(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

// A libdeflate decompressor for one thread.
class Inflater {
public:
    Inflater() : state_(libdeflate_alloc_decompressor()) {
        if (state_ == nullptr) throw std::bad_alloc();
    }
    ~Inflater() { libdeflate_free_decompressor(state_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates the first member of `in` into out[0, room), giving the bytes
    // it took and the length of its text.
    libdeflate_result member(std::string_view in, char* out, std::size_t room, std::size_t& used,
                             std::size_t& length) {
        return libdeflate_gzip_decompress_ex(state_, in.data(), in.size(), out, room, &used, &length);
    }

    // Every member of `packed`, appended to `out`.
    bool gunzip(std::string_view packed, std::string& out) {
        while (!packed.empty()) {
            std::size_t room = std::max<std::size_t>(trailer_length(packed), 256);
            for (;;) {
                const std::size_t before = out.size();
                out.resize(before + room);
                std::size_t used = 0;
                std::size_t length = 0;
                const libdeflate_result status = member(packed, out.data() + before, room, used, length);
                out.resize(before + (status == LIBDEFLATE_SUCCESS ? length : 0));
                if (status == LIBDEFLATE_SUCCESS) {
                    packed.remove_prefix(used);
                    break;
                }
                if (status != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most_inflated(packed.size())) return false;
                room *= 2;
            }
            while (!packed.empty() && packed.front() == '\0') packed.remove_prefix(1);
        }
        return true;
    }

private:
    libdeflate_decompressor* state_;
};

// What becomes of one record.
enum class Plan : std::uint8_t {
    empty,    // no text: a missing record, or no data
    slot,     // inflated straight into its place in the buffer
    gap_day,  // the marker alone: the null text
    side,     // text made aside first (small records, several members, markers)
    unread,   // damaged, or not UTF-8
};

struct Row {
    Plan plan = Plan::empty;
    std::size_t size = 0;  // bytes of its place in the buffer
    std::string side;
};

// The text of a record inflated aside: its plan follows from the text.
void read_aside(Inflater& inflater, std::string_view packed, std::string_view null_text, Row& row) {
    std::string inflated;
    if (!inflater.gunzip(packed, inflated) || !kernels::valid_utf8(inflated)) {
        row = Row{Plan::unread, 0, {}};
    } else if (inflated == gap_marker) {
        row = Row{Plan::gap_day, null_text.size(), {}};
    } else if (has_marker(inflated)) {
        row = Row{Plan::side, 0, {}};
        expand_markers(inflated, null_text, row.side);
        row.size = row.side.size();
    } else {
        row = Row{Plan::side, inflated.size(), std::move(inflated)};
    }
}

// Records whose trailer promises this little text are read aside at once:
// gap days and other short texts, whose final length is then known.
constexpr std::size_t short_text = 256;

// Enough text to be worth a thread of its own, inflated; packed data is
// counted as four times its size.
constexpr std::size_t bytes_per_thread = 1u << 20;

std::size_t parts_for(std::size_t text_bytes, std::size_t rows) {
    return std::clamp<std::size_t>(text_bytes / bytes_per_thread, 1,
                                   std::min(kernels::usable_threads(), rows + 1));
}

// work(row, inflater) for every row, the rows dealt out to the parts in turn,
// so that long and short records share the threads evenly.
template <typename Work>
void deal_rows(std::size_t parts, std::size_t rows, Work work) {
    kernels::in_parallel(parts, [&](std::size_t part) {
        Inflater inflater;
        for (std::size_t row = part; row < rows; row += parts) work(row, inflater);
    });
}

}  // namespace

std::string null_text(std::int64_t count) {
    std::string text;
    if (count <= 0) return text;
    text.reserve(static_cast<std::size_t>(count) * 5 - 1);
    text.append("NULL");
    for (std::int64_t i = 1; i < count; ++i) text.append(" NULL");
    return text;
}

bool has_marker(std::string_view text) { return find_marker(text.data(), text.data() + text.size()) != nullptr; }

void expand_markers(std::string_view text, std::string_view replacement, std::string& out) {
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (const char* found = find_marker(position, end)) {
        out.append(position, found);
        out.append(replacement);
        position = found + gap_marker.size();
    }
    out.append(position, end);
}

std::vector<std::size_t> marked_rows(const std::vector<std::optional<std::string_view>>& texts) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] && has_marker(*texts[i])) rows.push_back(i);
    }
    return rows;
}

bool gunzip(std::string_view packed, std::string& out) {
    Inflater inflater;
    return inflater.gunzip(packed, out);
}

UnpackedColumn unpack_column(const std::vector<std::optional<std::string_view>>& packed,
                             std::string_view null_text) {
    const std::size_t n = packed.size();
    std::vector<Row> rows(n);
    std::size_t packed_bytes = 0;
    for (const auto& value : packed) packed_bytes += value ? value->size() : 0;

    // Where each record goes: its place is as long as its trailer says, or,
    // for the short ones, as the text read aside.
    deal_rows(parts_for(packed_bytes * 4, n), n, [&](std::size_t i, Inflater& inflater) {
        if (!packed[i] || packed[i]->empty()) return;
        const std::size_t promised = trailer_length(*packed[i]);
        if (promised <= short_text) {
            read_aside(inflater, *packed[i], null_text, rows[i]);
        } else {
            rows[i] = Row{Plan::slot, promised, {}};
        }
    });

    UnpackedColumn out;
    kernels::ArrowTexts& texts = out.texts;
    texts.offsets.resize(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        texts.offsets[i + 1] = texts.offsets[i] + static_cast<std::int64_t>(rows[i].size);
    }
    texts.data.resize(static_cast<std::size_t>(texts.offsets[n]));

    // Each thread writes the places of its own records. A record that does
    // not fill its place exactly (several members, a trailer that is off,
    // markers inside) is read aside and moved to a place of its own below.
    std::vector<char> moved(n, 0);
    const std::size_t parts = parts_for(std::max(packed_bytes * 4, static_cast<std::size_t>(texts.offsets[n])), n);
    deal_rows(parts, n, [&](std::size_t i, Inflater& inflater) {
        Row& row = rows[i];
        char* place = texts.data.data() + texts.offsets[i];
        switch (row.plan) {
            case Plan::empty:
            case Plan::unread:
                return;
            case Plan::gap_day:
                std::memcpy(place, null_text.data(), null_text.size());
                return;
            case Plan::side:
                std::memcpy(place, row.side.data(), row.side.size());
                std::string().swap(row.side);
                return;
            case Plan::slot:
                break;
        }
        std::size_t used = 0;
        std::size_t length = 0;
        const std::string_view in = *packed[i];
        if (inflater.member(in, place, row.size, used, length) == LIBDEFLATE_SUCCESS && length == row.size &&
            zeros_only(in.substr(used))) {
            const std::string_view text(place, length);
            bool marker_letter = false;
            if (scan_utf8(text, marker_letter) && !(marker_letter && has_marker(text))) return;
        }
        read_aside(inflater, in, null_text, row);
        moved[i] = 1;
    });

    std::vector<std::size_t> changed;
    std::vector<std::string_view> replacements;
    for (std::size_t i = 0; i < n; ++i) {
        if (rows[i].plan == Plan::unread) out.unread.push_back(i);
        if (!moved[i]) continue;
        changed.push_back(i);
        replacements.push_back(rows[i].plan == Plan::gap_day ? null_text : std::string_view(rows[i].side));
    }
    replace_texts(texts, changed, replacements);
    return out;
}

void replace_texts(kernels::ArrowTexts& column, const std::vector<std::size_t>& rows,
                   const std::vector<std::string_view>& texts) {
    if (rows.empty()) return;
    const std::size_t n = column.rows();
    std::vector<const char*> source(n);
    kernels::ArrowTexts replaced;
    replaced.offsets.resize(n + 1);
    std::int64_t* const offsets = replaced.offsets.data();
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view text = column.text(i);
        if (next < rows.size() && rows[next] == i) text = texts[next++];
        source[i] = text.data();
        offsets[i + 1] = offsets[i] + static_cast<std::int64_t>(text.size());
    }
    replaced.data.resize(static_cast<std::size_t>(offsets[n]));
    char* const data = replaced.data.data();
    const std::size_t parts = parts_for(static_cast<std::size_t>(offsets[n]) / 8, n);
    kernels::in_parallel(parts, [&](std::size_t part) {
        for (std::size_t i = part; i < n; i += parts) {
            const auto size = static_cast<std::size_t>(offsets[i + 1] - offsets[i]);
            if (size > 0) std::memcpy(data + offsets[i], source[i], size);
        }
    });
    column = std::move(replaced);
}

}  // namespace velmora::fetching
