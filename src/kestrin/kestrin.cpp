// velmora.kestrin: the local cache of the database's dictionary tables.
//
// `Kestrin` keeps the five dictionary tables of the QZDATA schema as parquet
// files, one folder per database host, so that names still resolve and charts
// are still labelled when the database cannot be reached. The class has no
// state: every operation is a class-level function that reaches the others,
// and TABLE_SPECS, through the class it was called on, so a subclass that
// replaces one of them changes what the rest do.
#include "velmora/bindings.hpp"

#include <fcntl.h>

#include <cstdint>
#include <string_view>

namespace py = pybind11;
using namespace pybind11::literals;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;

constexpr const char* unsupported_table = "Unsupported metadata table: ";

py::object cls_of(const Call& call) { return vb::borrowed(call["cls"]); }

bool non_empty_text(py::handle value) {
    return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

void validate_location(const Call& call) {
    vb::require_exact_text(call["cache_dir"], "cache_dir", true);
    vb::require_exact_text(call["namespace"], "namespace", true);
}

void validate_table_and_location(const Call& call) {
    vb::require_exact_text(call["table_name"], "table_name", false);
    validate_location(call);
}

// The caller's namespace when it is non-empty text, else the connection's.
py::object settle_namespace(const Call& call, py::handle conn) {
    py::handle namespace_ = call["namespace"];
    if (non_empty_text(namespace_)) return vb::borrowed(namespace_);
    return cls_of(call).attr("infer_namespace")(conn);
}

// --- locations ---------------------------------------------------------------

py::object default_cache_dir(Call& call) {
    py::object path = call.global("os").attr("path");
    py::object home = path.attr("expanduser")("~");
    // No home directory to be found at all: keep the cache under the working
    // directory rather than in a folder literally named "~".
    if (vb::truthy(home.attr("startswith")("~"))) {
        home = call.global("os").attr("getcwd")();
    }
    return path.attr("join")(home, ".velmor", "kestrin");
}

py::object safe_namespace(Call& call) {
    py::handle namespace_ = call["namespace"];
    vb::require_exact_text(namespace_, "namespace", true);
    if (namespace_.is_none()) return py::none();
    py::object stripped = vb::borrowed(namespace_).attr("strip")();
    py::object safe = call.global("re").attr("sub")("[^0-9A-Za-z_.-]+", "_", stripped);
    if (!vb::truthy(safe) || !vb::truthy(safe.attr("strip")("."))) return py::none();
    return safe;
}

// The connection's info mapping, or None when it has none. A connection that
// can no longer answer may fail to give it (a database connection that lost
// its server raises instead of reconnecting); when the connection carries its
// own tag attributes, those name its namespace and the mapping counts as
// absent. Without them the error propagates.
py::object readable_info(py::handle conn) {
    try {
        return vb::optional_attr(conn, "info");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        if (!vb::has_attr(conn, "_velmora_cache_namespace") && !vb::has_attr(conn, "_velmora_db_alias")) throw;
        return py::none();
    }
}

py::object infer_namespace(Call& call) {
    py::handle conn = call["conn"];
    if (conn.is_none()) return py::none();
    py::object cls = cls_of(call);
    py::object info = readable_info(conn);
    if (PyDict_Check(info.ptr())) {
        for (const char* key : {"velmora_cache_namespace", "velmora_db_alias"}) {
            py::object value = info.attr("get")(key);
            if (vb::truthy(value)) return cls.attr("safe_namespace")(value);
        }
    }
    py::object value = vb::optional_attr(conn, "_velmora_cache_namespace");
    if (vb::truthy(value)) return cls.attr("safe_namespace")(value);
    return cls.attr("safe_namespace")(vb::optional_attr(conn, "_velmora_db_alias"));
}

py::object resolve_cache_dir(Call& call) {
    validate_location(call);
    py::object cls = cls_of(call);
    py::handle cache_dir = call["cache_dir"];
    py::object base = non_empty_text(cache_dir) ? vb::borrowed(cache_dir) : cls.attr("default_cache_dir")();
    py::object path = call.global("os").attr("path");
    py::object root = path.attr("abspath")(base);
    py::object namespace_ = cls.attr("safe_namespace")(call["namespace"]);
    if (non_empty_text(namespace_)) return path.attr("join")(root, namespace_);
    return root;
}

py::object cache_path(Call& call) {
    validate_table_and_location(call);
    py::object cls = cls_of(call);
    py::handle table_name = call["table_name"];
    py::object specs = cls.attr("TABLE_SPECS");
    if (!vb::contains(specs, table_name)) vb::raise_with(PyExc_KeyError, py::str(unsupported_table) + table_name);
    py::object directory = cls.attr("resolve_cache_dir")(call["cache_dir"], call["namespace"]);
    py::object filename = specs[table_name]["filename"];
    return call.global("os").attr("path").attr("join")(directory, filename);
}

py::object ensure_cache_dir(Call& call) {
    validate_location(call);
    py::object resolved = cls_of(call).attr("resolve_cache_dir")(call["cache_dir"], call["namespace"]);
    call.global("os").attr("makedirs")(resolved, "exist_ok"_a = true);
    return resolved;
}

// --- table files -------------------------------------------------------------

py::object normalize_columns(Call& call) {
    py::object normalized = vb::borrowed(call["df"]).attr("copy")();
    vb::recase_labels(normalized, "upper");
    py::object index = normalized.attr("index");
    py::object name = index.attr("name");
    if (PyUnicode_Check(name.ptr()) && vb::truthy(name)) index.attr("name") = name.attr("upper")();
    return normalized;
}

void remove_quietly(const py::object& os, const py::object& path) {
    try {
        os.attr("remove")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

// Makes the file's contents durable before it is renamed over the old file.
void sync_file(const py::object& os, const py::object& path, int flags) {
    py::object fd = os.attr("open")(path, flags);
    try {
        os.attr("fsync")(fd);
    } catch (...) {
        os.attr("close")(fd);
        throw;
    }
    os.attr("close")(fd);
}

// Temporary files are named ".<file>.<pid>.<12 hex digits>.tmp", after the
// file they replace and the process that writes them.
constexpr std::size_t temporary_hex_digits = 12;
constexpr std::string_view temporary_end = ".tmp";

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The writer's process id in `name` when it is a temporary name of the file
// whose names begin with `prefix` (".<file>."), else 0.
std::int64_t temporary_writer(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return 0;
    name.remove_prefix(prefix.size());
    if (name.substr(0, 1) == "0") return 0;  // process ids are written without leading zeros
    std::int64_t pid = 0;
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
        if (digits == 10) return 0;  // longer than any process id
        pid = pid * 10 + (name[digits] - '0');
        ++digits;
    }
    if (digits == 0 || pid > INT32_MAX) return 0;
    name.remove_prefix(digits);
    if (name.size() != 1 + temporary_hex_digits + temporary_end.size() || name.front() != '.') return 0;
    for (std::size_t i = 1; i <= temporary_hex_digits; ++i) {
        if (!hex_digit(name[i])) return 0;
    }
    return name.substr(1 + temporary_hex_digits) == temporary_end ? pid : 0;
}

// Whether the process `pid` still runs. Only a process that is certainly
// gone counts as gone; one that cannot be asked about counts as running.
bool still_running(const py::object& os, std::int64_t pid) {
    try {
        os.attr("kill")(pid, 0);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ProcessLookupError)) return false;
        if (!e.matches(PyExc_Exception)) throw;
    }
    return true;
}

