// The objects a module bound at set-up, told from ones a caller has rebound.
#include "velmora/rebinding.hpp"

namespace velmora::bind {

void Original::remember(py::handle object, std::initializer_list<const char*> attributes) {
    std::vector<std::pair<const char*, PyObject*>> values;
    for (const char* name : attributes) values.emplace_back(name, py::getattr(object, name).release().ptr());
    PyObject* const previous = object_;
    object_ = object.inc_ref().ptr();
    Py_XDECREF(previous);
    for (const auto& [name, value] : attributes_) Py_DECREF(value);
    attributes_ = std::move(values);
}

bool Original::is(py::handle current) const {
    if (current.ptr() != object_) return false;
    for (const auto& [name, value] : attributes_) {
        PyObject* now = PyObject_GetAttrString(current.ptr(), name);
        if (now == nullptr) {
            PyErr_Clear();  // the interpreter's road will raise it
            return false;
        }
        Py_DECREF(now);
        if (now != value) return false;
    }
    return true;
}

}  // namespace velmora::bind
