// Whether a caller has rebound a name that a module binds when it is set up.
//
// A module may do natively the work of an object it binds under a name (a
// kernel for its own fast_mad, libdeflate for gzip, GeographicLib for geopy's
// geodesic), but only while that name still holds the object the module bound
// and, where they matter, its attributes still hold theirs (gzip.decompress).
// Once a caller has rebound one of them, the object the module attribute holds
// now is called, as a Python module would call it.
//
//   vb::Original original_geodesic;                    // at namespace scope
//   original_geodesic.remember(m.attr("geodesic"));    // at set-up
//   py::object geodesic = call.global("geodesic");     // at each call
//   if (original_geodesic.is(geodesic)) ...the native road...
//
// The modules run in one interpreter only: what is remembered is kept for the
// life of the process, like the module itself, and setting the module up
// again remembers anew.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

class Original {
public:
    // Remembers `object` and the current value of each attribute of it named.
    void remember(py::handle object, std::initializer_list<const char*> attributes = {});

    // Whether `current` is the object remembered, each remembered attribute
    // of it still the object it was. An attribute that cannot be read now
    // counts as rebound (the interpreter's road then raises its error).
    bool is(py::handle current) const;

private:
    PyObject* object_ = nullptr;
    std::vector<std::pair<const char*, PyObject*>> attributes_;
};

}  // namespace velmora::bind