// Removes the temporary files of the file named `prefix` (".<file>.") in
// `directory` that a writer which no longer runs left behind, killed in the
// middle of its write. Files of a running writer, of this process, and
// names of any other form are left alone; a file that cannot be listed or
// removed is left too.
void remove_abandoned_temporaries(const py::object& os, const py::object& directory, const py::object& prefix) {
    py::list names;
    try {
        names = os.attr("listdir")(directory);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return;
    }
    const std::string own_prefix = prefix.cast<std::string>();
    const std::int64_t own_pid = os.attr("getpid")().cast<std::int64_t>();
    for (py::handle name : names) {
        const std::optional<std::string_view> utf8 = vb::utf8_text(name);
        if (!utf8) continue;  // not text the prefix could match (undecodable bytes)
        const std::int64_t pid = temporary_writer(*utf8, own_prefix);
        if (pid <= 0 || pid == own_pid || still_running(os, pid)) continue;
        remove_quietly(os, os.attr("path").attr("join")(directory, name));
    }
}

// Writes `frame` as parquet to `path` through a temporary file in the same
// directory that is renamed into place once it is complete: a failed or
// interrupted write leaves the earlier file as it was and no partial file.
// A writer killed outright leaves its temporary file; the next successful
// write of the same file removes it.
void write_parquet_atomically(const py::object& os, const py::object& frame, const py::object& path) {
    py::object ospath = os.attr("path");
    py::object directory = ospath.attr("dirname")(path);
    py::object prefix = py::str(".") + ospath.attr("basename")(path) + py::str(".");
    py::object writer = os.attr("getpid")();
    const int create = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    py::object temporary;
    for (int attempt = 0;; ++attempt) {
        py::object suffix = os.attr("urandom")(temporary_hex_digits / 2).attr("hex")();
        py::object name = py::str("{}{}.{}{}").format(prefix, writer, suffix, temporary_end.data());
        temporary = ospath.attr("join")(directory, name);
        try {
            // The mode is that of an ordinary new file (the umask applies).
            os.attr("close")(os.attr("open")(temporary, create, 0666));
            break;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || attempt >= 100) throw;
        }
    }
    try {
        frame.attr("to_parquet")(temporary, "index"_a = false);
        sync_file(os, temporary, O_RDONLY | O_CLOEXEC);
        os.attr("replace")(temporary, path);
    } catch (...) {
        remove_quietly(os, temporary);
        throw;
    }
    try {
        sync_file(os, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;  // the file is in place; the rename may not be durable yet
    }
    remove_abandoned_temporaries(os, directory, prefix);
}

