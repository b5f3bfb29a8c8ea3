// TSPlotter.plot_by_stations: one figure per station and point, a panel per
// item, with an optional rainfall bar panel and the Kp panel at the bottom.
//
// Stations come in order of first appearance, their points likewise, and the
// items of a station and point in sorted order, the excluded codes left out.
// A panel's plot type follows the number of panels already drawn in its
// figure, not its axis position; a skipped panel leaves its axis blank.
#include "tessary/multi_panel.hpp"

#include <cmath>

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

namespace ch = velmora::tessary::charts;

py::object steal(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

// The station values of ts in order of first appearance, less "999999" and
// floating-point NaN.
py::list station_values(const py::object& ts) {
    py::list stations;
    py::str excluded("999999");
    for (py::handle station : ts["STATIONID"].attr("unique")().attr("tolist")()) {
        const int differs = PyObject_RichCompareBool(station.ptr(), excluded.ptr(), Py_NE);
        if (differs < 0) throw py::error_already_set();
        if (!differs) continue;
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
    py::object ids = stations_table["STATIONID"].attr("astype")(ch::text_type());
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
    py::object rows = ts[steal(PyNumber_And(at_station.ptr(), at_point.ptr()))];
    py::set distinct(rows["ITEMID"].attr("unique")());
    py::set excluded;
    excluded.add(py::str("3215"));
    excluded.add(py::str("3216"));
    excluded.add(call.global("np").attr("nan"));
    py::list items(steal(PyNumber_Subtract(distinct.ptr(), excluded.ptr())));
    if (PyList_Sort(items.ptr()) < 0) throw py::error_already_set();
    return items;
}

// The rainfall bars on the axis under the last item panel, each at its date
// on the time axis the panels share. With the Kp panel the dates become
// naive wall-clock times of the plot's zone, as the item panels' times do;
// without it they are drawn as they are, like the item panels' times.
void draw_rainfall(Call& call, const ch::Options& options, const py::object& rainfall, const py::object& axis) {
    py::object pd = call.global("pd");
    py::object dates;
    py::object values;
    if (options.kp) {
        py::object zone = options.time_timezone;
        dates = pd.attr("DatetimeIndex")(rainfall.attr("index"));
        if (dates.attr("tz").is_none()) dates = dates.attr("tz_localize")(zone);
        dates = dates.attr("tz_convert")(zone).attr("tz_localize")(py::none());
        values = rainfall["OBSVALUE"];
    } else {
        values = rainfall["OBSVALUE"];
        dates = pd.attr("DatetimeIndex")(rainfall.attr("index"));
    }
    axis.attr("bar")(dates, values, py::arg("width") = 0.8, py::arg("color") = "blue", py::arg("alpha") = 0.5,
                     py::arg("label") = "降雨量");
    options.self.attr("_setup_axis")(axis, "降雨量", "mm", py::none(), true);
}

py::object plot_by_stations(Call& call) {
    ch::Options options(call);
    py::object ts = borrowed(call["ts"]);
    const ch::KpValues kp = ch::prepare_kp(options, ts);
    py::object plot_kwargs = options.self.attr("_sanitize_plot_kwargs")(call.kwargs());
    py::list stations = station_values(ts);
    py::object grouped = ch::group(ts, {"STATIONID", "POINTID", "ITEMID"});
    const ch::Catalogue catalogue = ch::read_catalogue(call, options);
    py::object last_fig = py::none();
    py::object last_ax = py::none();

    py::object stations_table = options.self.attr("stations_table");
    py::object items_table = options.self.attr("items_table");
    py::object rainfall = borrowed(call["rainfall"]);
    py::object resample = vb::truthy(call["daily_mean_values"]) ? py::object(py::str("D")) : py::object(py::none());

    for (py::handle station : stations) {
        const Station described = describe_station(stations_table, station);
        py::object at_station = vb::compare(ts["STATIONID"], station, Py_EQ);
        py::list points = ts[at_station]["POINTID"].attr("unique")().attr("tolist")();

        for (py::handle point : points) {
            py::list items = item_values(call, ts, at_station, point);
            const Py_ssize_t item_count = PyList_GET_SIZE(items.ptr());
            py::object num_items = py::int_(item_count + (rainfall.is_none() ? 0 : 1));
            if (vb::equals(num_items, py::int_(0))) continue;
            num_items = steal(PyNumber_Add(num_items.ptr(), steal(PyNumber_Long(options.show_kp.ptr())).ptr()));
            ch::Figure figure = ch::begin_figure(call, options, num_items);

            long subplot_index = 0;
            for (Py_ssize_t index = 0; index < item_count; ++index) {
                py::object item = items[static_cast<std::size_t>(index)];
                std::optional<ch::PanelSeries> series = ch::panel_series(
                    call, options, grouped, py::make_tuple(station, point, item),
                    [&](const py::object& ts_tmp) {
                        return options.self.attr("_process_data")(ts_tmp, options.set_zero, options.reindex,
                                                                  resample);
                    },
                    [&] { return join_text({"未找到数据: "_s, station, "-"_s, point, "-"_s, item}); },
                    [&] { return join_text({station, "-"_s, point, "-"_s, item, " 数据为空!"_s}); });
                if (!series) continue;
                const py::object& ts_processed = series->data;
                const py::object& basevalue = series->basevalue;
                figure.bounds.append(ch::time_span(ts_processed));

                py::object item_info = ch::rows_where(items_table, "ITEMID", item);
                if (vb::truthy(item_info.attr("empty"))) {
                    ch::log(call, "warning", join_text({"未找到测项信息: "_s, item}));
                    continue;
                }
                py::object item_name = ch::first_cell(item_info, 1);
                py::object unit = ch::first_cell(item_info, 2);
                py::object sub_title = ch::panel_title(options, described.name, point, item_name, basevalue);
                py::object plot_type =
                    options.self.attr("_get_plot_type")(py::int_(subplot_index), options.plot_type, options.plot_types);
                py::object axis = figure.ax[py::int_(index)];
                ch::draw_series(plot_type, axis, ts_processed, sub_title, plot_kwargs, ch::LineCall::axes_plot, true);
                ++subplot_index;
                ch::dress_panel(options, axis, ts_processed, sub_title, unit);
                ch::annotate_panel(options, axis, station, join_text({item, "_"_s, point}));
                ch::overlay_quakes(call, options, catalogue, axis, ts_processed, described.location);
            }

            if (!rainfall.is_none() && !vb::truthy(rainfall.attr("empty"))) {
                draw_rainfall(call, options, rainfall, figure.ax[py::int_(item_count)]);
            }
            ch::finish_figure(call, options, kp, figure,
                              join_text({options.prefix, ch::file_name_id(call, station), "_"_s,
                                         ch::file_name_id(call, point), options.fig_label}));
            last_fig = figure.fig;
            last_ax = figure.ax;
        }
    }
    return py::make_tuple(last_fig, last_ax);
}

}  // namespace

vb::Member plot_by_stations_member() {
    using vb::arg;
    using vb::arg_none;
    return vb::method("plot_by_stations", plot_by_stations,
                      ch::with_panel_options({arg("self"), arg("ts"), arg("prefix", py::str("")),
                                              arg("set_zero", py::bool_(true)), arg("fig_label", py::str("")),
                                              arg("daily_mean_values", py::bool_(false)),
                                              arg("invert_y", py::bool_(false)), arg("figure_format", py::str("png")),
                                              arg("reindex", py::bool_(false)), arg("fig_height", py::float_(1.5)),
                                              arg_none("rainfall"), arg("plot_type", py::str("line")),
                                              arg_none("plot_types")},
                                             false),
                      "根据台站绘图");
}

}  // namespace velmora::tessary
