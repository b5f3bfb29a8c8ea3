// velmora.postprocessing: first differences, resampling, the rolling-median
// outlier filter and year-normalised dates for observation tables.
#include <pybind11/numpy.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/reference_year.hpp"
#include "kernels/rolling.hpp"
#include "velmora/bindings.hpp"
#include "velmora/kernels/time_units.hpp"

namespace py = pybind11;
using namespace pybind11::literals;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;
namespace pp = velmora::postprocessing;
using vb::compare;
using vb::contains;
using vb::is_instance;

// The module's own fast_mad, as the module bound it: the rolling statistics
// compute it natively while the module attribute is still this function.
vb::Original original_fast_mad;

py::list id_columns() {
    py::list columns;
    for (const char* name : {"STATIONID", "POINTID", "ITEMID"}) columns.append(name);
    return columns;
}

// ---------------------------------------------------------------------------
// first_difference

constexpr const char* order_column = "__velmora_order__";

// The group columns: the ids that df has when none are given, else the given
// names, all of which must be columns of df.
py::list group_columns(py::handle group_cols, py::handle columns) {
    py::list groups;
    if (group_cols.is_none()) {
        for (py::handle name : id_columns()) {
            if (contains(columns, name)) groups.append(name);
        }
        return groups;
    }
    py::list missing;
    for (py::handle name : vb::borrowed(group_cols)) {
        groups.append(name);
        if (!contains(columns, name)) missing.append(name);
    }
    if (!missing.empty()) {
        vb::raise(PyExc_KeyError, "Missing group columns: " + std::string(py::str(missing)));
    }
    return groups;
}

py::object first_difference(Call& call) {
    py::object pd = call.global("pd");
    py::object np = call.global("np");
    py::object df = vb::borrowed(call["df"]);
    py::handle value_col = call["value_col"];
    py::handle periods = call["periods"];

    if (!is_instance(df, pd.attr("DataFrame"))) {
        vb::raise(PyExc_TypeError, "df must be a pandas DataFrame");
    }
    py::object columns = df.attr("columns");
    if (!contains(columns, value_col)) vb::raise_with(PyExc_KeyError, value_col);
    if (periods < py::int_(1)) {
        vb::raise(PyExc_ValueError, "periods must be a positive integer");
    }
    const py::list groups = group_columns(call["group_cols"], columns);

    py::object result = vb::truthy(call["copy"]) ? df.attr("copy")() : df;
    py::object positions = np.attr("arange")(py::len(result));
    py::object work = result.attr("copy")();
    work[order_column] = positions;
    if (vb::truthy(call["sort"])) {
        work = work.attr("sort_index")("kind"_a = "mergesort");
        if (!groups.empty()) work = work.attr("sort_values")(groups, "kind"_a = "mergesort");
    }

    py::object values = pd.attr("to_numeric")(work[value_col], "errors"_a = "coerce");
    py::object differences;
    if (groups.empty()) {
        differences = values.attr("diff")("periods"_a = periods);
    } else {
        py::list keys;
        for (py::handle name : groups) keys.append(work[name]);
        differences = values.attr("groupby")(keys, "sort"_a = false, "dropna"_a = false)
                          .attr("diff")("periods"_a = periods);
    }

    // Back to the caller's row order, by position.
    py::object by_order = pd.attr("Series")(differences.attr("to_numpy")(),
                                            "index"_a = work[order_column].attr("to_numpy")());
    result[value_col] = by_order.attr("reindex")(positions).attr("to_numpy")();

    if (!vb::truthy(call["keep_first"])) {
        result = result[result[value_col].attr("notna")()].attr("copy")();
    }
    return result;
}

// ---------------------------------------------------------------------------
// _is_leap_year, create_normalized_dates

py::object is_leap_year(Call& call) {
    py::handle year = call["year"];
    const auto divisible = [&](long divisor) { return vb::remainder(year, py::int_(divisor)); };
    return py::bool_((divisible(4).equal(py::int_(0)) && divisible(100).not_equal(py::int_(0))) ||
                     divisible(400).equal(py::int_(0)));
}

// Forms one entry's normalised date with interpreter objects, for what the
// calendar arithmetic has no answer to: a missing time, or a reference year
// the date-time class refuses. The class raises its own error here.
[[noreturn]] void raise_as_datetime_does(const Call& call, py::handle reference_year, py::handle entry) {
    py::object datetime = call.global("datetime");
    py::object month = entry.attr("month");
    py::object day = entry.attr("day");
    if (month.equal(py::int_(2)) && day.equal(py::int_(29)) &&
        !vb::truthy(call.global("_is_leap_year")(reference_year))) {
        datetime(reference_year, 2, 28);
    } else {
        try {
            datetime(reference_year, month, day);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            datetime(reference_year, month, 28);
        }
    }
    throw std::logic_error("the date-time class accepted a date expected to fail");
}

