// Raising interpreter errors from native code.
#include "velmora/errors.hpp"

#include <new>
#include <stdexcept>

namespace velmora::bind {

void raise(py::handle exc_type, const std::string& message) {
    PyErr_SetString(exc_type.ptr(), message.c_str());
    // Throwing error_already_set hands the error just set to pybind11, which carries it as a C++
    // exception until it reaches the interpreter again.
    throw py::error_already_set();
}

void raise_with(py::handle exc_type, py::handle argument) {
    // The instance is built first, so a constructor that fails raises its own error instead.
    PyObject* exc = PyObject_CallOneArg(exc_type.ptr(), argument.ptr());
    if (exc == nullptr) throw py::error_already_set();
    PyErr_SetObject(exc_type.ptr(), exc);
    // PyErr_SetObject keeps its own reference to the instance, so ours is dropped.
    Py_DECREF(exc);
    throw py::error_already_set();
}

void raise_from(py::handle exc_type, const std::string& message,
                const py::error_already_set& cause) {
    py::object exc = py::reinterpret_borrow<py::object>(exc_type)(py::str(message));
    py::object cause_value = cause.value();
    // Each setter steals a reference, so each call takes a new one; setting both cause and context
    // makes the traceback show the caught error as the cause.
    PyException_SetCause(exc.ptr(), cause_value.inc_ref().ptr());
    PyException_SetContext(exc.ptr(), cause_value.inc_ref().ptr());
    PyErr_SetObject(exc_type.ptr(), exc.ptr());
    throw py::error_already_set();
}

void require_exact_text(py::handle value, const char* name, bool none_allowed) {
    // Only an exact str passes, so subclasses of str are rejected too.
    if (PyUnicode_CheckExact(value.ptr())) return;
    if (none_allowed && value.is_none()) return;
    // Each %.200s cuts the inserted text at 200 bytes.
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 name, "str", Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

void set_error_from_current_exception() {
    try {
        // Rethrows the exception in flight, so this must run inside a catch block; with none in
        // flight, std::terminate is called.
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        // pybind11's builtin exceptions and std::overflow_error derive from std::exception, so
        // both must be caught before the std::exception clause.
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error");
    }
}

}  // namespace velmora::bind
