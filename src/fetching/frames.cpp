#include "fetching/frames.hpp"

namespace velmora::fetching {

namespace {

void recase_labels(py::handle df, const char* method) {
    py::list labels;
    for (py::handle label : df.attr("columns")) {
        labels.append(PyUnicode_Check(label.ptr()) ? label.attr(method)()
                                                   : py::reinterpret_borrow<py::object>(label));
    }
    df.attr("columns") = labels;
}

}  // namespace

void lower_labels(py::handle df) { recase_labels(df, "lower"); }

void upper_labels(py::handle df) {
    recase_labels(df, "upper");
    py::object index = df.attr("index");
    py::object name = index.attr("name");
    if (PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0) {
        index.attr("name") = name.attr("upper")();
    }
}

py::object read_sql(const Call& call, py::handle sql, py::handle conn, py::handle params) {
    py::object reader = call.global("pd").attr("read_sql");
    if (params) return reader(sql, py::arg("con") = conn, py::arg("params") = params);
    return reader(sql, py::arg("con") = conn);
}

py::object concat(py::handle a, py::handle b) {
    PyObject* joined = PyNumber_Add(a.ptr(), b.ptr());
    if (joined == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(joined);
}

py::object concat(const char* a, py::handle b) { return concat(py::str(a), b); }

}  // namespace velmora::fetching
