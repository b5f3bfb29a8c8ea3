// A module's set-up: its definition run on the module object, its functions
// bound, its sibling modules imported.
#include "velmora/module.hpp"

#include "velmora/errors.hpp"

namespace velmora::bind {

int run_module_setup(PyObject* module, void (*define)(py::module_&)) {
    try {
        // Makes sure pybind11's internal state exists before define uses it.
        py::detail::get_internals();
        auto m = py::reinterpret_borrow<py::module_>(module);
        define(m);
        return 0;
    } catch (...) {
        // Any exception becomes a set interpreter error and -1, the C API's failure result.
        set_error_from_current_exception();
        return -1;
    }
}

py::object def(py::module_& module, const char* name, Impl impl, std::vector<Param> params,
               const char* doc) {
    // The plain name serves as the qualified name, so __name__ and __qualname__ match unless the
    // name holds a dot.
    py::object function = make_function(module, name, impl, std::move(params), doc);
    module.attr(name) = function;
    return function;
}

py::object import_from_package(py::handle package, const char* name) {
    // The leading dot makes this a relative import of the sibling module, resolved against
    // `package`.
    return py::module_::import("importlib").attr("import_module")(py::str(std::string(".") + name), package);
}

py::module_ import_sibling(const py::module_& module, const char* name) {
    return import_from_package(module.attr("__package__"), name).cast<py::module_>();
}

}  // namespace velmora::bind
