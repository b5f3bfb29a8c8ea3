// Data-table discovery in ALL_TABLES, and column-label normalisation.
#include "frames.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

// Each of the three ids is bound as a parameter and matched anywhere in the table name, and every
// condition must hold.
constexpr const char* table_search =
    "\n"
    "                SELECT TABLE_NAME \n"
    "                FROM ALL_TABLES \n"
    "                WHERE TABLE_NAME LIKE '%' || :base_type_id || '%' \n"
    "                AND TABLE_NAME LIKE '%' || :sample_rate_id || '%' \n"
    "                AND TABLE_NAME LIKE '%' || :methodid || '%'\n"
    "            ";

// The product database's tables also carry one of these in their names.
constexpr const char* product_code = "CP";
constexpr const char* product_keywords[] = {"AVG", "INS"};

}  // namespace

py::object get_table_names(Call& call) {
    py::handle conn = call["conn"];
    py::handle base_type_id = call["base_type_id"];
    py::handle sample_rate_id = call["sample_rate_id"];
    py::object codes = py::reinterpret_borrow<py::object>(call["method_ids"])["methodid"];
    // Only a text id equal to "CP" turns on the keyword filter; a non-text id is never compared.
    const bool product = PyUnicode_Check(base_type_id.ptr()) && vb::equals(base_type_id, product_code);

    py::list tables;
    for (py::handle method_id : codes) {
        py::object sql = py::str(table_search);
        py::dict params;
        params["base_type_id"] = base_type_id;
        params["sample_rate_id"] = sample_rate_id;
        params["methodid"] = method_id;
        if (product) {
            std::string conditions;
            int number = 0;
            for (const char* keyword : product_keywords) {
                const std::string name = "kw" + std::to_string(++number);
                // Builds "TABLE_NAME LIKE '%' || :kw1 || '%' OR TABLE_NAME LIKE '%' || :kw2 ||
                // '%'" with kw1 bound to AVG and kw2 to INS. A product table must then hold either
                // keyword as well as the three ids.
                conditions += (number == 1 ? "" : " OR ") + std::string("TABLE_NAME LIKE '%' || :") + name + " || '%'";
                params[py::str(name)] = keyword;
            }
            sql = sql + py::str(" AND (" + conditions + ")");
        }
        // One query runs per method id, and each result frame is kept for a single concatenation.
        tables.append(read_sql(call, sql, conn, params));
    }
    // With no method ids this returns None rather than an empty frame, since pd.concat refuses an
    // empty list.
    if (tables.empty()) return py::none();

    py::object found = call.global("pd").attr("concat")(tables, "ignore_index"_a = true);
    lower_labels(found);
    return usable_table_names(call, found);
}

py::object normalize_dataframe_columns(Call& call) {
    // Labels are changed in each frame in place, and nothing is returned.
    for (py::handle df : call["dataframes"]) upper_labels(df);
    return py::none();
}

}  // namespace velmora::fetching
