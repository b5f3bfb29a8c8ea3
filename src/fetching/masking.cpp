/*
 * Collects the text forms a secret string can take in error messages and masks them in a text, and
 * rebuilds configuration parsing errors with their quoted lines masked. `add_secret_forms` appends
 * to a vector the caller owns, so it can gather forms of several secrets; `mask_secret_forms` is
 * then called once with the whole vector.
 */
#include "masking.hpp"

#include <algorithm>
#include <string>

#include "velmora/bindings.hpp"

namespace velmora::fetching {

namespace {

constexpr const char* mask = "***";
// Where a URL parser cuts the user-information part of a URL.
constexpr const char* url_delimiters = "@:/?#";

// Keeps only str results of at least `shortest` code points; duplicates are not removed.
void add(std::vector<py::object>& forms, py::handle form, Py_ssize_t shortest = 1) {
    if (PyUnicode_Check(form.ptr()) && PyUnicode_GetLength(form.ptr()) >= shortest) {
        forms.push_back(py::reinterpret_borrow<py::object>(form));
    }
}

// A fragment of the secret is masked from two characters on: a single
// character tells next to nothing, and masking it everywhere would leave the
// error text unreadable.
constexpr Py_ssize_t shortest_fragment = 2;

}  // namespace

void add_secret_forms(std::vector<py::object>& forms, py::handle secret, bool from_config) {
    if (!PyUnicode_Check(secret.ptr()) || PyUnicode_GetLength(secret.ptr()) == 0) return;
    py::str value = py::reinterpret_borrow<py::str>(secret);
    py::module_ parse = py::module_::import("urllib.parse");

    add(forms, value);
    py::object repr = py::repr(value);
    // Slicing off the repr's quotes leaves the escaped form, so a secret with a newline is also
    // found as its backslash escape.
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
    // Pieces between delimiters are added; `end` clamps npos to the size so the last piece counts.
    // For "ab:cd": "ab" (0–2), then "cd" (3–5), then start 6 ends the loop.
    if (utf8.find_first_of(url_delimiters) != std::string::npos) {
        std::size_t start = 0;
        while (start <= utf8.size()) {
            const std::size_t end = std::min(utf8.find_first_of(url_delimiters, start), utf8.size());
            if (end > start) add(forms, py::str(utf8.substr(start, end - start)), shortest_fragment);
            start = end + 1;
        }
    }
    if (from_config) {
        // Each suffix that starts at a '%', plain and repr-escaped.
        for (std::size_t at = utf8.find('%'); at != std::string::npos; at = utf8.find('%', at + 1)) {
            py::str tail(utf8.substr(at));
            add(forms, tail, shortest_fragment);
            add(forms, py::repr(tail)[py::slice(1, -1, 1)], shortest_fragment);
        }
    }
}

py::str mask_secret_forms(py::str text, std::vector<py::object> forms) {
    // Longest first, so a shorter form inside a longer one cannot break the longer match before it
    // is masked; equal lengths keep their order.
    std::stable_sort(forms.begin(), forms.end(), [](const py::object& a, const py::object& b) {
        return PyUnicode_GetLength(a.ptr()) > PyUnicode_GetLength(b.ptr());
    });
    py::object masked = text;
    for (const py::object& form : forms) masked = masked.attr("replace")(form, mask);
    return py::str(masked);
}

py::object parsing_error_without_lines(py::handle configparser, py::handle error) {
    py::object type = py::reinterpret_borrow<py::object>(py::type::handle_of(error));
    py::str masked(mask);
    // These two quote one line, with its number, in their own form.
    for (const char* single_line : {"MissingSectionHeaderError", "MultilineContinuationError"}) {
        if (velmora::bind::is_instance(error, configparser.attr(single_line))) {
            return type(error.attr("source"), error.attr("lineno"), masked);
        }
    }
    // ParsingError is rebuilt from its source, then each quoted (line number, line) pair is
    // appended again with the mask as the line.
    py::object copy = type(error.attr("source"));
    for (py::handle quoted : error.attr("errors")) copy.attr("append")(quoted[py::int_(0)], masked);
    return copy;
}

}  // namespace velmora::fetching
