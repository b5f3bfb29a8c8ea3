// velmora.tessary: the time-series plotter.
//
// Loading the module binds, in this order: the charting, numeric and table
// libraries, the package modules it uses, the plotting logger, the chart
// helpers of morvell, and the class TSPlotter. It draws, reads and logs
// nothing at load. The catalogue module EQT is imported only when a chart
// names a catalogue file.
#include "tessary.hpp"

namespace py = pybind11;

namespace {

namespace vb = velmora::bind;
namespace vt = velmora::tessary;

constexpr const char* class_doc = "\n    时间序列绘图类，提供灵活的绘图功能\n    ";

constexpr const char* init_doc =
    "\n"
    "        初始化绘图器\n"
    "\n"
    "        参数:\n"
    "        conn: 数据库连接对象\n"
    "        mean_color: 均值线颜色\n"
    "        std_color: 标准差线颜色\n"
    "        mean_linestyle: 均值线线型\n"
    "        std_linestyle: 标准差线线型\n"
    "        mean_alpha: 均值线透明度\n"
    "        std_alpha: 标准差线透明度\n"
    "        mean_linewidth: 均值线线宽\n"
    "        std_linewidth: 标准差线线宽\n"
    "        ";

// Binds, as module attributes, the names the method bodies look up as globals at call time, such
// as tsf in init and logger in set_stats_style. A failed import raises, so the module does not
// load.
void bind_imports(py::module_& m) {
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    m.attr("mdates") = py::module_::import("matplotlib.dates");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    // tsf and kp are sibling modules of this package, not third-party libraries.
    m.attr("tsf") = vb::import_sibling(m, "fetching");
    m.attr("kp") = vb::import_sibling(m, "kp");
    // logger is the plotting_logger object of the sibling module jarnell, not the module itself.
    m.attr("logger") = vb::import_sibling(m, "jarnell").attr("plotting_logger");
    py::module_ morvell = vb::import_sibling(m, "morvell");
    // Each morvell helper is copied under its own name, so bodies reach it as a plain global.
    for (const char* name : {"calculate_stats", "create_figures_folder", "font_title", "font_unit",
                             "font_xlabel", "reindex_df_by_interval"}) {
        m.attr(name) = morvell.attr(name);
    }
}

// Declares TSPlotter with its methods and the Python-visible signatures and defaults. arg_none
// gives a default of None; defaults such as "r", 0.7 and 2.0 are what callers get when they omit
// the argument.
void bind_class(py::module_& m) {
    using vb::arg;
    using vb::arg_none;
    using vb::method;
    // self and ax are built once and reused in several signatures below.
    const auto self = arg("self");
    const auto ax = arg("ax");

    // The last three drawing members come from plot_member and its siblings, each carrying its own
    // parameter list and docstring. set_stats_style takes arbitrary keywords through var_kwargs.
    vb::def_class(
        m, "TSPlotter", class_doc,
        {
            method("__init__", vt::init,
                   {self, arg_none("conn"), arg("mean_color", py::str("r")), arg("std_color", py::str("gray")),
                    arg("mean_linestyle", py::str("--")), arg("std_linestyle", py::str(":")),
                    arg("mean_alpha", py::float_(0.7)), arg("std_alpha", py::float_(0.5)),
                    arg("mean_linewidth", py::float_(1.0)), arg("std_linewidth", py::float_(1.0)),
                    arg_none("metadata_dir"), arg("refresh_metadata", py::bool_(false))},
                   init_doc),
            method("_process_data", vt::process_data,
                   {self, arg("ts_tmp"), arg("set_zero", py::bool_(true)), arg("reindex", py::bool_(false)),
                    arg_none("resample")},
                   "处理时间序列数据"),
            method("_sanitize_plot_kwargs", vt::sanitize_plot_kwargs, {self, arg("kwargs")}),
            method("_prepare_kp", vt::prepare_kp,
                   {self, arg("ts"), arg("kp_data"), arg("time_timezone"), arg("start_time"), arg("end_time")}),
            method("_draw_kp", vt::draw_kp,
                   {self, arg("axes"), arg("indices"), arg("error"), arg("bounds"), arg("time_timezone"),
                    arg("xlabel")}),
            method("_get_plot_type", vt::get_plot_type,
                   {self, arg("index"), arg("plot_type"), arg_none("plot_types")}, "获取指定索引的绘图类型"),
            method("_setup_axis", vt::setup_axis,
                   {self, ax, arg("title"), arg_none("unit"), arg_none("y_ticks"),
                    arg("invert_y", py::bool_(false)), arg("xlabel", py::str(""))},
                   "配置坐标轴"),
            method("_add_statistics", vt::add_statistics,
                   {self, ax, arg("data"), arg("show_mean", py::bool_(false)), arg("show_std", py::bool_(false)),
                    arg("multiplier", py::float_(2.0))},
                   "添加统计信息到图中"),
            method("_add_annotations", vt::add_annotations, {self, ax, arg_none("annotations")}, "添加注释到图中"),
            method("_add_secondary_data", vt::add_secondary_data,
                   {self, ax, arg("secondary_data"), arg("color", py::str("red")), arg("marker", py::str("o")),
                    arg("label", py::str("地震")), arg("alpha", py::float_(0.7)),
                    arg("size_multiplier", py::int_(5))},
                   "在图表上添加第二Y轴数据（如地震数据）"),
            method("_save_figure", vt::save_figure,
                   {self, arg("fig"), arg("filename"), arg("format", py::str("png")), arg("dpi", py::int_(300))},
                   "保存图像"),
            vt::plot_member(),
            vt::plot_by_items_member(),
            vt::plot_by_stations_member(),
            method("set_stats_style", vt::set_stats_style, {self, vb::var_kwargs()}, "更新统计线样式设置"),
        });
}

}  // namespace

// Imports are bound before the class is created. Nothing is drawn or read at load time.
VELMORA_MODULE(tessary, m) {
    bind_imports(m);
    bind_class(m);
}
