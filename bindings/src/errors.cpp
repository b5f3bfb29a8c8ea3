// Raising interpreter errors from native code, and small interpreter helpers.
#include "velmora/bindings.hpp"

namespace velmora::bind {

void raise(py::handle exc_type, const std::string& message) {
    PyErr_SetString(exc_type.ptr(), message.c_str());
    throw py::error_already_set();
}

void raise_with(py::handle exc_type, py::handle argument) {
    PyObject* exc = PyObject_CallOneArg(exc_type.ptr(), argument.ptr());
    if (exc == nullptr) throw py::error_already_set();
    PyErr_SetObject(exc_type.ptr(), exc);
    Py_DECREF(exc);
    throw py::error_already_set();
}

void raise_from(py::handle exc_type, const std::string& message,
                const py::error_already_set& cause) {
    py::object exc = py::reinterpret_borrow<py::object>(exc_type)(py::str(message));
    py::object cause_value = cause.value();
    PyException_SetCause(exc.ptr(), cause_value.inc_ref().ptr());
    PyException_SetContext(exc.ptr(), cause_value.inc_ref().ptr());
    PyErr_SetObject(exc_type.ptr(), exc.ptr());
    throw py::error_already_set();
}

void rethrow() { throw py::error_already_set(); }

void require_exact_text(py::handle value, const char* name, bool none_allowed) {
    if (PyUnicode_CheckExact(value.ptr())) return;
    if (none_allowed && value.is_none()) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 name, "str", Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

ScopedContext::ScopedContext(py::object manager) : manager_(std::move(manager)) {
    manager_.attr("__enter__")();
}

ScopedContext::~ScopedContext() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyObject* result = PyObject_CallMethod(manager_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
    if (result == nullptr) {
        PyErr_WriteUnraisable(manager_.ptr());
    }
    Py_XDECREF(result);
    PyErr_Restore(type, value, trace);
}

IgnoredWarnings::IgnoredWarnings(const char* message)
    : scope_(py::module_::import("warnings").attr("catch_warnings")()) {
    py::module_::import("warnings").attr("filterwarnings")("ignore", py::arg("message") = message);
}

bool truthy(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::str format_text(py::handle value, const char* spec) {
    PyObject* text = PyObject_Format(value.ptr(), py::str(spec).ptr());
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

bool contains(py::handle container, py::handle item) {
    const int result = PySequence_Contains(container.ptr(), item.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

bool is_instance(py::handle value, py::handle type) {
    const int result = PyObject_IsInstance(value.ptr(), type.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object compare(py::handle a, py::handle b, int op) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

bool equals(py::handle a, py::handle b) {
    const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::module_ import_sibling(const py::module_& module, const char* name) {
    py::object package = module.attr("__package__");
    return py::module_::import("importlib")
        .attr("import_module")(py::str(std::string(".") + name), package)
        .cast<py::module_>();
}

std::string module_name(py::handle module) {
    return py::reinterpret_borrow<py::object>(module).attr("__name__").cast<std::string>();
}

}  // namespace velmora::bind
