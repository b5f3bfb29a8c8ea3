// Raising interpreter errors from native code: each sets the interpreter's
// exception and unwinds to the function boundary, where it reaches the caller.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

[[noreturn]] void raise(py::handle exc_type, const std::string& message);
// Raises exc_type(argument): a KeyError carrying the key itself, for instance.
[[noreturn]] void raise_with(py::handle exc_type, py::handle argument);
// Raises exc_type(message) with `cause` as its __cause__ (raise ... from cause).
[[noreturn]] void raise_from(py::handle exc_type, const std::string& message,
                             const py::error_already_set& cause);

// The type error for a text parameter that is not exactly `str` (or none, where
// allowed): "Argument '<name>' has incorrect type (expected str, got <type>)".
void require_exact_text(py::handle value, const char* name, bool none_allowed);

// At the boundary (a native function's call, a module's set-up): whatever the
// native code threw, as the interpreter's error, set.
void set_error_from_current_exception();

}  // namespace velmora::bind
