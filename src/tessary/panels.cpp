// TSPlotter: panel series, axes, statistics lines, annotations, saving and
// the earthquake overlay.
#include "tessary.hpp"

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

bool is_empty(py::handle frame) { return vb::truthy(borrowed(frame).attr("empty")); }

// The y-axis label of a unit code: three codes have a formatted label, any
// other code is its own label.
py::object unit_label(py::handle unit) {
    static constexpr std::pair<const char*, const char*> labels[] = {
        {"ms", "$ 10^{-3} $角秒"},
        {"10-10", "应变/$ 10^{-10} $"},
        {"10-9", "应变/$ 10^{-9} $"},
    };
    for (const auto& [code, label] : labels) {
        if (vb::equals(unit, code)) return py::str(label);
    }
    return borrowed(unit);
}

// The frequency pandas marked on an axes it drew in period units: on its x
// axis (what pandas' converter reads) or on the axes itself; none otherwise.
py::object marked_frequency(py::handle axes) {
    py::object frequency = py::getattr(py::getattr(axes, "xaxis"), "freq", py::none());
    if (!frequency.is_none()) return frequency;
    return py::getattr(axes, "freq", py::none());
}

// The period frequency of ax's x axis, found as pandas finds it before drawing
// onto an axes: on the axes itself, on its secondary-y partner, then on any
// axes sharing its x axis. None when the axis holds date numbers.
py::object period_frequency(const py::object& ax) {
    py::object frequency = marked_frequency(ax);
    if (!frequency.is_none()) return frequency;
    if (py::hasattr(ax, "left_ax")) {
        frequency = marked_frequency(ax.attr("left_ax"));
    } else if (py::hasattr(ax, "right_ax")) {
        frequency = marked_frequency(ax.attr("right_ax"));
    }
    if (!frequency.is_none()) return frequency;
    py::object siblings = ax.attr("get_shared_x_axes")().attr("get_siblings")(ax);
    if (py::len(siblings) > 1) {
        for (py::handle sibling : siblings) {
            frequency = marked_frequency(sibling);
            if (!frequency.is_none()) return frequency;
        }
    }
    return py::none();
}

// The length of one ordinal step of a period frequency, or none when the
// frequency has no fixed length (months, weeks, business days).
py::object ordinal_step(Call& call, const py::object& offset) {
    PyObject* nanos = PyObject_GetAttrString(offset.ptr(), "nanos");
    if (nanos == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }
    py::object length = call.global("pd").attr("Timedelta")(steal(nanos));
    return length / offset.attr("n");
}

// Event times as x positions on an axis pandas drew at `frequency`: the
// ordinal of each time's period, as pandas places a series there, and, for a
// frequency of fixed length, the time's exact offset into that period, so an
// event between two samples sits between them. A missing time has no
// position (NaN), as it has none among date numbers.
py::object period_positions(Call& call, py::handle times, py::handle frequency) {
    py::object index = call.global("pd").attr("DatetimeIndex")(times);
    if (!index.attr("tz").is_none()) index = index.attr("tz_localize")(py::none());
    py::object periods = index.attr("to_period")(frequency);
    py::object positions = periods.attr("asi8").attr("astype")("float64");
    positions[index.attr("isna")()] = call.global("np").attr("nan");
    py::object step = ordinal_step(call, periods.attr("freq"));
    if (step.is_none()) return positions;
    py::object into = (index - periods.attr("start_time")) / step;
    return positions + into.attr("to_numpy")();
}

}  // namespace

py::object process_data(Call& call) {
    py::object pd = call.global("pd");
    py::object processed = borrowed(call["ts_tmp"]).attr("copy")();
    py::handle resample = call["resample"];
    if (vb::truthy(resample)) {
        py::list columns;
        columns.append("OBSVALUE");
        py::object values = processed[columns].attr("copy")();
        values.attr("loc")[py::make_tuple(py::slice(), "OBSVALUE")] =
            pd.attr("to_numeric")(values["OBSVALUE"], "errors"_a = "coerce");
        if (vb::equals(resample, "D")) {
            processed = values.attr("resample")("D").attr("median")();
        } else if (vb::equals(resample, "sum")) {
            processed = values.attr("resample")("D").attr("sum")();
        }
    }
    py::object basevalue = py::int_(0);
    if (!is_empty(processed)) {
        py::object column = processed["OBSVALUE"];
        py::object high = column.attr("max")();
        py::object low = column.attr("min")();
        basevalue = (high + low) / py::int_(2);
    }
    if (vb::truthy(call["set_zero"]) && !is_empty(processed)) {
        processed = processed.attr("assign")("OBSVALUE"_a = py::object(processed["OBSVALUE"]) - basevalue);
    }
    if (vb::truthy(call["reindex"]) && !is_empty(processed)) {
        processed = call.global("reindex_df_by_interval")(processed);
    }
    return py::make_tuple(processed, basevalue);
}

py::object setup_axis(Call& call) {
    py::object ax = borrowed(call["ax"]);
    ax.attr("set_title")(call["title"], "fontdict"_a = call.global("font_title"));
    py::handle unit = call["unit"];
    if (vb::truthy(unit)) ax.attr("set_ylabel")(unit_label(unit), "fontdict"_a = call.global("font_unit"));
    py::handle y_ticks = call["y_ticks"];
    if (vb::truthy(y_ticks)) ax.attr("set_yticks")(y_ticks);
    if (vb::truthy(call["invert_y"])) ax.attr("invert_yaxis")();
    ax.attr("set_xlabel")(call["xlabel"], "fontdict"_a = call.global("font_xlabel"));
    return py::none();
}

