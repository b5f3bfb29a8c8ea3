"""Data-table discovery in ALL_TABLES and the statements over the data and log tables."""
import logging

import pandas as pd
import pytest

from velmora.fetching import MetadataFetcher, QueryBuilder


def codes(*values):
    return pd.DataFrame({"methodid": list(values)})


# --- data-table discovery -------------------------------------------------------------

@pytest.mark.parametrize("methods, kind, rate, expected", [
    (["411"], "DYS", "01", ["QZ_DYS_01_411"]),                   # the _DEV_ table left out
    (["411", "212"], "DYS", "01", ["QZ_DYS_01_411", "QZ_DYS_01_212"]),
    (["411"], "CP", "90", ["QZ_CP_90_411_AVG"]),                 # neither AVG nor INS: left out
    (["411"], "CP", "60", ["QZ_CP_60_411_INS"]),
    (["411"], "cp", "90", []),                                   # no keyword condition, "cp" bound as it is
    (["411", "41"], "DYS", "90", ["QZ_DYS_90_411", "QZ_DYS_90_411"]),
    (["999"], "DYS", "01", []),
    (["312"], "DYS", "02", ["QZ_DYS_02_312"]),
])
def test_table_names(pg_conn, methods, kind, rate, expected):
    found = MetadataFetcher.get_table_names(pg_conn, codes(*methods), kind, rate)
    assert list(found.columns) == ["table_name"]
    assert found["table_name"].tolist() == expected


def test_no_method_code_runs_no_search(pg_conn, statements):
    assert MetadataFetcher.get_table_names(pg_conn, codes(), "DYS", "01") is None
    assert statements == []
    with pytest.raises(KeyError):
        MetadataFetcher.get_table_names(pg_conn, pd.DataFrame({"other": ["411"]}), "DYS", "01")
    with pytest.raises(TypeError):
        MetadataFetcher.get_table_names(pg_conn, None, "DYS", "01")


SEARCH = ("\n"
          "                SELECT TABLE_NAME \n"
          "                FROM ALL_TABLES \n"
          "                WHERE TABLE_NAME LIKE '%' || :base_type_id || '%' \n"
          "                AND TABLE_NAME LIKE '%' || :sample_rate_id || '%' \n"
          "                AND TABLE_NAME LIKE '%' || :methodid || '%'\n"
          "            ")


def test_search_statements_and_binds(pg_conn, statements):
    MetadataFetcher.get_table_names(pg_conn, codes("411", "212"), "CP", "90")
    MetadataFetcher.get_table_names(pg_conn, codes("411"), "DYU", "01")
    product = SEARCH + " AND (TABLE_NAME LIKE '%' || :kw1 || '%' OR TABLE_NAME LIKE '%' || :kw2 || '%')"
    assert [(s.text, list(s.params.items())) for s in statements] == [
        (product, [("base_type_id", "CP"), ("sample_rate_id", "90"), ("methodid", "411"),
                   ("kw1", "AVG"), ("kw2", "INS")]),
        (product, [("base_type_id", "CP"), ("sample_rate_id", "90"), ("methodid", "212"),
                   ("kw1", "AVG"), ("kw2", "INS")]),
        (SEARCH, [("base_type_id", "DYU"), ("sample_rate_id", "01"), ("methodid", "411")]),
    ]


def test_a_failing_search_propagates(pg_conn):
    pg_conn.close()
    with pytest.raises(Exception, match="closed"):
        MetadataFetcher.get_table_names(pg_conn, codes("411"), "DYS", "01")


def test_normalize_dataframe_columns():
    named = pd.DataFrame({"a": [1], "b": [2]}).rename_axis("x")
    unnamed = pd.DataFrame({"Stationid": [1], 3: [2]})
    assert MetadataFetcher._normalize_dataframe_columns(iter([named, unnamed])) is None
    assert list(named.columns) == ["A", "B"] and named.index.name == "X"
    assert list(unnamed.columns) == ["STATIONID", 3] and unnamed.index.name is None


# --- statements ------------------------------------------------------------------------

def select(table, start, end, log=False):
    text = (f"\n            SELECT * FROM QZDATA.{table} \n"
            f"            WHERE STARTDATE >= TO_DATE('{start}', 'yyyymmdd') \n"
            f"            AND STARTDATE < TO_DATE('{end}', 'yyyymmdd')+1\n")
    if log:
        text += "            AND EVTID IN (:evt_id)\n"
    return text + "        "


