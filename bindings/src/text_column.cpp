// The texts of a pandas column, read where they lie.
#include "velmora/text_column.hpp"

#include <cstdint>

#include "velmora/arrays.hpp"

namespace velmora::bind {

TextColumn::TextColumn(py::handle series) {
    py::object dtype = series.attr("dtype");
    // Arrow-backed strings are read straight from their buffers; any other column goes through an
    // object array.
    if (is_arrow_string_dtype(dtype)) {
        read_arrow(series.attr("array").attr("__arrow_array__")());
        return;
    }
    read_objects(series.attr("to_numpy")(py::arg("dtype") = py::str("object")));
}

void TextColumn::read_objects(py::handle values) {
    // Object arrays export no buffer: walk them as a list of references.
    PyObject* fast = PySequence_Fast(values.ptr(), "expected a sequence");
    if (fast == nullptr) throw py::error_already_set();
    // Holding the sequence keeps each item, and the UTF-8 it holds, alive as long as this column.
    keep_alive_.push_back(py::reinterpret_steal<py::object>(fast));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    PyObject** items = PySequence_Fast_ITEMS(fast);
    texts_.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = items[i];
        if (!PyUnicode_Check(item)) {
            // None is a plain null; any other non-text object is also stored as null but marks the
            // column as having non-text values.
            saw_non_text_ = saw_non_text_ || item != Py_None;
            texts_.emplace_back(std::nullopt);
            continue;
        }
        Py_ssize_t size = 0;
        // The view points into the item's own UTF-8 copy, which stays valid while the held
        // sequence keeps the item alive.
        const char* data = PyUnicode_AsUTF8AndSize(item, &size);
        if (data == nullptr) {
            // Lone surrogates have no UTF-8 form; keep their bytes as the
            // interpreter's surrogatepass codec writes them.
            PyErr_Clear();
            PyObject* encoded = PyUnicode_AsEncodedString(item, "utf-8", "surrogatepass");
            if (encoded == nullptr) throw py::error_already_set();
            // The view points into these bytes, so they are kept alive with the column.
            keep_alive_.push_back(py::reinterpret_steal<py::object>(encoded));
            data = PyBytes_AS_STRING(encoded);
            size = PyBytes_GET_SIZE(encoded);
        }
        texts_.emplace_back(std::string_view(data, static_cast<std::size_t>(size)));
    }
}

void TextColumn::read_arrow(py::handle chunked) {
    py::module_ pa = py::module_::import("pyarrow");
    py::object large_string = pa.attr("large_string")();
    py::object string = pa.attr("string")();
    keep_alive_.push_back(py::reinterpret_borrow<py::object>(chunked));
    for (py::handle chunk_handle : chunked.attr("chunks")) {
        py::object chunk = py::reinterpret_borrow<py::object>(chunk_handle);
        py::object type = chunk.attr("type");
        bool wide = type.equal(large_string);
        // Chunks that are neither string nor large_string are cast to large_string; the new array
        // is held below.
        if (!wide && !type.equal(string)) {
            chunk = chunk.attr("cast")(large_string);
            wide = true;
        }
        keep_alive_.push_back(chunk);
        const auto length = chunk.attr("__len__")().cast<std::size_t>();
        // A chunk may be a slice: its buffers start before it, so rows run from offset to offset +
        // length in buffer indices.
        const auto offset = chunk.attr("offset").cast<std::size_t>();
        // The Arrow string layout gives three buffers: validity, offsets and data.
        py::list buffers = chunk.attr("buffers")();
        keep_alive_.push_back(buffers);
        const std::uint8_t* validity = nullptr;
        // An absent validity buffer means no row is null.
        if (!buffers[0].is_none()) {
            validity = static_cast<const std::uint8_t*>(py::buffer(buffers[0]).request().ptr);
        }
        const void* offsets = py::buffer(buffers[1]).request().ptr;
        // The data buffer can be absent when every text is empty; "" gives a valid pointer for the
        // zero-length views.
        const char* data = buffers[2].is_none()
                               ? ""
                               : static_cast<const char*>(py::buffer(buffers[2]).request().ptr);
        for (std::size_t i = offset; i < offset + length; ++i) {
            // Bits are least significant first: row 10 is bit 2 of byte 1.
            if (validity != nullptr && !((validity[i >> 3] >> (i & 7)) & 1)) {
                texts_.emplace_back(std::nullopt);
                continue;
            }
            std::int64_t begin;
            std::int64_t end;
            // large_string offsets are 64-bit and string offsets 32-bit.
            if (wide) {
                begin = static_cast<const std::int64_t*>(offsets)[i];
                end = static_cast<const std::int64_t*>(offsets)[i + 1];
            } else {
                begin = static_cast<const std::int32_t*>(offsets)[i];
                end = static_cast<const std::int32_t*>(offsets)[i + 1];
            }
            texts_.emplace_back(std::string_view(data + begin, static_cast<std::size_t>(end - begin)));
        }
    }
}

}  // namespace velmora::bind
