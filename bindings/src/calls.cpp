// Unpacking and calls with merged keywords, as the interpreter makes them.
#include "velmora/calls.hpp"

#include "velmora/objects.hpp"

namespace velmora::bind {

std::vector<py::object> unpack(py::handle value, std::size_t n) {
    PyObject* iterator = PyObject_GetIter(value.ptr());
    if (iterator == nullptr) {
        PyTypeObject* type = Py_TYPE(value.ptr());
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr && !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        throw py::error_already_set();
    }
    py::object it = steal(iterator);
    std::vector<py::object> values;
    while (values.size() <= n) {
        PyObject* item = PyIter_Next(it.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        values.push_back(steal(item));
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

namespace {

// What the interpreter calls a function in its call errors: "module.qualname()",
// "qualname()" for a builtin or without a module, the object's str() when it
// has no qualified name.
py::object function_text(py::handle callable) {
    py::object name = optional_attr(callable, "__qualname__", py::handle());
    if (!name) return steal(PyObject_Str(callable.ptr()));
    py::object owner = optional_attr(callable, "__module__");
    if (!owner.is_none() && !equals(owner, "builtins")) {
        return steal(PyUnicode_FromFormat("%S.%S()", owner.ptr(), name.ptr()));
    }
    return steal(PyUnicode_FromFormat("%S()", name.ptr()));
}

// A key already present: the KeyError carrying the key that the merge of
// **extra reports.
int key_present(PyObject* key) {
    PyObject* args = PyTuple_Pack(1, key);
    if (args != nullptr) {
        PyErr_SetObject(PyExc_KeyError, args);
        Py_DECREF(args);
    }
    return -1;
}

int add_new(PyObject* target, PyObject* key, PyObject* value) {
    const int present = PyDict_Contains(target, key);
    if (present < 0) return -1;
    if (present) return key_present(key);
    return PyDict_SetItem(target, key, value);
}

// Adds the entries of `extra` to `target` as the interpreter merges **extra
// into a call's keywords: a plain dict entry by entry, any other object
// through its keys() and item look-up. -1 with the error set on failure.
int merge_into(PyObject* target, PyObject* extra) {
    if (PyDict_Check(extra) && Py_TYPE(extra)->tp_iter == PyDict_Type.tp_iter) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(extra, &position, &key, &value)) {
            Py_INCREF(key);
            Py_INCREF(value);
            const int status = add_new(target, key, value);
            Py_DECREF(key);
            Py_DECREF(value);
            if (status < 0) return -1;
        }
        return 0;
    }
    PyObject* keys = PyMapping_Keys(extra);
    if (keys == nullptr) return -1;
    const auto owned_keys = py::reinterpret_steal<py::object>(keys);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys); ++i) {
        PyObject* key = PyList_GET_ITEM(keys, i);
        const int present = PyDict_Contains(target, key);
        if (present < 0) return -1;
        if (present) return key_present(key);
        PyObject* value = PyObject_GetItem(extra, key);
        if (value == nullptr) return -1;
        const int status = PyDict_SetItem(target, key, value);
        Py_DECREF(value);
        if (status < 0) return -1;
    }
    return 0;
}

// The interpreter's wording of a failed **extra merge: no keys() means not a
// mapping, a KeyError of one key means that keyword was given twice; any
// other error stays as it is.
[[noreturn]] void merge_failed(py::handle callable, py::handle extra) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        py::object name = function_text(callable);
        PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", name.ptr(),
                     Py_TYPE(extra.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyObject* raised = PyErr_GetRaisedException();
        PyObject* args = PyObject_GetAttrString(raised, "args");
        if (args != nullptr && PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 1) {
            const auto owned_args = py::reinterpret_steal<py::object>(args);
            const auto owned_error = py::reinterpret_steal<py::object>(raised);
            py::object name = function_text(callable);
            PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", name.ptr(),
                         PyTuple_GET_ITEM(args, 0));
            throw py::error_already_set();
        }
        Py_XDECREF(args);
        PyErr_SetRaisedException(raised);
    }
    throw py::error_already_set();
}

}  // namespace

py::object call_with_keywords(py::handle callable, const py::tuple& args, const py::dict& fixed,
                              py::handle extra) {
    py::object keywords = steal(PyDict_Copy(fixed.ptr()));
    if (merge_into(keywords.ptr(), extra.ptr()) < 0) merge_failed(callable, extra);
    return steal(PyObject_Call(callable.ptr(), args.ptr(), keywords.ptr()));
}

}  // namespace velmora::bind
