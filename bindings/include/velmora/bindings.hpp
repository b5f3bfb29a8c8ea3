// The layer through which every velmora module talks to the interpreter.
//
// A module built on it reads like a plain Python module: functions with real
// signatures (positional-or-keyword parameters with defaults, an optional
// **kwargs), argument errors worded as the interpreter words them, plain
// classes whose static, class-level and instance methods are native
// functions, and look-ups of module attributes at call time, so that a name a
// caller rebinds on the module takes effect at the next call.
//
// Every module compiles this layer on its own: nothing native crosses from one
// velmora module to another, only interpreter objects.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Defines the module init of velmora.<name>: multi-phase initialisation, the
// GIL required, one interpreter only (these modules drive pandas and
// Matplotlib, which claim no more). An error while the module is set up
// reaches the importer as it was raised, as from a Python module.
#define VELMORA_MODULE(name, variable)                                                            \
    static void velmora_define_##name(::pybind11::module_&);                                      \
    static int velmora_exec_##name(PyObject* module) {                                            \
        return ::velmora::bind::run_module_setup(module, &velmora_define_##name);                 \
    }                                                                                             \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                        \
        static PyModuleDef_Slot slots[] = {                                                       \
            {Py_mod_exec, reinterpret_cast<void*>(&velmora_exec_##name)},                         \
            {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},           \
            {Py_mod_gil, Py_MOD_GIL_USED},                                                        \
            {0, nullptr}};                                                                        \
        static PyModuleDef definition = {PyModuleDef_HEAD_INIT, #name, nullptr, 0, nullptr,       \
                                         slots, nullptr, nullptr, nullptr};                       \
        return PyModuleDef_Init(&definition);                                                     \
    }                                                                                             \
    static void velmora_define_##name(::pybind11::module_& variable)

namespace velmora::bind {

namespace py = pybind11;

// Runs a module's definition on the module object; returns 0, or -1 with the
// interpreter's error set.
int run_module_setup(PyObject* module, void (*define)(py::module_&));

// ---------------------------------------------------------------------------
// Signatures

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
    // The value bound to parameter i (a default where the caller gave none).
    py::handle arg(std::size_t i) const;
    // The value bound to the named parameter.
    py::handle operator[](std::string_view name) const;
    // The **kwargs mapping: a new dict, empty when the caller gave no extra keyword.
    py::dict kwargs() const;
    // An attribute of the defining module, looked up now: a name rebound on the
    // module since it was loaded is the one returned. NameError when absent.
    py::object global(const char* name) const;
    // The defining module's namespace.
    py::dict globals() const;

    struct State;
    explicit Call(const State& state) : state_(state) {}

private:
    const State& state_;
};

// ---------------------------------------------------------------------------
// Functions and classes

// A native function object named `qualname`, belonging to `module`.
py::object make_function(py::handle module, const std::string& qualname, Impl impl,
                         std::vector<Param> params, const char* doc = nullptr,
                         bool binds_as_method = false);

// Binds a native function as the module attribute `name`.
py::object def(py::module_& module, const char* name, Impl impl, std::vector<Param> params,
               const char* doc = nullptr);

// Whether `object` is a native function of this module made around `impl`: tells
// a module attribute still bound to the module's own function from one that a
// caller has rebound.
bool is_native_function(py::handle object, Impl impl);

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

// ---------------------------------------------------------------------------
// Errors: set the interpreter's exception and unwind to the function boundary.

[[noreturn]] void raise(py::handle exc_type, const std::string& message);
// Raises exc_type(argument): a KeyError carrying the key itself, for instance.
[[noreturn]] void raise_with(py::handle exc_type, py::handle argument);
// Raises exc_type(message) with `cause` as its __cause__ (raise ... from cause).
[[noreturn]] void raise_from(py::handle exc_type, const std::string& message,
                             const py::error_already_set& cause);
// Rethrows the interpreter error currently set.
[[noreturn]] void rethrow();

// The type error for a text parameter that is not exactly `str` (or none, where
// allowed): "Argument '<name>' has incorrect type (expected str, got <type>)".
void require_exact_text(py::handle value, const char* name, bool none_allowed);

// ---------------------------------------------------------------------------
// Small interpreter helpers

// Holds an interpreter context manager entered for its own lifetime, like a
// `with` block; leaving it calls __exit__(None, None, None).
class ScopedContext {
public:
    explicit ScopedContext(py::object manager);
    ~ScopedContext();
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;

private:
    py::object manager_;
};

// Ignores, for its lifetime, the warnings whose message starts with `message`.
class IgnoredWarnings {
public:
    explicit IgnoredWarnings(const char* message);

private:
    ScopedContext scope_;
};

// A new reference to a borrowed handle.
inline py::object borrowed(py::handle value) { return py::reinterpret_borrow<py::object>(value); }
bool truthy(py::handle value);
// The interpreter's format(value, spec): with the empty spec, a value's text form.
py::str format_text(py::handle value, const char* spec = "");
// The interpreter's `item in container`.
bool contains(py::handle container, py::handle item);
// The interpreter's isinstance(value, type).
bool is_instance(py::handle value, py::handle type);
// The interpreter's `a <op> b` (op one of Py_LT ... Py_GE), as an object: a
// bool, or an array of truth values for an index or a series.
py::object compare(py::handle a, py::handle b, int op);
// The interpreter's a == b.
bool equals(py::handle a, py::handle b);
inline bool equals(py::handle a, const char* text) { return equals(a, py::str(text)); }
// Imports `name` relative to the package of `module` ("jarnell" from velmora.cleaning
// gives velmora.jarnell).
py::module_ import_sibling(const py::module_& module, const char* name);
// The module's name, as the import system gave it.
std::string module_name(py::handle module);

}  // namespace velmora::bind
