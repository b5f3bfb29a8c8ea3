// The native function type: a callable with a signature of its own, bound the
// way the interpreter binds a plain function, and named, shown and pickled
// like one.
#include "velmora/function.hpp"

#include "velmora/errors.hpp"
#include "velmora/objects.hpp"

#include <structmember.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace velmora::bind {

namespace {

// Only positional-or-keyword parameters and an optional **kwargs; names, utf8 and defaults are
// parallel, each `positional` long and indexed by parameter position.
struct Signature {
    std::vector<py::object> names;     // interned parameter names (str)
    std::vector<std::string> utf8;     // the same names as text
    std::vector<py::object> defaults;  // empty handle: required
    Py_ssize_t positional = 0;         // positional-or-keyword parameters
    Py_ssize_t with_defaults = 0;      // how many of those have a default (trailing)
    bool var_keyword = false;
    std::string var_keyword_name;
};

// The interpreter calls through the vectorcall field, found by way of __vectorcalloffset__; the
// object owns the Signature and frees it in function_clear.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    Impl impl;
    Signature* signature;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;
    int binds_as_method;
};

// --- argument errors, worded as the interpreter words them -----------------

// Edit distance with the interpreter's costs, used to suggest a keyword.
constexpr std::size_t move_cost = 2;
constexpr std::size_t case_cost = 1;
// Strings still longer than 40 after trimming count as too far apart to suggest.
constexpr std::size_t max_string_size = 40;

std::size_t substitution_cost(char a, char b) {
    // `& 31` keeps the low five bits, which an ASCII letter shares with its other case ('a' 97 and
    // 'A' 65 both give 1); different bits mean the two can't be a case pair.
    if ((a & 31) != (b & 31)) {
        return move_cost;
    }
    if (a == b) {
        return 0;
    }
    // Both letters are folded to lower case: 'a' against 'A' costs 1, 'a' against 'b' costs 2.
    if ('A' <= a && a <= 'Z') a = static_cast<char>(a + ('a' - 'A'));
    if ('A' <= b && b <= 'Z') b = static_cast<char>(b + ('a' - 'A'));
    return a == b ? case_cost : move_cost;
}

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t max_cost) {
    if (a == b) return 0;
    // A shared prefix and suffix cost nothing, so they are trimmed before the table is built.
    while (!a.empty() && !b.empty() && a.front() == b.front()) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    while (!a.empty() && !b.empty() && a.back() == b.back()) {
        a.remove_suffix(1);
        b.remove_suffix(1);
    }
    // With one side used up, each remaining character is an insertion: "name" against "names"
    // trims to "" and "s", giving 2.
    if (a.empty() || b.empty()) return (a.size() + b.size()) * move_cost;
    if (a.size() > max_string_size || b.size() > max_string_size) return max_cost + 1;
    if (b.size() < a.size()) std::swap(a, b);
    // The difference in length alone costs at least that many moves, so a large gap ends early.
    if ((b.size() - a.size()) * move_cost > max_cost) return max_cost + 1;
    // row[i] holds the cost of turning the rows of b seen so far into a[:i+1]; it starts at (i+1)
    // moves.
    std::vector<std::size_t> row(a.size());
    std::size_t tmp = move_cost;
    for (std::size_t i = 0; i < a.size(); ++i, tmp += move_cost) row[i] = tmp;
    std::size_t result = 0;
    for (std::size_t bi = 0; bi < b.size(); ++bi) {
        const char code = b[bi];
        std::size_t distance = result = bi * move_cost;
        std::size_t minimum = SIZE_MAX;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // distance holds the diagonal cost before it is replaced by row[i], the cost from the
            // row above; result holds the cell to the left.
            const std::size_t substitute = distance + substitution_cost(code, a[i]);
            distance = row[i];
            const std::size_t insert_delete = std::min(result, distance) + move_cost;
            result = std::min(insert_delete, substitute);
            row[i] = result;
            minimum = std::min(minimum, result);
        }
        // No later row can be cheaper than this row's minimum, so once that minimum passes
        // max_cost the search stops.
        if (minimum > max_cost) return max_cost + 1;
    }
    return result;
}

