// The steps that TSPlotter.plot_by_items and TSPlotter.plot_by_stations share.
#include "tessary/multi_panel.hpp"

using namespace pybind11::literals;

namespace velmora::tessary::charts {

namespace {

py::object steal(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

}  // namespace

// --- texts and small interpreter steps ------------------------------------------

void log(Call& call, const char* level, const py::object& text) { call.global("logger").attr(level)(text); }

py::object text_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)); }

bool is(py::handle value, const char* text) { return vb::equals(value, text); }


std::vector<vb::Param> with_panel_options(std::vector<vb::Param> leading, bool figure_format) {
    using vb::arg;
    using vb::arg_none;
    leading.push_back(arg("show_mean", py::bool_(false)));
    leading.push_back(arg("show_std", py::bool_(false)));
    leading.push_back(arg("std_multiplier", py::float_(2.0)));
    leading.push_back(arg_none("annotations"));
    if (figure_format) leading.push_back(arg("figure_format", py::str("png")));
    for (const char* name : {"eqt_dir", "eqt_filters", "start_time", "end_time"}) leading.push_back(arg_none(name));
    leading.push_back(arg("xlabel", py::str("")));
    leading.push_back(arg("show_kp", py::bool_(false)));
    leading.push_back(arg_none("kp_data"));
    leading.push_back(arg("time_timezone", py::str("Asia/Shanghai")));
    leading.push_back(vb::var_kwargs());
    return leading;
}

// --- the options every panel reads ---------------------------------------------------

namespace {
py::object bound(Call& call, const char* name) { return py::reinterpret_borrow<py::object>(call[name]); }
}  // namespace

Options::Options(Call& call)
    : self(bound(call, "self")),
      prefix(bound(call, "prefix")),
      set_zero(bound(call, "set_zero")),
      fig_label(bound(call, "fig_label")),
      invert_y(bound(call, "invert_y")),
      figure_format(bound(call, "figure_format")),
      reindex(bound(call, "reindex")),
      fig_height(bound(call, "fig_height")),
      plot_type(bound(call, "plot_type")),
      plot_types(bound(call, "plot_types")),
      show_mean(bound(call, "show_mean")),
      show_std(bound(call, "show_std")),
      std_multiplier(bound(call, "std_multiplier")),
      annotations(bound(call, "annotations")),
      eqt_dir(bound(call, "eqt_dir")),
      eqt_filters(bound(call, "eqt_filters")),
      start_time(bound(call, "start_time")),
      end_time(bound(call, "end_time")),
      xlabel(bound(call, "xlabel")),
      show_kp(bound(call, "show_kp")),
      kp_data(bound(call, "kp_data")),
      time_timezone(bound(call, "time_timezone")),
      kp(vb::truthy(show_kp)) {}

// --- once per call -----------------------------------------------------------------

KpValues prepare_kp(Options& options, py::object& ts) {
    KpValues kp;
    if (!options.kp) return kp;
    std::vector<py::object> prepared = unpack(
        options.self.attr("_prepare_kp")(ts, options.kp_data, options.time_timezone, options.start_time,
                                         options.end_time),
        3);
    ts = prepared[0];
    kp.indices = prepared[1];
    kp.error = prepared[2];
    options.start_time = py::none();
    options.end_time = py::none();
    return kp;
}

Catalogue read_catalogue(Call& call, const Options& options) {
    Catalogue catalogue;
    if (options.eqt_dir.is_none()) return catalogue;
    try {
        catalogue.module = py::module_::import("importlib").attr("import_module")(".EQT", call.global("__package__"));
        catalogue.data = catalogue.module.attr("read_EQT")(options.eqt_dir);
        log(call, "info", join_text({"成功读取地震目录: "_s, options.eqt_dir}));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        log(call, "error", join_text({"读取地震目录出错: "_s, error.value()}));
    }
    return catalogue;
}

py::object group(const py::object& ts, std::initializer_list<const char*> columns) {
    py::list keys;
    for (const char* column : columns) keys.append(py::str(column));
    return ts.attr("groupby")(keys);
}

// --- once per figure ---------------------------------------------------------------

Figure begin_figure(Call& call, const Options& options, const py::object& num_axes) {
    py::object plt = call.global("plt");
    py::dict layout;
    layout["figsize"] = py::make_tuple(10, steal(PyNumber_Multiply(options.fig_height.ptr(), num_axes.ptr())));
    layout["nrows"] = num_axes;
    layout["ncols"] = 1;
    layout["sharex"] = true;
    std::vector<py::object> made = unpack(plt.attr("subplots")(**layout), 2);
    plt.attr("subplots_adjust")(py::arg("hspace") = 0.5);
    Figure figure{made[0], made[1], py::list()};
    if (vb::equals(num_axes, py::int_(1))) {
        py::list single;
        single.append(figure.ax);
        figure.ax = call.global("np").attr("array")(single);
    }
    return figure;
}

py::str file_name_id(Call& call, py::handle id) {
    py::str text = vb::format_text(id);
    py::object safe = text;
    for (const py::str& unsafe : {py::str("/"), py::str("\\"), py::str("\0", 1)}) {
        safe = safe.attr("replace")(unsafe, "_");
    }
    if (vb::equals(safe, text)) return text;
    log(call, "warning", join_text({"编号含路径分隔符或空字符，文件名中已替换为_: "_s, id}));
    return safe;
}

