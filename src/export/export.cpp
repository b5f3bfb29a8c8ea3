// velmora.export: QZAD tables, the package's exchange form of fetched data.
//
// to_qzad(df, metadata=None) turns a fetched frame into a PyArrow table: the
// frame's columns and its index (kept as a column, which pandas restores as
// the index on reading), with the metadata record stored as JSON text under
// the schema-metadata key "qzad.metadata" and the layout version under
// "qzad.version". A missing or empty frame gives none. PyArrow is loaded at the
// first call, not with the module.
#include "velmora/bindings.hpp"

namespace py = pybind11;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

constexpr const char* metadata_key = "qzad.metadata";
constexpr const char* version_key = "qzad.version";
constexpr const char* layout_version = "1";

// json.dumps' fallback for values the JSON encoder does not know: NumPy
// scalars become the matching Python number, dates and times ISO 8601 text.
py::object json_fallback(Call& call) {
    py::handle value = call["value"];
    py::object numpy_generic = py::module_::import("numpy").attr("generic");
    if (py::isinstance(value, numpy_generic)) return value.attr("item")();
    py::module_ datetime = py::module_::import("datetime");
    for (const char* kind : {"datetime", "date", "time"}) {
        if (py::isinstance(value, datetime.attr(kind))) return value.attr("isoformat")();
    }
    vb::raise(PyExc_TypeError, "Object of type " +
                                   py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() +
                                   " is not JSON serializable");
}

py::object to_qzad(Call& call) {
    py::handle df = call["df"];
    if (df.is_none() || vb::truthy(df.attr("empty"))) return py::none();

    py::module_ pa = py::module_::import("pyarrow");
    py::object table = pa.attr("Table").attr("from_pandas")(df, "preserve_index"_a = true);

    py::dict schema_metadata;
    py::object existing = table.attr("schema").attr("metadata");
    if (!existing.is_none()) schema_metadata.attr("update")(existing);
    py::object record_json = call.global("json").attr("dumps")(
        call["metadata"], "ensure_ascii"_a = false, "default"_a = call.global("_json_fallback"));
    schema_metadata[py::bytes(metadata_key)] = record_json.attr("encode")("utf-8");
    schema_metadata[py::bytes(version_key)] = py::bytes(layout_version);
    return table.attr("replace_schema_metadata")(schema_metadata);
}

}  // namespace

VELMORA_MODULE(export, m) {
    m.attr("json") = py::module_::import("json");
    vb::def(m, "_json_fallback", json_fallback, {vb::arg("value")},
            "The JSON form of a NumPy scalar or a date/time value in a QZAD metadata record.");
    vb::def(m, "to_qzad", to_qzad, {vb::arg("df"), vb::arg_none("metadata")},
            "Build the QZAD table of a fetched frame: its columns and its index as a PyArrow table, "
            "with `metadata` stored as JSON in the schema metadata under \"qzad.metadata\". "
            "Returns None for a missing or empty frame.");
}
