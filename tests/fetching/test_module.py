"""What importing velmora.fetching binds: its namespace in loading order, the
six classes, every function's signature and documentation, and the default
dates of fetching_dialog fixed at load."""
import configparser
import datetime
import gzip
import inspect
import logging
import os

import numpy
import oracledb
import pandas
import pytest
import sqlalchemy

import velmora.cleaning
import velmora.export
import velmora.fetching as fetching
import velmora.kestrin

NAMESPACE = [
    "configparser", "dt", "gzip", "os", "np", "pd", "create_engine", "logger", "Kestrin", "tsc",
    "tse", "oracledb", "_ORACLE_THICK_MODE_READY",
    "DatabaseType", "SampleRateType", "DatabaseConnector", "MetadataFetcher", "QueryBuilder",
    "DataFetcher",
    "conn_to_Oracle", "timeseries_info", "refresh_kestrin", "load_Oracle_data_daily",
    "load_Oracle_data_resistivity_year", "load_Oracle_data_water_year", "fetching_data",
    "fetching_dialog",
    "RESISTIVITY_STATION_ID", "WATER_LEVEL_STATION_NAME", "WATER_LEVEL_STATION_ID",
]


def test_namespace_in_loading_order():
    assert [name for name in vars(fetching) if not name.startswith("__")] == NAMESPACE


def test_imported_names():
    assert fetching.configparser is configparser
    assert fetching.dt is datetime
    assert fetching.gzip is gzip
    assert fetching.os is os
    assert fetching.np is numpy
    assert fetching.pd is pandas
    assert fetching.create_engine is sqlalchemy.create_engine
    assert fetching.logger is logging.getLogger("fetching")
    assert fetching.Kestrin is velmora.kestrin.Kestrin
    assert fetching.tsc is velmora.cleaning
    assert fetching.tse is velmora.export
    assert fetching.oracledb is oracledb


CLASSES = {
    "DatabaseType": (None, ["RAW", "PREPROCESSED", "PRODUCT", "get_id"]),
    "SampleRateType": (None, ["SECOND", "MINUTE", "HOUR", "DAY", "get_config", "get_rate_by_id"]),
    "DatabaseConnector": ("数据库连接管理类", ["_init_oracle_thick_mode", "connect_to_oracle"]),
    "MetadataFetcher": ("元数据获取类", ["get_timeseries_info", "get_method_ids", "get_station_ids",
                                        "get_item_ids", "get_table_names", "_normalize_dataframe_columns"]),
    "QueryBuilder": ("SQL查询构建类", ["build_data_query", "build_dialog_query"]),
    "DataFetcher": ("数据获取类", ["fetch_data", "fetch_dialog", "to_qzad", "export_qzad"]),
}


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_plain_and_stateless(name):
    cls = getattr(fetching, name)
    doc, members = CLASSES[name]
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "velmora.fetching"
    assert cls.__doc__ == doc
    assert [m for m in vars(cls) if not m.startswith("__")] == members
    assert "__init__" not in vars(cls)
    for member in members:
        value = vars(cls)[member]
        assert isinstance(value, (staticmethod, str)), member


ALL = "全部"
SIGNATURES = [
    ("DatabaseType.get_id", "(db_type)", None),
    ("SampleRateType.get_config", "(rate_type)", None),
    ("SampleRateType.get_rate_by_id", "(rate_id)", "根据采样率ID获取对应的秒数"),
    ("DatabaseConnector._init_oracle_thick_mode", "(config, db)",
     "Initialize python-oracledb in Thick mode for legacy Oracle compatibility."),
    ("DatabaseConnector.connect_to_oracle", "(db)", "连接到Oracle数据库"),
    ("MetadataFetcher.get_timeseries_info", "(conn=None, cache_dir=None, refresh_cache=False)",
     "获取时间序列元数据信息"),
    ("MetadataFetcher.get_method_ids", f"(conn, method_name='{ALL}', cache_dir=None)",
     "获取方法ID列表，数据库不可用时回退到本地缓存。"),
    ("MetadataFetcher.get_station_ids", f"(conn, station_name='{ALL}', cache_dir=None)",
     "获取站点ID列表，数据库不可用时回退到本地缓存。"),
    ("MetadataFetcher.get_item_ids", f"(conn, item_name='{ALL}', cache_dir=None)",
     "获取监测项ID列表，数据库不可用时回退到本地缓存。"),
    ("MetadataFetcher.get_table_names", "(conn, method_ids, base_type_id, sample_rate_id)", "获取表名列表"),
    ("MetadataFetcher._normalize_dataframe_columns", "(dataframes)", "将DataFrame的列名标准化为大写"),
    ("QueryBuilder.build_data_query",
     "(table_names, start_date, end_date, station_ids=None, item_ids=None, point_id='')", None),
    ("QueryBuilder.build_dialog_query",
     "(table_names, start_date, end_date, log_type, station_ids=None, item_ids=None)", None),
    ("DataFetcher.fetch_data",
     "(conn, start_date, end_date, method_name, station_name, data_type, base_type, "
     f"item_name='{ALL}', gzip_flag=False, my_split_lines=True, point_id='')", None),
    ("DataFetcher.fetch_dialog",
     f"(conn, start_date, end_date, method_name='{ALL}', station_name='{ALL}', item_name='{ALL}', "
     "log_type='313')", "获取日志数据"),
    ("DataFetcher.to_qzad", "(conn, df, sampling_rate)",
     "将获取到的 DataFrame 自动关联元数据并转换为 QZAD (Derezeza Arrow Data) 格式。"),
    ("DataFetcher.export_qzad", "(conn, df, file_path, sampling_rate)",
     "一键导出函数：自动从数据库抓取元数据，打包并导出为 QZAD 文件。"),
    ("conn_to_Oracle", "(db)", "连接到Oracle数据库"),
    ("timeseries_info", "(conn=None, cache_dir=None, refresh_cache=False)", "获取时间序列信息"),
    ("refresh_kestrin", "(conn, cache_dir=None, tables=None)", "刷新本地元数据缓存。"),
    ("load_Oracle_data_daily", "(conn, period, is_preprocessed, item, datatype, gzip_flag=False)",
     "加载每日Oracle数据"),
    ("load_Oracle_data_resistivity_year", "(conn, date_0='20090101')", "加载年度电阻率数据"),
    ("load_Oracle_data_water_year", "(conn)", "加载年度水位数据"),
    ("fetching_data",
     "(conn, startdate, enddate, methodname, stationname, data_type, base_type, "
     f"itemname='{ALL}', gzip_flag=False, my_split_lines=True, pointid='')", "获取数据的兼容接口"),
]


