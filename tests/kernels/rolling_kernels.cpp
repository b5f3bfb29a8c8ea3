// Checks of the rolling median and MAD kernel on its own: every window's
// statistics against a plain sort of that window, on random series with ties
// and gaps, for odd and even windows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "postprocessing/rolling.hpp"

using namespace velmora::postprocessing;

namespace {

double sorted_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

int main() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 random(7);
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = random() % 60;
        const std::size_t window = 1 + random() % 20;
        std::vector<double> values(n);
        for (double& v : values) {
            v = static_cast<double>(random() % 7) / 4;  // plenty of ties
            if (random() % 25 == 0) v = nan;
        }
        std::vector<double> median(n), mad(n);
        centred_median_mad(values.data(), n, window, median.data(), mad.data());
        const std::size_t half = (window - 1) / 2;
        for (std::size_t i = 0; i < n; ++i) {
            double expected_median = nan;
            double expected_mad = nan;
            const long first = static_cast<long>(i + half + 1) - static_cast<long>(window);
            const std::size_t end = i + half + 1;
            if (first >= 0 && end <= n) {
                std::vector<double> w(values.begin() + first, values.begin() + static_cast<long>(end));
                if (std::none_of(w.begin(), w.end(), [](double x) { return std::isnan(x); })) {
                    expected_median = sorted_median(w);
                    for (double& x : w) x = std::fabs(x - expected_median);
                    expected_mad = sorted_median(w) * mad_scale;
                }
            }
            if (!same(median[i], expected_median) || !same(mad[i], expected_mad)) {
                ++failures;
                std::printf("FAILED round %d row %zu window %zu\n", round, i, window);
                break;
            }
        }
    }
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
