// TSPlotter.plot: the one-call entry that picks the charts by item or by
// station by the name of the grouping, compared in lower case.
#include "multi_panel.hpp"

using namespace pybind11::literals;

namespace velmora::tessary {

namespace {

namespace ch = velmora::tessary::charts;

py::object plot(Call& call) {
    py::handle self = call["self"];
    py::handle groupby = call["groupby"];
    py::object lower = borrowed(groupby).attr("lower")();
    const char* method = nullptr;
    if (vb::equals(lower, "item")) {
        method = "plot_by_items";
    } else if (vb::equals(lower, "station")) {
        method = "plot_by_stations";
    } else {
        ch::log(call, "error", join_text({"不支持的分组方式: "_s, groupby}));
        return py::make_tuple(py::none(), py::none());
    }
    // The extra keywords never name prefix, fig_label or xlabel: those are
    // parameters of plot itself.
    py::dict keywords;
    for (const char* name : {"prefix", "fig_label", "xlabel"}) keywords[name] = call[name];
    for (auto [key, value] : call.kwargs()) keywords[key] = value;
    return borrowed(self).attr(method)(call["ts"], **keywords);
}

}  // namespace

vb::Member plot_member() {
    using vb::arg;
    return vb::method("plot", plot,
                      {arg("self"), arg("ts"), arg("groupby", py::str("item")), arg("prefix", py::str("")),
                       arg("fig_label", py::str("")), arg("xlabel", py::str("")), vb::var_kwargs()},
                      "绘制时间序列图");
}

}  // namespace velmora::tessary
