// UTF-8 text read as the interpreter reads it: well-formed as its strict
// decoder requires, and stripped of white space as str.strip() strips it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora::kernels {

// Whether the eight bytes from `p` are all ASCII.
inline bool ascii_word(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ull) == 0;
}

// The length of the well-formed sequence that starts at `p`, a byte from 0x80
// up, before `end`: no overlong forms, no surrogates, nothing above U+10FFFF.
// 0 where there is none.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    std::size_t length;
    unsigned char low = 0x80;  // the bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;  // not a continuation byte
    }
    return length;
}

// Whether `text` is UTF-8 as the interpreter's strict decoder reads it.
inline bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (end - p >= 8 && ascii_word(p)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = utf8_sequence(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

// Whether an ASCII byte is white space to str.strip().
inline bool ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }

// The length of the character at text[i] when it is white space to
// str.strip(), else 0.
inline std::size_t white_space_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return ascii_white_space(c) ? 1 : 0;
    const std::size_t left = text.size() - i;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (c == 0xC2 && left >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    if (left < 3) return 0;
    if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned char t = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) ? 3 : 0;
    }
    if (c == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;  // U+205F
    if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

// `text` without the white space str.strip() removes from both of its sides.
inline std::string_view strip_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const std::size_t n = white_space_at(text.substr(0, end), begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!ascii_white_space(last)) break;
            --end;
            continue;
        }
        // The start of the character that ends the text.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (start < begin || white_space_at(text.substr(0, end), start) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace velmora::kernels
