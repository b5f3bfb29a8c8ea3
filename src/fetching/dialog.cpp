// Observation logs: the event records of the log tables (names holding "DLG"
// and a method code), of one event type, read with one statement over every
// log table of the chosen methods.
//
// The event type reaches the database only as the bind parameter evt_id.
#include "frames.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

constexpr const char* log_base_type = "DLG";
constexpr const char* no_table = "未找到匹配的表名!";
constexpr const char* no_query = "未生成SQL查询!";

// The log tables whose names hold the base-type code and one method code.
constexpr const char* catalogue_query =
    "\n"
    "                SELECT TABLE_NAME \n"
    "                FROM ALL_TABLES \n"
    "                WHERE TABLE_NAME LIKE '%' || :base_type_id || '%'\n"
    "                AND TABLE_NAME LIKE '%' || :method_id || '%'\n"
    "            ";

// A read of `sql` with the named binds `params`, its labels in lower case.
py::object read_lower(const Call& call, const char* sql, py::handle conn, const py::dict& params) {
    py::object frame = read_sql(call, py::str(sql), conn, params);
    lower_labels(frame);
    return frame;
}

}  // namespace

py::object fetch_dialog(Call& call) {
    py::handle conn = call["conn"];
    py::object logger = call.global("logger");
    py::object fetcher = call.global("MetadataFetcher");

    py::object method_ids = fetcher.attr("get_method_ids")(conn, call["method_name"]);
    py::object station_ids = station_ids_unless_all(call, fetcher, conn, call["station_name"]);
    py::object item_ids = item_ids_unless_all(call, fetcher, conn, call["item_name"]);

    py::list found;
    for (py::handle method_id : method_ids["methodid"]) {
        py::dict params("base_type_id"_a = log_base_type, "method_id"_a = method_id);
        found.append(read_lower(call, catalogue_query, conn, params));
    }
    py::object table_names = py::none();
    if (!found.empty()) {
        table_names = usable_table_names(call, call.global("pd").attr("concat")(found));
    }
    if (table_names.is_none() || vb::truthy(table_names.attr("empty"))) {
        logger.attr("warning")(no_table);
        return py::none();
    }

    py::handle log_type = call["log_type"];
    py::object query = call.global("QueryBuilder").attr("build_dialog_query")(
        table_names, call["start_date"], call["end_date"], log_type, station_ids, item_ids);
    if (!vb::truthy(query)) {
        logger.attr("error")(no_query);
        return py::none();
    }
    py::dict params("evt_id"_a = log_type);
    py::object logs = read_sql(call, query, conn, params);
    lower_labels(logs);
    return logs;
}

// The compatibility entry: all seven values by position.
py::object fetching_dialog(Call& call) {
    py::object fetch = call.global("DataFetcher").attr("fetch_dialog");
    return fetch(call["conn"], call["startdate"], call["enddate"], call["methodname"],
                 call["stationname"], call["itemname"], call["log_type"]);
}

}  // namespace velmora::fetching
