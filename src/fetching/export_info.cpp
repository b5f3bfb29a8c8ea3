// Dictionary info for the plotters, cache refresh, and QZAD export.
//
// The dictionary tables come from the metadata cache (Kestrin); a cache that
// is missing and cannot be fetched becomes a runtime error that tells the
// user to refresh it. PyArrow's parquet writer is loaded only when a QZAD
// file is written.
#include "fetching.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

constexpr const char* missing_cache = "未找到本地元数据缓存，请先联网执行 refresh_kestrin()。缓存目录: ";
constexpr const char* exported_to = "数据已自动关联元数据并导出至: ";
constexpr const char* export_failed = "导出失败：无法生成 QZAD Table";

// The dictionary rows whose `column` value is among the frame's distinct ones,
// as a list of records.
py::object records_present(const py::object& dictionary, const char* column, const py::object& present) {
    py::object rows = dictionary[dictionary[column].attr("isin")(present)];
    return rows.attr("to_dict")("orient"_a = "records");
}

}  // namespace

py::object get_timeseries_info(Call& call) {
    py::object kestrin = call.global("Kestrin");
    py::handle conn = call["conn"];
    py::handle cache_dir = call["cache_dir"];
    try {
        return kestrin.attr("get_timeseries_info")("conn"_a = conn, "cache_dir"_a = cache_dir,
                                                   "refresh"_a = call["refresh_cache"]);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_FileNotFoundError)) throw;
        py::object directory =
            kestrin.attr("resolve_cache_dir")(cache_dir, kestrin.attr("infer_namespace")(conn));
        vb::raise_from(PyExc_RuntimeError, missing_cache + py::str(directory).cast<std::string>(), error);
    }
}

py::object timeseries_info(Call& call) {
    py::object info = call.global("MetadataFetcher").attr("get_timeseries_info");
    return info(call["conn"], py::arg("cache_dir") = call["cache_dir"],
                py::arg("refresh_cache") = call["refresh_cache"]);
}

py::object refresh_kestrin(Call& call) {
    py::object refresh = call.global("Kestrin").attr("refresh_cache");
    return refresh(py::arg("conn") = call["conn"], py::arg("cache_dir") = call["cache_dir"],
                   py::arg("tables") = call["tables"]);
}

py::object to_qzad(Call& call) {
    py::handle df = call["df"];
    if (df.is_none() || vb::truthy(df.attr("empty"))) return py::none();

    // The stations and items tables from the default cache root; points are not needed.
    py::object info = call.global("MetadataFetcher").attr("get_timeseries_info")(call["conn"]);
    py::object stations = info[py::int_(0)];
    py::object items = info[py::int_(2)];

    py::object frame = py::reinterpret_borrow<py::object>(df);
    py::object station_ids = frame["STATIONID"].attr("unique")();
    py::object item_ids = frame["ITEMID"].attr("unique")();

    py::dict metadata;
    metadata["station_info"] = records_present(stations, "STATIONID", station_ids);
    metadata["item_info"] = records_present(items, "ITEMID", item_ids);
    metadata["sampling_rate"] = call["sampling_rate"];
    metadata["export_time"] = call.global("dt").attr("datetime").attr("now")().attr("isoformat")();
    return call.global("tse").attr("to_qzad")(frame, "metadata"_a = metadata);
}

py::object export_qzad(Call& call) {
    py::handle file_path = call["file_path"];
    py::object table =
        call.global("DataFetcher").attr("to_qzad")(call["conn"], call["df"], call["sampling_rate"]);
    py::object logger = call.global("logger");
    if (vb::truthy(table)) {
        py::module_::import("pyarrow.parquet").attr("write_table")(table, file_path);
        logger.attr("info")(py::str(exported_to) + py::str(file_path));
    } else {
        logger.attr("error")(export_failed);
    }
    return py::none();
}

}  // namespace velmora::fetching
