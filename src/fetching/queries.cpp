// The SQL statements over the data and log tables: one SELECT per table,
// joined with " UNION ALL ". Only fixed fragments, eight-digit dates, table
// names found in ALL_TABLES and dictionary ids become statement text; the
// point id and the event type travel as bind parameters. The names and ids
// come from the database or the local cache, which others can write to: one
// that is not plain is left out of the statement, with a warning. An id frame
// with nothing left to write (the name matched nothing) gives a condition
// that no row meets, so the read runs and finds nothing.
#include "frames.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;

constexpr const char* data_head = "\n            SELECT * FROM QZDATA.";
constexpr const char* data_range_from = " \n            WHERE STARTDATE >= TO_DATE('";
constexpr const char* data_range_to = "', 'yyyymmdd') \n            AND STARTDATE < TO_DATE('";
constexpr const char* data_range_end = "', 'yyyymmdd')+1\n";
constexpr const char* event_condition = "            AND EVTID IN (:evt_id)\n";
constexpr const char* closing = "        ";

constexpr const char* point_condition = " AND (POINTID=:point_id)";
constexpr const char* no_row = " AND (1=0)";
constexpr const char* no_tables = "没有找到匹配的表名!";

// The day of a date value as eight digits.
py::object eight_digits(const Call& call, py::handle date) {
    return call.global("pd").attr("to_datetime")(date).attr("strftime")("%Y%m%d");
}

// " AND (" + the terms prefix + id + suffix joined by " OR " + ")", or the
// condition no row meets when there is no term. An id that is text but not
// a plain number (nor, with `identifiers`, a plain identifier) is left out;
// one that is not text raises.
py::object id_condition(const Call& call, py::handle ids, const char* column, const char* prefix,
                        const char* suffix, bool identifiers) {
    py::list terms;
    for (py::handle id : ids[column]) {
        if (PyUnicode_Check(id.ptr()) && !plain_text(id, identifiers, true)) {
            call.global("logger").attr("warning")(id_left_out, id);
            continue;
        }
        terms.append(py::str(prefix) + id + py::str(suffix));
    }
    if (terms.empty()) return py::str(no_row);
    return py::str(" AND (") + py::str(" OR ").attr("join")(terms) + py::str(")");
}

// Both builders: the filled template of every table followed by the station,
// item and (data statements only) point conditions.
py::object build(const Call& call, bool log, bool with_point) {
    py::handle table_names = call["table_names"];
    py::list tables;
    if (py::len(table_names) > 0) {
        for (py::handle table : table_names["table_name"]) {
            py::str name(table);
            if (plain_text(name, true, false)) {
                tables.append(name);
            } else {
                call.global("logger").attr("warning")(table_name_left_out, table);
            }
        }
    }
    if (tables.empty()) {
        call.global("logger").attr("error")(no_tables);
        return py::none();
    }
    py::object start = eight_digits(call, call["start_date"]);
    py::object end = eight_digits(call, call["end_date"]);

    py::object conditions = py::str("");
    py::handle station_ids = call["station_ids"];
    // Station ids stand unquoted: an identifier there would name a column.
    if (!station_ids.is_none()) {
        conditions = conditions + id_condition(call, station_ids, "stationid", "STATIONID=", "", false);
    }
    py::handle item_ids = call["item_ids"];
    if (!item_ids.is_none()) conditions = conditions + id_condition(call, item_ids, "itemid", "ITEMID='", "'", true);
    if (with_point && vb::truthy(call["point_id"])) conditions = conditions + py::str(point_condition);

    py::object tail = py::str(data_range_from) + start + py::str(data_range_to) + end +
                      py::str(std::string(data_range_end) + (log ? event_condition : "") + closing) + conditions;
    py::list selects;
    for (py::handle table : tables) selects.append(py::str(data_head) + table + tail);
    return py::str(" UNION ALL ").attr("join")(selects);
}

}  // namespace

py::object build_data_query(Call& call) { return build(call, false, true); }

py::object build_dialog_query(Call& call) { return build(call, true, false); }

}  // namespace velmora::fetching
