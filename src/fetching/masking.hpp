// Keeping a secret out of the texts the module writes.
#pragma once

#include <string>
#include <string_view>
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

// A line of the configuration file as a parsing error quotes it, with the
// value masked when the line sets the password (the key PASSWORD in any
// case, followed by blanks, '=' or ':'): "PASSWORD Tr0ub4dor&3\n" becomes
// "PASSWORD ***\n". Any other line comes back unchanged.
std::string mask_password_line(std::string_view line);

// The configuration module's parsing error `error` (a ParsingError or a
// MissingSectionHeaderError of `configparser`) made again, of the same type
// and with the same message, but with every quoted line that sets the
// password masked; an empty object when no quoted line sets it.
py::object parsing_error_without_password(py::handle configparser, py::handle error);

}  // namespace velmora::fetching
