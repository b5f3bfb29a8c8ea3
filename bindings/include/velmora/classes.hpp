// Plain interpreter classes whose static, class-level and instance methods
// are native functions.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "velmora/function.hpp"

namespace velmora::bind {

namespace py = pybind11;

// A member of a plain class, in definition order.
struct Member {
    enum class Kind { static_method, class_method, method, attribute };
    Kind kind;
    std::string name;
    Impl impl = nullptr;
    std::vector<Param> params;
    const char* doc = nullptr;
    py::object value;
};

// A static method: called without the class or an instance.
Member static_method(const char* name, Impl impl, std::vector<Param> params,
                     const char* doc = nullptr);
// A class-level method: its first parameter receives the class it was called on.
Member class_method(const char* name, Impl impl, std::vector<Param> params,
                    const char* doc = nullptr);
// An instance method: its first parameter receives the instance.
Member method(const char* name, Impl impl, std::vector<Param> params, const char* doc = nullptr);
// A class attribute.
Member attribute(const char* name, py::object value);

// A plain interpreter class (base `object`, made by `type`) named `name`,
// bound on the module; members are set in the order given. No docstring when
// `doc` is null.
py::object def_class(py::module_& module, const char* name, const char* doc,
                     std::vector<Member> members);

}  // namespace velmora::bind