@pytest.mark.parametrize("qualname, signature, doc", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_signature_and_documentation(qualname, signature, doc):
    function = fetching
    for part in qualname.split("."):
        function = getattr(function, part)
    assert str(inspect.signature(function)) == signature
    assert function.__doc__ == doc
    assert function.__qualname__ == qualname
    assert function.__module__ == "velmora.fetching"


# ---------------------------------------------------------------------------
# fetching_dialog and its dates fixed at load

def dialog_defaults():
    parameters = inspect.signature(fetching.fetching_dialog).parameters
    return parameters["startdate"].default, parameters["enddate"].default


def test_fetching_dialog_signature():
    assert list(inspect.signature(fetching.fetching_dialog).parameters) == [
        "conn", "startdate", "enddate", "methodname", "stationname", "itemname", "log_type"]
    assert fetching.fetching_dialog.__doc__ == "获取日志数据的兼容接口"


def test_default_dates_are_a_day_apart_and_fixed_at_load():
    start, end = dialog_defaults()
    assert type(start) is datetime.datetime and type(end) is datetime.datetime
    assert start.tzinfo is None and end.tzinfo is None
    # The end is a second reading of the clock, taken just after the start's.
    gap = end - (start + datetime.timedelta(days=1))
    assert datetime.timedelta(0) <= gap < datetime.timedelta(seconds=5)
    assert end <= datetime.datetime.today()


def test_fetching_dialog_forwards_by_position_with_the_fixed_dates(monkeypatch):
    calls = []

    class Fetcher:
        @staticmethod
        def fetch_dialog(*args, **kwargs):
            calls.append((args, kwargs))
            return "logs"

    monkeypatch.setattr(fetching, "DataFetcher", Fetcher)
    start, end = dialog_defaults()
    assert fetching.fetching_dialog("conn") == "logs"
    assert fetching.fetching_dialog("conn", itemname="水位", log_type="314") == "logs"
    assert calls[0] == (("conn", start, end, ALL, ALL, ALL, "313"), {})
    assert calls[0][0][1] is start and calls[0][0][2] is end
    assert calls[1] == (("conn", start, end, ALL, ALL, "水位", "314"), {})


def test_fetching_data_forwards_seven_by_position_and_four_by_keyword(monkeypatch):
    calls = []

    class Fetcher:
        @staticmethod
        def fetch_data(*args, **kwargs):
            calls.append((args, kwargs))
            return "table"

    monkeypatch.setattr(fetching, "DataFetcher", Fetcher)
    assert fetching.fetching_data("conn", "20240101", "20240102", "水位", "全部", "日值", "预处理库",
                                  pointid="2") == "table"
    assert calls == [(("conn", "20240101", "20240102", "水位", "全部", "日值", "预处理库"),
                      {"item_name": ALL, "gzip_flag": False, "my_split_lines": True, "point_id": "2"})]


def test_timeseries_info_and_refresh_forward_to_the_bound_classes(monkeypatch):
    calls = []

    class Metadata:
        @staticmethod
        def get_timeseries_info(*args, **kwargs):
            calls.append(("info", args, kwargs))
            return ("stations", "points", "items")

    class Cache:
        @staticmethod
        def refresh_cache(*args, **kwargs):
            calls.append(("refresh", args, kwargs))
            return {}

    monkeypatch.setattr(fetching, "MetadataFetcher", Metadata)
    monkeypatch.setattr(fetching, "Kestrin", Cache)
    assert fetching.timeseries_info("conn", refresh_cache=True) == ("stations", "points", "items")
    assert fetching.refresh_kestrin("conn", tables=["items"]) == {}
    assert calls == [
        ("info", ("conn",), {"cache_dir": None, "refresh_cache": True}),
        ("refresh", (), {"conn": "conn", "cache_dir": None, "tables": ["items"]}),
    ]
