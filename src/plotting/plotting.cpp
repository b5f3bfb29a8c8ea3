// velmora.plotting: the public entry of the charting side.
//
// Loading the module binds, in this order, the annual comparison chart of
// solvane, the shared statistics, frequency, re-indexing and figures-folder
// functions and the font dicts of morvell, the plotter class of tessary (each
// the very object of its home module), the two function-style entry points
// and __all__. The module keeps no state and logs nothing.
//
// plot_by_items and plot_by_stations keep the function-style interface of the
// charts: each builds a fresh TSPlotter, gives its statistics lines blue and
// green, and forwards to the plotter's method of the same name. The values the
// method takes by position go by position (the function's `my_reindex` lands in
// the method's `reindex`); the Kp options and the x label go by keyword, then
// the caller's extra keywords in their order.
#include "velmora/bindings.hpp"

#include <initializer_list>

namespace py = pybind11;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;

constexpr const char* compat_doc = "向后兼容的函数，使用 TSPlotter 类实现。";

// Builds the plotter of one call: the connection by position, the cache
// options by keyword, every style argument at its default, then blue mean and
// green standard-deviation lines.
py::object fresh_plotter(Call& call) {
    py::dict options;
    options["metadata_dir"] = call["metadata_dir"];
    options["refresh_metadata"] = call["refresh_metadata"];
    py::object plotter = call.global("TSPlotter")(call["conn"], **options);
    py::dict style;
    style["mean_color"] = py::str("blue");
    style["std_color"] = py::str("green");
    plotter.attr("set_stats_style")(**style);
    return plotter;
}

// Calls the plotter's method `name` with the named parameters of the call in
// `positional` order, then the keywords xlabel, show_kp, kp_data and
// time_timezone, then the caller's extra keywords.
py::object forward(Call& call, const char* name, std::initializer_list<const char*> positional) {
    py::object plotter = fresh_plotter(call);
    py::tuple args(positional.size());
    std::size_t i = 0;
    for (const char* parameter : positional) {
        args[i++] = call[parameter];
    }
    py::dict keywords;
    for (const char* parameter : {"xlabel", "show_kp", "kp_data", "time_timezone"}) {
        keywords[parameter] = call[parameter];
    }
    // The extra keywords never name one of the four above: those are
    // parameters of the function itself.
    for (auto [key, value] : call.kwargs()) {
        keywords[key] = value;
    }
    return plotter.attr(name)(*args, **keywords);
}

py::object plot_by_items(Call& call) {
    return forward(call, "plot_by_items",
                   {"ts", "prefix", "set_zero", "fig_label", "number_of_subplots", "invert_y",
                    "my_reindex", "fig_height", "plot_type", "plot_types"});
}

py::object plot_by_stations(Call& call) {
    return forward(call, "plot_by_stations",
                   {"ts", "prefix", "set_zero", "fig_label", "daily_mean_values", "invert_y",
                    "figure_format", "my_reindex", "fig_height", "rainfall", "plot_type", "plot_types"});
}

// The parameters both functions end with.
void append_common_tail(std::vector<vb::Param>& params) {
    using vb::arg;
    using vb::arg_none;
    params.push_back(arg("xlabel", py::str("")));
    params.push_back(arg_none("metadata_dir"));
    params.push_back(arg("refresh_metadata", py::bool_(false)));
    params.push_back(arg("show_kp", py::bool_(false)));
    params.push_back(arg_none("kp_data"));
    params.push_back(arg("time_timezone", py::str("Asia/Shanghai")));
    params.push_back(vb::var_kwargs());
}

}  // namespace

VELMORA_MODULE(plotting, m) {
    using vb::arg;
    using vb::arg_none;

    m.attr("plot_annual_comparison") = vb::import_sibling(m, "solvane").attr("plot_annual_comparison");

    py::module_ morvell = vb::import_sibling(m, "morvell");
    for (const char* name : {"calculate_stats", "create_figures_folder", "font_suptitle", "font_title",
                             "font_unit", "font_xlabel", "get_freq_str", "legend_font",
                             "reindex_df_by_interval"}) {
        m.attr(name) = morvell.attr(name);
    }

    m.attr("TSPlotter") = vb::import_sibling(m, "tessary").attr("TSPlotter");

    std::vector<vb::Param> by_items = {
        arg("ts"),
        arg_none("conn"),
        arg("prefix", py::str("")),
        arg("set_zero", py::bool_(true)),
        arg("fig_label", py::str("")),
        arg("number_of_subplots", py::int_(7)),
        arg("invert_y", py::bool_(false)),
        arg("my_reindex", py::bool_(false)),
        arg("fig_height", py::float_(1.5)),
        arg("plot_type", py::str("line")),
        arg_none("plot_types"),
    };
    append_common_tail(by_items);
    vb::def(m, "plot_by_items", plot_by_items, std::move(by_items), compat_doc);

    std::vector<vb::Param> by_stations = {
        arg("ts"),
        arg_none("conn"),
        arg("prefix", py::str("")),
        arg("set_zero", py::bool_(true)),
        arg("fig_label", py::str("")),
        arg("daily_mean_values", py::bool_(false)),
        arg("invert_y", py::bool_(false)),
        arg("figure_format", py::str("png")),
        arg("my_reindex", py::bool_(false)),
        arg("fig_height", py::float_(1.5)),
        arg_none("rainfall"),
        arg("plot_type", py::str("line")),
        arg_none("plot_types"),
    };
    append_common_tail(by_stations);
    vb::def(m, "plot_by_stations", plot_by_stations, std::move(by_stations), compat_doc);

    py::list names;
    for (const char* name : {"TSPlotter", "calculate_stats", "create_figures_folder", "font_suptitle",
                             "font_title", "font_unit", "font_xlabel", "get_freq_str", "legend_font",
                             "plot_annual_comparison", "plot_by_items", "plot_by_stations",
                             "reindex_df_by_interval"}) {
        names.append(py::str(name));
    }
    m.attr("__all__") = names;
}
