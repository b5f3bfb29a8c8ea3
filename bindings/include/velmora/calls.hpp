// Interpreter steps that native code takes on values and calls, each with the
// interpreter's own errors and wording: unpacking a value into a fixed number
// of names, and a call whose keywords merge fixed ones with a caller's mapping.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// The interpreter's `a, b, c = value` for n names: the n values, in order.
// Its errors: TypeError "cannot unpack non-iterable <type> object" for a value
// that is neither iterable nor a sequence (any other error of iter(value) as
// raised), ValueError "not enough values to unpack (expected n, got k)" and
// "too many values to unpack (expected n)"; an error of the iteration itself
// passes through.
std::vector<py::object> unpack(py::handle value, std::size_t n);

// The interpreter's callable(*args, **fixed, **extra): the keywords of `fixed`,
// then those of `extra` in its own order. Its errors: TypeError "<function>
// argument after ** must be a mapping, not <type>" for an `extra` without
// keys(), TypeError "<function> got multiple values for keyword argument
// '<key>'" for a key of `extra` that `fixed` already has, and whatever the
// call raises (a key that is not text, for instance). <function> is written
// as the interpreter writes it: "module.qualname()", or "qualname()" for a
// builtin.
py::object call_with_keywords(py::handle callable, const py::tuple& args, const py::dict& fixed,
                              py::handle extra);

}  // namespace velmora::bind
