// velmora.fetching: the database side of the package.
//
// Loading the module binds, in this order: the standard modules and the data
// libraries it calls, the package modules it uses, the optional Oracle driver,
// the thick-mode flag, its six classes and its module functions. The default
// dates of fetching_dialog are fixed here, once per process.
#include "fetching.hpp"
#include "record_cleaning.hpp"

namespace py = pybind11;

namespace {

namespace vb = velmora::bind;
namespace vf = velmora::fetching;

// Wraps a C string as a Python str, so class attributes and argument defaults hold interpreter
// strings rather than raw pointers.
py::object text(const char* value) { return py::str(value); }

// Every bound function finds these names at call time through call.global ("pd", "dt", "logger",
// "Kestrin", "tse" and the rest). This step must run first: bind_functions reads m.attr("dt")
// while the module loads.
void bind_imports(py::module_& m) {
    m.attr("configparser") = py::module_::import("configparser");
    m.attr("dt") = py::module_::import("datetime");
    m.attr("gzip") = py::module_::import("gzip");
    // Runs directly after gzip is bound, before any later step of loading touches that module; it
    // is handed the module and the single attribute name "decompress".
    vf::original_gzip.remember(m.attr("gzip"), {"decompress"});
    m.attr("os") = py::module_::import("os");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    // Only the create_engine callable is kept from sqlalchemy, not the module itself.
    m.attr("create_engine") = py::module_::import("sqlalchemy").attr("create_engine");

    // Package modules are imported relative to m. The logger bound here is the one the warnings in
    // frames.cpp and the messages of export_qzad go through.
    m.attr("logger") = vb::import_sibling(m, "jarnell").attr("fetching_logger");
    m.attr("Kestrin") = vb::import_sibling(m, "kestrin").attr("Kestrin");
    m.attr("tsc") = vb::import_sibling(m, "cleaning");
    m.attr("tse") = vb::import_sibling(m, "export");

    // The driver is optional: without it the module loads and every
    // connection attempt reports it. Only its import error is forgiven.
    try {
        m.attr("oracledb") = py::module_::import("oracledb");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        m.attr("oracledb") = py::none();
    }
    // Set to False on every load of the module; the flag starts cleared in each process that
    // imports it.
    m.attr("_ORACLE_THICK_MODE_READY") = py::bool_(false);
}

// Each class serves only as a namespace: def_class takes a name, a docstring (nullptr for none)
// and a list of text attributes and static methods, all of them native functions taking a Call.
// export_info.cpp reaches MetadataFetcher and DataFetcher by name through call.global, so renaming
// a class here breaks those calls.
void bind_classes(py::module_& m) {
    using vb::arg;
    using vb::arg_none;
    using vb::attribute;
    using vb::static_method;

    // The three members are text labels, not numbers; get_id is the only method and takes a single
    // db_type.
    vb::def_class(m, "DatabaseType", nullptr,
                  {
                      attribute("RAW", text("原始库")),
                      attribute("PREPROCESSED", text("预处理库")),
                      attribute("PRODUCT", text("产品库")),
                      static_method("get_id", vf::database_type_get_id, {arg("db_type")}),
                  });

    vb::def_class(m, "SampleRateType", nullptr,
                  {
                      attribute("SECOND", text("秒钟值")),
                      attribute("MINUTE", text("分钟值")),
                      attribute("HOUR", text("小时值")),
                      attribute("DAY", text("日均值")),
                      static_method("get_config", vf::sample_rate_get_config, {arg("rate_type")}),
                      static_method("get_rate_by_id", vf::sample_rate_get_rate_by_id, {arg("rate_id")},
                                    "根据采样率ID获取对应的秒数"),
                  });

    // Both methods are static; the leading underscore on the thick-mode initializer marks it as
    // internal to the class, though it is still callable from Python.
    vb::def_class(m, "DatabaseConnector", "数据库连接管理类",
                  {
                      static_method("_init_oracle_thick_mode", vf::init_oracle_thick_mode,
                                    {arg("config"), arg("db")},
                                    "Initialize python-oracledb in Thick mode for legacy Oracle "
                                    "compatibility."),
                      static_method("connect_to_oracle", vf::connect_to_oracle, {arg("db")},
                                    "连接到Oracle数据库"),
                  });

    // get_timeseries_info defaults conn and cache_dir to None and refresh_cache to False; to_qzad
    // calls it with conn alone and reads elements 0 and 2 of its result. The three lookups default
    // their name to the wildcard text, which ids_unless_all in frames.cpp turns into no condition
    // at all.
    vb::def_class(
        m, "MetadataFetcher", "元数据获取类",
        {
            static_method("get_timeseries_info", vf::get_timeseries_info,
                          {arg_none("conn"), arg_none("cache_dir"), arg("refresh_cache", py::bool_(false))},
                          "获取时间序列元数据信息"),
            static_method("get_method_ids", vf::get_method_ids,
                          {arg("conn"), arg("method_name", text(vf::wildcard)), arg_none("cache_dir")},
                          "获取方法ID列表，数据库不可用时回退到本地缓存。"),
            static_method("get_station_ids", vf::get_station_ids,
                          {arg("conn"), arg("station_name", text(vf::wildcard)), arg_none("cache_dir")},
                          "获取站点ID列表，数据库不可用时回退到本地缓存。"),
            static_method("get_item_ids", vf::get_item_ids,
                          {arg("conn"), arg("item_name", text(vf::wildcard)), arg_none("cache_dir")},
                          "获取监测项ID列表，数据库不可用时回退到本地缓存。"),
            static_method("get_table_names", vf::get_table_names,
                          {arg("conn"), arg("method_ids"), arg("base_type_id"), arg("sample_rate_id")},
                          "获取表名列表"),
            static_method("_normalize_dataframe_columns", vf::normalize_dataframe_columns,
                          {arg("dataframes")}, "将DataFrame的列名标准化为大写"),
        });

    // station_ids and item_ids default to None and point_id to the empty string, so a caller may
    // pass only the tables and the two dates.
    vb::def_class(m, "QueryBuilder", "SQL查询构建类",
                  {
                      static_method("build_data_query", vf::build_data_query,
                                    {arg("table_names"), arg("start_date"), arg("end_date"),
                                     arg_none("station_ids"), arg_none("item_ids"),
                                     arg("point_id", text(""))}),
                      static_method("build_dialog_query", vf::build_dialog_query,
                                    {arg("table_names"), arg("start_date"), arg("end_date"),
                                     arg("log_type"), arg_none("station_ids"), arg_none("item_ids")}),
                  });

    // fetch_data has no default for its first seven arguments; log_type of fetch_dialog defaults
    // to the text "313", not an integer.
    vb::def_class(
        m, "DataFetcher", "数据获取类",
        {
            static_method("fetch_data", vf::fetch_data,
                          {arg("conn"), arg("start_date"), arg("end_date"), arg("method_name"),
                           arg("station_name"), arg("data_type"), arg("base_type"),
                           arg("item_name", text(vf::wildcard)), arg("gzip_flag", py::bool_(false)),
                           arg("my_split_lines", py::bool_(true)), arg("point_id", text(""))}),
            static_method("fetch_dialog", vf::fetch_dialog,
                          {arg("conn"), arg("start_date"), arg("end_date"), arg("method_name", text(vf::wildcard)),
                           arg("station_name", text(vf::wildcard)), arg("item_name", text(vf::wildcard)),
                           arg("log_type", text("313"))},
                          "获取日志数据"),
            static_method("to_qzad", vf::to_qzad, {arg("conn"), arg("df"), arg("sampling_rate")},
                          "将获取到的 DataFrame 自动关联元数据并转换为 QZAD (Derezeza Arrow Data) 格式。"),
            static_method("export_qzad", vf::export_qzad,
                          {arg("conn"), arg("df"), arg("file_path"), arg("sampling_rate")},
                          "一键导出函数：自动从数据库抓取元数据，打包并导出为 QZAD 文件。"),
        });
}

// Module-level functions, several keeping older spellings (conn_to_Oracle, fetching_data,
// startdate, itemname) beside the class methods bound above.
void bind_functions(py::module_& m) {
    using vb::arg;
    using vb::arg_none;

    vb::def(m, "conn_to_Oracle", vf::conn_to_oracle, {arg("db")}, "连接到Oracle数据库");
    // Same defaults as MetadataFetcher.get_timeseries_info, which it forwards to, passing conn
    // positionally.
    vb::def(m, "timeseries_info", vf::timeseries_info,
            {arg_none("conn"), arg_none("cache_dir"), arg("refresh_cache", py::bool_(false))},
            "获取时间序列信息");
    vb::def(m, "refresh_kestrin", vf::refresh_kestrin,
            {arg("conn"), arg_none("cache_dir"), arg_none("tables")}, "刷新本地元数据缓存。");
    vb::def(m, "load_Oracle_data_daily", vf::load_oracle_data_daily,
            {arg("conn"), arg("period"), arg("is_preprocessed"), arg("item"), arg("datatype"),
             arg("gzip_flag", py::bool_(false))},
            "加载每日Oracle数据");
    // The default date_0 is the text "20090101", not a datetime object.
    vb::def(m, "load_Oracle_data_resistivity_year", vf::load_oracle_data_resistivity_year,
            {arg("conn"), arg("date_0", text("20090101"))}, "加载年度电阻率数据");
    vb::def(m, "load_Oracle_data_water_year", vf::load_oracle_data_water_year, {arg("conn")},
            "加载年度水位数据");
    vb::def(m, "fetching_data", vf::fetching_data,
            {arg("conn"), arg("startdate"), arg("enddate"), arg("methodname"), arg("stationname"),
             arg("data_type"), arg("base_type"), arg("itemname", text(vf::wildcard)),
             arg("gzip_flag", py::bool_(false)), arg("my_split_lines", py::bool_(true)),
             arg("pointid", text(""))},
            "获取数据的兼容接口");

    // The default dates: a day before the moment of loading, and that moment
    // (read a second time); both stay for the life of the process.
    py::object datetime_class = m.attr("dt").attr("datetime");
    // The timedelta of days=-1 is added to the moment read here. Loaded at 09:30, start is 09:30
    // on the previous day and end is 09:30 plus the microseconds between the two reads, so the
    // window is slightly longer than one day.
    py::object start = datetime_class.attr("today")() + m.attr("dt").attr("timedelta")(py::arg("days") = -1);
    py::object end = datetime_class.attr("today")();
    // Defaults are evaluated once at this point, so a long-running process that calls
    // fetching_dialog without dates keeps querying the window around load time, not around the
    // call.
    vb::def(m, "fetching_dialog", vf::fetching_dialog,
            {arg("conn"), arg("startdate", start), arg("enddate", end), arg("methodname", text(vf::wildcard)),
             arg("stationname", text(vf::wildcard)), arg("itemname", text(vf::wildcard)), arg("log_type", text("313"))},
            "获取日志数据的兼容接口");
}

// The deployment settings of the fixed-purpose loaders (loaders.cpp). These
// defaults name stations of the sample database.
void bind_loader_settings(py::module_& m) {
    // All three settings are text values; the loaders read them as module attributes, so they can
    // be reassigned after import.
    m.attr("RESISTIVITY_STATION_ID") = text("62002");
    m.attr("WATER_LEVEL_STATION_NAME") = text("天津徐庄子");
    m.attr("WATER_LEVEL_STATION_ID") = text("12004");
}

}  // namespace

// bind_imports must come first, because bind_functions reads dt from the module and every bound
// function resolves its globals by name; the loader settings are bound last.
VELMORA_MODULE(fetching, m) {
    bind_imports(m);
    bind_classes(m);
    bind_functions(m);
    bind_loader_settings(m);
}