def tables(*names):
    return pd.DataFrame({"table_name": list(names)})


STATIONS = pd.DataFrame({"stationid": ["1", "2"]})
ITEMS = pd.DataFrame({"itemid": ["3128", "3129"]})
STATION_TERMS = " AND (STATIONID=1 OR STATIONID=2)"
ITEM_TERMS = " AND (ITEMID='3128' OR ITEMID='3129')"
POINT = " AND (POINTID=:point_id)"
NO_ROW = " AND (1=0)"


@pytest.mark.parametrize("args, expected", [
    ((tables("T1"), "20090101", pd.Timestamp("2009-01-01 15:30")), select("T1", "20090101", "20090101")),
    ((tables("T1", "T2"), "2009-01-01", "20090131"),
     select("T1", "20090101", "20090131") + " UNION ALL " + select("T2", "20090101", "20090131")),
    ((tables("T1"), "20090101", "20090102", STATIONS, ITEMS),
     select("T1", "20090101", "20090102") + STATION_TERMS + ITEM_TERMS),
    ((tables("T1", "T2"), "20090101", "20090102", STATIONS, ITEMS, "2"),
     select("T1", "20090101", "20090102") + STATION_TERMS + ITEM_TERMS + POINT + " UNION ALL "
     + select("T2", "20090101", "20090102") + STATION_TERMS + ITEM_TERMS + POINT),
    ((tables("T1"), "20090101", "20090102", None, ITEMS, None), select("T1", "20090101", "20090102") + ITEM_TERMS),
    ((tables("T1"), "20090101", "20090102", pd.DataFrame({"stationid": []}), None, 0),
     select("T1", "20090101", "20090102") + NO_ROW),
], ids=["one", "two", "station-item", "point", "item-only", "no-ids"])
def test_data_statements(args, expected):
    assert QueryBuilder.build_data_query(*args) == expected


@pytest.mark.parametrize("log_type", ["313", None, 17])
def test_log_statements(log_type):
    built = QueryBuilder.build_dialog_query(tables("L1", "L2"), "20240101", "20240102", log_type, STATIONS, ITEMS)
    each = STATION_TERMS + ITEM_TERMS
    assert built == (select("L1", "20240101", "20240102", log=True) + each + " UNION ALL "
                     + select("L2", "20240101", "20240102", log=True) + each)
    assert len(select("{table}", "{start_date}", "{end_date}")) == 183
    assert len(select("{table}", "{start_date}", "{end_date}", log=True)) == 218


@pytest.mark.parametrize("build", [
    lambda t: QueryBuilder.build_data_query(t, "not a date", "never"),
    lambda t: QueryBuilder.build_dialog_query(t, "not a date", "never", "313"),
])
def test_no_tables_no_statement(build, fetch_log):
    assert build(tables()) is None
    assert fetch_log(logging.ERROR) == ["没有找到匹配的表名!"]


def test_ids_that_are_not_text_and_bad_dates_raise():
    with pytest.raises(TypeError):
        QueryBuilder.build_data_query(tables("T1"), "20090101", "20090101", pd.DataFrame({"stationid": [1]}))
    with pytest.raises(ValueError):
        QueryBuilder.build_data_query(tables("T1"), "2009-13-45", "20090101")


# --- names and ids that are not plain ---------------------------------------------------

LEFT_OUT_TABLE = "表名不是合法标识符, 已跳过: %r"
LEFT_OUT_ID = "ID不是合法数字或标识符, 已跳过: %r"


@pytest.mark.parametrize("value, station, item", [
    # an id; whether it is written as a station id (unquoted), as an item id (quoted)
    ("3128", True, True), ("-17", True, True), ("1.5", True, True), ("-0.25", True, True),
    ("QZ_DYS_01_411", False, True), ("A$#_9", False, True), ("STATIONID", False, True), ("1e5", False, True),
    ("1 OR 1=1", False, False), ("x' OR 'a'='a", False, False), ("1;DROP", False, False), ("", False, False),
    ("4111\n", False, False), (" 4111", False, False), ("1.", False, False), (".5", False, False),
    ("--1", False, False), ("1.2.3", False, False), ("-", False, False), ("１２", False, False),
    ("站点", False, False), ("a:b", False, False), ("\ud800", False, False),
])
def test_ids_that_are_not_plain_are_left_out_with_a_warning(fetch_log, value, station, item):
    """Station ids are written unquoted, so only plain numbers are: an
    identifier there would name a column (STATIONID=STATIONID holds for every
    row). Item ids are quoted and may also be identifiers."""
    stations = pd.DataFrame({"stationid": pd.Series(["1", value, "2"], dtype=object)})
    items = pd.DataFrame({"itemid": pd.Series([value, "3128"], dtype=object)})
    built = QueryBuilder.build_data_query(tables("T1"), "20090101", "20090102", stations, items)
    station_terms = f"STATIONID=1 OR STATIONID={value} OR STATIONID=2" if station else "STATIONID=1 OR STATIONID=2"
    item_terms = f"ITEMID='{value}' OR ITEMID='3128'" if item else "ITEMID='3128'"
    assert built == select("T1", "20090101", "20090102") + f" AND ({station_terms}) AND ({item_terms})"
    assert fetch_log() == [LEFT_OUT_ID % value] * ((not station) + (not item))


