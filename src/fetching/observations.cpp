// Observation data: from the caller's names to the per-sample table.
#include "fetching/fetching.hpp"

namespace velmora::fetching {

py::object fetch_data(Call&) { not_available("DataFetcher.fetch_data"); }

// The compatibility entry: the first seven values by position, the rest by keyword.
py::object fetching_data(Call& call) {
    py::object fetch = call.global("DataFetcher").attr("fetch_data");
    return fetch(call["conn"], call["startdate"], call["enddate"], call["methodname"],
                 call["stationname"], call["data_type"], call["base_type"],
                 py::arg("item_name") = call["itemname"], py::arg("gzip_flag") = call["gzip_flag"],
                 py::arg("my_split_lines") = call["my_split_lines"], py::arg("point_id") = call["pointid"]);
}

}  // namespace velmora::fetching
