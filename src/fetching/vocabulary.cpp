// The sample-rate and database-kind vocabulary. The tables are built afresh
// at each call from the classes' current attributes, so they follow a
// rebinding, and what a call returns belongs to its caller.
#include "fetching.hpp"

namespace velmora::fetching {

namespace {

struct Rate {
    const char* attribute;
    const char* alias;
    const char* id;
    long seconds;
};

constexpr Rate rates[] = {
    {"SECOND", "秒值", "02", 1},
    {"MINUTE", "分值", "01", 60},
    {"HOUR", "整点值", "60", 3600},
    {"DAY", "日值", "90", 86400},
};

constexpr long seconds_per_day = 86400;

// dict.get(key): none when absent; a key that cannot be hashed raises.
py::object lookup(const py::dict& table, py::handle key) {
    PyObject* value = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (value == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

py::object sample_rate_get_config(Call& call) {
    py::object cls = call.global("SampleRateType");
    py::dict configs;
    py::dict aliases;
    for (const Rate& rate : rates) {
        py::dict config;
        config["id"] = py::str(rate.id);
        config["rate"] = py::int_(rate.seconds);
        config["null_count"] = py::int_(seconds_per_day / rate.seconds);
        configs[cls.attr(rate.attribute)] = config;
    }
    for (const Rate& rate : rates) aliases[py::str(rate.alias)] = cls.attr(rate.attribute);

    py::object name = py::reinterpret_borrow<py::object>(call["rate_type"]);
    const int aliased = PyDict_Contains(aliases.ptr(), name.ptr());
    if (aliased < 0) throw py::error_already_set();
    if (aliased) name = aliases[name];
    return lookup(configs, name);
}

py::object sample_rate_get_rate_by_id(Call& call) {
    py::dict seconds;
    for (const Rate& rate : rates) seconds[py::str(rate.id)] = py::int_(rate.seconds);
    py::handle rate_id = call["rate_id"];
    py::object key = PyUnicode_Check(rate_id.ptr()) ? py::reinterpret_borrow<py::object>(rate_id)
                                                     : py::object(py::str(rate_id));
    return lookup(seconds, key);
}

py::object database_type_get_id(Call& call) {
    py::object cls = call.global("DatabaseType");
    py::dict codes;
    codes[cls.attr("RAW")] = py::str("DYS");
    codes[cls.attr("PREPROCESSED")] = py::str("DYU");
    codes[cls.attr("PRODUCT")] = py::str("CP");
    return lookup(codes, call["db_type"]);
}

}  // namespace velmora::fetching
