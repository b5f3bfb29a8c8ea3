"""Dictionary info from the metadata cache, cache refresh, and QZAD export."""
import datetime
import json
import logging
import os
import pathlib
import types

import pandas as pd
import pyarrow.parquet as pq
import pytest

from tests import pgdb
from tests.helpers import run_python_json
from velmora.kestrin import Kestrin

MISSING_CACHE = "未找到本地元数据缓存，请先联网执行 refresh_kestrin()。缓存目录: "
EXPORTED = "数据已自动关联元数据并导出至: "
EXPORT_FAILED = "导出失败：无法生成 QZAD Table"
INFO_TABLES = ("stations", "points", "items")

STATIONS = pd.DataFrame({"STATIONID": ["11001", "13002", "53004"], "STATIONNAME": ["北京白家疃", "河北昌黎", "云南大理"],
                         "LONGITUDE": [116.3, 119.1, 100.2], "LATITUDE": [40.1, 39.7, 25.6]})
POINTS = pd.DataFrame({"STATIONID": ["11001"], "POINTID": ["1"], "POINTNAME": ["主井"]})
ITEMS = pd.DataFrame({"ITEMID": ["4112", "3121", "2141"], "ITEMNAME": ["水位", "地电阻率NS", "体应变"],
                      "UNIT": ["m", "Ω·m", "10^-10"]})
SMALL_CACHE = {"stations": STATIONS, "points": POINTS, "items": ITEMS}

# The stand-in of an unreachable database is no SQLAlchemy connection.
pytestmark = pytest.mark.filterwarnings("ignore:pandas only supports SQLAlchemy:UserWarning")


@pytest.fixture
def default_root(config_dirs):
    """The default cache root, under the home directory of this test."""
    return str(config_dirs.home / ".velmor" / "kestrin")


def save_cache(tables, cache_dir=None, namespace=None):
    for key, table in tables.items():
        Kestrin.save_table(key, table, cache_dir, namespace)


class Unreachable:
    """A connection whose database cannot be reached, tagged with a host."""

    def __init__(self, host):
        self.info = {"velmora_cache_namespace": host, "velmora_db_alias": "QZ"}

    def __getattr__(self, name):
        raise ConnectionError("the database cannot be reached")


def observations(stations=("11001", "11001", "53004"), items=("4112", "4112", "3121")):
    """A small observation table of the form fetching_data returns."""
    index = pd.DatetimeIndex(pd.date_range("2024-05-01", periods=len(stations), freq="h"), name="STARTDATE")
    return pd.DataFrame({"STATIONID": list(stations), "POINTID": "1", "ITEMID": list(items),
                         "OBSVALUE": pd.Series(range(len(stations)), dtype="float32").to_numpy()},
                        index=index)


# ---------------------------------------------------------------------------
# timeseries_info and MetadataFetcher.get_timeseries_info

def test_timeseries_info_serves_the_cached_tables_of_the_default_root(fetching, default_root):
    save_cache(SMALL_CACHE)
    tables = fetching.timeseries_info()
    assert isinstance(tables, tuple) and len(tables) == 3
    for table, key in zip(tables, INFO_TABLES):
        pd.testing.assert_frame_equal(table, SMALL_CACHE[key])


@pytest.mark.parametrize("entry", ["timeseries_info", "MetadataFetcher.get_timeseries_info"])
@pytest.mark.parametrize("conn, cache_dir, folder", [
    (None, None, ""),
    (Unreachable("db.example"), None, "db.example"),
    (Unreachable("10.1.2.3"), "elsewhere", "10.1.2.3"),
], ids=["no connection", "host namespace", "root and namespace"])
def test_a_missing_cache_asks_for_a_refresh(fetching, default_root, entry, conn, cache_dir, folder):
    function = fetching
    for part in entry.split("."):
        function = getattr(function, part)
    root = os.path.abspath(cache_dir) if cache_dir else default_root
    directory = os.path.join(root, folder) if folder else root
    with pytest.raises(RuntimeError) as raised:
        function(conn, cache_dir=cache_dir)
    assert str(raised.value) == MISSING_CACHE + directory
    assert isinstance(raised.value.__cause__, FileNotFoundError)
    assert str(raised.value.__cause__) == os.path.join(directory, "stations.parquet")


def test_other_cache_errors_pass_unchanged(fetching, default_root):
    with pytest.raises(TypeError, match="Argument 'cache_dir' has incorrect type"):
        fetching.timeseries_info(None, cache_dir=pathlib.Path("cache"))