py::object save_table(Call& call) {
    validate_table_and_location(call);
    py::object cls = cls_of(call);
    py::handle cache_dir = call["cache_dir"];
    py::handle namespace_ = call["namespace"];
    cls.attr("ensure_cache_dir")(cache_dir, namespace_);
    py::object normalized = cls.attr("normalize_columns")(call["df"]);
    py::object path = cls.attr("cache_path")(call["table_name"], cache_dir, namespace_);
    write_parquet_atomically(call.global("os"), normalized, path);
    return path;
}

py::object load_table(Call& call) {
    validate_table_and_location(call);
    py::object cls = cls_of(call);
    py::object path = cls.attr("cache_path")(call["table_name"], call["cache_dir"], call["namespace"]);
    if (!vb::truthy(call.global("os").attr("path").attr("exists")(path))) {
        vb::raise_with(PyExc_FileNotFoundError, path);
    }
    py::object table = call.global("pd").attr("read_parquet")(path);
    return cls.attr("normalize_columns")(table);
}

// --- fetching, refreshing and serving ------------------------------------------

py::object fetch_and_cache_table(Call& call) {
    validate_table_and_location(call);
    py::object cls = cls_of(call);
    py::handle conn = call["conn"];
    py::handle table_name = call["table_name"];
    py::object sql = cls.attr("TABLE_SPECS")[table_name]["sql"];
    py::object table = call.global("pd").attr("read_sql")(sql, "con"_a = conn);
    py::object namespace_ = settle_namespace(call, conn);
    cls.attr("save_table")(table_name, table, call["cache_dir"], namespace_);
    return cls.attr("normalize_columns")(table);
}

py::object refresh_cache(Call& call) {
    validate_location(call);
    py::object cls = cls_of(call);
    py::handle conn = call["conn"];
    py::handle tables = call["tables"];
    py::list table_names = vb::truthy(tables) ? py::list(vb::borrowed(tables)) : py::list(cls.attr("TABLE_SPECS"));
    py::object namespace_ = settle_namespace(call, conn);
    py::dict refreshed;
    for (py::handle key : table_names) {
        refreshed[key] = cls.attr("fetch_and_cache_table")(conn, key, call["cache_dir"], namespace_);
    }
    return refreshed;
}

// The database half of get_table: a table fetched when a refresh is asked for
// or the file is missing, else nothing (the file is served).
py::object fetch_when_needed(const Call& call, const py::object& namespace_) {
    py::object cls = cls_of(call);
    py::handle conn = call["conn"];
    py::handle table_name = call["table_name"];
    py::handle cache_dir = call["cache_dir"];
    if (vb::truthy(call["refresh"])) {
        return cls.attr("fetch_and_cache_table")(conn, table_name, cache_dir, namespace_);
    }
    py::object path = cls.attr("cache_path")(table_name, cache_dir, namespace_);
    if (!vb::truthy(call.global("os").attr("path").attr("exists")(path))) {
        return cls.attr("fetch_and_cache_table")(conn, table_name, cache_dir, namespace_);
    }
    return py::object();
}

py::object get_table(Call& call) {
    validate_table_and_location(call);
    py::object cls = cls_of(call);
    py::handle conn = call["conn"];
    py::object namespace_ = settle_namespace(call, conn);
    if (!conn.is_none()) {
        py::object failure;
        try {
            py::object fetched = fetch_when_needed(call, namespace_);
            if (fetched) return fetched;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            failure = e.value();
        } catch (py::builtin_exception& e) {
            e.set_error();
            py::error_already_set translated;
            failure = translated.value();
        }
        if (failure) {
            call.global("logger").attr("warning")("metadata cache refresh failed for %s: %s",
                                                  call["table_name"], failure);
        }
    }
    return cls.attr("load_table")(call["table_name"], call["cache_dir"], namespace_);
}

