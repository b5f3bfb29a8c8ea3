// The parse floor of split_lines: the least a splitter must do on one core.
// Reads records (one per line) from the file named on the command line, then,
// timed, counts each record's samples and parses them in place with
// std::from_chars into one float32 column (NaN where a token is no number).
// Prints the best of five runs in milliseconds and the number of samples.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> records;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        records.emplace_back(text.data() + begin, end - begin);
        begin = end + 1;
    }
    double best = std::numeric_limits<double>::infinity();
    std::size_t samples = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        samples = 0;
        for (std::string_view record : records) samples += 1 + std::count(record.begin(), record.end(), ' ');
        std::unique_ptr<float[]> values(new float[samples]);
        std::size_t slot = 0;
        for (std::string_view record : records) {
            const char* p = record.data();
            const char* const end = p + record.size();
            for (;;) {
                const char* blank = std::find(p, end, ' ');
                double value = 0.0;
                const auto [stop, error] = std::from_chars(p, blank, value);
                values[slot++] = error == std::errc() && stop == blank ? static_cast<float>(value)
                                                                       : std::numeric_limits<float>::quiet_NaN();
                if (blank == end) break;
                p = blank + 1;
            }
        }
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, elapsed);
        if (values[samples / 2] == 12345.0f) std::printf("#");  // keeps the work
    }
    std::printf("%.3f %zu\n", best, samples);
    return 0;
}
