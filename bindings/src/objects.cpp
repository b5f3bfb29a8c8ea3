// The interpreter's steps on objects that pybind11 does not take.
#include "velmora/objects.hpp"

namespace velmora::bind {

namespace {

// A truth value of the C API (1, 0, or -1 with the error set), as a bool.
bool checked(int result) {
    // -1 means an error is already set; it is raised as a C++ exception.
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

}  // namespace

py::object steal(PyObject* object) {
    // Null from the C API means an error is set; otherwise the new reference is taken over.
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// A borrowed reference to the str type, which the interpreter keeps alive.
py::object text_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)); }

bool truthy(py::handle value) { return checked(PyObject_IsTrue(value.ptr())); }

bool contains(py::handle container, py::handle item) {
    // The same test as the `in` operator, which may run the container's own code and fail.
    return checked(PySequence_Contains(container.ptr(), item.ptr()));
}

bool is_instance(py::handle value, py::handle type) { return checked(PyObject_IsInstance(value.ptr(), type.ptr())); }

// op is a C API rich-comparison code, and the result can be any object, not only a bool.
py::object compare(py::handle a, py::handle b, int op) { return steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)); }

py::object remainder(py::handle a, py::handle b) { return steal(PyNumber_Remainder(a.ptr(), b.ptr())); }

py::object floor_divide(py::handle a, py::handle b) { return steal(PyNumber_FloorDivide(a.ptr(), b.ptr())); }

py::object optional_attr(py::handle value, const char* name, py::handle missing) {
    PyObject* result = nullptr;
    if (PyObject_GetOptionalAttrString(value.ptr(), name, &result) < 0) throw py::error_already_set();
    // An absent attribute gives null with no error set; `missing` is then returned with a new
    // reference.
    if (result == nullptr) return py::reinterpret_borrow<py::object>(missing);
    return steal(result);
}

bool has_attr(py::handle value, const char* name) { return checked(PyObject_HasAttrStringWithError(value.ptr(), name)); }

// The view points into the str's own UTF-8 copy and is valid while the str lives; a non-str or a
// text that can't be encoded gives nullopt with the error cleared.
std::optional<std::string_view> utf8_text(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

py::str format_text(py::handle value, const char* spec) {
    // Equal to format(value, spec).
    return py::reinterpret_steal<py::str>(steal(PyObject_Format(value.ptr(), py::str(spec).ptr())).release());
}

py::str join_text(std::initializer_list<py::handle> parts) {
    py::list texts;
    // Each part goes through format_text, so parts that are not text are converted before joining.
    for (py::handle part : parts) texts.append(format_text(part));
    return py::str("").attr("join")(texts);
}

void recase_labels(py::handle frame, const char* method) {
    py::list labels;
    for (py::handle label : frame.attr("columns")) {
        // Only str labels get `method` applied (for example "lower"); other labels are kept, and
        // the whole list of columns is then replaced.
        labels.append(PyUnicode_Check(label.ptr()) ? label.attr(method)() : borrowed(label));
    }
    frame.attr("columns") = labels;
}

}  // namespace velmora::bind
