// velmora.cleaning: packed observation records into per-sample series.
#include <pybind11/numpy.h>

#include <cstring>
#include <limits>
#include <span>

#include "kernels/records.hpp"
#include "kernels/repeat.hpp"
#include "velmora/arrays.hpp"
#include "velmora/bindings.hpp"
#include "velmora/kernels/parallel.hpp"
#include "velmora/kernels/time_units.hpp"
#include "velmora/text_column.hpp"

namespace py = pybind11;
using namespace pybind11::literals;
using velmora::bind::Call;

namespace {

namespace cl = velmora::cleaning;
namespace kn = velmora::kernels;
using velmora::bind::arrow_string_array;
using velmora::bind::to_array;

// The record columns with each record's values repeated on its sample rows,
// on the given index. pandas takes the columns; Arrow text columns, the
// costly ones to take, are laid out here, side by side.
py::object repeat_record_columns(py::object pd, py::object records, const cl::RowLayout& layout, py::object index) {
    py::object dtypes = records.attr("dtypes");
    const auto width = static_cast<std::size_t>(py::len(dtypes));
    std::vector<std::size_t> arrow_columns;
    py::list other_columns;
    for (std::size_t j = 0; j < width; ++j) {
        if (velmora::bind::is_arrow_string_dtype(dtypes.attr("iloc")[py::int_(j)])) {
            arrow_columns.push_back(j);
        } else {
            other_columns.append(j);
        }
    }
    py::object frame;
    if (py::len(other_columns) > 0) {
        frame = records.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), other_columns)]
                    .attr("take")(to_array(layout.record_of_rows()));
        frame.attr("index") = index;
    } else {
        frame = pd.attr("DataFrame")("index"_a = index);
    }

    std::vector<velmora::bind::TextColumn> texts;
    for (std::size_t j : arrow_columns) texts.emplace_back(records.attr("iloc")[py::make_tuple(py::slice(0, py::len(records), 1), j)]);
    std::vector<const cl::RecordTexts*> record_texts;
    for (const velmora::bind::TextColumn& column : texts) record_texts.push_back(&column.texts());
    std::vector<kn::ArrowTexts> repeated;
    {
        py::gil_scoped_release unlocked;
        repeated = cl::repeat_texts(record_texts, layout);
    }
    py::object labels = records.attr("columns");
    for (std::size_t k = 0; k < arrow_columns.size(); ++k) {
        const std::size_t j = arrow_columns[k];
        frame.attr("insert")(j, labels[py::int_(j)],
                             arrow_string_array(std::move(repeated[k]), dtypes.attr("iloc")[py::int_(j)]),
                             "allow_duplicates"_a = true);
    }
    frame.attr("columns") = labels;
    return frame;
}

// Records with more than an hour between samples stay one row each; the
// caller's frame itself is sorted, indexed and converted.
py::object convert_in_place(const Call& call, py::object df) {
    py::object pd = call.global("pd");
    // The caller's frame is changed in place on purpose; pandas' notice that
    // its in-place forms are going away is not the caller's business.
    velmora::bind::IgnoredWarnings quiet("The inplace keyword");
    py::list by;
    by.append("STARTDATE");
    df.attr("sort_values")("by"_a = by, "inplace"_a = true);
    df.attr("set_index")("STARTDATE", "inplace"_a = true);
    df["OBSVALUE"] = pd.attr("to_numeric")(df["OBSVALUE"], "errors"_a = "coerce");
    df["OBSVALUE"] = df["OBSVALUE"].attr("astype")("float32");
    return df;
}

// The new STARTDATE of every sample row, with pandas' own arithmetic, for
// start columns that are not plain date-times.
py::object general_sample_times(py::object pd, py::object starts, const cl::SplitRecords& rows,
                                const char* unit) {
    std::vector<double> positions(rows.position.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = rows.position[i] < 0 ? std::numeric_limits<double>::quiet_NaN()
                                            : static_cast<double>(rows.position[i]);
    }
    py::object offsets = pd.attr("to_timedelta")(pd.attr("Series")(to_array(positions)), "unit"_a = unit);
    py::object record_starts = starts.attr("take")(to_array(std::vector<std::int64_t>(rows.record.begin(), rows.record.end()))).attr("reset_index")("drop"_a = true);
    return record_starts.attr("__add__")(offsets);
}