// Only positional parameters are candidates. For given "Name" and candidate "name", the limit is
// (4+4+3)*2/6 = 3 and the distance is 1 (a case change), so "name" is suggested.
const std::string* suggest_keyword(const Signature& sig, std::string_view given) {
    const std::string* best = nullptr;
    std::size_t best_distance = SIZE_MAX;
    for (Py_ssize_t i = 0; i < sig.positional; ++i) {
        const std::string& candidate = sig.utf8[static_cast<std::size_t>(i)];
        if (candidate == given) continue;
        std::size_t max_distance = (given.size() + candidate.size() + 3) * move_cost / 6;
        // The limit is capped below the best distance so far, so a later candidate must be
        // strictly closer; on a tie the earlier one wins.
        max_distance = std::min(max_distance, best_distance - 1);
        const std::size_t distance = edit_distance(given, candidate, max_distance);
        if (distance > max_distance) continue;
        if (best == nullptr || distance < best_distance) {
            best = &candidate;
            best_distance = distance;
        }
    }
    return best;
}

// Worded as the interpreter words it: with one default among 3 parameters, "from 2 to 3" (always
// plural); with none and 2 parameters given 3, "takes 2 positional arguments but 3 were given".
void too_many_positional(FunctionObject* f, Py_ssize_t given) {
    const Signature& sig = *f->signature;
    PyObject* range;
    bool plural;
    if (sig.with_defaults > 0) {
        plural = true;
        range = PyUnicode_FromFormat("from %zd to %zd", sig.positional - sig.with_defaults,
                                     sig.positional);
    } else {
        plural = sig.positional != 1;
        range = PyUnicode_FromFormat("%zd", sig.positional);
    }
    // If the range text can't be built, its error is left set; the caller returns null either way.
    if (range == nullptr) return;
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd %s given",
                 f->qualname, range, plural ? "s" : "", given, given == 1 ? "was" : "were");
    Py_DECREF(range);
}

void missing_arguments(FunctionObject* f, const std::vector<Py_ssize_t>& missing) {
    const Signature& sig = *f->signature;
    std::vector<py::object> reprs;
    for (Py_ssize_t i : missing) {
        PyObject* r = PyObject_Repr(sig.names[static_cast<std::size_t>(i)].ptr());
        // A failed repr leaves its error set and writes no message of its own.
        if (r == nullptr) return;
        reprs.push_back(py::reinterpret_steal<py::object>(r));
    }
    std::string listed;
    const std::size_t n = reprs.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Two names are joined as "'a' and 'b'", three as "'a', 'b', and 'c'".
        if (k > 0) listed += (n == 2) ? " and " : (k + 1 == n ? ", and " : ", ");
        listed += PyUnicode_AsUTF8(reprs[k].ptr());
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %s",
                 f->qualname, static_cast<Py_ssize_t>(n), n == 1 ? "" : "s", listed.c_str());
}

// A pointer match against the interned names is tried for every name before the slower text
// comparison.
Py_ssize_t find_parameter(const Signature& sig, PyObject* key) {
    for (Py_ssize_t i = 0; i < sig.positional; ++i) {
        if (sig.names[static_cast<std::size_t>(i)].ptr() == key) return i;
    }
    for (Py_ssize_t i = 0; i < sig.positional; ++i) {
        if (PyUnicode_Compare(sig.names[static_cast<std::size_t>(i)].ptr(), key) == 0) return i;
    }
    return -1;
}

}  // namespace

// Borrowed pointers that are only valid while impl runs; values may point into
// function_vectorcall's stack array.
struct Call::State {
    FunctionObject* function;
    PyObject* const* values;
    PyObject* kwargs;
};

