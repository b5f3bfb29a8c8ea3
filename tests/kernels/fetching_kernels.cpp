// Checks of the gzip cleaning kernel on its own: a column large enough to be
// unpacked on several threads, record by record against the plain reading
// (one member inflated, the markers replaced by hand), and the UTF-8 check.
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "fetching/records_kernel.hpp"

using namespace velmora::fetching;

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

}  // namespace

int main() {
    std::mt19937_64 random(2024);
    const std::string nulls = null_text(1440);
    std::vector<std::string> texts;
    std::vector<std::string> packed;
    std::vector<std::optional<std::string_view>> column;
    for (std::size_t row = 0; row < 400; ++row) {
        std::string text;
        const std::size_t samples = random() % 6000;
        for (std::size_t k = 0; k < samples; ++k) {
            text += (k ? " " : "") + (random() % 50 == 0 ? std::string(gap_marker) : std::to_string(random() % 100000));
        }
        if (row % 37 == 0) text = std::string(gap_marker);
        texts.push_back(text);
        std::string bytes = gzipped(text);
        if (row % 53 == 0) bytes += gzipped(" 7") + std::string(3, '\0');  // a second member, then padding
        if (row % 41 == 0) bytes.resize(bytes.size() / 2);                 // cut short
        if (row % 43 == 0) bytes = "not gzip";
        packed.push_back(bytes);
    }
    for (std::size_t row = 0; row < packed.size(); ++row) {
        column.emplace_back(row % 29 == 0 ? std::optional<std::string_view>() : std::string_view(packed[row]));
    }
    const std::vector<Unpacked> out = unpack_records(column, nulls);
    for (std::size_t row = 0; row < out.size(); ++row) {
        if (!column[row]) {
            check(out[row].state == Unpacked::State::text && out[row].text.empty(), "missing record", row);
            continue;
        }
        std::string whole;
        if (!gunzip(packed[row], whole)) {
            check(out[row].state == Unpacked::State::damaged, "damaged record", row);
            continue;
        }
        if (whole == gap_marker) {
            check(out[row].state == Unpacked::State::gap_day, "gap day", row);
            continue;
        }
        std::string expected = texts[row] + (row % 53 == 0 ? " 7" : "");
        check(whole == expected, "inflated text", row);
        check(out[row].state == Unpacked::State::text && out[row].text == replaced(expected, nulls), "record text",
              row);
    }
    // UTF-8 as the interpreter's strict decoder takes it.
    const std::vector<std::pair<std::string, bool>> utf8 = {
        {"plain 1.5 NULL", true}, {"\xc3\xbf \xe6\x9d\xb1 \xf0\x9f\x98\x80", true}, {"\xed\x9f\xbf", true},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true}, {"", true}, {"\xc0\x80", false}, {"\xc1\xbf", false},
        {"\xe0\x80\x80", false}, {"\xed\xa0\x80", false}, {"\xf0\x80\x80\x80", false},
        {"\xf4\x90\x80\x80", false}, {"\xf5\x80\x80\x80", false}, {"\xff", false}, {"12345678\xe6\x9d", false},
        {"\x80", false}, {"\xe6\x9d\x41", false}};
    for (std::size_t k = 0; k < utf8.size(); ++k) check(is_utf8(utf8[k].first) == utf8[k].second, "UTF-8", k);
    const std::string not_utf8 = gzipped("1 \xff 2");
    const std::vector<Unpacked> refused = unpack_records({std::string_view(not_utf8)}, nulls);
    check(refused[0].state == Unpacked::State::damaged, "text that is not UTF-8", 0);
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
