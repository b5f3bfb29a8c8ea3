"""Observation logs on the test database: the search for the log tables of
the chosen methods, the event type as the bind evt_id, lower-case labels, and
the lines logged when nothing can be read."""
import datetime
import logging
import types

import pandas as pd
import pytest

from tests.fetching.conftest import LEFT_OUT_ID, NAMES_WITHOUT_IDS, WITHOUT_DATA
from tests.fetching.logdb import LABELS, create_log_tables, expected_logs

NO_TABLE = "未找到匹配的表名!"
NO_QUERY = "未生成SQL查询!"


@pytest.fixture
def logs(pg_tables):
    create_log_tables(pg_tables)


@pytest.fixture
def reads(fetching, monkeypatch):
    """The module's `pd` stand-in: pandas, with every read_sql call recorded
    as (statement, params); `catalogue` set to a list of names answers the
    table search with those names instead of the database."""

    class Pandas:
        def __init__(self):
            self.calls = []
            self.catalogue = None

        def __getattr__(self, name):
            return getattr(pd, name)

        def read_sql(self, sql, con, params=None):
            self.calls.append((sql, params))
            if self.catalogue is not None and "ALL_TABLES" in sql:
                return pd.DataFrame({"TABLE_NAME": self.catalogue})
            return pd.read_sql(sql, con=con, params=params)

    recorder = Pandas()
    monkeypatch.setattr(fetching, "pd", recorder)
    return recorder


def assert_logs(result, expected):
    assert list(result.columns) == LABELS
    assert list(result.index) == list(range(len(expected)))
    assert result.astype(object).values.tolist() == expected.astype(object).values.tolist()


# ---------------------------------------------------------------------------
# Reading logs

def test_defaults_read_every_method_and_the_event_type_313(fetching, pg_conn, logs, reads):
    result = fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", datetime.datetime(2024, 5, 2, 7, 30))
    # Method codes in the order of the "全部" lookup: 411 comes before 313.
    assert_logs(result, expected_logs(["dlg_411_evt", "dlg_313_evt"], 1, 2))
    catalogue = [params for sql, params in reads.calls if "ALL_TABLES" in sql]
    assert {"base_type_id": "DLG", "method_id": "313"} in catalogue and len(catalogue) > 2
    assert reads.calls[-1][1] == {"evt_id": "313"}


@pytest.mark.parametrize("names, tables, stations, items", [
    ({"method_name": "地电场"}, ["dlg_313_evt"], None, None),
    ({"method_name": "电磁", "station_name": "徐庄子"}, ["dlg_313_evt"], {12004}, None),
    ({"station_name": "天津", "item_name": "水位"}, ["dlg_411_evt", "dlg_313_evt"], {12001, 12002, 12003, 12004},
     {"4111", "4112"}),
    ({"item_name": ["地电场NS", "动水位"]}, ["dlg_411_evt", "dlg_313_evt"], None, {"3131", "4111"}),
], ids=["method", "group and station", "station and item", "exact item names"])
def test_names_restrict_the_methods_stations_and_items(fetching, pg_conn, logs, names, tables, stations,
                                                      items):
    result = fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", **names)
    expected = expected_logs(tables, 1, 2, stations=stations, items=items)
    assert len(expected) > 0
    assert_logs(result, expected)


@pytest.mark.parametrize("log_type", [314, "314"], ids=["number", "text"])
def test_the_event_type_travels_unchanged_as_evt_id(fetching, pg_conn, logs, reads, log_type):
    result = fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240501", "地电场", log_type=log_type)
    assert_logs(result, expected_logs(["dlg_313_evt"], 1, 1, event=314))
    sql, params = reads.calls[-1]
    assert params == {"evt_id": log_type} and type(params["evt_id"]) is type(log_type)
    assert "314" not in sql


def test_an_empty_read_is_an_empty_table_without_a_log_line(fetching, pg_conn, logs, fetch_log):
    result = fetching.DataFetcher.fetch_dialog(pg_conn, "20230101", "20230102", "水位")
    assert list(result.columns) == LABELS and len(result) == 0
    assert fetch_log() == []


