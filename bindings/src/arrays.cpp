// The kernels' buffers handed to NumPy and pandas.
#include "velmora/arrays.hpp"

#include <cstdint>

#include "velmora/objects.hpp"

namespace velmora::bind {

// Imports pandas at each call; a StringDtype whose storage is anything other than "pyarrow" (the
// "python" storage, say) gives false, as does any non-StringDtype.
bool is_arrow_string_dtype(py::handle dtype) {
    py::object string_dtype = py::module_::import("pandas").attr("StringDtype");
    if (!py::isinstance(dtype, string_dtype)) return false;
    return equals(dtype.attr("storage"), "pyarrow");
}

namespace {

// A pyarrow buffer over `size` bytes at `data`, which `owner` keeps alive.
py::object arrow_buffer(py::module_& pa, const void* data, std::size_t size, py::handle owner) {
    // foreign_buffer takes the address as an integer and copies nothing; `base` holds the capsule,
    // so the ArrowTexts is freed only after every pyarrow buffer over it is gone.
    return pa.attr("foreign_buffer")(reinterpret_cast<std::uintptr_t>(data), size, py::arg("base") = owner);
}

}  // namespace

py::object arrow_string_array(kernels::ArrowTexts&& texts, py::handle dtype) {
    auto column = std::make_unique<kernels::ArrowTexts>(std::move(texts));
    py::capsule owner(column.get(), [](void* p) { delete static_cast<kernels::ArrowTexts*>(p); });
    // The capsule is built before release(), so if building it throws, the unique_ptr still
    // deletes the column.
    const kernels::ArrowTexts& owned = *column.release();
    py::module_ pa = py::module_::import("pyarrow");
    const std::size_t rows = owned.rows();
    py::list buffers;
    // With no nulls, None stands for the validity bitmap, and Arrow then reads every row as valid.
    buffers.append(owned.nulls > 0 ? arrow_buffer(pa, owned.validity.data(), owned.validity.size(), owner)
                                   : py::none());
    // The size is in bytes: offsets are 64-bit, as large_string expects, so 5 offsets give 40
    // bytes.
    buffers.append(arrow_buffer(pa, owned.offsets.data(), owned.offsets.size() * sizeof(std::int64_t), owner));
    buffers.append(arrow_buffer(pa, owned.data.data(), owned.data.size(), owner));
    py::object array = pa.attr("Array").attr("from_buffers")(pa.attr("large_string")(), rows, buffers,
                                                             py::arg("null_count") = owned.nulls);
    py::list chunks;
    chunks.append(array);
    // A single-chunk chunked array is wrapped, so pandas sees the same memory under the caller's
    // `dtype`.
    return py::module_::import("pandas").attr("arrays").attr("ArrowStringArray")(pa.attr("chunked_array")(chunks),
                                                                                 py::arg("dtype") = dtype);
}

}  // namespace velmora::bind
