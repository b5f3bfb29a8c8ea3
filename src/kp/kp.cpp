// velmora.kp: the geomagnetic Kp index of the GFZ Potsdam web service.
//
// `fetch_kp` asks the service's JSON interface for the 3-hour intervals of a
// time range (one GET through Requests, addressed in UTC) and returns the
// intervals that overlap the range as a normalised Kp table; `normalize_kp`
// checks and normalises a Kp table, fetched or the caller's own; `_timestamp`
// reads one time bound in a named zone. With eight intervals a day the tables
// stay small, and every step on them is pandas' own.
#include "velmora/bindings.hpp"

namespace py = pybind11;
using namespace pybind11::literals;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;

constexpr const char* service_url = "https://kp.gfz-potsdam.de/app/json/";
constexpr const char* default_zone = "Asia/Shanghai";
constexpr long default_timeout = 20;
constexpr const char* wire_format = "%Y-%m-%dT%H:%M:%SZ";
constexpr const char* fetch_doc = "Fetch GFZ Kp intervals overlapping the inclusive requested time range.";

// {"Kp", "status"}.issubset(columns): the labels gathered into a set first,
// as the set method does with any iterable.
bool has_kp_columns(py::handle columns) {
    py::object labels = vb::steal(PySet_New(columns.ptr()));
    for (const char* name : {"Kp", "status"}) {
        const int found = PySet_Contains(labels.ptr(), py::str(name).ptr());
        if (found < 0) throw py::error_already_set();
        if (found == 0) return false;
    }
    return true;
}

py::object timestamp(Call& call) {
    py::object pd = call.global("pd");
    py::handle timezone = call["timezone"];
    py::object stamp = pd.attr("Timestamp")(call["value"]);
    if (vb::truthy(pd.attr("isna")(stamp))) {
        vb::raise(PyExc_ValueError, "Kp time bounds must not be NaT");
    }
    if (stamp.attr("tzinfo").is_none()) return stamp.attr("tz_localize")(timezone);
    return stamp.attr("tz_convert")(timezone);
}

py::object normalize_kp(Call& call) {
    py::object pd = call.global("pd");
    py::handle data = call["data"];
    if (!vb::is_instance(data, pd.attr("DataFrame")) || !has_kp_columns(data.attr("columns"))) {
        vb::raise(PyExc_ValueError, "kp_data must be a DataFrame with Kp and status columns");
    }
    py::object index = data.attr("index");
    if (!vb::is_instance(index, pd.attr("DatetimeIndex")) || index.attr("tz").is_none()) {
        vb::raise(PyExc_ValueError, "kp_data must have a timezone-aware DatetimeIndex");
    }
    if (vb::truthy(index.attr("hasnans"))) {
        vb::raise(PyExc_ValueError, "kp_data contains invalid timestamps");
    }

    py::list kept;
    kept.append("Kp");
    kept.append("status");
    py::object result = vb::borrowed(data)[kept].attr("copy")();
    result.attr("index") = result.attr("index").attr("tz_convert")(call["timezone"]);
    py::object values = pd.attr("to_numeric")(result["Kp"], "errors"_a = "coerce");
    // Kp runs from 0 to 9, both included; a value outside becomes NaN and its row stays.
    result = result.attr("assign")("Kp"_a = values.attr("where")(values.attr("between")(0, 9)));

    // Sorted by time; of rows sharing a time, the last after the sort stays.
    py::object sorted = result.attr("sort_index")();
    py::object repeated = sorted.attr("index").attr("duplicated")("keep"_a = "last");
    return sorted.attr("loc")[~repeated];
}

py::object service_reply(Call& call, const py::object& start, const py::object& end) {
    py::dict params;
    params["start"] = start.attr("floor")("3h").attr("strftime")(wire_format);
    params["end"] = end.attr("strftime")(wire_format);
    params["index"] = "Kp";
    py::object response =
        call.global("requests").attr("get")(call.global("KP_SERVICE_URL"), "params"_a = params,
                                            "timeout"_a = call["timeout"]);
    response.attr("raise_for_status")();
    return response.attr("json")();
}

// The "datetime", "Kp" and "status" arrays of a reply, checked.
py::tuple reply_arrays(const py::object& payload) {
    if (!PyDict_Check(payload.ptr())) vb::raise(PyExc_ValueError, "Invalid GFZ Kp response");
    py::object get = payload.attr("get");
    py::object dates = get("datetime");
    py::object values = get("Kp");
    py::object statuses = get("status");
    if (!PyList_Check(dates.ptr()) || !PyList_Check(values.ptr()) || !PyList_Check(statuses.ptr())) {
        vb::raise(PyExc_ValueError, "GFZ response requires datetime, Kp and status arrays");
    }
    if (py::len(dates) != py::len(values) || py::len(dates) != py::len(statuses)) {
        vb::raise(PyExc_ValueError, "GFZ Kp response array lengths differ");
    }
    return py::make_tuple(dates, values, statuses);
}

py::object fetch_kp(Call& call) {
    py::object pd = call.global("pd");
    py::handle timezone = call["timezone"];
    py::object bound = call.global("_timestamp");
    py::object start = bound(call["start_time"], timezone).attr("tz_convert")("UTC");
    py::object end = bound(call["end_time"], timezone).attr("tz_convert")("UTC");
    if (end < start) {
        vb::raise(PyExc_ValueError, "end_time must not precede start_time");
    }

    py::tuple arrays = reply_arrays(service_reply(call, start, end));
    py::object index = pd.attr("to_datetime")(arrays[0], "utc"_a = true, "errors"_a = "raise");
    py::dict columns;
    columns["Kp"] = arrays[1];
    columns["status"] = arrays[2];
    py::object table = pd.attr("DataFrame")(columns, "index"_a = index);
    py::object result = call.global("normalize_kp")(table, timezone);

    // The intervals that overlap the range: those ending after the start bound
    // itself (not the floored request value) and beginning at or before the end.
    py::object starts = result.attr("index").attr("tz_convert")("UTC");
    py::object ends = starts + pd.attr("Timedelta")("hours"_a = 3);
    py::object overlaps = vb::compare(ends, start, Py_GT) & vb::compare(starts, end, Py_LE);
    result = result.attr("loc")[overlaps];

    result.attr("index") = result.attr("index").attr("rename")("datetime");
    py::dict attributes;
    attributes["source"] = "GFZ Potsdam";
    attributes["license"] = "CC BY 4.0";
    result.attr("attrs").attr("update")(attributes);
    return result;
}

}  // namespace

VELMORA_MODULE(kp, m) {
    m.attr("pd") = py::module_::import("pandas");
    m.attr("requests") = py::module_::import("requests");
    m.attr("KP_SERVICE_URL") = py::str(service_url);

    const auto timezone = vb::arg("timezone", py::str(default_zone));
    vb::def(m, "_timestamp", timestamp, {vb::arg("value"), vb::arg("timezone")});
    vb::def(m, "normalize_kp", normalize_kp, {vb::arg("data"), timezone});
    vb::def(m, "fetch_kp", fetch_kp,
            {vb::arg("start_time"), vb::arg("end_time"), timezone,
             vb::arg("timeout", py::int_(default_timeout))},
            fetch_doc);
}