// The reference year as the date-time class takes it: a whole number from 1 to 9999.
std::optional<std::int64_t> calendar_year(py::handle reference_year) {
    PyObject* index = PyNumber_Index(reference_year.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long year = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0 || year < 1 || year > 9999) return std::nullopt;
    return year;
}

// Each entry of a date-time index moved to midnight of its month and day in
// the reference year, as a column of naive date-times.
py::object normalised_dates(const Call& call, py::object index, py::handle reference_year) {
    if (py::len(index) == 0) return index;  // an empty mapping keeps the index's dtype
    const std::optional<std::int64_t> year = calendar_year(reference_year);
    if (!year) raise_as_datetime_does(call, reference_year, index[py::int_(0)]);

    // Month and day are those of the wall clock in the index's own zone.
    py::object wall = index.attr("tz").is_none() ? index : index.attr("tz_localize")(py::none());
    const auto ticks = wall.attr("to_numpy")().attr("view")("int64").cast<py::array_t<std::int64_t>>();
    const pp::NormalisedDates dates = pp::normalise_dates(
        ticks.data(), static_cast<std::size_t>(ticks.size()),
        velmora::kernels::ticks_per_day(index.attr("unit").cast<std::string>()), *year,
        [&] { return vb::truthy(call.global("_is_leap_year")(reference_year)); });
    if (dates.stopped_at < static_cast<std::size_t>(ticks.size())) {
        raise_as_datetime_does(call, reference_year, index[py::int_(dates.stopped_at)]);
    }
    py::array_t<std::int64_t> microseconds(static_cast<py::ssize_t>(dates.microseconds.size()),
                                           dates.microseconds.data());
    return microseconds.attr("view")("datetime64[us]");
}

py::object create_normalized_dates(Call& call) {
    py::object pd = call.global("pd");
    py::object df = vb::borrowed(call["df"]);
    py::object index = df.attr("index");
    if (!is_instance(index, pd.attr("DatetimeIndex"))) {
        try {
            index = pd.attr("to_datetime")(index);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_Exception)) return df;
            throw;
        }
        df.attr("index") = index;
    }
    df["datetime_norm"] = normalised_dates(call, index, call["reference_year"]);
    return df;
}

// ---------------------------------------------------------------------------
// resample_timeseries_data

// The aggregation named by agg_method, compared by equality; null for none.
const char* aggregation(py::handle agg_method) {
    for (const char* name : {"mean", "sum", "median", "max", "min"}) {
        if (vb::equals(agg_method, name)) return name;
    }
    return nullptr;
}

py::object resample_timeseries_data(Call& call) {
    py::object df = vb::borrowed(call["df"]);
    py::handle freq = call["freq"];
    py::handle agg_method = call["agg_method"];

    py::object columns = df.attr("columns");
    for (const char* name : {"STARTDATE", "STATIONID", "POINTID", "ITEMID", "OBSVALUE"}) {
        if (!contains(columns, py::str(name))) {
            vb::raise(PyExc_ValueError, std::string("缺少必要的列: ") + name);
        }
    }

    py::object pd = call.global("pd");
    py::object df_copy = df.attr("copy")();
    df_copy["STARTDATE"] = pd.attr("to_datetime")(df_copy["STARTDATE"]);
    // Re-bound rather than changed in place: the same frame without pandas'
    // deprecation warning for `inplace`.
    df_copy = df_copy.attr("set_index")("STARTDATE");

    const py::list ids = id_columns();
    py::list result_list;
    for (py::handle entry : df_copy.attr("groupby")(ids)) {
        const auto group = entry.cast<py::tuple>();
        const auto key = group[0].cast<py::tuple>();
        const char* method = aggregation(agg_method);
        if (method == nullptr) {
            vb::raise(PyExc_ValueError, "不支持的聚合方法，请选择'mean', 'sum', 'median', 'max', 'min'之一");
        }
        py::object resampled = group[1]["OBSVALUE"].attr("resample")(freq).attr(method)().attr("to_frame")();
        for (std::size_t i = 0; i < 3; ++i) resampled[ids[i]] = key[i];
        result_list.append(resampled);
    }
    py::object result = pd.attr("concat")(result_list).attr("reset_index")();
    return result.attr("sort_values")(ids);
}

// ---------------------------------------------------------------------------
// fast_mad, filter_with_fast_mad

py::object fast_mad(Call& call) {
    py::object np = call.global("np");
    py::object x = vb::borrowed(call["x"]);
    py::object centre = np.attr("median")(x);
    return np.attr("median")(np.attr("abs")(x - centre)) * py::float_(pp::mad_scale);
}

py::object centred_rolling(py::handle data, py::handle window) {
    return vb::borrowed(data).attr("rolling")("window"_a = window, "center"_a = true);
}

