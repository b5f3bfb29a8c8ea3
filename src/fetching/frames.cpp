/*
 * Decides which table names and ids may be pasted into SQL text, and supplies the small frame
 * helpers the fetching code shares. Character tests feed plain_identifier and plain_number;
 * plain_text applies them to Python values. usable_table_names and the id filters elsewhere use
 * these tests together with the shared log formats. The other helpers recase frame labels, resolve
 * station and item names to ids with a warning when none match, and run pandas read_sql.
 */
#include "frames.hpp"

namespace velmora::fetching {

// The logger fills %r with the repr of the rejected value.
const char* const table_name_left_out = "表名不是合法标识符, 已跳过: %r";
const char* const id_left_out = "ID不是合法数字或标识符, 已跳过: %r";

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

constexpr const char* excluded_marker = "_DEV_";
constexpr const char* no_station = "未找到匹配的站点: %r";
constexpr const char* no_item = "未找到匹配的监测项: %r";

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII ranges only, independent of locale; '$' and '#' are accepted beside '_'.
bool identifier_char(char c) {
    return ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c == '#';
}

// The length of the run of digits at the start of `text`.
std::size_t digit_run(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && ascii_digit(text[n])) ++n;
    return n;
}

// A wildcard name gives None, meaning no condition. A None lookup result is returned without a
// warning; an empty one is warned about but still returned.
py::object ids_unless_all(const Call& call, py::handle fetcher, const char* lookup, const char* not_found,
                          py::handle conn, py::handle name) {
    if (vb::equals(name, wildcard)) return py::none();
    py::object ids = fetcher.attr(lookup)(conn, name);
    if (!ids.is_none() && no_rows(ids)) call.global("logger").attr("warning")(not_found, name);
    return ids;
}

}  // namespace

bool plain_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!identifier_char(c)) return false;
    }
    return true;
}

// Traces: "-12.50" strips '-', reads 2 digits, then ".50" with 2 fraction digits, so true. "1.",
// ".5", "-" and "1e3" all fail.
bool plain_number(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    std::size_t whole = digit_run(text);
    if (whole == 0) return false;
    text.remove_prefix(whole);
    if (text.empty()) return true;
    if (text.front() != '.') return false;
    text.remove_prefix(1);
    const std::size_t fraction = digit_run(text);
    return fraction > 0 && fraction == text.size();
}

// Returns false for values that are not text or do not encode as UTF-8.
bool plain_text(py::handle value, bool identifier, bool number) {
    const std::optional<std::string_view> text = vb::utf8_text(value);  // none for lone surrogates too
    if (!text) return false;
    return (identifier && plain_identifier(*text)) || (number && plain_number(*text));
}

py::object usable_table_names(const Call& call, const py::object& found) {
    // regex=False makes "_DEV_" a literal, case-sensitive substring.
    py::object development = found["table_name"].attr("str").attr("contains")(excluded_marker, "regex"_a = false);
    py::object kept = found[development.attr("__invert__")()];
    py::list plain;
    bool all_plain = true;
    for (py::handle name : kept["table_name"]) {
        const bool ok = plain_text(name, true, false);
        if (!ok) call.global("logger").attr("warning")(table_name_left_out, name);
        all_plain = all_plain && ok;
        plain.append(py::bool_(ok));
    }
    // When every name passes, kept is returned without a second boolean index.
    return all_plain ? kept : kept[plain];
}

py::object station_ids_unless_all(const Call& call, py::handle fetcher, py::handle conn, py::handle name) {
    return ids_unless_all(call, fetcher, "get_station_ids", no_station, conn, name);
}

py::object item_ids_unless_all(const Call& call, py::handle fetcher, py::handle conn, py::handle name) {
    return ids_unless_all(call, fetcher, "get_item_ids", no_item, conn, name);
}

bool no_rows(py::handle frame) { return py::len(frame) == 0; }

void lower_labels(py::handle df) { vb::recase_labels(df, "lower"); }

// A None or empty index name is left as it is.
void upper_labels(py::handle df) {
    vb::recase_labels(df, "upper");
    py::object index = df.attr("index");
    py::object name = index.attr("name");
    if (PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0) {
        index.attr("name") = name.attr("upper")();
    }
}

py::object read_sql(const Call& call, py::handle sql, py::handle conn, py::handle params) {
    py::object reader = call.global("pd").attr("read_sql");
    // An empty handle, not Python None, omits params.
    if (params) return reader(sql, py::arg("con") = conn, py::arg("params") = params);
    return reader(sql, py::arg("con") = conn);
}

}  // namespace velmora::fetching
