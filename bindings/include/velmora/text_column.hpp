// Read-only access to the texts of a pandas column, without copying them:
// object columns (str values), pyarrow-backed string columns and anything
// else pandas can hand over as objects.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string_view>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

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
