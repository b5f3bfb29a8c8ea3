#include "fetching/records_kernel.hpp"

#include <zlib.h>

#include "cleaning/parallel.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::fetching {

namespace {

const char* find_marker(const char* begin, const char* end) {
    if (static_cast<std::size_t>(end - begin) < gap_marker.size()) return nullptr;
    return static_cast<const char*>(
        memmem(begin, static_cast<std::size_t>(end - begin), gap_marker.data(), gap_marker.size()));
}

// Inflates one gzip member from `in`; returns the bytes it used, or 0 when
// the member is damaged or incomplete.
std::size_t inflate_member(z_stream& stream, std::string_view in, std::string& out) {
    if (inflateReset2(&stream, 16 + MAX_WBITS) != Z_OK) return 0;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    // The member's trailer holds its length (modulo 2^32): a good first guess.
    if (in.size() >= 4 && out.capacity() == 0) {
        std::uint32_t length;
        std::memcpy(&length, in.data() + in.size() - 4, 4);
        out.reserve(std::min<std::size_t>(length, in.size() * 64));
    }
    for (;;) {
        if (out.size() == out.capacity()) out.reserve(std::max<std::size_t>(out.capacity() * 2, 4096));
        const std::size_t before = out.size();
        out.resize(out.capacity());
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(out.size() - before);
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - stream.avail_out);
        if (status == Z_STREAM_END) return in.size() - stream.avail_in;
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in > 0)) return 0;
        if (stream.avail_in == 0 && stream.avail_out > 0) return 0;  // cut short
    }
}

struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool gunzip(std::string_view packed, std::string& out) {
        if (!ready || packed.size() > 0xFFFFFFFFu) return false;
        while (!packed.empty()) {
            const std::size_t used = inflate_member(stream, packed, out);
            if (used == 0) return false;
            packed.remove_prefix(used);
            while (!packed.empty() && packed.front() == '\0') packed.remove_prefix(1);
        }
        return true;
    }
};

void unpack_one(Inflater& inflater, const std::optional<std::string_view>& packed, std::string_view null_text,
                Unpacked& out) {
    if (!packed) return;  // a missing record: empty text
    std::string inflated;
    if (!inflater.gunzip(*packed, inflated)) {
        out.state = Unpacked::State::damaged;
        return;
    }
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

std::vector<Unpacked> unpack_records(const std::vector<std::optional<std::string_view>>& packed,
                                     std::string_view null_text) {
    std::vector<Unpacked> out(packed.size());
    std::size_t bytes = 0;
    for (const auto& value : packed) bytes += value ? value->size() : 0;
    const std::size_t parts = std::clamp<std::size_t>(bytes / bytes_per_thread, 1,
                                                      std::min(velmora::cleaning::usable_threads(), packed.size() + 1));
    // Rows are dealt out in turn, so that long and short records share the threads evenly.
    const auto work = [&](std::size_t part) {
        Inflater inflater;
        for (std::size_t row = part; row < packed.size(); row += parts) {
            unpack_one(inflater, packed[row], null_text, out[row]);
        }
    };
    velmora::cleaning::in_parallel(parts, work);
    return out;
}

}  // namespace velmora::fetching
