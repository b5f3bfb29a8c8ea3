/*
 * Computes a centred rolling median and a scaled median absolute deviation over a series in one
 * pass. SortedWindow keeps the window's finite values in an ascending vector and counts the
 * non-finite ones separately. centred_median_mad fills it with the first window, then slides it
 * one row at a time with replace, and writes each result at the window's centre row. Edge rows,
 * and rows whose window is not reported complete, stay NaN.
 */
#include "postprocessing/rolling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::postprocessing {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool is_missing(double value) { return !std::isfinite(value); }

}  // namespace

// Non-finite values (NaN and ±infinity) are only counted, so sorted_ holds finite values alone.
// upper_bound places a duplicate after its equals.
void SortedWindow::add(double value) {
    if (is_missing(value)) {
        ++missing_;
        return;
    }
    sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), value), value);
}

// Precondition: the value was added earlier. lower_bound finds its first copy, and that copy is
// erased.
void SortedWindow::remove(double value) {
    if (is_missing(value)) {
        --missing_;
        return;
    }
    sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), value));
}

// Moves neighbours one slot at a time instead of erasing and inserting, so the vector keeps its
// size. Example: [1,3,5,7] with 3 leaving and 6 entering: slot 1 takes 5, then slot 2 takes 6,
// giving [1,5,6,7].
void SortedWindow::replace(double leaving, double entering) {
    if (is_missing(leaving) || is_missing(entering)) {
        remove(leaving);
        add(entering);
        return;
    }
    // Slide the leaving value's slot towards the entering value's place.
    auto slot = static_cast<std::size_t>(
        std::lower_bound(sorted_.begin(), sorted_.end(), leaving) - sorted_.begin());
    if (entering > leaving) {
        for (; slot + 1 < sorted_.size() && sorted_[slot + 1] < entering; ++slot) {
            sorted_[slot] = sorted_[slot + 1];
        }
    } else {
        for (; slot > 0 && sorted_[slot - 1] > entering; --slot) sorted_[slot] = sorted_[slot - 1];
    }
    sorted_[slot] = entering;
}

// Requires a non-empty window. An even size averages the two middle values: [1,5,6,7] gives
// (5+6)/2 = 5.5.
double SortedWindow::median() const {
    const std::size_t n = sorted_.size();
    const std::size_t middle = n / 2;
    return n % 2 ? sorted_[middle] : (sorted_[middle - 1] + sorted_[middle]) / 2;
}

double SortedWindow::scaled_mad(double centre) const {
    // The values below the centre, read downwards, and those from the centre
    // up, read upwards, each give their distances to the centre in ascending
    // order (x - c and c - x round alike); merging the two up to the middle
    // rank yields the middle distances without sorting them.
    constexpr double beyond = std::numeric_limits<double>::infinity();
    const std::size_t n = sorted_.size();
    const double* values = sorted_.data();
    // below indexes the first value not under the centre, so values[below - 1] is the nearest
    // value under it.
    std::size_t below = static_cast<std::size_t>(std::lower_bound(values, values + n, centre) - values);
    std::size_t above = below;
    double lower = 0.0;
    double upper = 0.0;
    // Takes n/2+1 distances in ascending order and keeps the last two. Example: [1,5,6,7] with
    // centre 5.5 takes 0.5, 0.5 and 1.5, so the even-size result is (0.5+1.5)/2 = 1.0 before
    // scaling.
    for (std::size_t rank = 0; rank <= n / 2; ++rank) {
        const double left = below > 0 ? centre - values[below - 1] : beyond;
        const double right = above < n ? values[above] - centre : beyond;
        // Ties go to the left side. An exhausted side reads infinity, so the other side is taken.
        const bool take_left = below > 0 && left <= right;
        lower = upper;
        upper = take_left ? left : right;
        below -= take_left;
        above += !take_left;
    }
    const double mad = n % 2 ? upper : (lower + upper) / 2;
    return mad * mad_scale;
}

void centred_median_mad(const double* values, std::size_t n, std::size_t window, double* median,
                        double* mad) {
    std::fill(median, median + n, nan);
    if (mad != nullptr) std::fill(mad, mad + n, nan);
    // A zero window, or one longer than the series, leaves every output NaN.
    if (window == 0 || window > n) return;

    const std::size_t after_centre = (window - 1) / 2;
    SortedWindow current(window);
    for (std::size_t row = 0; row < window; ++row) current.add(values[row]);
    for (std::size_t first = 0;; ++first) {
        if (current.complete()) {
            // An even window puts its centre on the later row: window 4 from row 0 covers rows 0–3
            // and writes row 2. Window 5 from row 0 writes row 2 as well.
            const std::size_t row = first + window - 1 - after_centre;
            median[row] = current.median();
            if (mad != nullptr) mad[row] = current.scaled_mad(median[row]);
        }
        // Stops after the window that ends at the last row. Before then, replace swaps the row
        // leaving at the front for the row entering at the back.
        if (first + window == n) break;
        current.replace(values[first], values[first + window]);
    }
}

}  // namespace velmora::postprocessing
