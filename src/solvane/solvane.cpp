// velmora.solvane: the annual comparison chart.
//
// Every calendar year of a series becomes one layer over a shared calendar
// (month and day moved into one reference year): faint points, a centred
// rolling-mean curve in a colour of its own, the latest year shaded down to its
// curve's lowest point, and a red dashed line at the mean of the yearly means.
#include "velmora/bindings.hpp"

#include <cstddef>

namespace py = pybind11;
using namespace pybind11::literals;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;

// Module attributes bound in the module init are read by name through call.global.
py::object pyplot(const Call& call) { return call.global("plt"); }

// The legend text of a year: "<year> (Mean: <mean to two decimals>)".
py::object year_label(py::handle year, py::handle mean) {
    return vb::format_text(year) + py::str(" (Mean: ") + vb::format_text(mean, ".2f") + py::str(")");
}

// The rows of `df` whose index year is `year`, in frame order.
py::object rows_of_year(const py::object& df, py::handle year) {
    return df[vb::compare(df.attr("index").attr("year"), year, Py_EQ)];
}

// Draws every year of `years` in its colour; returns the yearly means in drawing order.
py::list draw_years(const Call& call, const py::object& ax, const py::object& df, const py::list& years) {
    const std::size_t n = years.size();
    py::object cmap = pyplot(call).attr("cm").attr("viridis");
    py::list colors;
    // Colours sample viridis at k/n, so the first year gets 0.0 and the last gets (n-1)/n, never
    // 1.0. With four years the samples are 0, 0.25, 0.5 and 0.75.
    for (std::size_t k = 0; k < n; ++k) colors.append(cmap(static_cast<double>(k) / static_cast<double>(n)));

    py::dict year_data_stats;
    for (std::size_t k = 0; k < n; ++k) {
        py::object year = years[k];
        py::object df_year = rows_of_year(df, year);
        // A year without rows draws nothing and records no mean, but its colour slot is still
        // used. Colours therefore stay tied to each year's position in the sorted list.
        if (py::len(df_year) == 0) continue;
        // the flag is tested for every year drawn, and never when none is
        const bool subtract_mean = vb::truthy(call["subtract_mean"]);
        py::object y_data = df_year["OBSVALUE"];
        // With subtract_mean, each year's values are centred on their own mean. The recorded
        // means, the legend figures and the red line then come out at about zero.
        if (subtract_mean) y_data = y_data - y_data.attr("mean")();
        py::dict record;
        record["mean"] = y_data.attr("mean")();
        // Keyed by year, so insertion order is drawing order. Years come from unique(), so no key
        // is written twice.
        year_data_stats[year] = record;
        py::object color = colors[k % py::len(colors)];

        py::object x = df_year["datetime_norm"];
        ax.attr("scatter")(x, y_data, "s"_a = 10, "color"_a = color, "alpha"_a = 0.3, "label"_a = py::none());
        // Centred rolling mean over rolling_window rows. With pandas' default minimum count and
        // the default window of 5, the first two and last two points are NaN.
        py::object rolling_mean =
            y_data.attr("rolling")("window"_a = call["rolling_window"], "center"_a = true).attr("mean")();
        ax.attr("plot")(x, rolling_mean, "label"_a = year_label(year, record["mean"]), "color"_a = color,
                        "linewidth"_a = 2.0, "alpha"_a = 0.9);
        // Only the last entry of the ascending year list, the latest year, is shaded, from its
        // curve down to that curve's minimum. If that year had no rows, nothing is shaded.
        if (k == n - 1) {
            ax.attr("fill_between")(x, rolling_mean, rolling_mean.attr("min")(), "color"_a = color,
                                    "alpha"_a = 0.1);
        }
    }
    py::list all_means;
    // Means come out in insertion order, which is drawing order.
    for (py::handle record : year_data_stats.attr("values")()) all_means.append(record["mean"]);
    return all_means;
}

py::object title_text(const Call& call) {
    py::handle station_name = call["station_name"];
    py::handle direction = call["direction"];
    // Station and direction are joined with no separator. When both are falsy, the generic title
    // is used instead.
    if (vb::truthy(station_name) || vb::truthy(direction)) {
        return vb::format_text(station_name) + vb::format_text(direction) + py::str("同年对比");
    }
    return py::str("同年对比曲线");
}

// Writes the image under ./figures/; a failure of the Exception family is
// logged and the chart is still returned.
void save_chart(const Call& call, const py::object& fig) {
    try {
        // A name that does not already start with ./figures/ gets that prefix:
        // Annual_Comparison.png becomes ./figures/Annual_Comparison.png. The folder helper runs at
        // the start of plot_annual_comparison.
        py::object output_file = vb::borrowed(call["output_file"]);
        if (!vb::truthy(output_file.attr("startswith")("./figures/"))) {
            output_file = py::str("./figures/") + vb::format_text(output_file);
        }
        fig.attr("savefig")(output_file, "dpi"_a = call["dpi"], "bbox_inches"_a = "tight");
        call.global("logger").attr("info")(py::str("Annual comparison chart saved as: ") +
                                           vb::format_text(output_file));
    } catch (py::error_already_set& e) {
        // Only Exception subclasses are logged. Others, such as KeyboardInterrupt, propagate.
        if (!e.matches(PyExc_Exception)) throw;
        call.global("logger").attr("error")(py::str("Error saving chart: ") + py::str(e.value()));
    }
}

