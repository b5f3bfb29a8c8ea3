// Native results handed to the interpreter without a copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// A NumPy array that takes over the vector's buffer.
template <typename T>
py::array_t<T> to_array(std::vector<T>&& values) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// A pandas string array of `dtype` (a string dtype stored in Arrow) over an
// Arrow large-string column laid out natively: rows + 1 offsets into `data`,
// and validity bits, least significant first (empty when `nulls` is 0).
py::object arrow_text_array(std::vector<std::int64_t>&& offsets, std::vector<char>&& data,
                            std::vector<std::uint8_t>&& validity, std::int64_t nulls, py::handle dtype);

}  // namespace velmora::bind
