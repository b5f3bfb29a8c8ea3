// TSPlotter.plot_by_items: one or more figures per item, a panel per station
// and point.
//
// Items are drawn in order of first appearance, the excluded codes left out;
// the station/point pairs of an item are ordered as text and paged into
// figures of number_of_subplots panels, numbered from 1 within each item. A
// panel's plot type follows its position in the figure, skipped panels
// included, and a skipped panel leaves its axis blank.
#include "multi_panel.hpp"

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
py::object as_text(py::object column) { return column.attr("astype")(vb::text_type()); }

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
    for (py::handle start : vb::builtin("range")(0, py::len(pairs), size)) {
        chunks.append(pairs[py::slice(start, borrowed(start) + size, py::none())]);
    }
    return chunks;
}

constexpr ch::Method by_items{
    .grouping = {"ITEMID", "STATIONID", "POINTID"},
    .empty_warning_names_item = false,
    .annotation_keys = ch::AnnotationKeys::item_then_station_point,
    .plot_type_by = ch::PlotTypeBy::axis,
    .series_lines_without_kp = true,
    .scatter_label = false,
};

py::object plot_by_items(Call& call) {
    ch::Driver driver(call, by_items);
    const ch::Options& options = driver.options();
    py::list items = item_codes(driver.table());
    driver.read_catalogue();
    driver.group();
    py::object items_table = options.self.attr("items_table");
    py::object stations_table = options.self.attr("stations_table");
    py::object size = borrowed(call["number_of_subplots"]);

    for (py::handle item : items) {
        py::object item_info = ch::rows_where(items_table, "ITEMID", item);
        if (vb::truthy(item_info.attr("empty"))) {
            ch::log(call, "warning", join_text({"未找到测项信息: "_s, item}));
            continue;
        }
        py::object item_name = ch::first_cell(item_info, 1);
        py::object unit = ch::first_cell(item_info, 2);

        long figure_index = 0;
        for (py::handle chunk : pages(station_points(driver.table(), item), size)) {
            ++figure_index;
            ch::Figure figure = driver.begin_figure(py::int_(py::len(chunk)));
            long index = -1;
            for (py::handle pair : chunk) {
                ++index;
                std::vector<py::object> ids = unpack(pair, 2);
                const ch::Panel panel{ids[0], ids[1], item, index};
                std::optional<ch::PanelSeries> series = driver.series(figure, panel);
                if (!series) continue;
                // The station's name and position, when the stations table has it.
                py::object station_info = ch::rows_where(stations_table, "STATIONID", panel.station);
                ch::Labels labels{borrowed(panel.station), item_name, unit, py::make_tuple(py::none(), py::none())};
                if (!vb::truthy(station_info.attr("empty"))) {
                    labels.station_name = ch::first_cell(station_info, 1);
                    labels.location = py::make_tuple(ch::first_cell(station_info, 3), ch::first_cell(station_info, 2));
                }
                driver.draw(figure, panel, *series, labels);
            }
            driver.finish_figure(figure, join_text({options.files.prefix, driver.file_name_id(item),
                                                    options.files.fig_label, "_"_s, py::int_(figure_index)}));
        }
    }
    return driver.result();
}

}  // namespace

vb::Member plot_by_items_member() {
    return vb::method("plot_by_items", plot_by_items,
                      ch::signature({"self", "ts", "prefix", "set_zero", "fig_label",
                                     vb::arg("number_of_subplots", py::int_(7)), "invert_y", "reindex", "fig_height",
                                     "plot_type", "plot_types", "show_mean", "show_std", "std_multiplier",
                                     "annotations", "figure_format", "eqt_dir", "eqt_filters", "start_time",
                                     "end_time", "xlabel", "show_kp", "kp_data", "time_timezone"}),
                      "根据测项绘图");
}

}  // namespace velmora::tessary
