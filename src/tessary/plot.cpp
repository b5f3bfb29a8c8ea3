// TSPlotter.plot (placeholder until the drawing is written).
#include "tessary/tessary.hpp"

namespace velmora::tessary {

namespace {

py::object plot(Call&) { vb::raise(PyExc_NotImplementedError, "plot"); }

}  // namespace

vb::Member plot_member() {
    return vb::method("plot", plot, {vb::arg("self"), vb::var_kwargs()}, "绘制时间序列图");
}

}  // namespace velmora::tessary
