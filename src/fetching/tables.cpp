// Data-table discovery in ALL_TABLES, and column-label normalisation.
#include "fetching/fetching.hpp"

namespace velmora::fetching {

py::object get_table_names(Call&) { not_available("MetadataFetcher.get_table_names"); }

py::object normalize_dataframe_columns(Call&) {
    not_available("MetadataFetcher._normalize_dataframe_columns");
}

}  // namespace velmora::fetching
