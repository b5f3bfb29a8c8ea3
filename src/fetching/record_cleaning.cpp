#include "record_cleaning.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "kernels/unpacking.hpp"
#include "velmora/arrays.hpp"
#include "velmora/text_column.hpp"

namespace velmora::fetching {

bind::Original original_gzip;

namespace {

using bind::steal;

// A text of the kernel as an interpreter text; `errors` as the codec takes it.
py::object as_text(std::string_view text, const char* errors) {
    return steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), errors));
}

// The bytes of the buffers of a column, held for the object's lifetime.
class PackedColumn {
public:
    // `natively`: false leaves every value but none to the interpreter.
    PackedColumn(py::handle values, bool natively) {
        const std::size_t n = py::len(values);
        views.resize(n);
        buffers_.reserve(natively ? n : 0);
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* value = PySequence_Fast_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(i));
            if (value == Py_None) continue;
            if (!natively || !PyObject_CheckBuffer(value)) {
                interpreted.push_back(i);
                continue;
            }
            Py_buffer& buffer = buffers_.emplace_back();
            if (PyObject_GetBuffer(value, &buffer, PyBUF_SIMPLE) != 0) {
                buffers_.pop_back();
                PyErr_Clear();
                interpreted.push_back(i);
                continue;
            }
            views[i] = std::string_view(static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len));
        }
    }
    ~PackedColumn() {
        for (Py_buffer& buffer : buffers_) PyBuffer_Release(&buffer);
    }
    PackedColumn(const PackedColumn&) = delete;
    PackedColumn& operator=(const PackedColumn&) = delete;

    std::vector<std::optional<std::string_view>> views;  // nullopt: missing, or left to the interpreter
    std::vector<std::size_t> interpreted;                 // rows the interpreter unpacks, ascending

private:
    std::vector<Py_buffer> buffers_;
};

// `text` with its markers expanded, for texts that came from the interpreter.
py::object expanded(py::handle text, GapText& gap) {
    if (!PyUnicode_Check(text.ptr())) return py::reinterpret_borrow<py::object>(text);
    if (text.equal(py::str(gap_marker.data(), gap_marker.size()))) return gap.object();
    return text.attr("replace")(py::str(gap_marker.data(), gap_marker.size()), gap.object());
}

// Object and string columns; no other kind of column holds text.
bool holds_text(py::handle dtype) {
    if (py::isinstance(dtype, py::module_::import("pandas").attr("StringDtype"))) return true;
    return py::isinstance(dtype, py::module_::import("numpy").attr("dtype")) && bind::equals(dtype.attr("kind"), "O");
}

}  // namespace

GapText::GapText(std::int64_t samples) : text_(null_text(samples)) {}

py::object GapText::object() {
    if (!object_) object_ = as_text(text_, "strict");
    return object_;
}

void unpack_observations(const Call& call, py::handle df, GapText& gap) {
    py::object column = df["OBSVALUE"];
    py::object values = steal(PySequence_Fast(column.attr("to_numpy")(py::arg("dtype") = "object").ptr(),
                                              "OBSVALUE is not a sequence"));
    py::object gzip = call.global("gzip");
    PackedColumn packed(values, original_gzip.is(gzip));
    UnpackedColumn unpacked = unpack_column(packed.views, gap.text());

    // The values the packer left alone or could not read go the interpreter's
    // way, in row order, so that the first damaged one raises its error.
    std::vector<std::size_t> asked;
    std::merge(packed.interpreted.begin(), packed.interpreted.end(), unpacked.unread.begin(),
               unpacked.unread.end(), std::back_inserter(asked));
    std::vector<py::object> given;
    std::vector<std::string_view> given_utf8;
    bool all_utf8 = true;  // whether every text given has a UTF-8 form (lone surrogates have none)
    for (std::size_t row : asked) {
        py::handle value = PySequence_Fast_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(row));
        py::object text = expanded(gzip.attr("decompress")(value).attr("decode")("utf-8"), gap);
        const std::optional<std::string_view> utf8 = bind::utf8_text(text);
        all_utf8 = all_utf8 && utf8.has_value();
        given.push_back(std::move(text));
        given_utf8.push_back(utf8.value_or(std::string_view()));
    }

    // pandas stores a column of texts the way it stores the texts of a list.
    py::object dtype = call.global("pd").attr("Series")(py::make_tuple(py::str(""))).attr("dtype");
    if (all_utf8 && bind::is_arrow_string_dtype(dtype)) {
        replace_texts(unpacked.texts, asked, given_utf8);
        df["OBSVALUE"] = bind::arrow_string_array(std::move(unpacked.texts), dtype);
        return;
    }
    py::list list(unpacked.texts.rows());
    for (std::size_t i = 0, next = 0; i < unpacked.texts.rows(); ++i) {
        py::object text;
        if (next < asked.size() && asked[next] == i) {
            text = given[next++];
        } else {
            text = as_text(unpacked.texts.text(i), "strict");
        }
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), text.release().ptr());
    }
    df["OBSVALUE"] = list;
}

void expand_gap_markers(py::handle df, GapText& gap, const char* done) {
    py::object columns = df.attr("columns");
    py::object dtypes = df.attr("dtypes");
    const std::size_t n = py::len(columns);
    for (std::size_t j = 0; j < n; ++j) {
        if (done != nullptr && bind::equals(columns[py::int_(j)], done)) continue;
        if (!holds_text(dtypes.attr("iloc")[py::int_(j)])) continue;
        py::object column = df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        bind::TextColumn texts(column);
        const std::vector<std::size_t> rows = marked_rows(texts.texts());
        if (rows.empty()) continue;
        py::list positions;
        py::list replaced;
        for (std::size_t row : rows) {
            const std::string_view text = *texts.texts()[row];
            positions.append(row);
            if (text == gap_marker) {
                replaced.append(gap.object());
                continue;
            }
            std::string out;
            expand_markers(text, gap.text(), out);
            replaced.append(as_text(out, "surrogatepass"));
        }
        py::object changed = column.attr("copy")();
        changed.attr("iloc")[positions] = replaced;
        df.attr("isetitem")(j, changed);
    }
}

}  // namespace velmora::fetching