void finish_figure(Call&, const Options& options, const KpValues& kp, Figure& figure, const py::object& filename) {
    if (options.kp) {
        options.self.attr("_draw_kp")(figure.ax, kp.indices, kp.error, figure.bounds, options.time_timezone,
                                      options.xlabel);
    }
    options.self.attr("_save_figure")(figure.fig, filename, options.figure_format);
}

// --- once per panel ----------------------------------------------------------------

py::object rows_where(const py::object& table, const char* column, py::handle value) {
    return table[vb::compare(table[column], value, Py_EQ)];
}

py::object first_cell(const py::object& table, int column) {
    return table.attr("iloc")[py::make_tuple(0, column)];
}

py::object cut_to_window(Call& call, Options& options, py::object frame) {
    if (options.start_time.is_none() && options.end_time.is_none()) return frame;
    py::object timestamp = call.global("pd").attr("Timestamp");
    if (!options.start_time.is_none()) options.start_time = timestamp(options.start_time);
    if (!options.end_time.is_none()) options.end_time = timestamp(options.end_time);
    py::object window = steal(PySlice_New(options.start_time.ptr(), options.end_time.ptr(), nullptr));
    return frame.attr("loc")[window];
}

bool nothing_to_draw(const py::object& frame) {
    return vb::truthy(frame.attr("empty")) || vb::truthy(frame["OBSVALUE"].attr("isnull")().attr("all")());
}

py::tuple time_span(const py::object& frame) {
    py::object index = frame.attr("index");
    return py::make_tuple(index.attr("min")(), index.attr("max")());
}

py::object panel_title(const Options& options, py::handle station_name, py::handle point, py::handle item_name,
                       py::handle basevalue) {
    py::str title = join_text({station_name, "/"_s, point, "/"_s, item_name});
    if (!vb::truthy(options.set_zero)) return std::move(title);
    py::object rounded = builtin("round")(basevalue, 1);
    return join_text({title, "/base="_s, rounded});
}

void draw_series(const py::object& plot_type, const py::object& axis, const py::object& frame,
                 const py::object& title, const py::object& plot_kwargs, LineCall line_call, bool scatter_label) {
    py::object x = frame.attr("index");
    py::object y = frame["OBSVALUE"];
    const bool line = is(plot_type, "line");
    if (!line && is(plot_type, "stem")) {
        axis.attr("stem")(x, y, py::arg("linefmt") = "b-", py::arg("markerfmt") = " ", py::arg("basefmt") = " ");
        return;
    }
    py::dict fixed;
    if (!line && is(plot_type, "scatter")) {
        if (scatter_label) fixed["label"] = title;
        call_with_keywords(axis.attr("scatter"), py::make_tuple(x, y), fixed, plot_kwargs);
        return;
    }
    if (line_call == LineCall::series_plot) {
        fixed["ax"] = axis;
        fixed["label"] = title;
        call_with_keywords(y.attr("plot"), py::tuple(), fixed, plot_kwargs);
    } else {
        fixed["label"] = title;
        call_with_keywords(axis.attr("plot"), py::make_tuple(x, y), fixed, plot_kwargs);
    }
}

void dress_panel(const Options& options, const py::object& axis, const py::object& frame, const py::object& title,
                 const py::object& unit) {
    py::object values = frame["OBSVALUE"];
    py::object low = values.attr("min")();
    py::object high = values.attr("max")();
    py::list ticks;
    ticks.append(low);
    if (vb::truthy(options.set_zero)) {
        ticks.append(py::int_(0));
    } else {
        py::object sum = steal(PyNumber_Add(low.ptr(), high.ptr()));
        ticks.append(steal(PyNumber_TrueDivide(sum.ptr(), py::float_(2.0).ptr())));
    }
    ticks.append(high);
    options.self.attr("_setup_axis")(axis, title, unit, ticks, options.invert_y, options.xlabel);
    options.self.attr("_add_statistics")(axis, frame, options.show_mean, options.show_std, options.std_multiplier);
}

void annotate_panel(const Options& options, const py::object& axis, py::handle outer, py::handle inner) {
    const py::object& annotations = options.annotations;
    if (!vb::truthy(annotations) || !vb::contains(annotations, outer)) return;
    if (!vb::contains(annotations[outer], inner)) return;
    options.self.attr("_add_annotations")(axis, annotations[outer][inner]);
}

void overlay_quakes(Call& call, const Options& options, const Catalogue& catalogue, const py::object& axis,
                    const py::object& frame, const py::object& location) {
    if (catalogue.data.is_none()) return;
    if (vb::contains(location, py::none())) return;
    try {
        py::tuple range = time_span(frame);
        py::object when = catalogue.data.attr("index");
        py::object after = vb::compare(when, range[0], Py_GE);
        py::object before = vb::compare(when, range[1], Py_LE);
        py::object in_range = catalogue.data[steal(PyNumber_And(after.ptr(), before.ptr()))];
        if (vb::truthy(in_range.attr("empty"))) return;
        py::object quakes = catalogue.module.attr("filtered_eqts")(in_range, py::arg("station") = location,
                                                                   py::arg("filters") = options.eqt_filters);
        py::object flagged = vb::compare(quakes["flag"], py::int_(1), Py_EQ);
        quakes = quakes[flagged];
        if (!vb::truthy(quakes.attr("empty"))) options.self.attr("_add_secondary_data")(axis, quakes);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        log(call, "error", join_text({"处理地震数据时出错: "_s, error.value()}));
    }
}

}  // namespace velmora::tessary::charts
