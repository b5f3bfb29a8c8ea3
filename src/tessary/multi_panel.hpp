// The driver of the two multi-panel drawing methods, TSPlotter.plot_by_items
// and TSPlotter.plot_by_stations.
//
// The driver owns what a call, a figure and a panel go through in both: the
// options, the Kp preparation and plotting keywords of the call, the catalogue
// read once and the grouping of the table; each figure's axes, Kp panel and
// save, and the last figure saved as the result; each panel's rows, series,
// time window and emptiness test, time span, title, plot type, drawing, axis
// set-up, statistics lines, annotations and earthquakes. A method keeps what
// sets it apart: its parameters, the order of its figures and panels, its
// paging, its dictionary look-ups and skips, its file names (and by station
// the rainfall panel), and the few rules of the Method description below.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "tessary.hpp"

namespace velmora::tessary::charts {

// logger.<level>(text), through the module's `logger`.
void log(Call& call, const char* level, const py::object& text);

// --- parameters ----------------------------------------------------------------------

// One parameter of a method's signature: by name, one that both methods have,
// with its shared default; or a parameter of the method's own.
struct Parameter {
    Parameter(const char* shared_name) : shared(shared_name) {}
    Parameter(vb::Param own_param) : own(std::move(own_param)) {}
    const char* shared = nullptr;  // the name of a shared parameter, or null for `own`
    vb::Param own;
};

// The signature of a method: its parameters in order, then **kwargs.
std::vector<vb::Param> signature(std::initializer_list<Parameter> parameters);

// --- the options of a call -------------------------------------------------------------

// The options of a multi-panel call, by what they serve. Values handed on to
// the plotter's steps stay as the caller gave them; show_kp's truth value is
// taken once, when the call begins; set_zero and annotations are tested for
// truth at each panel.
struct Options {
    py::object self;  // the plotter

    struct Series {             // each panel's series (_process_data, time window)
        py::object set_zero;    // also picks the title form and the y ticks
        py::object reindex;
        py::object start_time;  // the window; converted to timestamps at its first use,
        py::object end_time;    // dropped with the Kp panel (its preparation applies it)
    } series;

    struct Look {  // figure size, drawing and axis set-up
        py::object fig_height, plot_type, plot_types, invert_y, xlabel;
    } look;

    struct Statistics {  // _add_statistics
        py::object show_mean, show_std, multiplier;
    } statistics;

    py::object annotations;

    struct Quakes {  // the earthquake overlay
        py::object eqt_dir, eqt_filters;
    } quakes;

    struct Kp {
        bool shown;          // truth value of show_kp
        py::object show_kp;  // as given: int(show_kp) is the Kp panel's axis count
        py::object data, zone;
    } kp;

    struct Files {
        py::object prefix, fig_label, format;
    } files;

    explicit Options(Call& call);
};

// --- what sets a method apart in its panels ----------------------------------------------

// Where a panel's annotations are looked up: annotations[outer][inner].
enum class AnnotationKeys {
    item_then_station_point,  // annotations[item][station + "_" + point]
    station_then_item_point,  // annotations[station][item + "_" + point]
};

// What picks a panel's plot type (_get_plot_type's index).
enum class PlotTypeBy {
    axis,           // the panel's axis position, skipped panels counted
    panels_drawn,   // the number of panels already drawn in its figure
};

struct Method {
    // The columns the table is grouped by; a panel's rows are the group of its
    // ids in this order, and a missing group is logged with them in this order.
    std::array<const char*, 3> grouping;
    // Whether the warning about a panel without data names its item.
    bool empty_warning_names_item;
    AnnotationKeys annotation_keys;
    PlotTypeBy plot_type_by;
    // Lines drawn with the data-frame library's plot of the series when there is
    // no Kp panel; otherwise, and always when false, with the axis' plot call.
    bool series_lines_without_kp;
    // Scatter plots take the panel title as their label.
    bool scatter_label;
};

// --- figures and panels --------------------------------------------------------------------

struct Figure {
    py::object fig;
    py::object ax;      // the one-dimensional array of the figure's axes
    py::list bounds;    // (first time, last time) of each panel with data
    long drawn = 0;     // panels drawn so far
};

// One panel: its ids and its axis position in the figure.
struct Panel {
    py::handle station, point, item;
    long axis;
};

// A panel's series, ready to draw, with its base value.
struct PanelSeries {
    py::object data;
    py::object basevalue;
    py::tuple span;  // (first time, last time) of its index
};

// What the method's dictionary look-ups give a panel.
struct Labels {
    py::object station_name;
    py::object item_name;
    py::object unit;
    py::object location;  // (latitude, longitude), or (None, None): no earthquakes
};

// The rows of a dictionary table whose `column` equals `value`.
py::object rows_where(const py::object& table, const char* column, py::handle value);
// A cell of a table's first row, by position.
py::object first_cell(const py::object& table, int column);

class Driver {
public:
    // Begins the call: its options; with the Kp panel, ts becomes the table
    // _prepare_kp returns and the time window is dropped; the plotting keywords.
    Driver(Call& call, const Method& method);

    // The observation table the figures are drawn from.
    const py::object& table() const { return ts_; }
    const Options& options() const { return options_; }

    // Reads the catalogue file named by eqt_dir (not when it is none); a
    // failure is logged and leaves no catalogue.
    void read_catalogue();
    // Groups the table by the method's grouping.
    void group();
    // From now on _process_data receives `resample` as a fourth argument.
    void pass_resample(py::object resample) { resample_ = std::move(resample); }

    // A figure of `panel_axes` stacked axes, and the Kp panel's when asked,
    // sharing the x axis: 10 inches wide, fig_height inches per axis.
    Figure begin_figure(const py::object& panel_axes);

    // The panel's series: its group, prepared by _process_data and cut to the
    // time window, its time span added to the figure's bounds. Nothing, after
    // a warning, when the group is missing or nothing is left to draw.
    std::optional<PanelSeries> series(Figure& figure, const Panel& panel);
    // Draws a panel whose series the look-ups have labelled: title, plot type,
    // drawing, axis set-up, statistics lines, annotations and earthquakes.
    void draw(Figure& figure, const Panel& panel, const PanelSeries& series, const Labels& labels);

    // A station, point or item id as it goes into a chart file name: its text
    // form, with each path separator ("/", and "\\" as the Windows one) and
    // NUL replaced by "_" (and a warning naming the id), so that no id leads
    // the file out of the figures folder or breaks its save.
    py::str file_name_id(py::handle id);

    // The Kp panel when asked, then the file "./figures/" + filename + "." +
    // format; the figure becomes the call's result.
    void finish_figure(Figure& figure, const py::object& filename);

    // (last figure saved, its axes), or (None, None).
    py::tuple result() const { return py::make_tuple(last_fig_, last_ax_); }

private:
    py::object cut_to_window(py::object frame);
    void annotate(const py::object& axis, const Panel& panel);
    void overlay_quakes(const py::object& axis, const py::tuple& span, const py::object& location);

    Call& call_;
    const Method method_;
    Options options_;
    py::object ts_;
    py::object kp_indices_ = py::none();
    py::object kp_error_ = py::none();
    py::object plot_kwargs_;
    py::object catalogue_module_ = py::none();  // the package's EQT module, once imported
    py::object catalogue_ = py::none();         // the catalogue table, none when not read
    py::object grouped_;
    bool series_lines_ = false;  // lines through the data-frame library (decided once per call)
    std::optional<py::object> resample_;
    py::object last_fig_ = py::none();
    py::object last_ax_ = py::none();
};

}  // namespace velmora::tessary::charts
