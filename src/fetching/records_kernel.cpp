/*
 * Unpacks gzip-packed records with libdeflate, checks that the result is strict UTF-8 and expands
 * gap markers into a column's null text. unpack_records spreads the rows over threads, each with
 * its own Inflater, and unpack_one marks each record as text, a gap day or damaged. Every marker
 * search goes through find_marker, so a marker is matched the same way everywhere.
 */
#include "fetching/records_kernel.hpp"

#include <libdeflate.h>

#include "cleaning/parallel.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace velmora::fetching {

namespace {

// Null when fewer bytes remain than the marker holds, so memmem never gets a needle longer than
// its haystack.
const char* find_marker(const char* begin, const char* end) {
    if (static_cast<std::size_t>(end - begin) < gap_marker.size()) return nullptr;
    return static_cast<const char*>(
        memmem(begin, static_cast<std::size_t>(end - begin), gap_marker.data(), gap_marker.size()));
}

// Inflates gzip data with libdeflate, which wants room for a member's whole
// text before it starts.
struct Inflater {
    // A null result becomes std::bad_alloc in the constructor, so an Inflater that exists always
    // holds a decompressor. It cannot be copied, so the decompressor is freed once.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    Inflater() {
        if (decompressor == nullptr) throw std::bad_alloc();
    }
    ~Inflater() { libdeflate_free_decompressor(decompressor); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool gunzip(std::string_view packed, std::string& out) {
        while (!packed.empty()) {
            // Deflate turns a byte into at most 1032: data claiming more is damaged.
            const std::size_t most = packed.size() * 1032 + 1024;
            // The last trailer holds the length of the last member (modulo
            // 2^32): the right room for data of one member.
            std::size_t room = 4096;
            if (packed.size() >= 4) {
                std::uint32_t length;
                std::memcpy(&length, packed.data() + packed.size() - 4, 4);
                // A member that inflates to 10 bytes gets 64 bytes of room, and a larger claimed
                // length is capped at `most`. With several members, the last one's length is only
                // a first guess that the loop below doubles.
                room = std::clamp<std::size_t>(length, 64, most);
            }
            const std::size_t before = out.size();
            for (;;) {
                out.resize(before + room);
                std::size_t used = 0;
                std::size_t made = 0;
                const libdeflate_result result = libdeflate_gzip_decompress_ex(
                    decompressor, packed.data(), packed.size(), out.data() + before, room, &used, &made);
                if (result == LIBDEFLATE_SUCCESS) {
                    out.resize(before + made);
                    packed.remove_prefix(used);
                    break;
                }
                // Any error other than lack of room means damaged data. Lack of room once `most`
                // is reached means the data claims more than deflate can give: 100 packed bytes
                // give most = 104224.
                if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) return false;
                room = std::min(room * 2, most);
            }
            while (!packed.empty() && packed.front() == '\0') packed.remove_prefix(1);
        }
        return true;
    }
};

void unpack_one(Inflater& inflater, const std::optional<std::string_view>& packed, std::string_view null_text,
                Unpacked& out) {
    if (!packed) return;  // a missing record: empty text
    std::string inflated;
    // A damaged record leaves `text` empty. So does a gap day, whose state alone carries the
    // record.
    if (!inflater.gunzip(*packed, inflated) || !is_utf8(inflated)) {
        out.state = Unpacked::State::damaged;
        return;
    }
    // Only a record that is the marker alone is a gap day. A marker inside longer text is expanded
    // in place.
    if (inflated == gap_marker) {
        out.state = Unpacked::State::gap_day;
    } else if (has_marker(inflated)) {
        expand_markers(inflated, null_text, out.text);
    } else {
        out.text = std::move(inflated);
    }
}

// Enough packed data to be worth a thread of its own.
constexpr std::size_t bytes_per_thread = 256u << 10;

}  // namespace

bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080u) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The second byte's range, and how many bytes follow the first.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        std::size_t follow = 0;
        // The narrowed second-byte ranges reject overlong forms (after E0, F0), surrogates (after
        // ED) and values past U+10FFFF (after F4). C0, C1, F5 to FF and lone continuation bytes
        // fall to the else branch.
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= follow) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t k = 2; k <= follow; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += follow + 1;
    }
    return true;
}

std::string null_text(std::int64_t count) {
    std::string text;
    if (count <= 0) return text;
    // Each NULL takes four bytes, plus a blank before every one but the first: 3 samples give the
    // 14 bytes "NULL NULL NULL".
    text.reserve(static_cast<std::size_t>(count) * 5 - 1);
    text.append("NULL");
    for (std::int64_t i = 1; i < count; ++i) text.append(" NULL");
    return text;
}

bool has_marker(std::string_view text) { return find_marker(text.data(), text.data() + text.size()) != nullptr; }

void expand_markers(std::string_view text, std::string_view replacement, std::string& out) {
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    // The search resumes after the whole marker, so matches never overlap: "NULLALLALL" expands
    // its first seven bytes and keeps "ALL".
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

std::vector<Unpacked> unpack_records(const std::vector<std::optional<std::string_view>>& packed,
                                     std::string_view null_text) {
    std::vector<Unpacked> out(packed.size());
    std::size_t bytes = 0;
    for (const auto& value : packed) bytes += value ? value->size() : 0;
    // One part per 256 KiB of packed data, with at least one part and no more than the usable
    // threads: 1 MiB with 8 threads gives 4 parts.
    const std::size_t parts = std::clamp<std::size_t>(bytes / bytes_per_thread, 1,
                                                      std::min(velmora::cleaning::usable_threads(), packed.size() + 1));
    // Rows are dealt out in turn, so that long and short records share the threads evenly.
    const auto work = [&](std::size_t part) {
        // Each part has its own decompressor, since a libdeflate decompressor is not shared
        // between threads. Each part writes only its own rows of `out`.
        Inflater inflater;
        for (std::size_t row = part; row < packed.size(); row += parts) {
            unpack_one(inflater, packed[row], null_text, out[row]);
        }
    };
    velmora::cleaning::in_parallel(parts, work);
    return out;
}

}  // namespace velmora::fetching
