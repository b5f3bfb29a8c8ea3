// Observation logs.
#include "fetching/fetching.hpp"

namespace velmora::fetching {

py::object fetch_dialog(Call&) { not_available("DataFetcher.fetch_dialog"); }

// The compatibility entry: all seven values by position.
py::object fetching_dialog(Call& call) {
    py::object fetch = call.global("DataFetcher").attr("fetch_dialog");
    return fetch(call["conn"], call["startdate"], call["enddate"], call["methodname"],
                 call["stationname"], call["itemname"], call["log_type"]);
}

}  // namespace velmora::fetching
