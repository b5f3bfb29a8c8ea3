// Checks of the gzip cleaning kernel on its own: a column large enough to be
// unpacked on several threads into one buffer, record by record against the
// plain reading (zlib inflating member by member, the markers replaced by
// hand); records that leave their first place (several members, trailers
// that are off, markers inside long texts, text that is not UTF-8); the
// interpreter's UTF-8 rules; texts replaced in a column.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernels/unpacking.hpp"
#include "velmora/kernels/utf8.hpp"

using namespace velmora::fetching;
using velmora::kernels::valid_utf8;

namespace {

int failures = 0;

void check(bool ok, const char* what, std::size_t row) {
    if (!ok) {
        ++failures;
        std::printf("FAILED %s (row %zu)\n", what, row);
    }
}

std::string gzipped(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

std::string replaced(std::string text, const std::string& by) {
    for (std::size_t at = text.find(gap_marker); at != std::string::npos; at = text.find(gap_marker, at + by.size())) {
        text.replace(at, gap_marker.size(), by);
    }
    return text;
}

// The plain reading: zlib, member after member, zero bytes between them.
bool zlib_gunzip(std::string_view packed, std::string& out) {
    while (!packed.empty()) {
        z_stream stream{};
        inflateInit2(&stream, 16 + MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        stream.avail_in = static_cast<uInt>(packed.size());
        int status = Z_OK;
        while (status == Z_OK) {
            char chunk[16384];
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            status = inflate(&stream, Z_NO_FLUSH);
            out.append(chunk, sizeof chunk - stream.avail_out);
            if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
        }
        const std::size_t left = stream.avail_in;
        inflateEnd(&stream);
        if (status != Z_STREAM_END) return false;
        packed.remove_prefix(packed.size() - left);
        while (!packed.empty() && packed.front() == '\0') packed.remove_prefix(1);
    }
    return true;
}

struct Case {
    std::optional<std::string> packed;  // nullopt: a missing record
    std::optional<std::string> text;    // what it must give; nullopt: unread
};

// Checks unpack_column on `cases` against what each must give.
void check_column(const std::vector<Case>& cases, const std::string& nulls, const char* what) {
    std::vector<std::optional<std::string_view>> column;
    for (const Case& c : cases) column.emplace_back(c.packed ? std::optional<std::string_view>(*c.packed) : std::nullopt);
    const UnpackedColumn out = unpack_column(column, nulls);
    check(out.texts.rows() == cases.size(), what, cases.size());
    std::vector<std::size_t> unread;
    for (std::size_t row = 0; row < cases.size(); ++row) {
        if (!cases[row].text) unread.push_back(row);
        check(out.texts.text(row) == cases[row].text.value_or(""), what, row);
    }
    check(out.unread == unread, what, unread.size());
}

}  // namespace

int main() {
    std::mt19937_64 random(2024);
    const std::string nulls = null_text(1440);

    // A column of several MiB of text: the rows dealt to several threads, the
    // buffer taken on huge pages.
    std::vector<Case> cases;
    for (std::size_t row = 0; row < 400; ++row) {
        std::string text;
        const std::size_t samples = random() % 6000;
        for (std::size_t k = 0; k < samples; ++k) {
            text += (k ? " " : "") + (random() % 50 == 0 ? std::string(gap_marker) : std::to_string(random() % 100000));
        }
        if (row % 37 == 0) text = std::string(gap_marker);
        std::string bytes = gzipped(text);
        if (row % 53 == 0) bytes += gzipped(" 7") + std::string(3, '\0');  // a second member, then padding
        if (row % 41 == 0) bytes.resize(bytes.size() / 2);                 // cut short
        if (row % 43 == 0) bytes = "not gzip";
        Case c{bytes, std::nullopt};
        std::string whole;
        if (row % 29 == 0) {
            c = Case{std::nullopt, std::string()};
        } else if (zlib_gunzip(bytes, whole)) {
            const std::string expected = text + (row % 53 == 0 ? " 7" : "");
            check(whole == expected, "inflated text", row);
            c.text = replaced(expected, nulls);
        }
        cases.push_back(c);
    }
    check_column(cases, nulls, "random column");

    // Records that leave the place their trailer promised, or never get one.
    const std::string digits = [] {
        std::string text;
        for (int k = 0; k < 2000; ++k) text += std::to_string(k * 7919 % 100000) + " ";
        return text;
    }();
    std::string wrong_trailer = gzipped(digits);
    const std::vector<Case> odd = {
        {gzipped(digits), digits},                                                 // the plain case
        {gzipped(digits) + std::string(5, '\0'), digits},                          // padding hides the trailer
        {gzipped(digits) + gzipped(digits), digits + digits},                      // two long members
        {gzipped("1 2") + gzipped(digits), "1 2" + digits},                        // short, then long
        {gzipped(digits + "NULLALL" + digits), digits + nulls + digits},           // a marker in a long text
        {gzipped(digits + "\xed\xa0\x80"), std::nullopt},                          // a surrogate in a long text
        {gzipped("\xff 1"), std::nullopt},                                         // short, not UTF-8
        {gzipped("NULLALL"), nulls},                                               // a gap day
        {gzipped("1 NULLALL"), "1 " + nulls},                                      // a short text with a marker
        {gzipped(digits) + "x", std::nullopt},                                     // something after the member
        {std::string("\0", 1) + gzipped("1"), std::nullopt},                       // zero bytes before it
        {gzipped(""), ""},                                                         // an empty member
        {std::string(), ""},                                                       // no data
        {std::nullopt, ""},                                                        // missing
        {"\x1f\x8b\x08\0\0\0\0\0\0\xff\xff\xff\xff\x7f", std::nullopt},              // a header and a huge trailer
    };
    check_column(odd, nulls, "odd record");
    // A trailer that promises less than the text, or far more.
    for (std::uint32_t promised : {100u, 3000u, 0xFFFFFFF0u}) {
        std::string packed = gzipped(digits);
        std::memcpy(packed.data() + packed.size() - 4, &promised, 4);
        std::string plain;
        check(!zlib_gunzip(packed, plain), "zlib refuses a wrong length", promised);
        check_column({{packed, std::nullopt}, {gzipped(digits), digits}}, nulls, "wrong trailer");
    }

    // UTF-8 as the interpreter's strict decoder reads it.
    const std::vector<std::pair<std::string, bool>> utf8 = {
        {"plain ascii text, long enough for words", true}, {"\xc3\xbf \xe6\x9d\xb1", true},
        {"\xf0\x9f\x98\x80", true}, {"\xed\x9f\xbf", true}, {"\xee\x80\x80", true}, {"\xf4\x8f\xbf\xbf", true},
        {"\xc0\x80", false}, {"\xc1\xbf", false}, {"\xe0\x80\x80", false}, {"\xed\xa0\x80", false},
        {"\xf0\x80\x80\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xf5\x80\x80\x80", false},
        {"\xe6\x97", false}, {"12345678\x80", false}, {"\xe6\x41\x41", false}, {"\xff", false},
        {std::string("a\0b", 3), true},
    };
    for (std::size_t k = 0; k < utf8.size(); ++k) check(valid_utf8(utf8[k].first) == utf8[k].second, "utf-8", k);

    // Texts replaced in a column; the others stay.
    velmora::kernels::ArrowTexts column;
    const std::vector<std::string> words = {"a", "", "bc", "def", ""};
    std::string joined;
    for (const std::string& word : words) {
        joined += word;
        column.offsets.push_back(static_cast<std::int64_t>(joined.size()));
    }
    column.data.resize(joined.size());
    std::memcpy(column.data.data(), joined.data(), joined.size());
    replace_texts(column, {1, 3, 4}, {"xyz", "", "last"});
    const std::vector<std::string> after = {"a", "xyz", "bc", "", "last"};
    for (std::size_t row = 0; row < after.size(); ++row) check(column.text(row) == after[row], "replaced", row);
    const char* kept = column.data.data();
    replace_texts(column, {}, {});
    check(column.data.data() == kept && column.text(4) == "last", "nothing replaced, nothing moved", 0);

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
