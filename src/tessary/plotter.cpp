// TSPlotter: construction, the statistics-line style and the panel options.
#include "tessary/tessary.hpp"

namespace velmora::tessary {

py::object init(Call&) { vb::raise(PyExc_NotImplementedError, "init"); }

py::object set_stats_style(Call&) { vb::raise(PyExc_NotImplementedError, "set_stats_style"); }

py::object sanitize_plot_kwargs(Call&) { vb::raise(PyExc_NotImplementedError, "sanitize_plot_kwargs"); }

py::object get_plot_type(Call&) { vb::raise(PyExc_NotImplementedError, "get_plot_type"); }

}  // namespace velmora::tessary
