// Small pieces the lookups, the table search, the statement builders and the
// observation road share: label case, SQL reads, text joins and the guard of
// a database step.
#pragma once

#include <string>

#include "fetching/fetching.hpp"

namespace velmora::fetching {

// Replaces every text column label of `df` by its lower-case form.
void lower_labels(py::handle df);
// Replaces every text column label of `df` by its upper-case form and a
// non-empty text index name by its upper-case form.
void upper_labels(py::handle df);

// pd.read_sql(sql, con=conn[, params=params]); no params when `params` is empty.
py::object read_sql(const Call& call, py::handle sql, py::handle conn, py::handle params = py::handle());

// a + b for interpreter texts: TypeError when one of them is not text.
py::object concat(py::handle a, py::handle b);
py::object concat(const char* a, py::handle b);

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
