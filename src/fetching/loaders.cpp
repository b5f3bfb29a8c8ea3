// Fixed-purpose loaders built on fetching_data.
#include "fetching/fetching.hpp"

namespace velmora::fetching {

py::object load_oracle_data_daily(Call&) { not_available("load_Oracle_data_daily"); }

py::object load_oracle_data_resistivity_year(Call&) {
    not_available("load_Oracle_data_resistivity_year");
}

py::object load_oracle_data_water_year(Call&) { not_available("load_Oracle_data_water_year"); }

}  // namespace velmora::fetching
