// Interpreter objects in native code: references, builtins and joined texts.
#include "velmora/objects.hpp"

#include "velmora/bindings.hpp"

namespace velmora::bind {

py::object steal(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

py::object text_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)); }

py::str join_text(std::initializer_list<py::handle> parts) {
    py::list texts;
    for (py::handle part : parts) texts.append(format_text(part));
    return py::str("").attr("join")(texts);
}

}  // namespace velmora::bind
