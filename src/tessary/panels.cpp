// TSPlotter: panel series, axes, statistics lines, annotations, saving and the earthquake overlay.
#include "tessary/tessary.hpp"

namespace velmora::tessary {

py::object process_data(Call&) { vb::raise(PyExc_NotImplementedError, "process_data"); }

py::object setup_axis(Call&) { vb::raise(PyExc_NotImplementedError, "setup_axis"); }

py::object add_statistics(Call&) { vb::raise(PyExc_NotImplementedError, "add_statistics"); }

py::object add_annotations(Call&) { vb::raise(PyExc_NotImplementedError, "add_annotations"); }

py::object save_figure(Call&) { vb::raise(PyExc_NotImplementedError, "save_figure"); }

py::object add_secondary_data(Call&) { vb::raise(PyExc_NotImplementedError, "add_secondary_data"); }

}  // namespace velmora::tessary
