// Keeping a secret out of the texts the module writes.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

namespace velmora::fetching {

namespace py = pybind11;

// The texts under which `secret` (a str; anything else gives nothing) can
// show up in an error message: itself, its escaped form inside a repr, its
// URL-encoded and URL-decoded forms, and the pieces into which a URL parser
// cuts it at the URL's delimiters. With `from_config`, also the tails that
// the configuration module quotes when a '%' in the value fails to
// interpolate. Pieces and tails count from two characters on.
void add_secret_forms(std::vector<py::object>& forms, py::handle secret, bool from_config);

// `text` with every occurrence of every form replaced by asterisks, the
// longest forms first.
py::str mask_secret_forms(py::str text, std::vector<py::object> forms);

// The configuration module's parsing error `error` (a ParsingError, a
// MissingSectionHeaderError or a MultilineContinuationError of
// `configparser`) made again, of the same type, for the same file and line
// numbers, but with the text of every quoted line written "***": a line the
// module could not read may hold anything, the password included.
py::object parsing_error_without_lines(py::handle configparser, py::handle error);

}  // namespace velmora::fetching
