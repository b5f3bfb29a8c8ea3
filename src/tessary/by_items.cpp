// TSPlotter.plot_by_items: one or more figures per item, a panel per station
// and point.
//
// Items are drawn in order of first appearance, the excluded codes left out;
// the station/point pairs of an item are ordered as text and paged into
// figures of number_of_subplots panels, numbered from 1 within each item. A
// panel's plot type follows its position in the figure, skipped panels
// included, and a skipped panel leaves its axis blank.
#include "tessary/multi_panel.hpp"

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

namespace ch = velmora::tessary::charts;

constexpr const char* excluded_items[] = {"3128", "3129", "999999"};

// The item codes of ts in order of first appearance, less the first
// occurrence of each excluded code.
py::list item_codes(const py::object& ts) {
    py::list items = ts["ITEMID"].attr("unique")().attr("tolist")();
    for (const char* code : excluded_items) {
        py::str text(code);
        if (vb::contains(items, text)) items.attr("remove")(text);
    }
    return items;
}

// A sort key: the column as text.
py::object as_text(py::object column) { return column.attr("astype")(ch::text_type()); }

// The distinct [station, point] pairs of an item's rows, sorted by station and
// then point, both compared as text. Only the two columns of the item's rows
// are taken out of the table.
py::list station_points(const py::object& ts, py::handle item) {
    py::list columns;
    columns.append("STATIONID");
    columns.append("POINTID");
    py::object rows = vb::compare(ts["ITEMID"], item, Py_EQ);
    py::object pairs = ts.attr("loc")[py::make_tuple(rows, columns)].attr("drop_duplicates")();
    py::object sorted = pairs.attr("sort_values")(py::arg("by") = columns, py::arg("key") = py::cpp_function(as_text));
    return sorted.attr("values").attr("tolist")();
}

// Consecutive chunks of `pairs`, `size` long (the last may be shorter).
py::list pages(const py::list& pairs, const py::object& size) {
    py::list chunks;
    py::object starts = py::module_::import("builtins").attr("range")(0, py::len(pairs), size);
    for (py::handle start : starts) {
        PyObject* stop = PyNumber_Add(start.ptr(), size.ptr());
        if (stop == nullptr) throw py::error_already_set();
        py::object end = py::reinterpret_steal<py::object>(stop);
        PyObject* window = PySlice_New(start.ptr(), end.ptr(), nullptr);
        if (window == nullptr) throw py::error_already_set();
        chunks.append(pairs[py::reinterpret_steal<py::object>(window)]);
    }
    return chunks;
}

py::object plot_by_items(Call& call) {
    ch::Options options(call);
    py::object ts = borrowed(call["ts"]);
    const ch::KpValues kp = ch::prepare_kp(options, ts);
    py::object plot_kwargs = options.self.attr("_sanitize_plot_kwargs")(call.kwargs());
    py::list items = item_codes(ts);
    py::object last_fig = py::none();
    py::object last_ax = py::none();
    const ch::Catalogue catalogue = ch::read_catalogue(call, options);
    py::object grouped = ch::group(ts, {"ITEMID", "STATIONID", "POINTID"});
    py::object items_table = options.self.attr("items_table");
    py::object stations_table = options.self.attr("stations_table");
    py::handle size = call["number_of_subplots"];

    for (py::handle item : items) {
        py::object item_info = ch::rows_where(items_table, "ITEMID", item);
        if (vb::truthy(item_info.attr("empty"))) {
            ch::log(call, "warning", join_text({"未找到测项信息: "_s, item}));
            continue;
        }
        py::object item_name = ch::first_cell(item_info, 1);
        py::object unit = ch::first_cell(item_info, 2);
        py::list pairs = station_points(ts, item);

        long figure_index = 0;
        for (py::handle chunk : pages(pairs, borrowed(size))) {
            ++figure_index;
            py::object kp_axes = py::reinterpret_steal<py::object>(PyNumber_Long(options.show_kp.ptr()));
            if (!kp_axes) throw py::error_already_set();
            py::object num_axes = py::int_(py::len(chunk)).attr("__add__")(kp_axes);
            ch::Figure figure = ch::begin_figure(call, options, num_axes);

            long index = -1;
            for (py::handle pair : chunk) {
                ++index;
                std::vector<py::object> key = unpack(pair, 2);
                const py::object& station = key[0];
                const py::object& point = key[1];
                std::optional<ch::PanelSeries> series = ch::panel_series(
                    call, options, grouped, py::make_tuple(item, station, point),
                    [&](const py::object& ts_tmp) {
                        return options.self.attr("_process_data")(ts_tmp, options.set_zero, options.reindex);
                    },
                    [&] { return join_text({"未找到数据: "_s, item, "-"_s, station, "-"_s, point}); },
                    [&] { return join_text({station, "-"_s, point, " 数据为空!"_s}); });
                if (!series) continue;
                const py::object& ts_processed = series->data;
                const py::object& basevalue = series->basevalue;
                figure.bounds.append(ch::time_span(ts_processed));

                py::object station_info = ch::rows_where(stations_table, "STATIONID", station);
                py::object station_name = station;
                py::object station_location = py::make_tuple(py::none(), py::none());
                if (!vb::truthy(station_info.attr("empty"))) {
                    station_name = ch::first_cell(station_info, 1);
                    station_location = py::make_tuple(ch::first_cell(station_info, 3), ch::first_cell(station_info, 2));
                }
                py::object sub_title = ch::panel_title(options, station_name, point, item_name, basevalue);
                py::object plot_type =
                    options.self.attr("_get_plot_type")(py::int_(index), options.plot_type, options.plot_types);
                py::object axis = figure.ax[py::int_(index)];
                ch::draw_series(plot_type, axis, ts_processed, sub_title, plot_kwargs,
                                options.kp ? ch::LineCall::axes_plot : ch::LineCall::series_plot, false);
                ch::dress_panel(options, axis, ts_processed, sub_title, unit);
                ch::annotate_panel(options, axis, item, join_text({station, "_"_s, point}));
                ch::overlay_quakes(call, options, catalogue, axis, ts_processed, station_location);
            }

            ch::finish_figure(call, options, kp, figure,
                              join_text({options.prefix, ch::file_name_id(call, item), options.fig_label, "_"_s,
                                         py::int_(figure_index)}));
            last_fig = figure.fig;
            last_ax = figure.ax;
        }
    }
    return py::make_tuple(last_fig, last_ax);
}

}  // namespace

vb::Member plot_by_items_member() {
    using vb::arg;
    using vb::arg_none;
    return vb::method("plot_by_items", plot_by_items,
                      ch::with_panel_options({arg("self"), arg("ts"), arg("prefix", py::str("")),
                                              arg("set_zero", py::bool_(true)), arg("fig_label", py::str("")),
                                              arg("number_of_subplots", py::int_(7)),
                                              arg("invert_y", py::bool_(false)), arg("reindex", py::bool_(false)),
                                              arg("fig_height", py::float_(1.5)), arg("plot_type", py::str("line")),
                                              arg_none("plot_types")},
                                             true),
                      "根据测项绘图");
}

}  // namespace velmora::tessary
