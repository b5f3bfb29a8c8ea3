// TSPlotter: the Kp panel under the observation panels of a figure.
//
// _prepare_kp runs once per chart: it puts the observation table into the
// plot's zone, clips it to the requested range and obtains the Kp table (the
// caller's, normalised, or one fetched from the service; a failed fetch is
// logged and becomes the panel's error text). _draw_kp runs once per figure
// and draws the Kp intervals that overlap the figure's panels.
#include "tessary.hpp"

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

// Error text returned by prepare_kp when the fetch fails; draw_kp shows it in the Kp panel.
constexpr const char* retrieval_failed = "获取失败";

// Rows of `frame` where `mask` holds.
py::object rows_where(const py::object& frame, const py::object& mask) { return frame.attr("loc")[mask]; }

py::list list_of(std::initializer_list<py::object> values) {
    py::list result;
    for (const py::object& value : values) result.append(value);
    return result;
}

}  // namespace

py::object prepare_kp(Call& call) {
    py::object pd = call.global("pd");
    py::object kp = call.global("kp");
    py::handle zone = call["time_timezone"];
    py::object index = borrowed(call["ts"]).attr("index");
    // The index must be a DatetimeIndex without NaT. Anything else raises ValueError before any
    // copying.
    if (!vb::is_instance(index, pd.attr("DatetimeIndex")) || vb::truthy(index.attr("hasnans"))) {
        vb::raise(PyExc_ValueError, "Kp plotting requires a valid DatetimeIndex");
    }
    // Works on a sorted copy, so the caller's frame keeps its own index.
    py::object prepared = borrowed(call["ts"]).attr("copy")().attr("sort_index")();
    index = prepared.attr("index");
    // A naive index is taken as wall-clock time in the zone; an aware one is converted to the
    // zone.
    prepared.attr("index") =
        index.attr("tz").is_none() ? index.attr("tz_localize")(zone) : index.attr("tz_convert")(zone);

    py::handle start_time = call["start_time"];
    if (!start_time.is_none()) {
        // Both bounds are inclusive and are turned into timestamps in the same zone by
        // kp._timestamp before being compared with the aware index.
        py::object start = kp.attr("_timestamp")(start_time, zone);
        prepared = rows_where(prepared, vb::compare(prepared.attr("index"), start, Py_GE));
    }
    py::handle end_time = call["end_time"];
    if (!end_time.is_none()) {
        py::object end = kp.attr("_timestamp")(end_time, zone);
        prepared = rows_where(prepared, vb::compare(prepared.attr("index"), end, Py_LE));
    }
    // An empty clip returns (frame, None, None) without a Kp table. Its index stays zone-aware,
    // unlike the naive index returned further down.
    if (vb::truthy(prepared.attr("empty"))) return py::make_tuple(prepared, py::none(), py::none());

    py::object error = py::none();
    py::object table = py::none();
    py::handle kp_data = call["kp_data"];
    // A table supplied by the caller is only normalised, and errors from it are not caught.
    if (!kp_data.is_none()) {
        table = kp.attr("normalize_kp")(kp_data, zone);
    } else {
        try {
            py::object times = prepared.attr("index");
            // The fetch spans the first to the last remaining observation time.
            table = kp.attr("fetch_kp")(times.attr("min")(), times.attr("max")(), zone);
        } catch (py::error_already_set& e) {
            // Only Exception subclasses are absorbed. The failure is logged, the table becomes
            // None and the error text is returned for the panel.
            if (!e.matches(PyExc_Exception)) throw;
            call.global("logger").attr("warning")(join_text({py::str("Kp retrieval failed: "), py::str(e.value())}));
            table = py::none();
            error = py::str(retrieval_failed);
        }
    }
    // The index becomes naive wall-clock time in the zone, matching the naive starts that draw_kp
    // compares against.
    prepared.attr("index") = prepared.attr("index").attr("tz_localize")(py::none());
    return py::make_tuple(prepared, table, error);
}

