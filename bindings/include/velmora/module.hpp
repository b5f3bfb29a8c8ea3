// A module's set-up: its init function, its native functions bound as module
// attributes, and the package modules it imports.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "velmora/function.hpp"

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

// Binds a native function as the module attribute `name`.
py::object def(py::module_& module, const char* name, Impl impl, std::vector<Param> params,
               const char* doc = nullptr);

// The module `name` of the package named `package`: importlib.import_module("." + name, package).
py::object import_from_package(py::handle package, const char* name);
// Imports `name` relative to the package of `module` ("jarnell" from velmora.cleaning
// gives velmora.jarnell).
py::module_ import_sibling(const py::module_& module, const char* name);

}  // namespace velmora::bind
