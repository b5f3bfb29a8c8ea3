#include "velmora/arrays.hpp"

namespace velmora::bind {

py::object arrow_text_array(std::vector<std::int64_t>&& offsets, std::vector<char>&& data,
                            std::vector<std::uint8_t>&& validity, std::int64_t nulls, py::handle dtype) {
    py::module_ pa = py::module_::import("pyarrow");
    const auto rows = static_cast<py::ssize_t>(offsets.size() - 1);
    py::list buffers;
    buffers.append(nulls > 0 ? pa.attr("py_buffer")(to_array(std::move(validity))) : py::none());
    buffers.append(pa.attr("py_buffer")(to_array(std::move(offsets))));
    buffers.append(pa.attr("py_buffer")(to_array(std::move(data))));
    py::object array = pa.attr("Array").attr("from_buffers")(pa.attr("large_string")(), rows, buffers,
                                                             py::arg("null_count") = nulls);
    py::list chunks;
    chunks.append(array);
    return py::module_::import("pandas").attr("arrays").attr("ArrowStringArray")(pa.attr("chunked_array")(chunks),
                                                                                  py::arg("dtype") = dtype);
}

}  // namespace velmora::bind
