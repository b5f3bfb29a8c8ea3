// TSPlotter.plot_by_stations: one figure per station and point, a panel per
// item, with an optional rainfall bar panel and the Kp panel at the bottom.
//
// Stations come in order of first appearance, their points likewise, and the
// items of a station and point in sorted order, the excluded codes left out.
// A panel's plot type follows the number of panels already drawn in its
// figure, not its axis position; a skipped panel leaves its axis blank.
#include "multi_panel.hpp"

#include <cmath>

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

namespace ch = velmora::tessary::charts;

// The station values of ts in order of first appearance, less "999999" and
// floating-point NaN.
py::list station_values(const py::object& ts) {
    py::list stations;
    py::str excluded("999999");
    for (py::handle station : ts["STATIONID"].attr("unique")().attr("tolist")()) {
        if (!station.not_equal(excluded)) continue;
        if (PyFloat_Check(station.ptr()) && std::isnan(PyFloat_AS_DOUBLE(station.ptr()))) continue;
        stations.append(station);
    }
    return stations;
}

struct Station {
    py::object name;
    py::object location;  // (latitude, longitude), or (None, None)
};

// The dictionary row of a station, by its text; an id longer than 5
// characters that has none is looked up by its first 5 characters.
Station describe_station(const py::object& stations_table, py::handle station) {
    py::object station_id = steal(PyObject_Str(station.ptr()));
    py::object ids = stations_table["STATIONID"].attr("astype")(vb::text_type());
    py::object info = stations_table[vb::compare(ids, station_id, Py_EQ)];
    if (vb::truthy(info.attr("empty")) && PyUnicode_GET_LENGTH(station_id.ptr()) > 5) {
        py::object head = steal(PyUnicode_Substring(station_id.ptr(), 0, 5));
        info = stations_table[vb::compare(ids, head, Py_EQ)];
    }
    if (vb::truthy(info.attr("empty"))) {
        return {borrowed(station), py::make_tuple(py::none(), py::none())};
    }
    py::object row = info.attr("iloc");
    return {row[py::make_tuple(0, 1)], py::make_tuple(row[py::make_tuple(0, 3)], row[py::make_tuple(0, 2)])};
}

// The sorted item codes of one station and point, less "3215", "3216" and NaN.
py::list item_values(Call& call, const py::object& ts, const py::object& at_station, py::handle point) {
    py::object at_point = vb::compare(ts["POINTID"], point, Py_EQ);
    py::object rows = ts[at_station & at_point];
    py::set distinct(rows["ITEMID"].attr("unique")());
    py::set excluded;
    excluded.add(py::str("3215"));
    excluded.add(py::str("3216"));
    excluded.add(call.global("np").attr("nan"));
    py::list items(distinct - excluded);
    items.attr("sort")();
    return items;
}

// The rainfall bars on the axis under the last item panel, each at its date
// on the time axis the panels share. With the Kp panel the dates become
// naive wall-clock times of the plot's zone, as the item panels' times do;
// without it they are drawn as they are, like the item panels' times.
void draw_rainfall(Call& call, const ch::Options& options, const py::object& rainfall, const py::object& axis) {
    // Without the Kp panel the values are read first, as the series' own bar
    // plot read them before it looked at the index.
    py::object values = options.kp.shown ? py::object() : py::object(rainfall["OBSVALUE"]);
    py::object dates = call.global("pd").attr("DatetimeIndex")(rainfall.attr("index"));
    if (options.kp.shown) {
        py::object zone = options.kp.zone;
        if (dates.attr("tz").is_none()) dates = dates.attr("tz_localize")(zone);
        dates = dates.attr("tz_convert")(zone).attr("tz_localize")(py::none());
        values = rainfall["OBSVALUE"];
    }
    axis.attr("bar")(dates, values, py::arg("width") = 0.8, py::arg("color") = "blue", py::arg("alpha") = 0.5,
                     py::arg("label") = "降雨量");
    options.self.attr("_setup_axis")(axis, "降雨量", "mm", py::none(), true);
}

constexpr ch::Method by_stations{
    .grouping = {"STATIONID", "POINTID", "ITEMID"},
    .empty_warning_names_item = true,
    .annotation_keys = ch::AnnotationKeys::station_then_item_point,
    .plot_type_by = ch::PlotTypeBy::panels_drawn,
    .series_lines_without_kp = false,
    .scatter_label = true,
};

py::object plot_by_stations(Call& call) {
    ch::Driver driver(call, by_stations);
    const ch::Options& options = driver.options();
    const py::object& ts = driver.table();
    py::list stations = station_values(ts);
    driver.group();
    driver.read_catalogue();
    py::object stations_table = options.self.attr("stations_table");
    py::object items_table = options.self.attr("items_table");
    py::object rainfall = borrowed(call["rainfall"]);
    driver.pass_resample(vb::truthy(call["daily_mean_values"]) ? py::object(py::str("D")) : py::object(py::none()));

    for (py::handle station : stations) {
        const Station described = describe_station(stations_table, station);
        py::object at_station = vb::compare(ts["STATIONID"], station, Py_EQ);
        py::list points = ts[at_station]["POINTID"].attr("unique")().attr("tolist")();

        for (py::handle point : points) {
            py::list items = item_values(call, ts, at_station, point);
            const long item_count = static_cast<long>(py::len(items));
            py::int_ panel_axes(item_count + (rainfall.is_none() ? 0 : 1));
            if (panel_axes.equal(py::int_(0))) continue;
            ch::Figure figure = driver.begin_figure(panel_axes);

            for (long index = 0; index < item_count; ++index) {
                py::object item = items[static_cast<std::size_t>(index)];
                const ch::Panel panel{station, point, item, index};
                std::optional<ch::PanelSeries> series = driver.series(figure, panel);
                if (!series) continue;
                // The item's name and unit; an item the items table lacks is skipped.
                py::object item_info = ch::rows_where(items_table, "ITEMID", panel.item);
                if (vb::truthy(item_info.attr("empty"))) {
                    ch::log(call, "warning", join_text({"未找到测项信息: "_s, panel.item}));
                    continue;
                }
                driver.draw(figure, panel, *series,
                            {described.name, ch::first_cell(item_info, 1), ch::first_cell(item_info, 2),
                             described.location});
            }

            if (!rainfall.is_none() && !vb::truthy(rainfall.attr("empty"))) {
                draw_rainfall(call, options, rainfall, figure.ax[py::int_(item_count)]);
            }
            driver.finish_figure(figure, join_text({options.files.prefix, driver.file_name_id(station), "_"_s,
                                                    driver.file_name_id(point), options.files.fig_label}));
        }
    }
    return driver.result();
}

}  // namespace

vb::Member plot_by_stations_member() {
    return vb::method("plot_by_stations", plot_by_stations,
                      ch::signature({"self", "ts", "prefix", "set_zero", "fig_label",
                                     vb::arg("daily_mean_values", py::bool_(false)), "invert_y", "figure_format",
                                     "reindex", "fig_height", vb::arg_none("rainfall"), "plot_type", "plot_types",
                                     "show_mean", "show_std", "std_multiplier", "annotations", "eqt_dir",
                                     "eqt_filters", "start_time", "end_time", "xlabel", "show_kp", "kp_data",
                                     "time_timezone"}),
                      "根据台站绘图");
}

}  // namespace velmora::tessary
