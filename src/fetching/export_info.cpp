// Dictionary info for the plotters, cache refresh, and QZAD export.
#include "fetching/fetching.hpp"

namespace velmora::fetching {

py::object get_timeseries_info(Call&) { not_available("MetadataFetcher.get_timeseries_info"); }

py::object timeseries_info(Call& call) {
    py::object info = call.global("MetadataFetcher").attr("get_timeseries_info");
    return info(call["conn"], py::arg("cache_dir") = call["cache_dir"],
                py::arg("refresh_cache") = call["refresh_cache"]);
}

py::object refresh_kestrin(Call& call) {
    py::object refresh = call.global("Kestrin").attr("refresh_cache");
    return refresh(py::arg("conn") = call["conn"], py::arg("cache_dir") = call["cache_dir"],
                   py::arg("tables") = call["tables"]);
}

py::object to_qzad(Call&) { not_available("DataFetcher.to_qzad"); }

py::object export_qzad(Call&) { not_available("DataFetcher.export_qzad"); }

}  // namespace velmora::fetching