def test_fetching_dialog_reads_like_fetch_dialog(fetching, pg_conn, logs):
    pd.testing.assert_frame_equal(
        fetching.fetching_dialog(pg_conn, "20240501", "20240502", "水位", "全部", "全部", 313),
        fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", method_name="水位", log_type=313))


# ---------------------------------------------------------------------------
# Nothing to read

@pytest.mark.parametrize("method, tables", [
    ("没有这种方法", ["dlg_313_evt", "dlg_411_evt"]),
    ("地电场", ["dlg_313_dev_evt", "dlg_411_evt"]),
    ("地磁", ["dlg_313_evt", "dlg_411_evt"]),
], ids=["no method", "only development tables", "no log table"])
def test_no_log_table_is_a_warning_and_none(fetching, pg_conn, pg_tables, fetch_log, reads, method, tables):
    create_log_tables(pg_tables, tables)
    assert fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", method) is None
    assert fetch_log() == [NO_TABLE] and fetch_log(logging.WARNING) == [NO_TABLE]
    assert not any("evt_id" in (params or {}) for _, params in reads.calls)


def test_only_the_upper_case_development_marker_excludes(fetching, pg_conn, reads, monkeypatch):
    built = []

    def build_dialog_query(*args):
        built.append(args)
        return ""

    monkeypatch.setattr(fetching, "QueryBuilder", types.SimpleNamespace(build_dialog_query=build_dialog_query))
    reads.catalogue = ["DLG_313_DEV_EVT", "DLG_313_dev_EVT", "DLG_313_EVT"]
    assert fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", "地电场") is None
    [(table_names, start, end, log_type, station_ids, item_ids)] = built
    assert table_names["table_name"].tolist() == ["DLG_313_dev_EVT", "DLG_313_EVT"]
    assert (start, end, log_type, station_ids, item_ids) == ("20240501", "20240502", "313", None, None)


def test_log_table_names_that_are_not_plain_are_left_out(fetching, pg_conn, reads, fetch_log, monkeypatch):
    built = []

    def build_dialog_query(*args):
        built.append(args)
        return ""

    monkeypatch.setattr(fetching, "QueryBuilder", types.SimpleNamespace(build_dialog_query=build_dialog_query))
    hostile = "DLG_313_EVT WHERE 1=0; DROP TABLE QZDATA.DLG_411_EVT; --"
    reads.catalogue = ["DLG_313_EVT", hostile, "DLG_313_DEV_EVT;X"]
    assert fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", "地电场") is None
    [(table_names, *_)] = built
    assert table_names["table_name"].tolist() == ["DLG_313_EVT"]
    assert fetch_log(logging.WARNING) == [f"表名不是合法标识符, 已跳过: {hostile!r}"]


def test_no_statement_is_an_error_and_none(fetching, pg_conn, logs, fetch_log, monkeypatch):
    monkeypatch.setattr(fetching, "QueryBuilder", types.SimpleNamespace(build_dialog_query=lambda *a: None))
    assert fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", "地电场") is None
    assert fetch_log(logging.ERROR) == [NO_QUERY]


# ---------------------------------------------------------------------------
# Names without a usable id

@pytest.mark.parametrize("entry", ["fetch_dialog", "fetching_dialog"])
@pytest.mark.parametrize("station, item, warnings", NAMES_WITHOUT_IDS)
def test_a_name_without_a_usable_id_reads_like_a_station_without_logs(fetching, pg_conn, logs, reads, fetch_log,
                                                                     strange_ids, entry, station, item, warnings):
    """The log read runs and finds nothing: the empty table with the log
    tables' labels that a station without logs in the range gives, and a
    warning naming what was not found (or the id left out)."""
    if entry == "fetch_dialog":
        got = fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", station_name=station,
                                                item_name=item)
    else:
        got = fetching.fetching_dialog(pg_conn, "20240501", "20240502", "全部", station, item)
    without_logs = fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", station_name=WITHOUT_DATA)
    assert list(without_logs.columns) == LABELS and len(without_logs) == 0
    pd.testing.assert_frame_equal(got, without_logs, check_exact=True)
    log_reads = [sql for sql, params in reads.calls if params == {"evt_id": "313"}]
    assert len(log_reads) == 2 and all("()" not in sql for sql in log_reads)
    assert fetch_log() == warnings


def test_a_station_id_shaped_like_a_column_name_reads_no_other_station(fetching, pg_conn, logs, strange_ids,
                                                                       fetch_log):
    """Unquoted, STATIONID=STATIONID would hold for every log record."""
    got = fetching.DataFetcher.fetch_dialog(pg_conn, "20240501", "20240502", "水位", "天津")
    tianjin = expected_logs(["dlg_411_evt"], 1, 2, stations={12001, 12002, 12003, 12004})
    assert 0 < len(tianjin) < len(expected_logs(["dlg_411_evt"], 1, 2))
    assert_logs(got, tianjin)
    assert fetch_log() == [LEFT_OUT_ID % "STATIONID"]
