// The SQL statements over the data and log tables.
#include "fetching/fetching.hpp"

namespace velmora::fetching {

py::object build_data_query(Call&) { not_available("QueryBuilder.build_data_query"); }

py::object build_dialog_query(Call&) { not_available("QueryBuilder.build_dialog_query"); }

}  // namespace velmora::fetching
