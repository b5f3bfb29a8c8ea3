#include "masking.hpp"

#include <algorithm>

namespace velmora::fetching {

namespace {

constexpr const char* mask = "***";
// Where a URL parser cuts the user-information part of a URL.
constexpr const char* url_delimiters = "@:/?#";

void add(std::vector<py::object>& forms, py::handle form, Py_ssize_t shortest = 1) {
    if (PyUnicode_Check(form.ptr()) && PyUnicode_GetLength(form.ptr()) >= shortest) {
        forms.push_back(py::reinterpret_borrow<py::object>(form));
    }
}

// A fragment of the secret is masked from two characters on: a single
// character tells next to nothing, and masking it everywhere would leave the
// error text unreadable.
constexpr Py_ssize_t shortest_fragment = 2;

constexpr std::string_view password_key = "password";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The quoted line `line` with its password masked, counting in `changed`
// whether it held one.
py::object masked_line(py::handle line, bool& changed) {
    py::object same = py::reinterpret_borrow<py::object>(line);
    if (!PyUnicode_Check(line.ptr())) return same;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(line.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    const std::string masked = mask_password_line(text);
    if (masked == text) return same;
    changed = true;
    return py::str(masked);
}

}  // namespace

void add_secret_forms(std::vector<py::object>& forms, py::handle secret, bool from_config) {
    if (!PyUnicode_Check(secret.ptr()) || PyUnicode_GetLength(secret.ptr()) == 0) return;
    py::str value = py::reinterpret_borrow<py::str>(secret);
    py::module_ parse = py::module_::import("urllib.parse");

    add(forms, value);
    py::object repr = py::repr(value);
    add(forms, repr[py::slice(1, -1, 1)]);

    py::object decoded = parse.attr("unquote")(value);
    add(forms, decoded);
    for (py::handle base : {py::handle(value), py::handle(decoded)}) {
        for (const char* safe : {"", " +", "/"}) {
            add(forms, parse.attr("quote")(base, py::arg("safe") = safe));
        }
        add(forms, parse.attr("quote_plus")(base));
    }

    const std::string utf8 = value.cast<std::string>();
    if (utf8.find_first_of(url_delimiters) != std::string::npos) {
        std::size_t start = 0;
        while (start <= utf8.size()) {
            const std::size_t end = std::min(utf8.find_first_of(url_delimiters, start), utf8.size());
            if (end > start) add(forms, py::str(utf8.substr(start, end - start)), shortest_fragment);
            start = end + 1;
        }
    }
    if (from_config) {
        for (std::size_t at = utf8.find('%'); at != std::string::npos; at = utf8.find('%', at + 1)) {
            py::str tail(utf8.substr(at));
            add(forms, tail, shortest_fragment);
            add(forms, py::repr(tail)[py::slice(1, -1, 1)], shortest_fragment);
        }
    }
}

py::str mask_secret_forms(py::str text, std::vector<py::object> forms) {
    std::stable_sort(forms.begin(), forms.end(), [](const py::object& a, const py::object& b) {
        return PyUnicode_GetLength(a.ptr()) > PyUnicode_GetLength(b.ptr());
    });
    py::object masked = text;
    for (const py::object& form : forms) masked = masked.attr("replace")(form, mask);
    return py::str(masked);
}

std::string mask_password_line(std::string_view line) {
    const std::string unchanged(line);
    std::size_t at = 0;
    while (at < line.size() && blank(line[at])) ++at;
    if (line.size() - at < password_key.size()) return unchanged;
    for (char c : password_key) {
        if (lower_ascii(line[at++]) != c) return unchanged;
    }
    std::size_t value = at;
    while (value < line.size() && blank(line[value])) ++value;
    const bool delimiter = value < line.size() && (line[value] == '=' || line[value] == ':');
    if (value == at && !delimiter && value < line.size()) return unchanged;  // a longer key
    if (delimiter) {
        ++value;
        while (value < line.size() && blank(line[value])) ++value;
    }
    std::size_t end = line.size();
    while (end > value && blank(line[end - 1])) --end;
    if (end == value) return unchanged;
    return std::string(line.substr(0, value)) + mask + std::string(line.substr(end));
}

py::object parsing_error_without_password(py::handle configparser, py::handle error) {
    py::object type = py::reinterpret_borrow<py::object>(py::type::handle_of(error));
    bool changed = false;
    py::object copy;
    const int missing_header = PyObject_IsInstance(error.ptr(), configparser.attr("MissingSectionHeaderError").ptr());
    if (missing_header < 0) throw py::error_already_set();
    if (missing_header) {
        copy = type(error.attr("source"), error.attr("lineno"), masked_line(error.attr("line"), changed));
    } else {
        copy = type(error.attr("source"));
        for (py::handle quoted : error.attr("errors")) {
            copy.attr("append")(quoted[py::int_(0)], masked_line(quoted[py::int_(1)], changed));
        }
    }
    return changed ? copy : py::object();
}

}  // namespace velmora::fetching
