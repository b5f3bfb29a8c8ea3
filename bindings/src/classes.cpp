// Plain interpreter classes whose members are native functions.
#include "velmora/classes.hpp"

namespace velmora::bind {

// The three method factories leave `value` empty; only `attribute` sets it, and it has no impl or
// params.
Member static_method(const char* name, Impl impl, std::vector<Param> params, const char* doc) {
    return Member{Member::Kind::static_method, name, impl, std::move(params), doc, py::object()};
}

Member class_method(const char* name, Impl impl, std::vector<Param> params, const char* doc) {
    return Member{Member::Kind::class_method, name, impl, std::move(params), doc, py::object()};
}

Member method(const char* name, Impl impl, std::vector<Param> params, const char* doc) {
    return Member{Member::Kind::method, name, impl, std::move(params), doc, py::object()};
}

Member attribute(const char* name, py::object value) {
    return Member{Member::Kind::attribute, name, nullptr, {}, nullptr, std::move(value)};
}

py::object def_class(py::module_& module, const char* name, const char* doc,
                     std::vector<Member> members) {
    py::module_ builtins = py::module_::import("builtins");
    py::dict namespace_;
    // Setting `__module__` makes the class report the defining module, as a class statement in
    // that module would.
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = py::str(name);
    namespace_["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
    for (Member& member : members) {
        // The member's qualified name is "Class.member": for name "Frame" and member "load", it is
        // "Frame.load", which make_function uses for naming, showing and pickling.
        const std::string qualname = std::string(name) + "." + member.name;
        py::object value;
        switch (member.kind) {
            case Member::Kind::attribute:
                value = member.value;
                break;
            case Member::Kind::static_method:
                // The staticmethod wrapper keeps the function from being bound when it is read
                // from the class or an instance.
                value = builtins.attr("staticmethod")(
                    make_function(module, qualname, member.impl, std::move(member.params), member.doc));
                break;
            case Member::Kind::class_method:
                value = builtins.attr("classmethod")(
                    make_function(module, qualname, member.impl, std::move(member.params), member.doc));
                break;
            case Member::Kind::method:
                // No wrapper here: with binds_as_method set, the function itself binds to the
                // instance it is read from.
                value = make_function(module, qualname, member.impl, std::move(member.params),
                                      member.doc, true);
                break;
        }
        // A later member with the same name replaces an earlier one in the namespace.
        namespace_[py::str(member.name)] = value;
    }
    // This is the three-argument type(name, (object,), namespace), which builds the class as a
    // class statement's body would.
    py::object cls = builtins.attr("type")(py::str(name), py::make_tuple(builtins.attr("object")),
                                           namespace_);
    module.attr(name) = cls;
    return cls;
}

}  // namespace velmora::bind
