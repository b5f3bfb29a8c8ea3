// TSPlotter: panel series, axes, statistics lines, annotations, saving and
// the earthquake overlay.
#include "tessary/tessary.hpp"

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

py::object slice_all() {
    PyObject* all = PySlice_New(nullptr, nullptr, nullptr);
    if (all == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(all);
}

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

}  // namespace

py::object process_data(Call& call) {
    py::object pd = call.global("pd");
    py::object processed = borrowed(call["ts_tmp"]).attr("copy")();
    py::handle resample = call["resample"];
    if (vb::truthy(resample)) {
        py::list columns;
        columns.append("OBSVALUE");
        py::object values = processed[columns].attr("copy")();
        values.attr("loc")[py::make_tuple(slice_all(), "OBSVALUE")] =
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
    py::object secondary = ax.attr("twinx")();
    ax.attr("patch").attr("set_visible")(false);
    py::object distance = data["distance"];
    secondary.attr("scatter")(data.attr("index"), distance, "color"_a = color, "marker"_a = call["marker"],
                              "label"_a = call["label"], "alpha"_a = call["alpha"], "s"_a = data["size"]);
    py::object right = secondary.attr("spines")["right"];
    right.attr("set_visible")(true);
    right.attr("set_color")(color);
    secondary.attr("tick_params")("axis"_a = "y", "colors"_a = color);
    secondary.attr("yaxis").attr("label").attr("set_color")(color);
    secondary.attr("set_ylabel")("震中距(km)");
    // max(0, lowest - 50): 0 unless the difference is above it (NaN included).
    py::object lower = distance.attr("min")() - py::int_(50);
    if (!greater(lower, py::int_(0))) lower = py::int_(0);
    py::object upper = distance.attr("max")() + py::int_(50);
    secondary.attr("set_ylim")(lower, upper);
    for (py::handle pair : data.attr("iterrows")()) {
        std::vector<py::object> entry = unpack(pair, 2);
        py::object row = entry[1];
        secondary.attr("annotate")(row["text"], py::make_tuple(entry[0], row["distance"]),
                                   "xytext"_a = py::make_tuple(5, 5), "textcoords"_a = "offset points",
                                   "color"_a = color, "fontsize"_a = 8);
    }
    return py::none();
}

}  // namespace velmora::tessary
