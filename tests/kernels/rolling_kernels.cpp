// Checks of the rolling median and MAD kernel on its own: every window's
// statistics against a plain sort of that window, on random series with ties,
// gaps and extreme magnitudes, for odd and even, small and large windows, and
// on a series long enough to be shared out among threads; then the fills and
// the outlier test that follow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "kernels/rolling.hpp"

using namespace velmora::postprocessing;

namespace {

double sorted_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }


// Every window's statistics against a plain sort of that window; false at the first difference.
bool matches_sorting(const std::vector<double>& values, std::size_t window) {
    const std::size_t n = values.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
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
            if (std::all_of(w.begin(), w.end(), [](double x) { return std::isfinite(x); })) {
                expected_median = sorted_median(w);
                for (double& x : w) x = std::fabs(x - expected_median);
                expected_mad = sorted_median(w) * mad_scale;
            }
        }
        if (!same(median[i], expected_median) || !same(mad[i], expected_mad)) {
            std::printf("FAILED row %zu of %zu, window %zu\n", i, n, window);
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 random(7);
    int failures = 0;
    for (int round = 0; round < 600; ++round) {
        // Short series with plenty of ties and gaps; now and then magnitudes
        // whose sums and differences overflow; windows past 32 take the
        // bisecting path.
        const std::size_t n = random() % 90;
        const std::size_t window = 1 + random() % 45;
        const bool extreme = round % 4 == 3;
        std::vector<double> values(n);
        for (double& v : values) {
            v = static_cast<double>(random() % 7) / 4;
            if (extreme) v = std::vector<double>{huge, -huge, huge / 2, 1e-320, 0.0, v}[random() % 6];
            if (random() % 25 == 0) v = std::vector<double>{nan, inf, -inf}[random() % 3];
        }
        failures += !matches_sorting(values, window);
    }
    // A long series, slid over by several threads at once.
    std::vector<double> values(400000);
    for (double& v : values) v = random() % 100 == 0 ? nan : static_cast<double>(random() % 1000) / 8;
    for (std::size_t window : {1, 15, 40}) failures += !matches_sorting(values, window);
    // The fills and the outlier test after the statistics.
    std::vector<double> statistic = {nan, nan, 2.0, nan, 3.0, nan};
    fill_gaps(statistic.data(), statistic.size());
    failures += statistic != std::vector<double>{2.0, 2.0, 2.0, 2.0, 3.0, 3.0};
    std::vector<double> gaps_only = {nan, nan};
    fill_gaps(gaps_only.data(), gaps_only.size());
    failures += !std::isnan(gaps_only[0]) || !std::isnan(gaps_only[1]);
    const std::vector<double> row_values = {1.0, 9.0, nan, 4.0, -6.0};
    const std::vector<double> row_median = {1.0, 1.0, 1.0, 1.0, 1.0};
    const std::vector<double> row_mad = {0.0, 1.0, 1.0, 1.0, nan};
    failures += outlier_rows(row_values.data(), row_median.data(), row_mad.data(), 5, 3.0) !=
                std::vector<std::size_t>{1};
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
