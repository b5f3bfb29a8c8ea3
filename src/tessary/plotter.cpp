// TSPlotter: construction, the statistics-line style and the panel options.
#include "tessary.hpp"

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

// The statistics-line style keys, in the order the style dict keeps them.
constexpr const char* style_keys[] = {"mean_color",     "std_color", "mean_linestyle", "std_linestyle",
                                      "mean_alpha",     "std_alpha", "mean_linewidth", "std_linewidth"};

}  // namespace

// Stores conn on the instance, then calls tsf.timeseries_info with cache_dir set from metadata_dir
// and refresh_cache set from refresh_metadata. It expects exactly three tables back, for stations,
// points and items in that order. It then builds stats_style from the eight statistics-line style
// arguments.
py::object init(Call& call) {
    py::object self = borrowed(call["self"]);
    py::handle conn = call["conn"];
    self.attr("conn") = conn;
    py::object tables = call.global("tsf").attr("timeseries_info")(
        conn, "cache_dir"_a = call["metadata_dir"], "refresh_cache"_a = call["refresh_metadata"]);
    // unpack raises ValueError unless timeseries_info yields exactly three values, so no table
    // attribute is set when the count is wrong.
    std::vector<py::object> values = unpack(tables, 3);
    self.attr("stations_table") = values[0];
    self.attr("points_table") = values[1];
    self.attr("items_table") = values[2];
    py::dict style;
    for (const char* key : style_keys) style[key] = call[key];
    self.attr("stats_style") = style;
    return py::none();
}

// Only keys already present in stats_style are updated; any other keyword is logged as a warning
// and skipped. Returning self lets calls be chained.
py::object set_stats_style(Call& call) {
    py::object self = borrowed(call["self"]);
    for (auto [key, value] : call.kwargs()) {
        py::object style = self.attr("stats_style");
        if (vb::contains(style, key)) {
            style[key] = value;
        } else {
            call.global("logger").attr("warning")(join_text({py::str("未知的统计线样式参数: "), key}));
        }
    }
    return self;
}

py::object sanitize_plot_kwargs(Call& call) {
    // dict(kwargs) makes a fresh dict, so removing remove_peaks_steps below leaves the caller's
    // mapping unchanged.
    py::dict sanitized = steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), call["kwargs"].ptr()));
    if (sanitized.contains("remove_peaks_steps")) {
        PyDict_DelItemString(sanitized.ptr(), "remove_peaks_steps");
        call.global("logger").attr("warning")(
            "remove_peaks_steps is not a matplotlib plotting option; the value was ignored.");
    }
    return sanitized;
}

// plot_types is used only when it is a list and index is below its length. For example, with
// ["line", "scatter"], index 2 falls back to plot_type; a tuple is never consulted.
py::object get_plot_type(Call& call) {
    py::handle index = call["index"];
    py::handle plot_types = call["plot_types"];
    if (PyList_Check(plot_types.ptr()) && index < py::int_(py::len(plot_types))) {
        return borrowed(plot_types)[index];
    }
    return borrowed(call["plot_type"]);
}

}  // namespace velmora::tessary