py::object draw_kp(Call& call) {
    py::object pd = call.global("pd");
    py::object np = call.global("np");
    py::object mdates = call.global("mdates");
    py::object axes = borrowed(call["axes"]);
    py::handle zone = call["time_timezone"];
    py::object font_title = call.global("font_title");

    // The last axis is the Kp panel, and its fixed 0–9 range and ticks follow the Kp scale.
    py::object axis = axes[py::int_(-1)];
    axis.attr("set_title")("Kp — GFZ Potsdam (CC BY 4.0)", "fontdict"_a = font_title);
    axis.attr("set_ylabel")("Kp", "fontdict"_a = call.global("font_unit"));
    axis.attr("set_ylim")(0, 9);
    axis.attr("set_yticks")(list_of({py::int_(0), py::int_(3), py::int_(6), py::int_(9)}));
    py::handle xlabel = call["xlabel"];
    py::object label = vb::truthy(xlabel) ? borrowed(xlabel) : py::object(join_text({py::str("日期 ("), zone, py::str(")")}));
    axis.attr("set_xlabel")(label, "fontdict"_a = call.global("font_xlabel"));
    // Only the Kp panel keeps an x label; the labels of the other axes are cleared.
    for (py::handle other : axes[py::slice(py::none(), py::int_(-1), py::none())]) {
        borrowed(other).attr("set_xlabel")("");
    }

    py::object lower = py::none();
    py::object upper = py::none();
    py::handle bounds = call["bounds"];
    // Each bound is a (first, last) pair, and the window runs from the earliest first to the
    // latest last. Without bounds, nothing is selected and the x range is left alone.
    if (vb::truthy(bounds)) {
        py::list firsts;
        py::list lasts;
        for (py::handle pair : bounds) {
            firsts.append(borrowed(pair)[py::int_(0)]);
            lasts.append(borrowed(pair)[py::int_(1)]);
        }
        lower = vb::builtin("min")(firsts);
        upper = vb::builtin("max")(lasts);
    }

    py::object selected = py::none();
    py::handle indices = call["indices"];
    if (!indices.is_none() && !lower.is_none()) {
        py::object table = borrowed(indices);
        // Kp starts are put into the zone and made naive to match the bounds. Each row covers
        // three hours from its start.
        py::object starts = table.attr("index").attr("tz_convert")(zone).attr("tz_localize")(py::none());
        py::object ends = starts + pd.attr("Timedelta")("hours"_a = 3);
        // Keeps the intervals that overlap [lower, upper]. With lower at 10:00, a row starting at
        // 09:00 ends at 12:00 and is kept, while one starting at 06:00 ends at 09:00 and is
        // dropped.
        py::object valid = vb::compare(ends, lower, Py_GT) & vb::compare(starts, upper, Py_LE);
        selected = rows_where(table, valid).attr("copy")();
        selected.attr("index") = starts[valid];
        selected = selected.attr("dropna")("subset"_a = list_of({py::str("Kp")}));
    }

    py::handle error = call["error"];
    if (!selected.is_none() && !vb::truthy(selected.attr("empty"))) {
        py::object kp = selected["Kp"];
        // Kp below 4 is green, from 4 up to 5 is yellow, and 5 or more is red; for example, 4.3 is
        // yellow.
        py::object colors = np.attr("where")(vb::compare(kp, py::int_(4), Py_LT), "green",
                                              np.attr("where")(vb::compare(kp, py::int_(5), Py_LT), "yellow", "red"));
        py::object x = mdates.attr("date2num")(selected.attr("index").attr("to_pydatetime")());
        // date2num counts days, so a width of 0.125 is three hours. Edge alignment starts each bar
        // at its interval's start.
        axis.attr("bar")(x, kp, "width"_a = 0.125, "align"_a = "edge", "color"_a = colors, "edgecolor"_a = "gray",
                         "linewidth"_a = 0.3);
    } else {
        // Without bars, the panel shows the passed error text or a no-data text. The warning is
        // logged only when no error was passed, because a failed fetch is logged in prepare_kp.
        py::object message = vb::truthy(error) ? borrowed(error) : py::object(py::str("无数据"));
        axis.attr("text")(0.5, 0.5, message, "transform"_a = axis.attr("transAxes"), "ha"_a = "center",
                          "va"_a = "center", "fontdict"_a = font_title);
        if (error.is_none()) call.global("logger").attr("warning")("No valid Kp data in the figure time range");
    }

    py::object locator = mdates.attr("AutoDateLocator")();
    py::object xaxis = axis.attr("xaxis");
    xaxis.attr("set_major_locator")(locator);
    xaxis.attr("set_major_formatter")(mdates.attr("ConciseDateFormatter")(locator));

    if (!lower.is_none()) {
        // A single-instant range would give a zero-width axis, so it is widened by 90 minutes each
        // way, three hours in all.
        if (lower.equal(upper)) {
            py::object widening = pd.attr("Timedelta")("minutes"_a = 90);
            lower = lower - widening;
            upper = upper + widening;
        }
        axis.attr("set_xlim")(lower, upper);
    }
    // Draws onto the given axes only and returns None.
    return py::none();
}

}  // namespace velmora::tessary
