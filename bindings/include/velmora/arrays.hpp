// Native buffers handed to NumPy and pandas without a copy: a NumPy array
// over a vector or a kernel's buffer, and a pandas string array over the
// Arrow text column a kernel laid out (the one hand-off of kernel texts).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "velmora/kernels/arrow_texts.hpp"

namespace velmora::bind {

namespace py = pybind11;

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

// Whether a pandas dtype is a string dtype stored in Arrow.
bool is_arrow_string_dtype(py::handle dtype);

// A pandas string array of `dtype` (stored in Arrow) over a column of texts
// a kernel laid out, which the array then owns: its buffers become pyarrow
// buffers over the same memory, nothing copied.
py::object arrow_string_array(kernels::ArrowTexts&& texts, py::handle dtype);

}  // namespace velmora::bind
