// Fixed-purpose loaders built on fetching_data.
//
// Each reads the local clock when it is called and fetches through the
// module's fetching_data. The stations they serve are module settings
// (RESISTIVITY_STATION_ID, WATER_LEVEL_STATION_NAME, WATER_LEVEL_STATION_ID),
// which a deployment sets.
#include <string>

#include "fetching.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

constexpr const char* preprocessed = "预处理库";
constexpr const char* first_day = "20090101";
constexpr const char* date_format = "%Y%m%d";

// The local date and time now, as eight digits.
py::object today_text(const Call& call) {
    return call.global("dt").attr("datetime").attr("now")().attr("strftime")(date_format);
}

// The fetched table; a fetch that gave none fails here with a clear error
// rather than at the first use of the table.
py::object fetched_table(py::object table, const char* loader) {
    if (table.is_none()) {
        vb::raise(PyExc_ValueError, std::string(loader) +
                                        ": fetching_data returned None: the request could not be "
                                        "resolved (the fetching log says why)");
    }
    return table;
}

// The daily calendar needs rows, each on a date of its own.
void require_distinct_dates(const py::object& table, const char* loader) {
    if (vb::truthy(table.attr("empty"))) {
        vb::raise(PyExc_ValueError, std::string(loader) +
                                        ": the fetch returned no rows, so there is no date range "
                                        "to lay the daily calendar on");
    }
    py::object index = table.attr("index");
    if (vb::truthy(index.attr("has_duplicates"))) {
        py::object repeated = index[index.attr("duplicated")()];
        vb::raise(PyExc_ValueError,
                  std::string(loader) + ": the fetched table has " +
                      std::to_string(py::len(repeated)) +
                      " rows on a date already taken (the first on " +
                      py::str(repeated[py::int_(0)]).cast<std::string>() +
                      "); the daily calendar needs one row per date");
    }
}

}  // namespace

py::object load_oracle_data_daily(Call& call) {
    py::object days = call.global("dt").attr("timedelta")("days"_a = py::int_(-1) * call["period"]);
    py::object start = (call.global("dt").attr("datetime").attr("now")() + days).attr("strftime")(date_format);
    py::object end = today_text(call);
    return call.global("fetching_data")(call["conn"], start, end, call["item"], wildcard, call["datatype"],
                                        call["is_preprocessed"], "gzip_flag"_a = call["gzip_flag"]);
}

// Values below 8 of the items 3211 and 3212 of the resistivity station are blanked.
py::object load_oracle_data_resistivity_year(Call& call) {
    constexpr const char* loader = "load_Oracle_data_resistivity_year";
    py::object end = today_text(call);
    py::object table = fetched_table(
        call.global("fetching_data")(call["conn"], call["date_0"], end, "直流单装置地电阻率", wildcard, "小时值",
                                     preprocessed),
        loader);

    py::object items = table["ITEMID"];
    py::object station = table["STATIONID"].attr("eq")(call.global("RESISTIVITY_STATION_ID"));
    py::object item = items.attr("eq")("3211") | items.attr("eq")("3212");
    py::object low = table["OBSVALUE"].attr("lt")(8);
    table.attr("loc")[py::make_tuple(station & item & low, "OBSVALUE")] = call.global("np").attr("nan");
    return table;
}

// The water level of one station on a gap-free daily calendar, each missing
// value taken from the next later day that has one.
py::object load_oracle_data_water_year(Call& call) {
    constexpr const char* loader = "load_Oracle_data_water_year";
    py::object end = today_text(call);
    py::object table = fetched_table(
        call.global("fetching_data")(call["conn"], first_day, end, "水位",
                                     call.global("WATER_LEVEL_STATION_NAME"), "日均值", preprocessed),
        loader);
    require_distinct_dates(table, loader);

    py::object code = call.global("WATER_LEVEL_STATION_ID");
    table.attr("replace")("to_replace"_a = code.attr("lower")(), "value"_a = code.attr("upper")(),
                          "regex"_a = true, "inplace"_a = true);
    table["OBSVALUE"] = table["OBSVALUE"].attr("astype")(call.global("np").attr("float32"));

    py::object index = table.attr("index");
    py::object calendar = call.global("pd").attr("date_range")(
        "start"_a = index.attr("min")(), "end"_a = index.attr("max")(), "freq"_a = "D");
    return table.attr("reindex")(calendar).attr("bfill")();
}

}  // namespace velmora::fetching
