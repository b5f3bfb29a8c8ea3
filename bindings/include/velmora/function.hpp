// Native function objects: a callable with a signature of its own
// (positional-or-keyword parameters with defaults, an optional **kwargs), its
// argument errors worded as the interpreter words them, bound the way the
// interpreter binds a plain function, and named, shown and pickled like one.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// One parameter of a native function. Parameters are positional-or-keyword,
// except a trailing **kwargs collector.
struct Param {
    std::string name;
    py::object default_value;  // empty: the parameter is required
    bool var_keyword = false;
};

inline Param arg(const char* name) { return Param{name, py::object(), false}; }
inline Param arg(const char* name, py::object default_value) {
    return Param{name, std::move(default_value), false};
}
inline Param arg_none(const char* name) { return Param{name, py::none(), false}; }
inline Param var_kwargs(const char* name = "kwargs") { return Param{name, py::object(), true}; }

class Call;
using Impl = py::object (*)(Call&);

// What a native function receives: its bound arguments, in signature order.
class Call {
public:
    // The value bound to the named parameter (a default where the caller gave none).
    py::handle operator[](std::string_view name) const;
    // The **kwargs mapping: a new dict, empty when the caller gave no extra keyword.
    py::dict kwargs() const;
    // An attribute of the defining module, looked up now. NameError when absent.
    //
    // Every module reaches what it calls through this at each call: the
    // libraries it imported (pandas, Matplotlib, SQLAlchemy...), the package
    // modules it uses, its logger, its settings and its own functions and
    // classes. So a name a caller rebinds on the module takes effect at the
    // next call, as it would in a Python module.
    py::object global(const char* name) const;
    // The defining module's namespace.
    py::dict globals() const;

    struct State;
    explicit Call(const State& state) : state_(state) {}

private:
    const State& state_;
};

// A native function object named `qualname`, belonging to `module`; with
// `binds_as_method`, an instance method's (bound to the instance it is read from).
py::object make_function(py::handle module, const std::string& qualname, Impl impl,
                         std::vector<Param> params, const char* doc = nullptr,
                         bool binds_as_method = false);

}  // namespace velmora::bind
