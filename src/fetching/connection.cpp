// default.conf, the one-time Oracle client initialisation, and connections.
//
// The configuration is read afresh at every connection: "default.conf" in the
// working directory, then ~/.velmor/default.conf, the later file winning.
// Nothing that the module logs shows the configured password: an error text
// is screened for it before it is written.
#include <vector>

#include "fetching.hpp"
#include "masking.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;
using vb::contains;
using namespace pybind11::literals;

constexpr const char* incomplete_config = "数据库配置文件缺失或不完整，请检查default.conf";
constexpr const char* connection_failed = "数据库连接错误: ";

py::str error_text(const py::error_already_set& error) {
    try {
        return py::str(error.value());
    } catch (py::error_already_set&) {
        return py::str(py::type::handle_of(error.value()).attr("__name__"));
    }
}

// The password as configured (uninterpolated), for screening; none when the
// configuration has none to give.
py::object configured_password(py::handle config, py::handle db) {
    try {
        return config.attr("get")(db, "PASSWORD", "raw"_a = true, "fallback"_a = py::none());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    }
}

// Reads the configuration files into `config`. A file that cannot be parsed
// raises the configuration module's error, which quotes the lines it could
// not read; those may hold anything, the password included, so the same
// error is raised again with the lines' text masked (their numbers kept), and
// without the reading's frames, which hold the lines.
void read_configuration(const Call& call, py::handle config, py::handle files) {
    try {
        config.attr("read")(files);
    } catch (py::error_already_set& e) {
        py::object module = call.global("configparser");
        if (!e.matches(module.attr("ParsingError"))) throw;
        py::object masked = parsing_error_without_lines(module, e.value());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(masked.ptr())), masked.ptr());
        throw py::error_already_set();
    }
}

}  // namespace

py::object init_oracle_thick_mode(Call& call) {
    if (vb::truthy(call.global("_ORACLE_THICK_MODE_READY"))) return py::none();
    py::object oracledb = call.global("oracledb");
    if (oracledb.is_none()) vb::raise(PyExc_ImportError, "oracledb is not installed");

    py::handle config = call["config"];
    py::handle db = call["db"];
    const auto optional_dir = [&](const char* key) {
        return config.attr("get")(db, key, "fallback"_a = "").attr("strip")();
    };
    py::object lib_dir = optional_dir("ORACLE_CLIENT_LIB_DIR");
    py::object config_dir = optional_dir("ORACLE_CONFIG_DIR");
    py::dict options;
    if (vb::truthy(lib_dir)) options["lib_dir"] = lib_dir;
    if (vb::truthy(config_dir)) options["config_dir"] = config_dir;
    oracledb.attr("init_oracle_client")(**options);

    call.globals()["_ORACLE_THICK_MODE_READY"] = py::bool_(true);
    call.global("logger").attr("debug")("python-oracledb Thick mode initialized.");
    return py::none();
}

py::object connect_to_oracle(Call& call) {
    py::handle db = call["db"];
    py::object logger = call.global("logger");

    py::object config = call.global("configparser").attr("ConfigParser")();
    py::object path = call.global("os").attr("path");
    py::object user_file = path.attr("join")(path.attr("expanduser")("~"), ".velmor", "default.conf");
    py::list files;
    files.append(py::str("default.conf"));
    files.append(user_file);
    read_configuration(call, config, files);

    if (!vb::truthy(config.attr("sections")()) || !contains(config, db)) {
        logger.attr("error")(incomplete_config);
        return py::none();
    }

    py::object password;  // as read, once it has been read
    try {
        py::object get = config.attr("get");
        py::object host = get(db, "HOST");
        py::object port = get(db, "PORT");
        py::object username = get(db, "USERNAME");
        password = get(db, "PASSWORD");
        py::object tnsname = get(db, "TNSNAME");

        call.global("DatabaseConnector").attr("_init_oracle_thick_mode")(config, db);

        py::list parts;
        parts.append(py::str("oracle+oracledb://"));
        parts.append(username);
        parts.append(py::str(":"));
        parts.append(password);
        parts.append(py::str("@"));
        parts.append(host);
        parts.append(py::str(":"));
        parts.append(port);
        parts.append(py::str("/"));
        parts.append(tnsname);
        py::object url = py::str("").attr("join")(parts);

        py::object engine = call.global("create_engine")(url, "echo"_a = false);
        py::object connection = engine.attr("connect")();
        py::object info = connection.attr("info");
        info["velmora_cache_namespace"] = host;
        info["velmora_db_alias"] = db;
        // The same tags on the connection itself: its info mapping belongs to
        // the DBAPI connection, which cannot be reached once the database is
        // gone and is replaced, without the tags, when the connection
        // reconnects. The metadata cache then reads these.
        connection.attr("_velmora_cache_namespace") = host;
        connection.attr("_velmora_db_alias") = db;
        logger.attr("debug")(host + py::str(" 已连接..."));
        return connection;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        std::vector<py::object> secret;
        if (password) add_secret_forms(secret, password, false);
        add_secret_forms(secret, configured_password(config, db), true);
        py::str text = mask_secret_forms(error_text(error), std::move(secret));
        logger.attr("error")(py::str(connection_failed) + text);
        return py::none();
    }
}

py::object conn_to_oracle(Call& call) {
    return call.global("DatabaseConnector").attr("connect_to_oracle")(call["db"]);
}

}  // namespace velmora::fetching