// The window in rows when the native kernel reproduces pandas for data and
// window: a series of plain numbers and a window of at least one row.
std::optional<std::size_t> native_window(const Call& call, py::handle data, py::handle window) {
    if (!is_instance(data, call.global("pd").attr("Series"))) return std::nullopt;
    py::object dtype = data.attr("dtype");
    if (!is_instance(dtype, call.global("np").attr("dtype"))) return std::nullopt;
    const std::string kind = dtype.attr("kind").cast<std::string>();
    if (kind.find_first_of("biuf") == std::string::npos) return std::nullopt;
    if (!PyIndex_Check(window.ptr()) || PyBool_Check(window.ptr())) return std::nullopt;
    const Py_ssize_t rows = PyNumber_AsSsize_t(window.ptr(), PyExc_OverflowError);
    if (rows == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (rows < 1) return std::nullopt;
    return static_cast<std::size_t>(rows);
}

struct RollingStatistics {
    py::object median;  // centred rolling median, NaN outside complete windows
    py::object mad;     // centred rolling fast_mad, likewise
};

RollingStatistics rolling_statistics(const Call& call, py::handle data, py::handle window) {
    py::object rolling = centred_rolling(data, window);  // pandas vets data and window
    py::object mad_function = call.global("fast_mad");
    const bool own_mad = original_fast_mad.is(mad_function);
    const std::optional<std::size_t> rows = native_window(call, data, window);
    if (!rows) {
        return {rolling.attr("median")(),
                centred_rolling(data, window).attr("apply")(mad_function, "raw"_a = true)};
    }

    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        data.attr("to_numpy")("dtype"_a = "float64"));
    if (!values) throw py::error_already_set();
    const py::ssize_t n = values.size();
    // The kernel runs without the GIL, so it reads a copy of its own: the
    // series may wrap a buffer that another thread of the caller writes into.
    const std::vector<double> owned(values.data(), values.data() + n);
    py::array_t<double> median(n);
    py::array_t<double> mad(own_mad ? n : 0);
    double* const median_out = median.mutable_data();
    double* const mad_out = own_mad ? mad.mutable_data() : nullptr;
    {
        py::gil_scoped_release unlocked;  // plain C++ over the copy and the new arrays, which nobody else holds
        pp::centred_median_mad(owned.data(), owned.size(), *rows, median_out, mad_out);
    }

    py::object series = call.global("pd").attr("Series");
    py::object index = data.attr("index");
    return {series(median, "index"_a = index),
            own_mad ? series(mad, "index"_a = index)
                    : centred_rolling(data, window).attr("apply")(mad_function, "raw"_a = true)};
}

py::object filled(py::object statistic) { return statistic.attr("ffill")().attr("bfill")(); }

// pandas stores into a column only values its dtype holds exactly, which the
// mean of an even window's two middle values often is not. A floating column
// keeps its dtype and takes the medians rounded to it; an integer column that
// cannot hold them becomes float64.
py::object fitted_replacements(const Call& call, py::object& data_filtered, py::object replacements) {
    py::object np = call.global("np");
    py::object dtype = data_filtered.attr("dtype");
    if (!is_instance(dtype, np.attr("dtype"))) return replacements;
    const std::string kind = dtype.attr("kind").cast<std::string>();
    if (kind == "f") return replacements.attr("astype")(dtype);
    if ((kind == "i" || kind == "u") &&
        !vb::truthy(np.attr("array_equal")(replacements.attr("astype")(dtype), replacements))) {
        data_filtered = data_filtered.attr("astype")("float64");
    }
    return replacements;
}

