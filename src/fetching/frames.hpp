// Small pieces the lookups, the table search, the statement builders and the
// observation road share: label case, SQL reads, the names that may be
// written into a statement, and the guard of a database step.
#pragma once

#include <string>
#include <string_view>

#include "fetching.hpp"

namespace velmora::fetching {

// Replaces every text column label of `df` by its lower-case form.
void lower_labels(py::handle df);
// Replaces every text column label of `df` by its upper-case form and a
// non-empty text index name by its upper-case form.
void upper_labels(py::handle df);

// Whether the frame `frame` has no rows.
bool no_rows(py::handle frame);

// pd.read_sql(sql, con=conn[, params=params]); no params when `params` is empty.
py::object read_sql(const Call& call, py::handle sql, py::handle conn, py::handle params = py::handle());

// Table names and ids are written into statement text as they stand, so only
// plain ones are: an identifier of ASCII letters, digits, '_', '$' and '#'
// for a table name and a quoted id; a plain decimal number (an optional '-',
// digits, and at most one '.' between digits) for any id, and nothing else
// for an unquoted one, where an identifier would name a column.
bool plain_identifier(std::string_view text);
bool plain_number(std::string_view text);
// Whether `value` is text that is a plain identifier (with `identifier`) or
// a plain number (with `number`).
bool plain_text(py::handle value, bool identifier, bool number);

// The logged line for a table name or an id left out of a statement, with
// the value in place of its %r.
extern const char* const table_name_left_out;
extern const char* const id_left_out;

// The tables a search of ALL_TABLES found, as a statement may read them:
// `found` without the rows whose `table_name` holds the development marker
// "_DEV_" (case-sensitive), and without those whose name is not a plain
// identifier, each of these with a warning.
py::object usable_table_names(const Call& call, const py::object& found);

// The station (item) ids that `fetcher`'s lookup gives for the caller's
// `name`, or none (no condition) for the wildcard. A name that resolves to no
// id is named in a warning; the statement reads nothing for it.
py::object station_ids_unless_all(const Call& call, py::handle fetcher, py::handle conn, py::handle name);
py::object item_ids_unless_all(const Call& call, py::handle fetcher, py::handle conn, py::handle name);

// Runs `step`; an ordinary error (the interpreter's Exception family) gives an
// empty object instead, anything else (interruptions, exits) propagates.
template <typename Step>
py::object unless_failed(Step&& step) {
    try {
        return step();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();
    } catch (py::builtin_exception&) {
        return py::object();
    } catch (std::exception&) {
        return py::object();
    }
}

}  // namespace velmora::fetching