py::object get_timeseries_info(Call& call) {
    validate_location(call);
    py::object cls = cls_of(call);
    py::handle conn = call["conn"];
    py::object namespace_ = settle_namespace(call, conn);
    py::bool_ refresh(vb::truthy(call["refresh"]));
    py::object get = cls.attr("get_table");
    py::object stations = get("stations", conn, call["cache_dir"], refresh, namespace_);
    py::object points = get("points", conn, call["cache_dir"], refresh, namespace_);
    py::object items = get("items", conn, call["cache_dir"], refresh, namespace_);
    return py::make_tuple(stations, points, items);
}

py::dict table_specs() {
    struct Spec {
        const char* key;
        const char* filename;
        const char* sql;
    };
    static constexpr Spec specs[] = {
        {"methods", "methods.parquet", "SELECT METHODID, METHODNAME FROM QZDATA.QZ_DICT_METHODS"},
        {"stations", "stations.parquet",
         "SELECT STATIONID, STATIONNAME, LONGITUDE, LATITUDE FROM QZDATA.QZ_DICT_STATIONS"},
        {"points", "points.parquet", "SELECT STATIONID, POINTID, POINTNAME FROM QZDATA.QZ_DICT_STATIONPOINTS"},
        {"items", "items.parquet", "SELECT ITEMID, ITEMNAME, UNIT FROM QZDATA.QZ_DICT_ITEMS"},
        {"stationitems", "stationitems.parquet", "SELECT STATIONID, ITEMID FROM QZDATA.QZ_DICT_STATIONITEMS"},
    };
    py::dict result;
    for (const Spec& spec : specs) {
        py::dict record;
        record["filename"] = spec.filename;
        record["sql"] = spec.sql;
        result[spec.key] = record;
    }
    return result;
}

}  // namespace

VELMORA_MODULE(kestrin, m) {
    py::module_ logging = py::module_::import("logging");
    m.attr("logging") = logging;
    m.attr("os") = py::module_::import("os");
    m.attr("re") = py::module_::import("re");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("logger") = logging.attr("getLogger")("kestrin");

    const auto cls = vb::arg("cls");
    const auto table_name = vb::arg("table_name");
    const auto cache_dir = vb::arg_none("cache_dir");
    const auto namespace_ = vb::arg_none("namespace");
    const auto conn = vb::arg("conn");
    const auto optional_conn = vb::arg_none("conn");
    const auto refresh = vb::arg("refresh", py::bool_(false));

    vb::def_class(
        m, "Kestrin", "时间序列元数据的本地缓存仓库。",
        {
            vb::attribute("TABLE_SPECS", table_specs()),
            vb::class_method("default_cache_dir", default_cache_dir, {cls},
                             "The default cache root: ~/.velmor/kestrin."),
            vb::class_method("safe_namespace", safe_namespace, {cls, namespace_},
                             "The namespace as a safe single folder name, or None."),
            vb::class_method("infer_namespace", infer_namespace, {cls, optional_conn},
                             "The namespace of a connection: its host tag, else its alias tag."),
            vb::class_method("resolve_cache_dir", resolve_cache_dir, {cls, cache_dir, namespace_},
                             "The absolute cache directory of a cache root and a namespace."),
            vb::class_method("cache_path", cache_path, {cls, table_name, cache_dir, namespace_},
                             "The path of one table's cache file."),
            vb::class_method("ensure_cache_dir", ensure_cache_dir, {cls, cache_dir, namespace_},
                             "Create the cache directory when missing and return it."),
            vb::static_method("normalize_columns", normalize_columns, {vb::arg("df")},
                              "A copy of the frame with upper-case column labels and index name."),
            vb::class_method("save_table", save_table,
                             {cls, table_name, vb::arg("df"), cache_dir, namespace_},
                             "Write a table's cache file and return its path."),
            vb::class_method("load_table", load_table, {cls, table_name, cache_dir, namespace_},
                             "Read a table's cache file."),
            vb::class_method("fetch_and_cache_table", fetch_and_cache_table,
                             {cls, conn, table_name, cache_dir, namespace_},
                             "Read a table from the database, cache it and return it."),
            vb::class_method("refresh_cache", refresh_cache,
                             {cls, conn, cache_dir, vb::arg_none("tables"), namespace_},
                             "Fetch and cache several tables (all when none are named)."),
            vb::class_method("get_table", get_table,
                             {cls, table_name, optional_conn, cache_dir, refresh, namespace_},
                             "Serve a table, fetching it first when asked to or when its file is missing."),
            vb::class_method("get_timeseries_info", get_timeseries_info,
                             {cls, optional_conn, cache_dir, refresh, namespace_},
                             "The stations, points and items tables."),
        });
}
