// Interpreter objects in native code: taking over the new references that the
// interpreter's C API returns, the builtins, the str type, and texts joined
// from values as an f-string joins them.
//
// pybind11's own object operators cover the interpreter's arithmetic and
// bitwise operators on objects (a + b, a - b, a * b, a / b, a & b, ~a, ...;
// each raises the interpreter's error), its ordering comparisons as truth
// values (a < b, a > b, a.equal(b)) and slices (py::slice(start, stop,
// py::none()) is start:stop); bindings.hpp has compare() for a comparison
// whose result is an object, such as an array of truth values.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace velmora::bind {

namespace py = pybind11;

// Takes over a new reference returned by a C API call: `object` itself, or,
// when the call returned null, the interpreter error it set, thrown.
//   py::object text = steal(PyObject_Str(value.ptr()));
py::object steal(PyObject* object);

// The object the interpreter's builtins module binds to `name` (round, range,
// min, ...), looked up at each call.
py::object builtin(const char* name);

// The interpreter's str type (what astype(str) is given, for instance).
py::object text_type();

// Fixed texts and values joined into one text, each part in its text form:
// format(part, ""), as an f-string writes a value (a text unchanged, a number
// as str() writes it, an exception by its str()).
//   join_text({"Figure "_s, filename, "."_s, format})
py::str join_text(std::initializer_list<py::handle> parts);

}  // namespace velmora::bind