py::object add_statistics(Call& call) {
    py::object data = borrowed(call["data"]);
    if (is_empty(data) || vb::truthy(data["OBSVALUE"].attr("isnull")().attr("all")())) return py::none();
    py::handle multiplier = call["multiplier"];
    py::object stats = call.global("calculate_stats")(data, "OBSVALUE", multiplier);
    py::object ax = borrowed(call["ax"]);
    py::object self = borrowed(call["self"]);
    // The keywords are read in the order the call names them (y, then each
    // style value through self.stats_style), so a style lacking keys fails on
    // the first one the line needs.
    auto line = [&](const char* kind, const char* stat, py::object label) {
        py::dict keywords;
        keywords["y"] = stats[stat];
        for (const char* property : {"color", "linestyle", "alpha", "linewidth"}) {
            keywords[property] = self.attr("stats_style")[py::str(std::string(kind) + "_" + property)];
        }
        keywords["label"] = label;
        ax.attr("axhline")(**keywords);
    };
    if (vb::truthy(call["show_mean"])) line("mean", "mean", py::str("Mean"));
    if (vb::truthy(call["show_std"])) {
        line("std", "upper_limit", join_text({py::str("+"), multiplier, py::str("σ")}));
        line("std", "lower_limit", join_text({py::str("-"), multiplier, py::str("σ")}));
    }
    return py::none();
}

py::object add_annotations(Call& call) {
    py::handle annotations = call["annotations"];
    if (!vb::truthy(annotations)) return py::none();
    py::object annotate = borrowed(call["ax"]).attr("annotate");
    for (py::handle record : annotations) {
        py::object anno = borrowed(record);
        py::object text = anno["text"];
        py::object x = anno["x"];
        py::object y = anno["y"];
        py::dict keywords;
        keywords["xy"] = py::make_tuple(x, y);
        keywords["xytext"] = anno.attr("get")("xytext", py::make_tuple(10, 10));
        keywords["textcoords"] = anno.attr("get")("textcoords", "offset points");
        keywords["arrowprops"] = anno.attr("get")("arrowprops", py::dict("arrowstyle"_a = "->"));
        call_with_keywords(annotate, py::make_tuple(text), keywords, anno.attr("get")("props", py::dict()));
    }
    return py::none();
}

py::object save_figure(Call& call) {
    call.global("create_figures_folder")();
    py::handle fig = call["fig"];
    py::str file = join_text({call["filename"], py::str("."), call["format"]});
    py::str full_path = join_text({py::str("./figures/"), file});
    borrowed(fig).attr("savefig")(full_path, "dpi"_a = call["dpi"], "bbox_inches"_a = "tight");
    call.global("plt").attr("close")(fig);
    call.global("logger").attr("info")(
        join_text({py::str("Figure "), file, py::str(" has been saved to current folder.")}));
    return py::none();
}

py::object add_secondary_data(Call& call) {
    py::handle data_handle = call["secondary_data"];
    if (data_handle.is_none() || is_empty(data_handle)) return py::none();
    py::object data = borrowed(data_handle);
    py::object columns = data.attr("columns");
    py::list missing;
    for (const char* name : {"distance", "magnitude", "size", "text"}) {
        if (!vb::contains(columns, py::str(name))) missing.append(name);
    }
    if (!missing.empty()) {
        call.global("logger").attr("warning")(
            join_text({py::str("缺少必要列: "), py::str(", ").attr("join")(missing)}));
        return py::none();
    }
    py::object ax = borrowed(call["ax"]);
    py::handle color = call["color"];
    // On an axis pandas drew in period units the events go where the series'
    // times are, in those units; elsewhere the times are handed over as they are.
    py::object frequency = period_frequency(ax);
    py::object when = data.attr("index");
    if (!frequency.is_none()) when = period_positions(call, when, frequency);
    py::object secondary = ax.attr("twinx")();
    ax.attr("patch").attr("set_visible")(false);
    py::object distance = data["distance"];
    secondary.attr("scatter")(when, distance, "color"_a = color, "marker"_a = call["marker"],
                              "label"_a = call["label"], "alpha"_a = call["alpha"], "s"_a = data["size"]);
    py::object right = secondary.attr("spines")["right"];
    right.attr("set_visible")(true);
    right.attr("set_color")(color);
    secondary.attr("tick_params")("axis"_a = "y", "colors"_a = color);
    secondary.attr("yaxis").attr("label").attr("set_color")(color);
    secondary.attr("set_ylabel")("震中距(km)");
    // max(0, lowest - 50): 0 unless the difference is above it (NaN included).
    py::object lower = distance.attr("min")() - py::int_(50);
    if (!(lower > py::int_(0))) lower = py::int_(0);
    py::object upper = distance.attr("max")() + py::int_(50);
    secondary.attr("set_ylim")(lower, upper);
    std::size_t position = 0;
    for (py::handle pair : data.attr("iterrows")()) {
        std::vector<py::object> entry = unpack(pair, 2);
        py::object row = entry[1];
        py::object x = frequency.is_none() ? entry[0] : py::object(when[py::int_(position)]);
        ++position;
        secondary.attr("annotate")(row["text"], py::make_tuple(x, row["distance"]),
                                   "xytext"_a = py::make_tuple(5, 5), "textcoords"_a = "offset points",
                                   "color"_a = color, "fontsize"_a = 8);
    }
    return py::none();
}

}  // namespace velmora::tessary
