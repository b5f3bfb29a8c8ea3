"""The fixed-purpose loaders: their requests to fetching_data with dates from
the clock at call time, and their post-steps (resistivity blanking, the
water-level station code's case, the daily calendar and back-fill)."""
import datetime
import types

import numpy as np
import pandas as pd
import pytest

ALL = "全部"


def clock(moment):
    """A stand-in for the module's `dt` whose clock reads `moment`."""

    class Clock(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return moment

    return types.SimpleNamespace(datetime=Clock, timedelta=datetime.timedelta)


@pytest.fixture
def fetch(fetching, monkeypatch):
    """fetching_data rebound on the module: records its calls and answers
    with `fetch.result`; the clock reads 2024-03-10 08:00."""
    calls = []

    def fetching_data(*args, **kwargs):
        calls.append((args, kwargs))
        return fetch.result

    fetch = types.SimpleNamespace(calls=calls, result=None)
    monkeypatch.setattr(fetching, "fetching_data", fetching_data)
    monkeypatch.setattr(fetching, "dt", clock(datetime.datetime(2024, 3, 10, 8, 0)))
    return fetch


def observations(rows, index=None):
    """An observation table: rows of (STATIONID, ITEMID, OBSVALUE)."""
    stations, items, values = zip(*rows) if rows else ((), (), ())
    if index is None:
        index = pd.date_range("2024-01-01", periods=len(rows), freq="h")
    return pd.DataFrame({"STATIONID": list(stations), "POINTID": "1", "ITEMID": list(items),
                         "OBSVALUE": np.array(values, dtype="float32")},
                        index=pd.DatetimeIndex(index, name="STARTDATE"))


# ---------------------------------------------------------------------------
# load_Oracle_data_daily

@pytest.mark.parametrize("now, period, start", [
    (datetime.datetime(2024, 3, 10, 8, 0), 7, "20240303"),
    (datetime.datetime(2024, 3, 10, 8, 0), 0, "20240310"),
    (datetime.datetime(2024, 3, 10, 8, 0), 0.5, "20240309"),
    (datetime.datetime(2024, 3, 10, 13, 0), 0.5, "20240310"),
    (datetime.datetime(2024, 3, 1, 8, 0), 1, "20240229"),
    (datetime.datetime(2024, 3, 10, 8, 0), -2, "20240312"),
])
def test_daily_loader_asks_for_the_last_days(fetching, fetch, monkeypatch, now, period, start):
    monkeypatch.setattr(fetching, "dt", clock(now))
    fetch.result = "table"
    assert fetching.load_Oracle_data_daily("conn", period, "预处理库", "水位", "日均值") == "table"
    assert fetch.calls == [(("conn", start, now.strftime("%Y%m%d"), "水位", ALL, "日均值", "预处理库"),
                            {"gzip_flag": False})]


def test_daily_loader_passes_gzip_on_and_hands_back_none(fetching, fetch):
    assert fetching.load_Oracle_data_daily(conn="conn", period=1, is_preprocessed=True, item="流体",
                                           datatype="分钟值", gzip_flag=True) is None
    assert fetch.calls == [(("conn", "20240309", "20240310", "流体", ALL, "分钟值", True),
                            {"gzip_flag": True})]


# ---------------------------------------------------------------------------
# load_Oracle_data_resistivity_year

@pytest.mark.parametrize("arguments, start", [(("conn",), "20090101"), (("conn", "20230615"), "20230615")])
def test_resistivity_loader_request(fetching, fetch, arguments, start):
    fetch.result = observations([])
    assert fetching.load_Oracle_data_resistivity_year(*arguments) is fetch.result
    assert fetch.calls == [(("conn", start, "20240310", "直流单装置地电阻率", ALL, "小时值", "预处理库"), {})]


# (station, item, value) -> value after the loader; the station is set to "62002".
BLANKING = [
    (("62002", "3212", 7.9), np.nan),
    (("62002", "3211", 1.0), np.nan),
    (("62002", "3212", 8.0), 8.0),
    (("62002", "3211", np.nan), np.nan),
    (("62002", "3213", 1.0), 1.0),
    (("62001", "3211", 1.0), 1.0),
    (("13003", "3212", 1.0), 1.0),
]


def test_resistivity_loader_blanks_low_values_of_its_station(fetching, fetch, monkeypatch):
    monkeypatch.setattr(fetching, "RESISTIVITY_STATION_ID", "62002")
    fetch.result = observations([row for row, _ in BLANKING])
    table = fetching.load_Oracle_data_resistivity_year("conn")
    assert table is fetch.result
    expected = np.array([value for _, value in BLANKING], dtype="float32")
    np.testing.assert_array_equal(table["OBSVALUE"].to_numpy(), expected)
    assert table["OBSVALUE"].dtype == "float32"
    assert table["STATIONID"].tolist() == [row[0] for row, _ in BLANKING]


def test_resistivity_station_is_read_at_each_call(fetching, fetch, monkeypatch):
    for station in ("62002", "13003"):
        monkeypatch.setattr(fetching, "RESISTIVITY_STATION_ID", station)
        fetch.result = observations([("62002", "3211", 1.0), ("13003", "3211", 1.0)])
        blanked = fetching.load_Oracle_data_resistivity_year("conn")["OBSVALUE"].isna().tolist()
        assert blanked == [station == "62002", station == "13003"]


# ---------------------------------------------------------------------------
# load_Oracle_data_water_year

DAYS = pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-04", "2024-01-05", "2024-01-08"])


@pytest.fixture
def water(fetching, fetch, monkeypatch):
    """The water-level station set to a code with letters; the fetch gives
    five daily rows with gaps, the last value missing."""
    monkeypatch.setattr(fetching, "WATER_LEVEL_STATION_NAME", "天津徐庄子")
    monkeypatch.setattr(fetching, "WATER_LEVEL_STATION_ID", "Tj04A")
    fetch.result = pd.DataFrame(
        {"STATIONID": ["tj04a", "TJ04A", "tj04a", "tj04a", "tj04a"],
         "POINTID": ["1", "1", "1", "1", "1"],
         "ITEMID": ["4112", "4112", "4112", "4112", "4112"],
         "NOTE": ["from tj04a", "ok", None, "tj04ab", "x"],
         "OBSVALUE": [1.5, np.nan, 3.25, 4.0, np.nan]},
        index=pd.DatetimeIndex(DAYS, name="STARTDATE"))
    return fetch


def test_water_loader_request(fetching, water):
    fetching.load_Oracle_data_water_year("conn")
    assert water.calls == [(("conn", "20090101", "20240310", "水位", "天津徐庄子", "日均值", "预处理库"), {})]


def test_water_loader_lays_the_days_on_a_calendar_and_back_fills(fetching, water):
    fetched = water.result
    table = fetching.load_Oracle_data_water_year("conn")
    assert table is not fetched
    assert list(table.index) == list(pd.date_range("2024-01-01", "2024-01-08", freq="D"))
    assert table.index.name is None
    assert table["OBSVALUE"].dtype == "float32"
    # Missing days and missing values take the next later value; the last stays missing.
    np.testing.assert_array_equal(table["OBSVALUE"].to_numpy(),
                                  np.array([1.5, 3.25, 3.25, 3.25, 4.0, np.nan, np.nan, np.nan],
                                           dtype="float32"))
    assert table.loc["2024-01-03", "ITEMID"] == "4112"


def test_water_loader_writes_the_station_code_in_upper_case(fetching, water):
    table = fetching.load_Oracle_data_water_year("conn")
    rows = table.loc[DAYS]
    assert rows["STATIONID"].tolist() == ["TJ04A"] * 5
    assert rows["NOTE"].tolist() == ["from TJ04A", "ok", "TJ04Ab", "TJ04Ab", "x"]


@pytest.mark.parametrize("result, message", [
    (None, "fetching_data returned None"),
    (observations([]), "the fetch returned no rows"),
    (observations([("12004", "4111", 1.0), ("12004", "4112", 2.0), ("12004", "4111", 3.0)],
                  index=pd.to_datetime(["2024-01-01", "2024-01-01", "2024-01-02"])),
     r"has 1 rows on a date already taken \(the first on 2024-01-01 00:00:00\)"),
])
def test_water_loader_refuses_what_it_cannot_lay_on_a_calendar(fetching, fetch, result, message):
    fetch.result = result
    with pytest.raises(ValueError, match="^load_Oracle_data_water_year: .*" + message):
        fetching.load_Oracle_data_water_year("conn")


def test_resistivity_loader_refuses_a_missing_table(fetching, fetch):
    with pytest.raises(ValueError, match="^load_Oracle_data_resistivity_year: fetching_data returned None"):
        fetching.load_Oracle_data_resistivity_year("conn")


def test_the_loader_stations_are_deployment_settings_of_the_sample_database(fetching, pg_dictionary):
    stations = dict(row[:2] for row in pg_dictionary["qz_dict_stations"])
    assert fetching.RESISTIVITY_STATION_ID in stations
    assert stations[fetching.WATER_LEVEL_STATION_ID] == fetching.WATER_LEVEL_STATION_NAME


# ---------------------------------------------------------------------------
# On the test database

def test_water_loader_on_the_database(fetching, pg_conn, pg_tables):
    columns = [("stationid", "integer"), ("pointid", "varchar(4)"), ("itemid", "varchar(8)"),
               ("startdate", "timestamp"), ("obsvalue", "text"), ("samplerate", "varchar(4)")]
    days = [datetime.datetime(2024, 2, day) for day in (1, 2, 5)]
    pg_tables.create("qz_dyu_90_411_wl", columns,
                     [(12004, "1", "4112", day, value, "90") for day, value in zip(days, ("3.5", "NULL", "4.25"))])
    table = fetching.load_Oracle_data_water_year(pg_conn)
    assert list(table.index) == list(pd.date_range("2024-02-01", "2024-02-05", freq="D"))
    np.testing.assert_array_equal(table["OBSVALUE"].to_numpy(),
                                  np.array([3.5, 4.25, 4.25, 4.25, 4.25], dtype="float32"))
    assert table["STATIONID"].tolist() == ["12004"] * 5


def test_resistivity_loader_without_a_matching_table(fetching, pg_conn, fetch_log):
    with pytest.raises(ValueError, match="fetching_data returned None"):
        fetching.load_Oracle_data_resistivity_year(pg_conn)
    assert "未找到匹配的表名!" in fetch_log()
