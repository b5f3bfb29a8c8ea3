// Read-only access to the texts of a pandas column, without copying them:
// object columns (str values), pyarrow-backed string columns and anything
// else pandas can hand over as objects.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmora/kernels/arrow_texts.hpp"

namespace velmora::bind {

namespace py = pybind11;

// Whether a pandas dtype is a string dtype stored in Arrow.
bool is_arrow_string_dtype(py::handle dtype);

// A NumPy array that takes over the buffer of `values` (a std::vector or a
// kernel's Buffer), moved in.
template <typename Values>
    requires(!std::is_lvalue_reference_v<Values>)
py::array_t<typename Values::value_type> to_array(Values&& values) {
    auto owned = std::make_unique<Values>(std::move(values));
    py::capsule owner(owned.get(), [](void* p) { delete static_cast<Values*>(p); });
    const Values& kept = *owned.release();
    return py::array_t<typename Values::value_type>(static_cast<py::ssize_t>(kept.size()), kept.data(), owner);
}

template <typename T>
py::array_t<T> to_array(const std::vector<T>& values) {
    return to_array(std::vector<T>(values));
}

// A pandas string array of `dtype` (stored in Arrow) over a column of texts
// a kernel laid out, which the array then owns: its buffers become pyarrow
// buffers over the same memory, nothing copied.
py::object arrow_string_array(kernels::ArrowTexts&& texts, py::handle dtype);

class TextColumn {
public:
    // Reads the column's values; the texts stay valid while this object lives.
    explicit TextColumn(py::handle series);

    // Each value as UTF-8, or nullopt where it is missing or not a text.
    const std::vector<std::optional<std::string_view>>& texts() const { return texts_; }
    // Whether some value was neither a text nor None (bytes, a number, a
    // memoryview...), which pandas' string methods may refuse.
    bool saw_non_text() const { return saw_non_text_; }

private:
    void read_objects(py::handle values);
    void read_arrow(py::handle chunked);

    std::vector<std::optional<std::string_view>> texts_;
    std::vector<py::object> keep_alive_;
    bool saw_non_text_ = false;
};

}  // namespace velmora::bind