py::object plot_annual_comparison(Call& call) {
    call.global("create_figures_folder")();

    py::object df = vb::borrowed(call["df"]);
    // The x values come from datetime_norm, which postprocessing adds when the frame lacks it.
    if (!vb::contains(df.attr("columns"), py::str("datetime_norm"))) df = call.global("psp").attr("create_normalized_dates")(df);

    // Years are ascending, so the last one drawn is the latest.
    py::list years = vb::builtin("sorted")(
        df.attr("index").attr("year").attr("unique")());

    py::tuple made = pyplot(call).attr("subplots")("figsize"_a = call["figsize"]);
    py::object fig = made[0];
    py::object ax = made[1];

    py::list all_means = draw_years(call, ax, df, years);

    if (vb::truthy(call["invert_y"])) ax.attr("invert_yaxis")();
    ax.attr("set_title")(title_text(call), "fontdict"_a = call.global("font_title"), "pad"_a = 15);
    ax.attr("set_xlabel")("日期 (月-日)", "fontdict"_a = call.global("font_xlabel"), "labelpad"_a = 10);
    ax.attr("set_ylabel")(call["y_label"], "fontdict"_a = call.global("font_unit"), "labelpad"_a = 10);

    py::object current_time = call.global("datetime").attr("now")().attr("strftime")("%Y-%m-%d %H:%M");
    pyplot(call).attr("figtext")(0.99, 0.01, py::str("Generated: ") + current_time, "ha"_a = "right",
                                 "fontsize"_a = 8, "style"_a = "italic", "alpha"_a = 0.5);

    // Mean of the yearly means, with each year weighing the same whatever its row count.
    py::object overall_mean = call.global("np").attr("mean")(all_means);
    ax.attr("axhline")("y"_a = overall_mean, "color"_a = "red", "linestyle"_a = "--", "alpha"_a = 0.6,
                       "linewidth"_a = 1);

    py::object mdates = call.global("mdates");
    ax.attr("xaxis").attr("set_major_formatter")(mdates.attr("DateFormatter")("%m-%d"));
    ax.attr("xaxis").attr("set_major_locator")(mdates.attr("MonthLocator")());
    // Acts on pyplot's current axes, which subplots has just made the new axis.
    pyplot(call).attr("xticks")("rotation"_a = 45, "ha"_a = "right");

    py::handle y_axis_format = call["y_axis_format"];
    if (vb::truthy(y_axis_format)) {
        // The caller's callable becomes the y tick formatter through FuncFormatter.
        ax.attr("yaxis").attr("set_major_formatter")(pyplot(call).attr("FuncFormatter")(y_axis_format));
    }

    ax.attr("legend")("title"_a = "年份 (年平均值)", "loc"_a = "upper left", "prop"_a = call.global("legend_font"),
                      "framealpha"_a = 0.8);
    if (vb::truthy(call["grid"])) ax.attr("grid")(true, "linestyle"_a = "--", "alpha"_a = 0.3);
    pyplot(call).attr("tight_layout")();

    save_chart(call, fig);
    // The figure and axis are returned even when saving failed.
    return py::make_tuple(fig, ax);
}

}  // namespace

// Binds, as module attributes, everything the chart code looks up with call.global, including
// fonts and the folder helper copied from the sibling module morvell.
VELMORA_MODULE(solvane, m) {
    m.attr("datetime") = py::module_::import("datetime").attr("datetime");
    m.attr("mdates") = py::module_::import("matplotlib.dates");
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    m.attr("np") = py::module_::import("numpy");
    m.attr("psp") = vb::import_sibling(m, "postprocessing");
    m.attr("logger") = vb::import_sibling(m, "jarnell").attr("plotting_logger");
    py::module_ morvell = vb::import_sibling(m, "morvell");
    for (const char* name : {"create_figures_folder", "font_title", "font_unit", "font_xlabel", "legend_font"}) {
        m.attr(name) = morvell.attr(name);
    }

    // Only df is required. Each other argument has the default listed here, and y_axis_format
    // defaults to None.
    vb::def(m, "plot_annual_comparison", plot_annual_comparison,
            {vb::arg("df"), vb::arg("output_file", py::str("Annual_Comparison.png")),
             vb::arg("subtract_mean", py::bool_(false)), vb::arg("invert_y", py::bool_(false)),
             vb::arg("y_label", py::str("Observation Value")), vb::arg("dpi", py::int_(300)),
             vb::arg("figsize", py::make_tuple(12, 8)), vb::arg("grid", py::bool_(true)),
             vb::arg_none("y_axis_format"), vb::arg("station_name", py::str("")),
             vb::arg("direction", py::str("")), vb::arg("rolling_window", py::int_(5))},
            "\n    绘制同年对比曲线图。\n    ");
}
