// Centred rolling median and median absolute deviation over a float64 series.
//
// Windows are counted in rows and centred the way pandas centres them: the
// window of row i covers rows [i + h + 1 - w, i + h + 1) with h = (w - 1) / 2,
// so an even window reaches one row further back than forward. A window
// yields a statistic only where it lies wholly inside the series and holds no
// missing value (NaN or infinite, which pandas also treats as missing);
// everywhere else the statistic is NaN.
//
// The results are bit for bit those of pandas' rolling median and of NumPy's
// median over each window: an even count takes the mean of the two middle
// values, (a + b) / 2, computed in float64.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::postprocessing {

// The factor that scales the median absolute deviation to a standard deviation.
inline constexpr double mad_scale = 1.4826;

// The values of one window, kept sorted while the window slides.
class SortedWindow {
public:
    explicit SortedWindow(std::size_t capacity);

    void add(double value);
    void remove(double value);
    // remove(leaving) then add(entering).
    void replace(double leaving, double entering);

    // Whether the window holds no missing value.
    bool complete() const { return missing_ == 0; }
    // The median of the values held (there must be at least one).
    double median() const;
    // The median of |x - centre| over the values held, times mad_scale.
    double scaled_mad(double centre) const;

private:
    const double* values() const { return slots_.data() + 1; }
    double* values() { return slots_.data() + 1; }

    // The sorted values at [1, 1 + size_), between a NaN before them and an
    // infinity after them, which let the loops run without bounds checks.
    std::vector<double> slots_;
    std::size_t size_ = 0;
    std::size_t missing_ = 0;
};

// Fills median[i] and, when mad is not null, mad[i] for every row of
// values[0, n): the statistic of row i's window of `window` rows (window >= 1),
// NaN where that window is not complete.
void centred_median_mad(const double* values, std::size_t n, std::size_t window, double* median,
                        double* mad);

// Fills each NaN of statistic[0, n) with the last value before it that is
// not NaN, then the NaN that remain at the start with the first value that is
// not (pandas' ffill() followed by bfill()).
void fill_gaps(double* statistic, std::size_t n);

// The rows whose value lies farther than factor * mad from the median,
// |values[i] - median[i]| > factor * mad[i] in float64 (false where any is
// NaN), in ascending order.
std::vector<std::size_t> outlier_rows(const double* values, const double* median, const double* mad,
                                      std::size_t n, double factor);

}  // namespace velmora::postprocessing
