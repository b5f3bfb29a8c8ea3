// TSPlotter: the Kp panel.
#include "tessary/tessary.hpp"

namespace velmora::tessary {

py::object prepare_kp(Call&) { vb::raise(PyExc_NotImplementedError, "prepare_kp"); }

py::object draw_kp(Call&) { vb::raise(PyExc_NotImplementedError, "draw_kp"); }

}  // namespace velmora::tessary