def test_refresh_fetches_the_three_tables_into_the_namespace_of_the_connection(fetching, pg_conn, tmp_path):
    pg_conn.info["velmora_cache_namespace"] = "qzdb.host"
    root = str(tmp_path / "cache")
    save_cache({"stations": STATIONS}, root, "qzdb.host")  # stale: replaced by the refresh
    tables = fetching.timeseries_info(pg_conn, cache_dir=root, refresh_cache=True)
    expected = {"stations": "qz_dict_stations", "points": "qz_dict_stationpoints", "items": "qz_dict_items"}
    for table, key in zip(tables, INFO_TABLES):
        assert table.values.tolist() == [list(row) for row in pgdb.DICTIONARY[expected[key]]]
        on_disk = pd.read_parquet(os.path.join(root, "qzdb.host", f"{key}.parquet"))
        assert on_disk.values.tolist() == table.values.tolist()


def test_refresh_with_the_database_down_serves_the_files(fetching, tmp_path, caplog):
    caplog.set_level(logging.WARNING, logger="kestrin")
    root = str(tmp_path / "cache")
    save_cache(SMALL_CACHE, root, "db.example")
    tables = fetching.timeseries_info(Unreachable("db.example"), cache_dir=root, refresh_cache=True)
    for table, key in zip(tables, INFO_TABLES):
        pd.testing.assert_frame_equal(table, SMALL_CACHE[key])
    warned = [r for r in caplog.records if r.name == "kestrin"]
    assert [r.args[0] for r in warned] == list(INFO_TABLES)
    assert all(r.msg == "metadata cache refresh failed for %s: %s" for r in warned)


# ---------------------------------------------------------------------------
# refresh_kestrin

def test_refresh_kestrin_fetches_every_table_in_order(fetching, pg_conn, default_root):
    pg_conn.info["velmora_db_alias"] = "QZ"
    refreshed = fetching.refresh_kestrin(pg_conn)
    assert list(refreshed) == ["methods", "stations", "points", "items", "stationitems"]
    assert sorted(os.listdir(os.path.join(default_root, "QZ"))) == sorted(
        f"{key}.parquet" for key in refreshed)


def test_refresh_kestrin_of_one_table_touches_only_its_file(fetching, pg_conn, tmp_path):
    root = str(tmp_path / "cache")
    refreshed = fetching.refresh_kestrin(pg_conn, root, ["items"])
    assert list(refreshed) == ["items"]
    assert os.listdir(root) == ["items.parquet"]


def test_refresh_kestrin_without_a_connection_fails_on_the_first_table(fetching, tmp_path):
    root = tmp_path / "cache"
    with pytest.raises(Exception) as raised:
        fetching.refresh_kestrin(None, str(root))
    assert not isinstance(raised.value, (KeyError, TypeError, FileNotFoundError))
    assert not root.exists() or not any(root.iterdir())


# ---------------------------------------------------------------------------
# DataFetcher.to_qzad

@pytest.fixture
def export_calls(fetching, monkeypatch):
    """The module's `tse` replaced by a recorder of to_qzad calls."""
    calls = []

    def to_qzad(df, **kwargs):
        calls.append((df, kwargs))
        return "qzad table"

    monkeypatch.setattr(fetching, "tse", types.SimpleNamespace(to_qzad=to_qzad))
    return calls


@pytest.mark.parametrize("df", [None, observations().iloc[:0]], ids=["none", "no rows"])
def test_to_qzad_without_data_reads_no_cache(fetching, default_root, export_calls, df):
    # No cache exists: a read would raise.
    assert fetching.DataFetcher.to_qzad(None, df, 60) is None
    assert export_calls == []


def test_to_qzad_attaches_the_dictionary_records_present(fetching, default_root, export_calls):
    save_cache(SMALL_CACHE)
    df = observations(stations=("53004", "11001", "53004", "99999"), items=("3121", "4112", "3121", "4112"))
    before = datetime.datetime.now()
    assert fetching.DataFetcher.to_qzad(None, df, "小时值") == "qzad table"
    after = datetime.datetime.now()
    [(passed, keywords)] = export_calls
    assert passed is df and list(keywords) == ["metadata"]
    record = keywords["metadata"]
    assert list(record) == ["station_info", "item_info", "sampling_rate", "export_time"]
    # Dictionary order and all columns; each station once; unknown ids give no record.
    assert record["station_info"] == STATIONS.iloc[[0, 2]].to_dict(orient="records")
    assert record["item_info"] == ITEMS.iloc[[0, 1]].to_dict(orient="records")
    assert record["sampling_rate"] == "小时值"
    assert before <= datetime.datetime.fromisoformat(record["export_time"]) <= after


def test_to_qzad_of_unknown_stations_still_exports(fetching, default_root, export_calls):
    save_cache(SMALL_CACHE)
    fetching.DataFetcher.to_qzad(None, observations(stations=("99999",), items=("4112",)), 1)
    record = export_calls[0][1]["metadata"]
    assert record["station_info"] == [] and len(record["item_info"]) == 1


