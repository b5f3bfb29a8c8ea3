// TSPlotter.plot_by_items (placeholder until the drawing is written).
#include "tessary/tessary.hpp"

namespace velmora::tessary {

namespace {

py::object plot_by_items(Call&) { vb::raise(PyExc_NotImplementedError, "plot_by_items"); }

}  // namespace

vb::Member plot_by_items_member() {
    return vb::method("plot_by_items", plot_by_items, {vb::arg("self"), vb::var_kwargs()}, "根据测项绘图");
}

}  // namespace velmora::tessary
