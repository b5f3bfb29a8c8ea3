// TSPlotter.plot_by_stations (placeholder until the drawing is written).
#include "tessary/tessary.hpp"

namespace velmora::tessary {

namespace {

py::object plot_by_stations(Call&) { vb::raise(PyExc_NotImplementedError, "plot_by_stations"); }

}  // namespace

vb::Member plot_by_stations_member() {
    return vb::method("plot_by_stations", plot_by_stations, {vb::arg("self"), vb::var_kwargs()}, "根据台站绘图");
}

}  // namespace velmora::tessary