namespace {

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                              PyObject* kwnames) {
    auto* f = reinterpret_cast<FunctionObject*>(callable);
    const Signature& sig = *f->signature;
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t slots = sig.positional;

    // Up to 12 slots use the stack array; more use a heap vector.
    PyObject* small[12];
    std::vector<PyObject*> large;
    PyObject** values = small;
    if (slots > 12) {
        large.assign(static_cast<std::size_t>(slots), nullptr);
        values = large.data();
    }
    const Py_ssize_t copied = std::min(given, slots);
    // Extra positional arguments are left out here and reported only after the keywords are
    // checked, so keyword errors come first.
    for (Py_ssize_t i = 0; i < slots; ++i) values[i] = i < copied ? args[i] : nullptr;

    py::object extra;  // the **kwargs dict, when the signature has one
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // Keyword values follow the positional ones in args.
            PyObject* value = args[given + k];
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
                return nullptr;
            }
            const Py_ssize_t index = find_parameter(sig, key);
            if (index < 0) {
                if (sig.var_keyword) {
                    // The dict is created only when the first unknown keyword arrives.
                    if (!extra) extra = py::dict();
                    if (PyDict_SetItem(extra.ptr(), key, value) < 0) return nullptr;
                    continue;
                }
                const std::optional<std::string_view> text = utf8_text(key);
                const std::string* hint = text ? suggest_keyword(sig, *text) : nullptr;
                if (hint != nullptr) {
                    PyErr_Format(PyExc_TypeError,
                                 "%U() got an unexpected keyword argument '%S'. Did you mean '%s'?",
                                 f->qualname, key, hint->c_str());
                } else {
                    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                                 f->qualname, key);
                }
                return nullptr;
            }
            // The slot is already filled by a positional argument or an earlier keyword.
            if (values[index] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             f->qualname, key);
                return nullptr;
            }
            values[index] = value;
        }
    }
    if (given > slots) {
        too_many_positional(f, given);
        return nullptr;
    }
    std::vector<Py_ssize_t> missing;
    // Every missing parameter is collected, so one error can name all of them.
    for (Py_ssize_t i = 0; i < slots; ++i) {
        if (values[i] != nullptr) continue;
        const py::object& fallback = sig.defaults[static_cast<std::size_t>(i)];
        if (fallback) {
            // The default is borrowed; the signature keeps it alive for the whole call.
            values[i] = fallback.ptr();
        } else {
            missing.push_back(i);
        }
    }
    if (!missing.empty()) {
        missing_arguments(f, missing);
        return nullptr;
    }

    const Call::State state{f, values, extra.ptr()};
    Call call(state);
    try {
        py::object result = f->impl(call);
        // An empty result is an error if one is set, and None otherwise.
        if (!result) {
            if (PyErr_Occurred()) return nullptr;
            Py_RETURN_NONE;
        }
        return result.release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // An instance of a heap type holds a reference to its type, so the type is visited too.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->globals);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    if (f->signature != nullptr) {
        for (const py::object& d : f->signature->defaults) {
            Py_VISIT(d.ptr());
        }
    }
    return 0;
}

int function_clear(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    if (f->signature != nullptr) {
        Signature* sig = f->signature;
        // The pointer is cleared before the Signature is deleted, so a second clear or a traverse
        // finds nothing; the delete also drops the names and defaults.
        f->signature = nullptr;
        delete sig;
    }
    return 0;
}

void function_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The object is untracked first so the collector never sees it half cleared; the type is
    // released last because the instance held a reference to it.
    PyObject_GC_UnTrack(self);
    function_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* function_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<built-in function %U>", f->qualname);
}

// Instance methods bind like plain functions; everything else is returned as is.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Only a read through an instance binds; a read through the class (obj null or None) returns
    // the function unchanged.
    if (!f->binds_as_method || obj == nullptr || obj == Py_None) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, obj);
}

// Pickled by reference, as functions are: the module and the qualified name.
PyObject* function_reduce(PyObject* self, PyObject*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // A returned string makes pickle save the object as a global with that name in its __module__.
    return Py_NewRef(f->qualname);
}