EMPTY_STATIONS = pd.DataFrame({"stationid": pd.Series([], dtype=object)})
EMPTY_ITEMS = pd.DataFrame({"itemid": pd.Series([], dtype=object)})
STRANGE_STATIONS = pd.DataFrame({"stationid": ["STATIONID", "1 OR 1=1"]})
STRANGE_ITEMS = pd.DataFrame({"itemid": ["4111;--"]})


@pytest.mark.parametrize("build", [
    lambda *ids: QueryBuilder.build_data_query(tables("T1", "T2"), "20090101", "20090102", *ids, "2"),
    lambda *ids: QueryBuilder.build_dialog_query(tables("T1", "T2"), "20090101", "20090102", "313", *ids),
], ids=["data", "log"])
@pytest.mark.parametrize("station_ids, item_ids, left_out", [
    (EMPTY_STATIONS, ITEMS, []),
    (STATIONS, EMPTY_ITEMS, []),
    (EMPTY_STATIONS, EMPTY_ITEMS, []),
    (STRANGE_STATIONS, ITEMS, ["STATIONID", "1 OR 1=1"]),
    (STATIONS, STRANGE_ITEMS, ["4111;--"]),
    (None, STRANGE_ITEMS, ["4111;--"]),
], ids=["no-station", "no-item", "neither", "stations-left-out", "items-left-out", "only-items-left-out"])
def test_an_id_frame_without_a_usable_id_gives_a_condition_no_row_meets(fetch_log, build, station_ids, item_ids,
                                                                        left_out):
    """Every other condition keeps its text; the one whose frame has nothing
    to write becomes a condition that no row meets, never an empty one."""
    built = build(station_ids, item_ids)
    well_formed = build(STATIONS if station_ids is not None else None, ITEMS)
    assert "()" not in built
    assert fetch_log(logging.WARNING) == [LEFT_OUT_ID % value for value in left_out]
    # Where that frame's terms stood, the condition that no row meets stands.
    if station_ids is not None and station_ids is not STATIONS:
        well_formed = well_formed.replace(STATION_TERMS, NO_ROW)
    if item_ids is not ITEMS:
        well_formed = well_formed.replace(ITEM_TERMS, NO_ROW)
    assert built == well_formed


@pytest.mark.parametrize("build", [
    lambda t: QueryBuilder.build_data_query(t, "20090101", "20090102"),
    lambda t: QueryBuilder.build_dialog_query(t, "20090101", "20090102", "313"),
], ids=["data", "log"])
def test_table_names_that_are_not_plain_are_left_out_with_a_warning(build, fetch_log):
    hostile = ["T2 WHERE 1=0; DROP TABLE QZDATA.T1; --", "QZDATA.T3", "T4\n"]
    built = build(tables("T1", *hostile, "T5"))
    assert built == build(tables("T1", "T5"))
    assert fetch_log(logging.WARNING) == [LEFT_OUT_TABLE % name for name in hostile]
    assert build(tables(*hostile)) is None
    assert fetch_log(logging.ERROR) == ["没有找到匹配的表名!"]


def test_the_table_search_leaves_out_names_that_are_not_plain(pg_conn, pg_execute, fetch_log):
    hostile = "qz_dys_01_411 x"
    pg_execute(f'CREATE TABLE qzdata."{hostile}" (id integer)')
    try:
        found = MetadataFetcher.get_table_names(pg_conn, codes("411"), "DYS", "01")
    finally:
        pg_execute(f'DROP TABLE qzdata."{hostile}"')
    assert found["table_name"].tolist() == ["QZ_DYS_01_411"]
    assert fetch_log(logging.WARNING) == [LEFT_OUT_TABLE % hostile.upper()]
