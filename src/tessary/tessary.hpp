// velmora.tessary: the time-series plotter.
//
// tessary.cpp owns the module's namespace and the class with its member
// list; each area's source file holds the bodies. Every body reaches the
// plotter's other methods through the instance, so a subclass's override is
// the one used.
#pragma once

#include "velmora/bindings.hpp"

namespace velmora::tessary {

namespace py = pybind11;
namespace vb = velmora::bind;
using velmora::bind::Call;

using velmora::bind::borrowed;
using velmora::bind::call_with_keywords;
using velmora::bind::join_text;
using velmora::bind::steal;
using velmora::bind::unpack;

// plotter.cpp: construction, the statistics-line style and the panel options.
py::object init(Call& call);
py::object set_stats_style(Call& call);
py::object sanitize_plot_kwargs(Call& call);
py::object get_plot_type(Call& call);

// panels.cpp: panel series, axes, statistics lines, annotations, saving and
// the earthquake overlay.
py::object process_data(Call& call);
py::object setup_axis(Call& call);
py::object add_statistics(Call& call);
py::object add_annotations(Call& call);
py::object save_figure(Call& call);
py::object add_secondary_data(Call& call);

// kp_panel.cpp: the Kp panel.
py::object prepare_kp(Call& call);
py::object draw_kp(Call& call);

// The multi-panel drawing methods, each with its full parameter list and
// docstring (plot.cpp, by_items.cpp, by_stations.cpp).
vb::Member plot_member();
vb::Member plot_by_items_member();
vb::Member plot_by_stations_member();

}  // namespace velmora::tessary
