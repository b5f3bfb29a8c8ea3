// Small interpreter helpers of the plotter: joined texts, unpacking and
// comparisons, each worded and behaving as the interpreter's own.
#include "tessary/tessary.hpp"

namespace velmora::tessary {

// Each part is turned into text by vb::format_text and the results are joined with no separator.
// For example, a message plus a groupby of "x" gives the message followed directly by the
// formatted "x".
py::str join_text(std::initializer_list<py::handle> parts) {
    py::list texts;
    for (py::handle part : parts) texts.append(vb::format_text(part));
    return py::str("").attr("join")(texts);
}

// Behaves like Python's tuple unpacking into n targets and raises the same exception types and
// messages. At most n + 1 items are pulled, so an endless iterator is never drained.
std::vector<py::object> unpack(py::handle value, std::size_t n) {
    PyObject* iterator = PyObject_GetIter(value.ptr());
    if (iterator == nullptr) {
        // Only a TypeError is reworded to the interpreter's own message; any other error from
        // iter() passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    auto it = py::reinterpret_steal<py::object>(iterator);
    std::vector<py::object> values;
    // One item past n is read, to tell an exact count from too many. With n = 3, a fourth item
    // stops the loop and raises "too many values".
    while (values.size() <= n) {
        PyObject* item = PyIter_Next(it.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        values.push_back(py::reinterpret_steal<py::object>(item));
    }
    if (values.size() < n) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", n, values.size());
        throw py::error_already_set();
    }
    if (values.size() > n) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", n);
        throw py::error_already_set();
    }
    return values;
}

// The result of Python's < or > is taken as a truth value, so the operand types decide what is
// compared.
bool less(py::handle a, py::handle b) { return vb::truthy(vb::compare(a, b, Py_LT)); }
bool greater(py::handle a, py::handle b) { return vb::truthy(vb::compare(a, b, Py_GT)); }

}  // namespace velmora::tessary
