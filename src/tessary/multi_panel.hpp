// The steps that the two multi-panel drawing methods share: building texts
// from values, the Kp preparation of a call, the catalogue read once per call,
// figure set-up and completion, the time window and emptiness test of a
// panel, panel titles, drawing calls, y ticks, axis dressing and the
// earthquake overlay. by_items.cpp and by_stations.cpp hold what each method
// does on its own: grouping, ordering, paging, look-ups and skips.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

#include "tessary/tessary.hpp"

namespace velmora::tessary::charts {

// --- texts and small interpreter steps ------------------------------------------

// logger.<level>(text), through the module's `logger`.
void log(Call& call, const char* level, const py::object& text);

// The interpreter's str type (what astype(str) is given).
py::object text_type();

// a == b, b a fixed text.
bool is(py::handle value, const char* text);

// The parameters both methods end with, from show_mean on, after `leading`;
// figure_format among them when `figure_format` is true (charts by item).
std::vector<vb::Param> with_panel_options(std::vector<vb::Param> leading, bool figure_format);

// --- the options every panel reads ---------------------------------------------------

// The parameters both methods have, by name.
struct Options {
    py::object self, prefix, set_zero, fig_label, invert_y, figure_format, reindex, fig_height;
    py::object plot_type, plot_types, show_mean, show_std, std_multiplier, annotations;
    py::object eqt_dir, eqt_filters, start_time, end_time, xlabel, show_kp, kp_data, time_timezone;
    bool kp = false;  // truth value of show_kp

    explicit Options(Call& call);
};

// --- once per call -----------------------------------------------------------------

struct KpValues {
    py::object indices = py::none();
    py::object error = py::none();
};

// With the Kp panel: ts becomes the table _prepare_kp returns, and the time
// bounds are dropped so that no panel cuts its series again.
KpValues prepare_kp(Options& options, py::object& ts);

struct Catalogue {
    py::object module = py::none();  // the package's EQT module, once imported
    py::object data = py::none();    // the catalogue table, none when not read
};

// Reads the catalogue file named by eqt_dir (not when it is none); a failure
// is logged and leaves no catalogue.
Catalogue read_catalogue(Call& call, const Options& options);

// ts.groupby(list of the three columns)
py::object group(const py::object& ts, std::initializer_list<const char*> columns);

// --- once per figure ---------------------------------------------------------------

struct Figure {
    py::object fig;
    py::object ax;  // the one-dimensional array of the figure's axes
    py::list bounds;
};

// The figure of num_axes stacked axes sharing the x axis, 10 inches wide and
// fig_height inches per axis.
Figure begin_figure(Call& call, const Options& options, const py::object& num_axes);

// A station, point or item id as it goes into a chart file name: its text
// form, with each path separator ("/", and "\\" as the Windows one) and NUL
// replaced by "_" (and a warning naming the id), so that no id leads the file
// out of the figures folder or breaks its save.
py::str file_name_id(Call& call, py::handle id);

// The Kp panel when asked, then the file "./figures/" + filename + "." + format.
void finish_figure(Call& call, const Options& options, const KpValues& kp, Figure& figure,
                   const py::object& filename);

// --- once per panel ----------------------------------------------------------------

// The rows of a dictionary table whose `column` equals `value`.
py::object rows_where(const py::object& table, const char* column, py::handle value);
// A cell of a table's first row, by position.
py::object first_cell(const py::object& table, int column);

// Cuts the prepared series to [start_time, end_time] when either is given;
// the bounds, once converted to timestamps, stay converted for the call.
py::object cut_to_window(Call& call, Options& options, py::object frame);

// Empty, or every OBSVALUE missing.
bool nothing_to_draw(const py::object& frame);

// A panel's series, ready to draw, with its base value.
struct PanelSeries {
    py::object data;
    py::object basevalue;
};

// The group `key` of `grouped`, prepared by `process` (the plotter's
// _process_data with the method's arguments) and cut to the time window.
// Nothing, after a warning, when the group is missing (missing_text()) or
// nothing is left to draw (empty_text()); the texts are built only then.
template <typename Process, typename MissingText, typename EmptyText>
std::optional<PanelSeries> panel_series(Call& call, Options& options, const py::object& grouped,
                                        const py::tuple& key, Process process, MissingText missing_text,
                                        EmptyText empty_text) {
    py::object group_rows;
    try {
        group_rows = grouped.attr("get_group")(key);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_KeyError)) throw;
        log(call, "warning", missing_text());
        return std::nullopt;
    }
    std::vector<py::object> prepared = unpack(process(group_rows), 2);
    py::object data = cut_to_window(call, options, prepared[0]);
    if (nothing_to_draw(data)) {
        log(call, "warning", empty_text());
        return std::nullopt;
    }
    return PanelSeries{data, prepared[1]};
}

// (first time, last time) of the frame's index.
py::tuple time_span(const py::object& frame);

// station + "/" + point + "/" + item, and with set_zero "/base=" + round(base, 1).
py::object panel_title(const Options& options, py::handle station_name, py::handle point,
                       py::handle item_name, py::handle basevalue);

// How a line is drawn: the data-frame library's plot of the series onto the
// axis, or the axis' own plot call.
enum class LineCall { series_plot, axes_plot };

// The drawing call of a panel for its plot type: a line ("line" and any type
// but "stem" and "scatter"), a stem plot, or a scatter plot (with the panel
// title as its label when scatter_label is true).
void draw_series(const py::object& plot_type, const py::object& axis, const py::object& frame,
                 const py::object& title, const py::object& plot_kwargs, LineCall line_call,
                 bool scatter_label);

// The y ticks, the axis set-up and the statistics lines of a drawn panel.
void dress_panel(const Options& options, const py::object& axis, const py::object& frame,
                 const py::object& title, const py::object& unit);

// The annotations of a panel: annotations[outer][inner] when annotations is
// true, outer is a key of it and inner a key of annotations[outer], each test
// the interpreter's `in` and each look-up made afresh for the panel.
void annotate_panel(const Options& options, const py::object& axis, py::handle outer, py::handle inner);

// The earthquakes of the panel's time span near the station, on a twin axis;
// any failure of the overlay is logged and leaves the panel as it is.
void overlay_quakes(Call& call, const Options& options, const Catalogue& catalogue,
                    const py::object& axis, const py::object& frame, const py::object& location);

}  // namespace velmora::tessary::charts
