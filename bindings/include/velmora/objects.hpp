// The interpreter's steps on objects that pybind11 does not take, each with
// the interpreter's own errors: new references taken over from the C API,
// truth, membership, type tests, comparisons whose result is an object, the
// operators % and //, attribute tests, the UTF-8 of a text, formatting and
// joined texts.
//
// pybind11's own object operators cover the rest of the interpreter's
// arithmetic and bitwise operators (a + b, a - b, a * b, a / b, a & b, a | b,
// ~a; each raises the interpreter's error), its comparisons as truth values
// (a < b, a <= b, a > b, a >= b, a.equal(b), a.not_equal(b)) and slices
// (py::slice(start, stop, py::none()) is start:stop).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace velmora::bind {

namespace py = pybind11;

// Takes over a new reference returned by a C API call: `object` itself, or,
// when the call returned null, the interpreter error it set, thrown.
//   py::object text = steal(PyObject_Str(value.ptr()));
py::object steal(PyObject* object);

// A new reference to a borrowed handle.
inline py::object borrowed(py::handle value) { return py::reinterpret_borrow<py::object>(value); }

// The object the interpreter's builtins module binds to `name` (round, range,
// min, ...), looked up at each call.
py::object builtin(const char* name);

// The interpreter's str type (what astype(str) is given, for instance).
py::object text_type();

// The interpreter's bool(value).
bool truthy(py::handle value);
// The interpreter's `item in container`.
bool contains(py::handle container, py::handle item);
// The interpreter's isinstance(value, type).
bool is_instance(py::handle value, py::handle type);

// The interpreter's `a <op> b` (op one of Py_LT ... Py_GE), as an object: a
// bool, or an array of truth values for an index or a series.
py::object compare(py::handle a, py::handle b, int op);
// The interpreter's value == text.
inline bool equals(py::handle value, const char* text) { return value.equal(py::str(text)); }

// The interpreter's a % b and a // b.
py::object remainder(py::handle a, py::handle b);
py::object floor_divide(py::handle a, py::handle b);

// The interpreter's getattr(value, name, missing): only a missing attribute
// gives `missing` (an empty object when `missing` is empty), any other error
// of the look-up is raised.
py::object optional_attr(py::handle value, const char* name, py::handle missing = py::none());
// The interpreter's hasattr(value, name): an error of the look-up other than
// a missing attribute is raised.
bool has_attr(py::handle value, const char* name);

// The UTF-8 form of a str, valid while the str lives: none for a value that
// is not a str, or for one that has no UTF-8 form (lone surrogates).
std::optional<std::string_view> utf8_text(py::handle value);

// The interpreter's format(value, spec): with the empty spec, a value's text form.
py::str format_text(py::handle value, const char* spec = "");

// Fixed texts and values joined into one text, each part in its text form:
// format(part, ""), as an f-string writes a value (a text unchanged, a number
// as str() writes it, an exception by its str()).
//   join_text({"Figure "_s, filename, "."_s, format})
py::str join_text(std::initializer_list<py::handle> parts);

// Sets a frame's column labels to its labels with every text label replaced
// by label.<method>() ("upper", "lower"); other labels stay as they are.
void recase_labels(py::handle frame, const char* method);

}  // namespace velmora::bind
