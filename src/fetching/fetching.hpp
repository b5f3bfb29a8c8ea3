// velmora.fetching: the native functions of each area, bound by fetching.cpp.
//
// fetching.cpp owns the module's namespace and every signature and docstring;
// each area's source file holds the bodies.
#pragma once

#include <string>

#include "velmora/bindings.hpp"

namespace velmora::fetching {

namespace py = pybind11;
using velmora::bind::Call;

// The caller's name for every station, item or method.
inline constexpr const char* wildcard = "全部";

// vocabulary.cpp: sample rates and database kinds.
py::object database_type_get_id(Call& call);
py::object sample_rate_get_config(Call& call);
py::object sample_rate_get_rate_by_id(Call& call);

// connection.cpp: default.conf, the Oracle client and connections.
py::object init_oracle_thick_mode(Call& call);
py::object connect_to_oracle(Call& call);
py::object conn_to_oracle(Call& call);

// lookups.cpp: station, item and method names to dictionary ids.
py::object get_method_ids(Call& call);
py::object get_station_ids(Call& call);
py::object get_item_ids(Call& call);

// tables.cpp: data-table discovery.
py::object get_table_names(Call& call);
py::object normalize_dataframe_columns(Call& call);

// queries.cpp: SQL statements.
py::object build_data_query(Call& call);
py::object build_dialog_query(Call& call);

// observations.cpp: observation data.
py::object fetch_data(Call& call);
py::object fetching_data(Call& call);

// dialog.cpp: observation logs.
py::object fetch_dialog(Call& call);
py::object fetching_dialog(Call& call);

// export_info.cpp: dictionary info, cache refresh and QZAD export.
py::object get_timeseries_info(Call& call);
py::object timeseries_info(Call& call);
py::object refresh_kestrin(Call& call);
py::object to_qzad(Call& call);
py::object export_qzad(Call& call);

// loaders.cpp: the fixed-purpose loaders.
py::object load_oracle_data_daily(Call& call);
py::object load_oracle_data_resistivity_year(Call& call);
py::object load_oracle_data_water_year(Call& call);

}  // namespace velmora::fetching
