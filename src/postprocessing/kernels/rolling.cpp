#include "kernels/rolling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/kernels/parallel.hpp"

namespace velmora::postprocessing {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool is_missing(double value) { return !std::isfinite(value); }

}  // namespace

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// In windows up to this size a leaving value is found by counting, without
// branches; in larger ones by bisection.
constexpr std::size_t small_window = 32;

// How many of values[0, n) are below `bound`.
std::size_t count_below(const double* values, std::size_t n, double bound) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += values[i] < bound;
    return count;
}

}  // namespace

SortedWindow::SortedWindow(std::size_t capacity) : slots_(capacity + 2, infinity) { slots_[0] = nan; }

void SortedWindow::add(double value) {
    if (is_missing(value)) {
        ++missing_;
        return;
    }
    double* v = values();
    double* slot = std::upper_bound(v, v + size_, value);
    std::copy_backward(slot, v + size_, v + size_ + 1);
    *slot = value;
    ++size_;
}

void SortedWindow::remove(double value) {
    if (is_missing(value)) {
        --missing_;
        return;
    }
    double* v = values();
    double* slot = std::lower_bound(v, v + size_, value);
    std::copy(slot + 1, v + size_, slot);
    v[--size_] = infinity;
}

void SortedWindow::replace(double leaving, double entering) {
    if (is_missing(leaving) || is_missing(entering)) {
        remove(leaving);
        add(entering);
        return;
    }
    // Slide the leaving value's slot towards the entering value's place.
    const std::size_t n = size_;
    double* v = values();
    std::size_t slot = n <= small_window ? count_below(v, n, leaving)
                                         : static_cast<std::size_t>(std::lower_bound(v, v + n, leaving) - v);
    if (entering > leaving) {
        for (; v[slot + 1] < entering; ++slot) v[slot] = v[slot + 1];  // stops at the infinity after the last value
    } else {
        const double* before = slots_.data();  // before[i] is v[i - 1]: NaN for the first value
        for (; before[slot] > entering; --slot) v[slot] = before[slot];
    }
    v[slot] = entering;
}

double SortedWindow::median() const {
    const double* v = values();
    const std::size_t middle = size_ / 2;
    return size_ % 2 ? v[middle] : (v[middle - 1] + v[middle]) / 2;
}

double SortedWindow::scaled_mad(double centre) const {
    // The values below the centre, read downwards, and those from the centre
    // up, read upwards, each give their distances to the centre in ascending
    // order (x - c and c - x round alike); merging the two up to the middle
    // rank yields the middle distances without sorting them. Past the first
    // value the distance is NaN, which never wins; past the last it is
    // infinite, which wins only over NaN.
    const std::size_t n = size_;
    const double* values = this->values();
    // How many values lie below the centre: about half, found from there.
    std::size_t below = n / 2;
    while (below > 0 && !(values[below - 1] < centre)) --below;
    while (below < n && values[below] < centre) ++below;
    std::size_t above = below;
    double lower = 0.0;
    double upper = 0.0;
    for (std::size_t rank = 0; rank <= n / 2; ++rank) {
        const double left = centre - values[static_cast<std::ptrdiff_t>(below) - 1];
        const double right = above < n ? values[above] - centre : infinity;  // the centre may be infinite
        const bool take_left = left <= right;
        lower = upper;
        upper = take_left ? left : right;
        below -= take_left;
        above += !take_left;
    }
    const double mad = n % 2 ? upper : (lower + upper) / 2;
    return mad * mad_scale;
}

namespace {

// Rows of the windows that begin at rows [first, last) of values[0, n).
void median_mad_of_windows(const double* values, std::size_t window, std::size_t first, std::size_t last,
                           double* median, double* mad) {
    const std::size_t after_centre = (window - 1) / 2;
    const std::size_t to_row = window - 1 - after_centre;
    SortedWindow current(window);
    for (std::size_t row = first; row < first + window; ++row) current.add(values[row]);
    for (std::size_t begin = first;; ++begin) {
        const std::size_t row = begin + to_row;
        if (current.complete()) {
            median[row] = current.median();
            if (mad != nullptr) mad[row] = current.scaled_mad(median[row]);
        } else {
            median[row] = nan;
            if (mad != nullptr) mad[row] = nan;
        }
        if (begin + 1 == last) break;
        current.replace(values[begin], values[begin + window]);
    }
}

// Windows per thread: enough to outweigh starting one.
constexpr std::size_t windows_per_thread = 64u << 10;

}  // namespace

void centred_median_mad(const double* values, std::size_t n, std::size_t window, double* median,
                        double* mad) {
    if (window == 0 || window > n) {
        std::fill(median, median + n, nan);
        if (mad != nullptr) std::fill(mad, mad + n, nan);
        return;
    }
    // The rows no window is centred on, at both ends.
    const std::size_t to_row = window - 1 - (window - 1) / 2;
    const std::size_t windows = n - window + 1;
    std::fill(median, median + to_row, nan);
    std::fill(median + to_row + windows, median + n, nan);
    if (mad != nullptr) {
        std::fill(mad, mad + to_row, nan);
        std::fill(mad + to_row + windows, mad + n, nan);
    }
    // Each thread slides a window of its own over a run of consecutive windows.
    const std::size_t parts =
        std::clamp<std::size_t>(windows / windows_per_thread, 1, kernels::usable_threads());
    kernels::in_parallel(parts, [&](std::size_t part) {
        median_mad_of_windows(values, window, windows * part / parts, windows * (part + 1) / parts, median, mad);
    });
}

void fill_gaps(double* statistic, std::size_t n) {
    std::size_t first = 0;
    while (first < n && std::isnan(statistic[first])) ++first;
    if (first == n) return;
    for (std::size_t i = first + 1; i < n; ++i) {
        if (std::isnan(statistic[i])) statistic[i] = statistic[i - 1];
    }
    std::fill(statistic, statistic + first, statistic[first]);
}

std::vector<std::size_t> outlier_rows(const double* values, const double* median, const double* mad,
                                      std::size_t n, double factor) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(values[i] - median[i]) > factor * mad[i]) rows.push_back(i);
    }
    return rows;
}

}  // namespace velmora::postprocessing