// inspect.signature() reads this.
PyObject* function_signature(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    try {
        py::module_ inspect = py::module_::import("inspect");
        py::object parameter = inspect.attr("Parameter");
        py::list parameters;
        const Signature& sig = *f->signature;
        for (Py_ssize_t i = 0; i < sig.positional; ++i) {
            const auto k = static_cast<std::size_t>(i);
            py::dict options;
            // Only parameters that have a default pass default=, so the others show as required.
            if (sig.defaults[k]) options["default"] = sig.defaults[k];
            parameters.append(parameter(sig.names[k], parameter.attr("POSITIONAL_OR_KEYWORD"),
                                        **options));
        }
        if (sig.var_keyword) {
            parameters.append(parameter(sig.var_keyword_name, parameter.attr("VAR_KEYWORD")));
        }
        return inspect.attr("Signature")(parameters).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// None gives inspect no text form, so it relies on __signature__.
PyObject* function_get_text_signature(PyObject*, void*) { Py_RETURN_NONE; }

// __vectorcalloffset__ tells the interpreter where each instance keeps its vectorcall pointer; the
// Py_T_OBJECT_EX members raise AttributeError when null, while __doc__ reads as None.
PyMemberDef function_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall), Py_READONLY,
     nullptr},
    {"__name__", Py_T_OBJECT_EX, offsetof(FunctionObject, name), 0, nullptr},
    {"__qualname__", Py_T_OBJECT_EX, offsetof(FunctionObject, qualname), 0, nullptr},
    {"__module__", Py_T_OBJECT_EX, offsetof(FunctionObject, module), 0, nullptr},
    {"__doc__", _Py_T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    {"__signature__", function_signature, nullptr, nullptr, nullptr},
    {"__text_signature__", function_get_text_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// tp_call goes through PyVectorcall_Call, so calls made with a tuple and a dict take the same path
// as vectorcalls.
PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
    {Py_tp_members, function_members},
    {Py_tp_getset, function_getset},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

// Instantiation is disallowed, so instances come only from make_function.
PyType_Spec function_spec = {
    "velmora.native_function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    function_slots,
};

// The type is made once per module (each module compiles this layer itself).
PyTypeObject* function_type() {
    // The first call builds the type and later calls return the stored one; only one thread
    // holding the GIL builds it.
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return reinterpret_cast<PyTypeObject*>(
        storage
            .call_once_and_store_result([] {
                PyObject* type = PyType_FromSpec(&function_spec);
                if (type == nullptr) throw py::error_already_set();
                return py::reinterpret_steal<py::object>(type);
            })
            .get_stored()
            .ptr());
}

}  // namespace

// A linear search by name that returns a borrowed handle; slots are never null here, because the
// vectorcall fills each one before impl runs. An unknown name throws logic_error, which reaches
// the interpreter as RuntimeError.
py::handle Call::operator[](std::string_view name) const {
    const Signature& sig = *state_.function->signature;
    for (std::size_t i = 0; i < static_cast<std::size_t>(sig.positional); ++i) {
        if (sig.utf8[i] == name) return py::handle(state_.values[i]);
    }
    throw std::logic_error("no parameter named " + std::string(name));
}

py::dict Call::kwargs() const {
    if (state_.kwargs == nullptr) return py::dict();
    return py::reinterpret_borrow<py::dict>(state_.kwargs);
}

py::object Call::global(const char* name) const {
    // PyDict_GetItemString returns a borrowed reference, or null with no error set when the name
    // is absent, which is why NameError is raised only when no error is set.
    PyObject* value = PyDict_GetItemString(state_.function->globals, name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::dict Call::globals() const {
    // The defining module's dict, read live, so later rebinding in the module is seen.
    return py::reinterpret_borrow<py::dict>(state_.function->globals);
}

// Parameters are checked in order: **kwargs must be last and no required parameter may follow a
// defaulted one. For (a, b=1, **kw), positional is 2 and with_defaults is 1.
py::object make_function(py::handle module, const std::string& qualname, Impl impl,
                         std::vector<Param> params, const char* doc, bool binds_as_method) {
    auto signature = std::make_unique<Signature>();
    bool seen_default = false;
    for (Param& p : params) {
        if (p.var_keyword) {
            signature->var_keyword = true;
            signature->var_keyword_name = p.name;
            continue;
        }
        if (signature->var_keyword) throw std::logic_error("**kwargs must come last");
        py::str name(p.name);
        PyObject* interned = name.release().ptr();
        // Interning lets find_parameter's pointer check match.
        PyUnicode_InternInPlace(&interned);
        signature->names.push_back(py::reinterpret_steal<py::object>(interned));
        signature->utf8.push_back(p.name);
        if (p.default_value) {
            seen_default = true;
            ++signature->with_defaults;
        } else if (seen_default) {
            throw std::logic_error("a required parameter follows one with a default: " + p.name);
        }
        signature->defaults.push_back(std::move(p.default_value));
        ++signature->positional;
    }

    PyTypeObject* type = function_type();
    // If allocation fails, the unique_ptr still owns the Signature, so nothing leaks.
    auto* f = PyObject_GC_New(FunctionObject, type);
    if (f == nullptr) throw py::error_already_set();
    f->vectorcall = function_vectorcall;
    f->impl = impl;
    f->signature = signature.release();
    // __name__ is the part after the last dot: "Frame.apply" gives "apply".
    const std::string::size_type dot = qualname.rfind('.');
    f->name = py::str(dot == std::string::npos ? qualname : qualname.substr(dot + 1)).release().ptr();
    f->qualname = py::str(qualname).release().ptr();
    f->module = py::object(py::reinterpret_borrow<py::object>(module).attr("__name__")).release().ptr();
    f->doc = doc ? py::str(doc).release().ptr() : Py_NewRef(Py_None);
    f->globals = Py_NewRef(PyModule_GetDict(module.ptr()));
    f->binds_as_method = binds_as_method ? 1 : 0;
    // Tracking starts only once every field is set, since the collector may traverse the object
    // after this.
    PyObject_GC_Track(f);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

}  // namespace velmora::bind
