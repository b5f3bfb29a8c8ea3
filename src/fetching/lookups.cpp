// Station, item and method names to dictionary ids: the database first, the
// metadata cache when the database cannot answer.
#include "fetching/fetching.hpp"

namespace velmora::fetching {

py::object get_method_ids(Call&) { not_available("MetadataFetcher.get_method_ids"); }

py::object get_station_ids(Call&) { not_available("MetadataFetcher.get_station_ids"); }

py::object get_item_ids(Call&) { not_available("MetadataFetcher.get_item_ids"); }

}  // namespace velmora::fetching