def test_to_qzad_compares_ids_without_conversion(fetching, default_root, export_calls):
    save_cache(SMALL_CACHE)
    df = observations(stations=(11001,), items=(4112,))
    fetching.DataFetcher.to_qzad(None, df, 1)
    record = export_calls[0][1]["metadata"]
    assert record["station_info"] == [] and record["item_info"] == []


def test_to_qzad_reads_the_default_root_of_the_connection(fetching, default_root, tmp_path, export_calls):
    save_cache(SMALL_CACHE, str(tmp_path / "elsewhere"), "db.example")  # not where to_qzad looks
    with pytest.raises(RuntimeError) as raised:
        fetching.DataFetcher.to_qzad(Unreachable("db.example"), observations(), 1)
    assert str(raised.value) == MISSING_CACHE + os.path.join(default_root, "db.example")
    save_cache(SMALL_CACHE, None, "db.example")
    fetching.DataFetcher.to_qzad(Unreachable("db.example"), observations(), 1)
    assert len(export_calls) == 1


def test_to_qzad_without_the_id_columns_raises_the_key_error(fetching, default_root, export_calls):
    save_cache(SMALL_CACHE)
    with pytest.raises(KeyError, match="ITEMID"):
        fetching.DataFetcher.to_qzad(None, observations().drop(columns="ITEMID"), 1)


# ---------------------------------------------------------------------------
# DataFetcher.export_qzad

def test_export_qzad_without_data_writes_nothing(fetching, default_root, tmp_path, fetch_log):
    target = tmp_path / "empty.qzad"
    assert fetching.DataFetcher.export_qzad(None, observations().iloc[:0], str(target), 60) is None
    assert not target.exists()
    assert fetch_log(logging.ERROR) == [EXPORT_FAILED]


def test_export_qzad_writes_the_file_and_reads_back(fetching, default_root, tmp_path, fetch_log):
    save_cache(SMALL_CACHE)
    target = tmp_path / "out" / "station.qzad"
    target.parent.mkdir()
    df = observations()
    assert fetching.DataFetcher.export_qzad(None, df, target, "小时值") is None
    assert fetch_log(logging.INFO) == [EXPORTED + str(target)]
    pd.testing.assert_frame_equal(pd.read_parquet(target), df, check_freq=False)
    record = json.loads(pq.read_schema(target).metadata[b"qzad.metadata"])
    assert record["station_info"] == STATIONS.iloc[[0, 2]].to_dict(orient="records")
    assert record["sampling_rate"] == "小时值"


def test_export_qzad_passes_writer_errors_on(fetching, default_root, tmp_path, fetch_log):
    save_cache(SMALL_CACHE)
    with pytest.raises(OSError):
        fetching.DataFetcher.export_qzad(None, observations(), str(tmp_path / "no" / "such" / "dir.qzad"), 1)
    assert fetch_log(logging.INFO) == []


def test_the_parquet_writer_is_loaded_only_to_write_a_file(tmp_path):
    loaded = run_python_json(f"""
        import json, sys
        import pandas as pd
        import velmora.fetching as fetching
        before = "pyarrow.parquet" in sys.modules
        fetching.DataFetcher.export_qzad(None, None, {str(tmp_path / "x.qzad")!r}, 1)
        after_nothing = "pyarrow.parquet" in sys.modules
        print(json.dumps([before, after_nothing]))
    """, env={"HOME": str(tmp_path)})
    assert loaded == [False, False]


def test_fetched_data_round_trips_through_a_qzad_file(fetching, pg_conn, default_root, tmp_path):
    fetched = fetching.fetching_data(pg_conn, "20240101", "20240107", "水位", "全部", "日均值", "原始库")
    assert len(fetched) > 0
    target = tmp_path / "water.qzad"
    fetching.DataFetcher.export_qzad(pg_conn, fetched, str(target), "日均值")

    pd.testing.assert_frame_equal(pd.read_parquet(target), fetched, check_freq=False)
    record = json.loads(pq.read_schema(target).metadata[b"qzad.metadata"])
    stations = pd.DataFrame(pgdb.DICTIONARY["qz_dict_stations"],
                            columns=["STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"])
    items = pd.DataFrame(pgdb.DICTIONARY["qz_dict_items"], columns=["ITEMID", "ITEMNAME", "UNIT"])
    assert record["station_info"] == stations[stations["STATIONID"].isin(fetched["STATIONID"])].to_dict(
        orient="records")
    assert record["item_info"] == items[items["ITEMID"].isin(fetched["ITEMID"])].to_dict(orient="records")
    assert len(record["station_info"]) == fetched["STATIONID"].nunique()
    assert record["sampling_rate"] == "日均值"
