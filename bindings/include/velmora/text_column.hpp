// Read-only access to the texts of a pandas column, without copying them:
// object columns (str values), pyarrow-backed string columns and anything
// else pandas can hand over as objects.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// Whether a pandas dtype is a string dtype stored in Arrow.
bool is_arrow_string_dtype(py::handle dtype);

// A pyarrow buffer over `size` bytes at `data`, which `owner` keeps alive.
py::object arrow_buffer(const void* data, std::size_t size, py::handle owner);

// A pandas string array of `dtype` (stored in Arrow) over one Arrow
// large-string column of `rows` texts: `validity` (none when no text is
// missing), 64-bit `offsets` and `data`, all pyarrow buffers.
py::object arrow_string_array(std::size_t rows, py::handle validity, py::handle offsets, py::handle data,
                              std::size_t nulls, py::handle dtype);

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