py::object split_lines(Call& call) {
    py::object df = py::reinterpret_borrow<py::object>(call["df"]);
    py::handle interval = call["sample_by_seconds"];
    call.global("logger").attr("debug")("Splitting data...");

    const auto equals = [&](long seconds) {
        return py::reinterpret_borrow<py::object>(interval).equal(py::int_(seconds));
    };
    const char* unit = equals(1) ? "seconds" : equals(60) ? "minutes" : equals(3600) ? "hours" : "minutes";
    const std::int64_t step_seconds = equals(1) ? 1 : equals(3600) ? 3600 : 60;
    if (!(interval <= py::int_(3600))) return convert_in_place(call, df);

    py::object pd = call.global("pd");
    py::object observations = df["OBSVALUE"];
    py::object accessor = observations.attr("str");  // pandas refuses non-text columns here
    py::object rest = df.attr("drop")("columns"_a = py::str("OBSVALUE"));
    if (velmora::bind::truthy(rest.attr("columns").attr("__contains__")("timespan"))) {
        // The samples' positions would collide with it: let pandas say so.
        py::dict empty;
        empty["timespan"] = py::list();
        empty["OBSVALUE"] = py::list();
        rest.attr("iloc")[py::slice(0, 0, 1)].attr("join")(pd.attr("DataFrame")(empty));
    }

    velmora::bind::TextColumn texts(observations);
    // Values other than texts: pandas refuses bytes when stripping, and a
    // column that stripping leaves without any text when splitting. Its own
    // first two steps say which, in its words.
    if (texts.saw_non_text()) py::getattr(accessor.attr("strip")(), "str");
    // pandas reads a string column that marks its gaps with pd.NA into a
    // nullable column, where gaps need not make the samples floats.
    py::object dtype_in = observations.attr("dtype");
    const bool nullable = py::isinstance(dtype_in, pd.attr("StringDtype")) &&
                          dtype_in.attr("na_value").is(pd.attr("NA"));
    const cl::Gaps gaps = nullable ? cl::Gaps::keep_integers : cl::Gaps::make_floats;
    cl::SplitRecords rows;
    {
        py::gil_scoped_release unlocked;
        rows = cl::split_records(texts.texts(), gaps);
    }

    py::object starts = df["STARTDATE"];
    py::object offsets_probe = pd.attr("to_timedelta")(
        pd.attr("Series")(py::list(), "dtype"_a = "float64"), "unit"_a = unit);
    py::object probe = starts.attr("iloc")[py::slice(0, 0, 1)].attr("__add__")(offsets_probe);
    py::object dtype = probe.attr("dtype");
    const bool datetimes =
        velmora::bind::equals(starts.attr("dtype").attr("kind"), "M") && velmora::bind::equals(dtype.attr("kind"), "M");

    py::object index;
    cl::RowLayout layout;
    py::array_t<float> values;
    if (datetimes) {
        const std::string time_unit = probe.attr("dt").attr("unit").cast<std::string>();
        py::object tz = probe.attr("dt").attr("tz");
        py::object naive = starts.attr("dt").attr("as_unit")(time_unit);
        if (!tz.is_none()) naive = naive.attr("dt").attr("tz_convert")(py::none());
        py::array_t<std::int64_t> start_ticks =
            naive.attr("to_numpy")().attr("view")("int64").cast<py::array_t<std::int64_t>>();
        std::vector<std::int64_t> record_start(start_ticks.data(), start_ticks.data() + start_ticks.size());
        const std::int64_t step = step_seconds * kn::ticks_per_second(time_unit);
        cl::TimeOrderedRows ordered;
        bool fits = true;
        {
            py::gil_scoped_release unlocked;
            fits = cl::time_ordered_rows(record_start, step, rows, ordered);
        }
        if (!fits) velmora::bind::raise(PyExc_OverflowError, "Overflow in int64 addition");
        rows = cl::SplitRecords();  // done with: its memory goes before the columns are laid out
        py::object stamps = to_array(std::move(ordered.time)).attr("view")("datetime64[" + time_unit + "]");
        // Over the module's own buffer, which nothing else holds: no copy.
        index = pd.attr("DatetimeIndex")(stamps, "name"_a = "STARTDATE", "copy"_a = false);
        if (!tz.is_none()) index = index.attr("tz_localize")("UTC").attr("tz_convert")(tz);
        layout = std::move(ordered.records);
        values = to_array(std::move(ordered.value));
    } else {
        py::object times = general_sample_times(pd, starts, rows, unit);
        py::object sorted = times.attr("sort_values")("kind"_a = "mergesort");
        py::array_t<std::int64_t> positions =
            sorted.attr("index").attr("to_numpy")("dtype"_a = "int64").cast<py::array_t<std::int64_t>>();
        const std::vector<std::int64_t> order(positions.data(), positions.data() + positions.size());
        index = pd.attr("Index")(sorted.attr("to_numpy")(), "dtype"_a = sorted.attr("dtype"),
                                 "name"_a = "STARTDATE");
        layout = cl::RowLayout::of_rows(kn::gathered(rows.record, order));
        values = to_array(kn::gathered(rows.value, order));
    }

    py::object frame = repeat_record_columns(pd, rest.attr("drop")("columns"_a = py::str("STARTDATE")),
                                             layout, index);
    frame["OBSVALUE"] = values;
    return frame;
}

}  // namespace

VELMORA_MODULE(cleaning, m) {
    namespace vb = velmora::bind;
    m.attr("pd") = py::module_::import("pandas");
    m.attr("logger") = vb::import_sibling(m, "jarnell").attr("cleaning_logger");
    vb::def(m, "split_lines", split_lines, {vb::arg("df"), vb::arg("sample_by_seconds")},
            "Split packed observation records into one row per sample, indexed by the sample's time.");
}
