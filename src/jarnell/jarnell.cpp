// velmora.jarnell: the package's one logging configuration.
//
// Importing it creates the per-user log directory, attaches app.log and the
// standard error stream to the root logger (without overriding a
// configuration the process already made) and sets the three area loggers to
// INFO.
#include "velmora/bindings.hpp"

namespace py = pybind11;

namespace {

// Each record gives the time, the logger name, the level and the message, with times to the
// second.
constexpr const char* line_format = "%(asctime)s - %(name)s - %(levelname)s - %(message)s";
constexpr const char* date_format = "%Y-%m-%d %H:%M:%S";

// On Windows the logs go under LOCALAPPDATA, or home/AppData/Local when it is unset, in
// velmora/logs. Elsewhere they go under ~/.local/share/velmora/logs.
py::object per_user_log_dir(const py::module_& os, const py::object& path_class) {
    if (velmora::bind::equals(os.attr("name"), "nt")) {
        py::object fallback = path_class.attr("home")().attr("joinpath")("AppData/Local");
        py::object base = os.attr("environ").attr("get")("LOCALAPPDATA", fallback);
        return path_class(base).attr("joinpath")("velmora").attr("joinpath")("logs");
    }
    py::object dir = path_class.attr("home")();
    for (const char* part : {".local", "share", "velmora", "logs"}) {
        dir = dir.attr("joinpath")(part);
    }
    return dir;
}

}  // namespace

VELMORA_MODULE(jarnell, m) {
    py::module_ logging = py::module_::import("logging");
    py::object path_class = py::module_::import("pathlib").attr("Path");
    py::module_ os = py::module_::import("os");
    m.attr("logging") = logging;
    m.attr("Path") = path_class;
    m.attr("os") = os;

    py::object log_dir = per_user_log_dir(os, path_class);
    // Parents are created and an existing directory is accepted, so both a first run and a
    // repeated import succeed.
    log_dir.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
    m.attr("log_dir") = log_dir;
    py::object log_file = log_dir.attr("joinpath")("app.log");
    m.attr("log_file") = log_file;

    // Both handlers are built before basicConfig, and the file handler opens app.log in append
    // mode when it is constructed.
    py::object file_handler = logging.attr("FileHandler")(log_file);
    py::object stream_handler = logging.attr("StreamHandler")();
    py::object info = logging.attr("INFO");
    py::list handlers;
    handlers.append(file_handler);
    handlers.append(stream_handler);
    // basicConfig leaves the root logger alone when it already has handlers, so an earlier
    // configuration of the process wins.
    logging.attr("basicConfig")(py::arg("level") = info, py::arg("format") = line_format,
                                py::arg("datefmt") = date_format, py::arg("handlers") = handlers);

    // Each area logger is set to INFO whatever the root does, and is published as plotting_logger,
    // fetching_logger or cleaning_logger.
    for (const char* area : {"plotting", "fetching", "cleaning"}) {
        py::object logger = logging.attr("getLogger")(area);
        logger.attr("setLevel")(info);
        m.attr((std::string(area) + "_logger").c_str()) = logger;
    }
}
