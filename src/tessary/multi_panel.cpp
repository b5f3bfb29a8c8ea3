// The driver of TSPlotter.plot_by_items and TSPlotter.plot_by_stations.
#include "multi_panel.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

using namespace pybind11::literals;

namespace velmora::tessary::charts {

// The level names a method of the module global `logger`, looked up afresh at each call; every
// message this driver writes goes through here.
void log(Call& call, const char* level, const py::object& text) { call.global("logger").attr(level)(text); }

// --- parameters ----------------------------------------------------------------------

namespace {

// The parameters both methods have, with their defaults.
std::vector<vb::Param> shared_parameters() {
    using vb::arg;
    using vb::arg_none;
    // These entries only supply each shared parameter's default. A method's signature takes them
    // by name through signature(), so adding a name here does nothing until a method asks for it.
    return {arg("self"),
            arg("ts"),
            arg("prefix", py::str("")),
            arg("set_zero", py::bool_(true)),
            arg("fig_label", py::str("")),
            arg("invert_y", py::bool_(false)),
            arg("figure_format", py::str("png")),
            arg("reindex", py::bool_(false)),
            arg("fig_height", py::float_(1.5)),
            arg("plot_type", py::str("line")),
            arg_none("plot_types"),
            arg("show_mean", py::bool_(false)),
            arg("show_std", py::bool_(false)),
            arg("std_multiplier", py::float_(2.0)),
            arg_none("annotations"),
            arg_none("eqt_dir"),
            arg_none("eqt_filters"),
            arg_none("start_time"),
            arg_none("end_time"),
            arg("xlabel", py::str("")),
            arg("show_kp", py::bool_(false)),
            arg_none("kp_data"),
            arg("time_timezone", py::str("Asia/Shanghai"))};
}

}  // namespace

// The caller's list fixes the order. Shared names resolve to entries of shared_parameters(), and
// own parameters pass through unchanged. For example, {"self", "ts", own, "prefix"} yields self,
// ts, own, prefix, then **kwargs.
std::vector<vb::Param> signature(std::initializer_list<Parameter> parameters) {
    const std::vector<vb::Param> shared = shared_parameters();
    const auto shared_named = [&](const char* name) -> const vb::Param& {
        for (const vb::Param& param : shared) {
            if (param.name == name) return param;
        }
        // A misspelt shared name shows up as a logic_error whenever signature() runs, rather than
        // as a missing argument later.
        throw std::logic_error(std::string("not a shared parameter of the multi-panel methods: ") + name);
    };
    std::vector<vb::Param> params;
    for (const Parameter& parameter : parameters) {
        params.push_back(parameter.shared ? shared_named(parameter.shared) : parameter.own);
    }
    // Whatever this slot collects comes back as call.kwargs(), which the Driver constructor hands
    // to _sanitize_plot_kwargs as plotting keywords.
    params.push_back(vb::var_kwargs());
    return params;
}

// --- the options of a call -------------------------------------------------------------

namespace {
// Each option is the object bound to that name in the call, taken untested; conversion is left to
// the steps that use it.
py::object bound(Call& call, const char* name) { return borrowed(call[name]); }
}  // namespace

// kp holds show_kp twice. The truth value is taken once for branching, and the raw object is kept
// because begin_figure adds its int() to the axis count.
Options::Options(Call& call)
    : self(bound(call, "self")),
      series{bound(call, "set_zero"), bound(call, "reindex"), bound(call, "start_time"), bound(call, "end_time")},
      look{bound(call, "fig_height"), bound(call, "plot_type"), bound(call, "plot_types"), bound(call, "invert_y"),
           bound(call, "xlabel")},
      statistics{bound(call, "show_mean"), bound(call, "show_std"), bound(call, "std_multiplier")},
      annotations(bound(call, "annotations")),
      quakes{bound(call, "eqt_dir"), bound(call, "eqt_filters")},
      kp{vb::truthy(call["show_kp"]), bound(call, "show_kp"), bound(call, "kp_data"), bound(call, "time_timezone")},
      files{bound(call, "prefix"), bound(call, "fig_label"), bound(call, "figure_format")} {}

// --- small steps ----------------------------------------------------------------------------

py::object rows_where(const py::object& table, const char* column, py::handle value) {
    // The elementwise comparison yields a boolean mask, and indexing with it keeps the matching
    // rows. The result may be an empty table.
    return table[vb::compare(table[column], value, Py_EQ)];
}

// On an empty table iloc raises an IndexError, so callers need at least one row.
py::object first_cell(const py::object& table, int column) { return table.attr("iloc")[py::make_tuple(0, column)]; }

namespace {

// Empty, or every OBSVALUE missing.
bool nothing_to_draw(const py::object& frame) {
    // The || short-circuits, so an empty frame never reaches the column look-up. isnull().all()
    // catches frames that still have rows but no values, for example after the time window cut.
    return vb::truthy(frame.attr("empty")) || vb::truthy(frame["OBSVALUE"].attr("isnull")().attr("all")());
}

// (first time, last time) of the frame's index.
py::tuple time_span(const py::object& frame) {
    py::object index = frame.attr("index");
    return py::make_tuple(index.attr("min")(), index.attr("max")());
}

// The panel's id for a grouping column.
py::handle id_of(const Panel& panel, std::string_view column) {
    // Any column name other than these two falls through to the item id.
    if (column == "STATIONID") return panel.station;
    if (column == "POINTID") return panel.point;
    return panel.item;
}

// station + "/" + point + "/" + item, and with set_zero "/base=" + round(base, 1).
py::object panel_title(const Options& options, py::handle station_name, py::handle point, py::handle item_name,
                       py::handle basevalue) {
    // With station name "A", point "1", item name "X" and set_zero true with base 12.36, the title
    // is "A/1/X/base=12.4".
    py::str title = join_text({station_name, "/"_s, point, "/"_s, item_name});
    if (!vb::truthy(options.series.set_zero)) return title;
    return join_text({title, "/base="_s, vb::builtin("round")(basevalue, 1)});
}

// The drawing call of a panel for its plot type: a line ("line" and any type
// but "stem" and "scatter"), a stem plot, or a scatter plot (labelled with the
// panel title when `scatter_label`). A line is the data-frame library's plot
// of the series onto the axis when `series_line`, else the axis' plot call.
void draw_series(const py::object& plot_type, const py::object& axis, const py::object& frame,
                 const py::object& title, const py::object& plot_kwargs, bool series_line, bool scatter_label) {
    py::object x = frame.attr("index");
    py::object y = frame["OBSVALUE"];
    // `line` is computed first so that "line" skips both string tests. Any other unrecognised type
    // falls through to line drawing.
    const bool line = vb::equals(plot_type, "line");
    if (!line && vb::equals(plot_type, "stem")) {
        // The blank marker and base formats leave only blue stems. The user's plotting keywords
        // are not passed to the stem call.
        axis.attr("stem")(x, y, "linefmt"_a = "b-", "markerfmt"_a = " ", "basefmt"_a = " ");
        return;
    }
    py::dict fixed;
    // Fixed keywords and plot_kwargs are both handed to call_with_keywords. The label is set only
    // when the method asks for it.
    if (!line && vb::equals(plot_type, "scatter")) {
        if (scatter_label) fixed["label"] = title;
        call_with_keywords(axis.attr("scatter"), py::make_tuple(x, y), fixed, plot_kwargs);
        return;
    }
    // This branch lets pandas draw the series onto the given axis, where it may use period units.
    // add_secondary_data checks for those units before placing earthquakes.
    if (series_line) {
        fixed["ax"] = axis;
        fixed["label"] = title;
        call_with_keywords(y.attr("plot"), py::tuple(), fixed, plot_kwargs);
    } else {
        fixed["label"] = title;
        call_with_keywords(axis.attr("plot"), py::make_tuple(x, y), fixed, plot_kwargs);
    }
}

// The y ticks, the axis set-up and the statistics lines of a drawn panel.
void dress(const Options& options, const py::object& axis, const py::object& frame, const py::object& title,
           const py::object& unit) {
    py::object values = frame["OBSVALUE"];
    py::object low = values.attr("min")();
    py::object high = values.attr("max")();
    py::list ticks;
    ticks.append(low);
    // With set_zero the middle tick is 0, the point the series was shifted around. Otherwise it is
    // the midpoint: low 2 and high 6 give ticks [2, 4.0, 6].
    if (vb::truthy(options.series.set_zero)) {
        ticks.append(py::int_(0));
    } else {
        ticks.append((low + high) / py::float_(2.0));
    }
    ticks.append(high);
    options.self.attr("_setup_axis")(axis, title, unit, ticks, options.look.invert_y, options.look.xlabel);
    options.self.attr("_add_statistics")(axis, frame, options.statistics.show_mean, options.statistics.show_std,
                                         options.statistics.multiplier);
}

}  // namespace

// --- the call ---------------------------------------------------------------------------------

Driver::Driver(Call& call, const Method& method)
    : call_(call), method_(method), options_(call), ts_(borrowed(call["ts"])) {
    // _prepare_kp returns (table, Kp indices, Kp error) and applies the window itself. Clearing
    // start and end keeps cut_to_window from cutting a second time.
    if (options_.kp.shown) {
        std::vector<py::object> prepared =
            unpack(options_.self.attr("_prepare_kp")(ts_, options_.kp.data, options_.kp.zone,
                                                     options_.series.start_time, options_.series.end_time),
                   3);
        ts_ = prepared[0];
        kp_indices_ = prepared[1];
        kp_error_ = prepared[2];
        options_.series.start_time = py::none();
        options_.series.end_time = py::none();
    }
    // This is decided once per call and must follow the Kp step, since a Kp panel forces every
    // line through the axis' plot call.
    series_lines_ = method_.series_lines_without_kp && !options_.kp.shown;
    plot_kwargs_ = options_.self.attr("_sanitize_plot_kwargs")(call.kwargs());
}

void Driver::read_catalogue() {
    // Without eqt_dir, catalogue_ stays none, and overlay_quakes then returns at once for every
    // panel.
    if (options_.quakes.eqt_dir.is_none()) return;
    try {
        // The module is imported relative to the calling module's package and kept, because
        // overlay_quakes calls its filtered_eqts.
        catalogue_module_ = vb::import_from_package(call_.global("__package__"), "EQT");
        catalogue_ = catalogue_module_.attr("read_EQT")(options_.quakes.eqt_dir);
        log(call_, "info", join_text({"成功读取地震目录: "_s, options_.quakes.eqt_dir}));
    } catch (py::error_already_set& error) {
        // Only Exception subclasses are logged and swallowed; anything else is rethrown. If the
        // import succeeded but the read failed, catalogue_ is still none, so no overlay happens.
        if (!error.matches(PyExc_Exception)) throw;
        log(call_, "error", join_text({"读取地震目录出错: "_s, error.value()}));
    }
}

void Driver::group() {
    py::list keys;
    // The key order matters: series() asks get_group for a tuple of ids built from the same
    // grouping array.
    for (const char* column : method_.grouping) keys.append(py::str(column));
    grouped_ = ts_.attr("groupby")(keys);
}

// --- figures -------------------------------------------------------------------------------

Figure Driver::begin_figure(const py::object& panel_axes) {
    // Three panel axes with show_kp true give 4 axes. At the default fig_height of 1.5, the figure
    // size is (10, 6.0).
    py::object num_axes = panel_axes + py::int_(options_.kp.show_kp);
    py::object plt = call_.global("plt");
    py::dict layout;
    layout["figsize"] = py::make_tuple(10, options_.look.fig_height * num_axes);
    layout["nrows"] = num_axes;
    layout["ncols"] = 1;
    layout["sharex"] = true;
    std::vector<py::object> made = unpack(plt.attr("subplots")(**layout), 2);
    plt.attr("subplots_adjust")("hspace"_a = 0.5);
    Figure figure{made[0], made[1], py::list()};
    // Matplotlib's subplots returns a bare Axes for a single cell. Wrapping it in an array lets
    // draw and _draw_kp index figure.ax the same way in every case.
    if (num_axes.equal(py::int_(1))) {
        py::list single;
        single.append(figure.ax);
        figure.ax = call_.global("np").attr("array")(single);
    }
    return figure;
}

py::str Driver::file_name_id(py::handle id) {
    py::str text = vb::format_text(id);
    py::object safe = text;
    // The explicit length of 1 makes a one-character NUL string; built from "\0" alone, the string
    // would stop at the terminator and be empty.
    for (const py::str& unsafe : {py::str("/"), py::str("\\"), py::str("\0", 1)}) {
        safe = safe.attr("replace")(unsafe, "_");
    }
    // A warning is logged only when something was replaced: "A/B" becomes "A_B" with a warning,
    // while "AB" comes back unchanged and silent.
    if (safe.equal(text)) return text;
    log(call_, "warning", join_text({"编号含路径分隔符或空字符，文件名中已替换为_: "_s, id}));
    return safe;
}

void Driver::finish_figure(Figure& figure, const py::object& filename) {
    // The Kp panel receives figure.bounds, the spans that series() gathered for this figure's
    // panels.
    if (options_.kp.shown) {
        options_.self.attr("_draw_kp")(figure.ax, kp_indices_, kp_error_, figure.bounds, options_.kp.zone,
                                       options_.look.xlabel);
    }
    options_.self.attr("_save_figure")(figure.fig, filename, options_.files.format);
    // Each finished figure replaces the previous one, so when a call saves several figures, only
    // the last is returned.
    last_fig_ = figure.fig;
    last_ax_ = figure.ax;
}

// --- panels -----------------------------------------------------------------------------------

py::object Driver::cut_to_window(py::object frame) {
    py::object& start = options_.series.start_time;
    py::object& end = options_.series.end_time;
    // start and end are references into options_. The converted timestamps are written back, so
    // later panels reuse them, and pd.Timestamp gives the same value when handed a Timestamp.
    if (start.is_none() && end.is_none()) return frame;
    py::object timestamp = call_.global("pd").attr("Timestamp");
    if (!start.is_none()) start = timestamp(start);
    if (!end.is_none()) end = timestamp(end);
    // A label slice on a time index includes both ends, and a none bound leaves that side open.
    // With only start given, the frame runs from start to its last row.
    return frame.attr("loc")[py::slice(start, end, py::none())];
}

std::optional<PanelSeries> Driver::series(Figure& figure, const Panel& panel) {
    // The ids follow the grouping order, so the tuple matches the keys that group() used.
    const auto& [first, second, third] = method_.grouping;
    const py::handle ids[] = {id_of(panel, first), id_of(panel, second), id_of(panel, third)};
    py::object rows;
    try {
        rows = grouped_.attr("get_group")(py::make_tuple(ids[0], ids[1], ids[2]));
    } catch (py::error_already_set& error) {
        // Only a KeyError means the group is missing; any other error propagates.
        if (!error.matches(PyExc_KeyError)) throw;
        log(call_, "warning", join_text({"未找到数据: "_s, ids[0], "-"_s, ids[1], "-"_s, ids[2]}));
        return std::nullopt;
    }
    const Options::Series& options = options_.series;
    py::object process = options_.self.attr("_process_data");
    // resample_ is set only by pass_resample. Until then _process_data gets three arguments.
    std::vector<py::object> prepared =
        unpack(resample_ ? process(rows, options.set_zero, options.reindex, *resample_)
                         : process(rows, options.set_zero, options.reindex),
               2);
    py::object data = cut_to_window(prepared[0]);
    // Emptiness is tested after the window cut, so a group whose data all lies outside the window
    // is skipped with a warning too.
    if (nothing_to_draw(data)) {
        log(call_, "warning",
            method_.empty_warning_names_item
                ? join_text({panel.station, "-"_s, panel.point, "-"_s, panel.item, " 数据为空!"_s})
                : join_text({panel.station, "-"_s, panel.point, " 数据为空!"_s}));
        return std::nullopt;
    }
    py::tuple span = time_span(data);
    // The span is recorded on the figure for the Kp panel and also returned, so draw can pass it
    // to overlay_quakes.
    figure.bounds.append(span);
    return PanelSeries{data, prepared[1], span};
}

void Driver::draw(Figure& figure, const Panel& panel, const PanelSeries& series, const Labels& labels) {
    py::object title = panel_title(options_, labels.station_name, panel.point, labels.item_name, series.basevalue);
    // With PlotTypeBy::axis, skipped panels still advance the index. If the panel at axis 2
    // follows an empty one, its index is 2, while panels_drawn would give 1.
    const long type_index = method_.plot_type_by == PlotTypeBy::axis ? panel.axis : figure.drawn;
    py::object plot_type =
        options_.self.attr("_get_plot_type")(py::int_(type_index), options_.look.plot_type, options_.look.plot_types);
    py::object axis = figure.ax[py::int_(panel.axis)];
    draw_series(plot_type, axis, series.data, title, plot_kwargs_, series_lines_, method_.scatter_label);
    ++figure.drawn;
    dress(options_, axis, series.data, title, labels.unit);
    annotate(axis, panel);
    overlay_quakes(axis, series.span, labels.location);
}

// The panel's annotations: annotations[outer][inner] when annotations is true,
// outer is a key of it and inner a key of annotations[outer], each test the
// interpreter's `in` and each look-up made afresh for the panel.
void Driver::annotate(const py::object& axis, const Panel& panel) {
    // For item "X", station "S" and point "1", item_then_station_point looks up
    // annotations["X"]["S_1"]; the other order looks up annotations["S"]["X_1"].
    const bool by_item = method_.annotation_keys == AnnotationKeys::item_then_station_point;
    py::handle outer = by_item ? panel.item : panel.station;
    py::str inner = join_text({by_item ? panel.station : panel.item, "_"_s, panel.point});
    const py::object& annotations = options_.annotations;
    // The truth test comes first, so none or an empty dictionary never reaches the `in` checks.
    if (!vb::truthy(annotations) || !vb::contains(annotations, outer)) return;
    if (!vb::contains(annotations[outer], inner)) return;
    options_.self.attr("_add_annotations")(axis, annotations[outer][inner]);
}

// The earthquakes of the panel's time span (its series' first and last time) near the station, on a twin axis;
// any failure of the overlay is logged and leaves the panel as it is.
void Driver::overlay_quakes(const py::object& axis, const py::tuple& span, const py::object& location) {
    if (catalogue_.is_none()) return;
    // A location holding none means the look-ups found no coordinates, so the panel gets no
    // overlay.
    if (vb::contains(location, py::none())) return;
    try {
        py::object when = catalogue_.attr("index");
        // Both bounds are inclusive, and the two index masks are combined with & to pick the
        // catalogue rows within the span.
        py::object after = vb::compare(when, span[0], Py_GE);
        py::object before = vb::compare(when, span[1], Py_LE);
        py::object in_range = catalogue_[after & before];
        if (vb::truthy(in_range.attr("empty"))) return;
        py::object quakes = catalogue_module_.attr("filtered_eqts")(in_range, "station"_a = location,
                                                                    "filters"_a = options_.quakes.eqt_filters);
        // Of what filtered_eqts returns, only rows whose flag equals 1 are drawn.
        quakes = quakes[vb::compare(quakes["flag"], py::int_(1), Py_EQ)];
        if (!vb::truthy(quakes.attr("empty"))) options_.self.attr("_add_secondary_data")(axis, quakes);
    } catch (py::error_already_set& error) {
        // Only Exception subclasses are logged here; the panel keeps whatever was already drawn on
        // it.
        if (!error.matches(PyExc_Exception)) throw;
        log(call_, "error", join_text({"处理地震数据时出错: "_s, error.value()}));
    }
}

}  // namespace velmora::tessary::charts
