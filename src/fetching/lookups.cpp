// Station, item and method names to dictionary ids: the database first, the
// metadata cache when the database cannot answer. The caller's names reach
// the database only as bind parameters.
#include <initializer_list>
#include <string>
#include <string_view>

#include "frames.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

constexpr const char* excluded_method = "417";

// The method groups, tested in this order: group name, first digit of its item ids.
struct Group {
    const char* name;
    const char* digit;
};
constexpr Group groups[] = {{"形变", "2"}, {"电磁", "3"}, {"流体", "4"}};

// A statement as the lookups lay it out: a line feed, then each line after
// `indent` blanks and followed by a line feed, then `tail` blanks.
std::string statement(std::initializer_list<std::string_view> lines, std::size_t indent, std::size_t tail) {
    std::string text = "\n";
    for (std::string_view line : lines) {
        text.append(indent, ' ');
        text.append(line);
        text.push_back('\n');
    }
    text.append(tail, ' ');
    return text;
}

py::object cached_table(const Call& call, const char* key) {
    return call.global("Kestrin").attr("get_table")(key, "conn"_a = call["conn"], "cache_dir"_a = call["cache_dir"]);
}

// The rows of `table` whose `column`, as text, holds a match of `pattern`.
py::object matching(py::handle table, const char* column, py::handle pattern) {
    return table[column].attr("astype")(py::str("str")).attr("str").attr("contains")(pattern);
}

// `column` of the rows of `table` that `mask` keeps, as a one-column frame
// with a lower-case label.
py::object id_frame(py::handle table, py::handle mask, const char* column) {
    py::list columns;
    columns.append(column);
    py::object frame = table.attr("loc")[py::make_tuple(mask, columns)];
    lower_labels(frame);
    return frame;
}

py::object database_ids(const Call& call, const std::string& sql, py::handle params = py::handle()) {
    py::object frame = read_sql(call, py::str(sql), call["conn"], params);
    lower_labels(frame);
    return frame;
}

// A query by name part: `column` LIKE '%' || :`bind` || '%', the name bound.
py::object ids_by_name_part(const Call& call, std::string_view select, std::string_view from,
                            const std::string& column, const std::string& bind, py::handle name,
                            std::size_t indent, std::size_t tail) {
    py::dict params;
    params[py::str(bind)] = name;
    const std::string where = "WHERE " + column + " LIKE '%' || :" + bind + " || '%'";
    return database_ids(call, statement({select, from, where}, indent, tail), params);
}

const Group* group_of(py::handle method_name) {
    for (const Group& group : groups) {
        if (vb::equals(method_name, group.name)) return &group;
    }
    return nullptr;
}

// Distinct method codes without the excluded one and without missing values, as text.
py::object method_tail(py::object frame) {
    frame = frame.attr("drop_duplicates")();
    frame = frame[frame["methodid"].attr("__ne__")(py::str(excluded_method))];
    frame = frame.attr("dropna")();
    frame["methodid"] = frame["methodid"].attr("astype")(py::str("str"));
    return frame;
}

// The item query by exact names: every name a bind parameter of its own.
py::object exact_item_ids(const Call& call, py::handle names) {
    py::list list = py::reinterpret_borrow<py::list>(names);
    if (list.empty()) vb::raise(PyExc_ValueError, "no item names to look up");
    py::dict params;
    std::string binds;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!PyUnicode_Check(list[i].ptr())) vb::raise(PyExc_TypeError, "item names must be text");
        const std::string name = "itemname_" + std::to_string(i);
        params[py::str(name)] = list[i];
        binds += (i == 0 ? ":" : ", :") + name;
    }
    const std::string where = "WHERE ITEMNAME IN (" + binds + ")";
    return database_ids(call, statement({"SELECT ITEMID ", "FROM QZDATA.QZ_DICT_ITEMS ", where}, 20, 16), params);
}

}  // namespace

py::object get_station_ids(Call& call) {
    py::handle name = call["station_name"];
    if (vb::equals(name, wildcard)) return py::none();
    py::object found = unless_failed([&] {
        return ids_by_name_part(call, "SELECT STATIONID ", "FROM QZDATA.QZ_DICT_STATIONS ", "STATIONNAME",
                                "stationname", name, 16, 12);
    });
    if (found) return found;
    py::object stations = cached_table(call, "stations");
    return id_frame(stations, matching(stations, "STATIONNAME", name), "STATIONID");
}

py::object get_item_ids(Call& call) {
    py::handle name = call["item_name"];
    if (vb::equals(name, wildcard)) return py::none();
    const bool text = PyUnicode_Check(name.ptr());
    const bool names = PyList_Check(name.ptr());
    py::object found = unless_failed([&]() -> py::object {
        if (text) {
            return ids_by_name_part(call, "SELECT ITEMID ", "FROM QZDATA.QZ_DICT_ITEMS ", "ITEMNAME", "itemname",
                                    name, 20, 16);
        }
        if (names) return exact_item_ids(call, name);
        return py::object();
    });
    if (found) return found;
    py::object items = cached_table(call, "items");
    if (text) return id_frame(items, matching(items, "ITEMNAME", name), "ITEMID");
    if (names) return id_frame(items, items["ITEMNAME"].attr("isin")(name), "ITEMID");
    PyErr_Format(PyExc_TypeError,
                 "no item id frame was produced: item_name must be text or a list of texts, not %.200s",
                 Py_TYPE(name.ptr())->tp_name);
    throw py::error_already_set();
}

py::object get_method_ids(Call& call) {
    py::handle name = call["method_name"];
    const Group* group = group_of(name);
    const bool every = group == nullptr && vb::equals(name, wildcard);
    const std::string_view codes_line = "SELECT SUBSTR(ITEMID, 1, 3) AS methodid";

    bool by_name = false;
    py::object found = unless_failed([&] {
        if (group != nullptr) {
            const std::string where = std::string("WHERE SUBSTR(ITEMID, 1, 1) = '") + group->digit + "'";
            return database_ids(call, statement({codes_line, "FROM QZDATA.QZ_DICT_STATIONITEMS ", where}, 20, 16));
        }
        if (every) return database_ids(call, statement({codes_line, "FROM QZDATA.QZ_DICT_STATIONITEMS"}, 20, 16));
        py::object frame = ids_by_name_part(call, "SELECT METHODID AS methodid", "FROM QZDATA.QZ_DICT_METHODS ",
                                            "METHODNAME", "methodname", name, 20, 16);
        by_name = true;
        return frame;
    });
    // A name answered by the database is returned as delivered.
    if (found && by_name) return found;
    if (found) return method_tail(found);

    py::object stationitems = cached_table(call, "stationitems");
    py::object methods = cached_table(call, "methods");
    py::object frame;
    if (group != nullptr || every) {
        py::object ids = stationitems["ITEMID"];
        if (group != nullptr) {
            ids = ids[ids.attr("astype")(py::str("str")).attr("str").attr("startswith")(group->digit)];
        }
        py::object codes = ids.attr("astype")(py::str("str")).attr("str")[py::slice(py::none(), py::int_(3), py::none())];
        py::dict columns;
        columns["methodid"] = codes;
        frame = call.global("pd").attr("DataFrame")(columns);
    } else {
        frame = id_frame(methods, matching(methods, "METHODNAME", name), "METHODID");
    }
    return method_tail(frame);
}

}  // namespace velmora::fetching
