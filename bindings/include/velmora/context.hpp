// Interpreter context managers held by native code, like a `with` block.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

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

}  // namespace velmora::bind
