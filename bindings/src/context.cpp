// Interpreter context managers held by native code.
#include "velmora/context.hpp"

namespace velmora::bind {

ScopedContext::ScopedContext(py::object manager) : manager_(std::move(manager)) {
    // The manager is entered here and exited in the destructor, so its scope lasts exactly as long
    // as this object.
    manager_.attr("__enter__")();
}

ScopedContext::~ScopedContext() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    // The pending error is set aside before calling __exit__, because the interpreter must not be
    // called with an error already set; __exit__ always gets three Nones, so it never sees that
    // error.
    PyErr_Fetch(&type, &value, &trace);
    PyObject* result = PyObject_CallMethod(manager_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
    if (result == nullptr) {
        // A destructor cannot throw, so a failing __exit__ is reported as unraisable and the
        // set-aside error is then restored.
        PyErr_WriteUnraisable(manager_.ptr());
    }
    Py_XDECREF(result);
    PyErr_Restore(type, value, trace);
}

IgnoredWarnings::IgnoredWarnings(const char* message)
    : scope_(py::module_::import("warnings").attr("catch_warnings")()) {
    py::module_::import("warnings").attr("filterwarnings")("ignore", py::arg("message") = message);
}

}  // namespace velmora::bind
