// Observation data: from the caller's names to the per-sample table.
#include "frames.hpp"
#include "record_cleaning.hpp"

namespace velmora::fetching {

namespace {

namespace vb = velmora::bind;
using namespace pybind11::literals;

constexpr long seconds_per_day = 86400;
// Packed values are unpacked only for rates of a minute or shorter.
constexpr long longest_packed_rate = 60;

// The rate id the data's first SAMPLERATE names: its text form, stripped,
// cut at the first ".", left-padded with "0" to two characters.
py::object stored_rate_id(py::handle value) {
    py::object text = py::str(value).attr("strip")();
    return text.attr("partition")(".")[py::int_(0)].attr("rjust")(2, "0");
}

// Seconds per sample for the rest of the call: what the first row's
// SAMPLERATE names when it is known, else the requested rate.
py::object effective_rate(const Call& call, py::handle df, py::handle requested) {
    py::object fallback = py::reinterpret_borrow<py::object>(requested);
    if (!vb::contains(df.attr("columns"), py::str("SAMPLERATE"))) return fallback;
    py::object first = df["SAMPLERATE"].attr("iloc")[py::int_(0)];
    if (vb::truthy(call.global("pd").attr("isna")(first))) return fallback;
    py::object rate_id = stored_rate_id(first);
    py::object rate = call.global("SampleRateType").attr("get_rate_by_id")(rate_id);
    if (!rate.is_none()) return rate;
    call.global("logger").attr("warning")(py::str("无法识别数据库中的采样率ID: ") + rate_id + py::str(", 采用请求配置值"));
    return fallback;
}

// Samples in a day at `rate` seconds each: 86400 // rate, 0 unless rate > 0.
std::int64_t samples_per_day(py::handle rate) {
    if (!(py::reinterpret_borrow<py::object>(rate) > py::int_(0))) return 0;
    return py::int_(py::int_(seconds_per_day).attr("__floordiv__")(rate)).cast<std::int64_t>();
}

}  // namespace

py::object fetch_data(Call& call) {
    py::object logger = call.global("logger");
    logger.attr("debug")("开始获取数据...");
    py::handle conn = call["conn"];
    py::object fetcher = call.global("MetadataFetcher");

    py::object method_ids = fetcher.attr("get_method_ids")(conn, call["method_name"]);
    py::object config = call.global("SampleRateType").attr("get_config")(call["data_type"]);
    if (!vb::truthy(config)) {
        logger.attr("error")("未选择数据类型!");
        return py::none();
    }
    py::object rate_id = config["id"];
    py::object kind = call.global("DatabaseType").attr("get_id")(call["base_type"]);
    if (!vb::truthy(kind)) {
        logger.attr("error")("未选择数据库类型!");
        return py::none();
    }
    py::object table_names = fetcher.attr("get_table_names")(conn, method_ids, kind, rate_id);
    if (table_names.is_none() || no_rows(table_names)) {
        logger.attr("debug")("未找到匹配的表名!");
        return py::none();
    }
    py::object station_ids = station_ids_unless_all(call, fetcher, conn, call["station_name"]);
    py::object item_ids = item_ids_unless_all(call, fetcher, conn, call["item_name"]);

    py::handle point_id = call["point_id"];
    py::object sql = call.global("QueryBuilder")
                         .attr("build_data_query")(table_names, call["start_date"], call["end_date"], station_ids,
                                                   item_ids, point_id);
    if (sql.is_none() || !vb::truthy(sql)) {
        logger.attr("error")("未生成SQL查询!");
        return py::none();
    }

    py::dict params;
    if (vb::truthy(point_id)) params["point_id"] = py::str(point_id);
    py::object df = read_sql(call, sql, conn, params.empty() ? py::handle() : py::handle(params));
    upper_labels(df);
    if (no_rows(df)) {
        logger.attr("debug")("查询结果为空!");
        return df;
    }

    for (const char* id : {"STATIONID", "ITEMID", "POINTID"}) df[id] = df[id].attr("astype")("str");
    {
        // The record table is this call's own: sorting it in place is meant.
        vb::IgnoredWarnings quiet("The inplace keyword");
        py::list by;
        for (const char* key : {"ITEMID", "STATIONID", "POINTID", "STARTDATE"}) by.append(key);
        df.attr("sort_values")("by"_a = by, "inplace"_a = true);
    }

    py::object rate = effective_rate(call, df, config["rate"]);
    GapText gap(samples_per_day(rate));
    const bool unpack = vb::truthy(call["gzip_flag"]) && rate <= py::int_(longest_packed_rate);
    if (unpack) unpack_observations(call, df, gap);
    expand_gap_markers(df, gap, unpack ? "OBSVALUE" : nullptr);

    if (vb::truthy(call["my_split_lines"])) df = call.global("tsc").attr("split_lines")(df, rate);
    upper_labels(df);
    logger.attr("debug")("数据获取完成...");
    return df;
}

// The compatibility entry: the first seven values by position, the rest by keyword.
py::object fetching_data(Call& call) {
    py::object fetch = call.global("DataFetcher").attr("fetch_data");
    return fetch(call["conn"], call["startdate"], call["enddate"], call["methodname"],
                 call["stationname"], call["data_type"], call["base_type"],
                 py::arg("item_name") = call["itemname"], py::arg("gzip_flag") = call["gzip_flag"],
                 py::arg("my_split_lines") = call["my_split_lines"], py::arg("point_id") = call["pointid"]);
}

}  // namespace velmora::fetching