// The filtered copy of a float32 or float64 series with a unique index, for
// the module's own fast_mad and a threshold factor that is a plain float: the
// pandas road's statistics, fills, comparison and replacements, computed in
// one native pass. None where the road must run as it stands.
std::optional<py::object> filtered_natively(const Call& call, py::handle data, py::handle window,
                                            py::handle factor) {
    if (!PyFloat_CheckExact(factor.ptr()) || !original_fast_mad.is(call.global("fast_mad"))) {
        return std::nullopt;
    }
    centred_rolling(data, window);  // pandas vets data and window
    const std::optional<std::size_t> rows = native_window(call, data, window);
    if (!rows) return std::nullopt;
    py::object dtype = data.attr("dtype");
    const auto size = dtype.attr("itemsize").cast<std::size_t>();
    if (!vb::equals(dtype.attr("kind"), "f") || (size != 4 && size != 8)) return std::nullopt;
    // Replacements are put in by position, which the road's alignment on the
    // index matches only where no label repeats.
    if (!vb::truthy(data.attr("index").attr("is_unique"))) return std::nullopt;

    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        data.attr("to_numpy")("dtype"_a = "float64"));
    if (!values) throw py::error_already_set();
    // A copy of its own, for the work without the GIL (see rolling_statistics).
    const std::vector<double> owned(values.data(), values.data() + values.size());
    const double threshold_factor = PyFloat_AS_DOUBLE(factor.ptr());
    const std::size_t n = owned.size();
    std::vector<double> median(n);
    std::vector<double> mad(n);
    std::vector<std::size_t> outliers;
    {
        py::gil_scoped_release unlocked;
        pp::centred_median_mad(owned.data(), n, *rows, median.data(), mad.data());
        pp::fill_gaps(median.data(), n);
        pp::fill_gaps(mad.data(), n);
        outliers = pp::outlier_rows(owned.data(), median.data(), mad.data(), n, threshold_factor);
    }

    py::object data_filtered = data.attr("copy")();
    if (outliers.empty()) return data_filtered;
    py::array_t<std::int64_t> positions(static_cast<py::ssize_t>(outliers.size()));
    py::array replacements = size == 4 ? py::array(py::array_t<float>(positions.size()))
                                       : py::array(py::array_t<double>(positions.size()));
    for (std::size_t k = 0; k < outliers.size(); ++k) {
        positions.mutable_at(k) = static_cast<std::int64_t>(outliers[k]);
        const double value = median[outliers[k]];
        if (size == 4) {
            static_cast<float*>(replacements.mutable_data())[k] = static_cast<float>(value);
        } else {
            static_cast<double*>(replacements.mutable_data())[k] = value;
        }
    }
    data_filtered.attr("iloc")[positions] = replacements;
    return data_filtered;
}

// The pandas road: rolling statistics, fills, comparison and masked replacement.
py::object filtered_by_pandas(const Call& call, py::handle data, py::handle window) {
    RollingStatistics statistics = rolling_statistics(call, data, window);
    py::object rolling_median = filled(statistics.median);
    py::object deviation = call.global("np").attr("abs")(vb::borrowed(data) - rolling_median);
    py::object rolling_mad = filled(statistics.mad);
    py::object threshold = vb::borrowed(call["threshold_factor"]) * rolling_mad;

    py::object data_filtered = data.attr("copy")();
    py::object mask = compare(deviation, threshold, Py_GT);
    data_filtered[mask] = fitted_replacements(call, data_filtered, rolling_median[mask]);
    return data_filtered;
}

py::object filter_with_fast_mad(Call& call) {
    py::object df = vb::borrowed(call["df"]);
    py::handle window = call["window_size"];
    const bool is_df = is_instance(df, call.global("pd").attr("DataFrame"));
    py::object data = is_df ? py::object(df["OBSVALUE"]) : df;

    std::optional<py::object> native = filtered_natively(call, data, window, call["threshold_factor"]);
    py::object data_filtered = native ? *native : filtered_by_pandas(call, data, window);
    if (!is_df) return data_filtered;
    py::object df_filtered = df.attr("copy")();
    df_filtered["OBSVALUE"] = data_filtered;
    return df_filtered;
}

}  // namespace

VELMORA_MODULE(postprocessing, m) {
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    m.attr("datetime") = py::module_::import("datetime").attr("datetime");

    vb::def(m, "first_difference", first_difference,
            {vb::arg("df"), vb::arg("value_col", py::str("OBSVALUE")), vb::arg_none("group_cols"),
             vb::arg("periods", py::int_(1)), vb::arg("keep_first", py::bool_(false)),
             vb::arg("sort", py::bool_(true)), vb::arg("copy", py::bool_(true))},
            "Lagged differences of one value column within each series (by default per "
            "STATIONID, POINTID and ITEMID), written back in the caller's row order.");
    vb::def(m, "_is_leap_year", is_leap_year, {vb::arg("year")},
            "Whether year is a leap year of the Gregorian calendar.");
    vb::def(m, "create_normalized_dates", create_normalized_dates,
            {vb::arg("df"), vb::arg("reference_year", py::int_(2024))},
            "Add the column datetime_norm: each row's month and day in the reference year, at "
            "midnight. Changes and returns the frame itself.");
    vb::def(m, "resample_timeseries_data", resample_timeseries_data,
            {vb::arg("df"), vb::arg("freq"), vb::arg("agg_method", py::str("mean"))},
            "Resample every station, point and item series onto the grid of freq with one "
            "aggregation (mean, sum, median, max or min).");
    original_fast_mad.remember(vb::def(m, "fast_mad", fast_mad, {vb::arg("x")},
                                       "The median absolute deviation of x, scaled by 1.4826."));
    vb::def(m, "filter_with_fast_mad", filter_with_fast_mad,
            {vb::arg("df"), vb::arg("window_size", py::int_(15)),
             vb::arg("threshold_factor", py::float_(5.0))},
            "Replace values farther than threshold_factor scaled MADs from their centred rolling "
            "median by that median (the OBSVALUE column of a frame, or a series).");
}
