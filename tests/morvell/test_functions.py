"""The shared chart functions: figures folder, statistics, frequency texts, re-indexing."""
import datetime
import logging
import math

import numpy as np
import pandas as pd
import pytest

import velmora.morvell as morvell

CWD_LINE = "Current working directory: "


def plotting_records(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "plotting"]


# --- create_figures_folder ------------------------------------------------------


@pytest.mark.parametrize("present, created", [
    (None, True),          # nothing there: the folder is made
    ("directory", False),  # already there
    ("file", False),       # a plain file named figures counts as present
])
def test_create_figures_folder(tmp_path, monkeypatch, caplog, present, created):
    monkeypatch.chdir(tmp_path)
    if present == "directory":
        (tmp_path / "figures").mkdir()
    elif present == "file":
        (tmp_path / "figures").write_text("not a folder")
    caplog.set_level(logging.INFO, logger="plotting")

    assert morvell.create_figures_folder() is None

    expected = [("INFO", CWD_LINE + str(tmp_path))]
    if created:
        expected.append(("INFO", "Created figures folder"))
    assert plotting_records(caplog) == expected
    assert (tmp_path / "figures").is_dir() == (present != "file")


def test_second_call_logs_only_the_working_directory(tmp_path, monkeypatch, caplog):
    monkeypatch.chdir(tmp_path)
    caplog.set_level(logging.INFO, logger="plotting")
    morvell.create_figures_folder()
    caplog.clear()
    morvell.create_figures_folder()
    assert plotting_records(caplog) == [("INFO", CWD_LINE + str(tmp_path))]


def test_create_figures_folder_uses_the_module_os_at_call_time(tmp_path, monkeypatch, caplog):
    # The existence test and the creation go through the module's `os`; a race
    # with another process shows up as the operating system's error.
    monkeypatch.chdir(tmp_path)
    calls = []

    class RacingOs:
        getcwd = staticmethod(lambda: "/elsewhere")
        path = type("P", (), {"exists": staticmethod(lambda name: calls.append(name) or False)})

        @staticmethod
        def makedirs(name):
            raise FileExistsError(17, "File exists", name)

    monkeypatch.setattr(morvell, "os", RacingOs)
    caplog.set_level(logging.INFO, logger="plotting")
    with pytest.raises(FileExistsError):
        morvell.create_figures_folder()
    assert calls == ["figures"]
    assert plotting_records(caplog) == [("INFO", CWD_LINE + "/elsewhere")]


# --- calculate_stats ------------------------------------------------------------


def frame(values, column="OBSVALUE", dtype="float32"):
    return pd.DataFrame({column: np.array(values, dtype=dtype)},
                        index=pd.date_range("2024-01-01", periods=len(values), freq="h"))


def test_stats_of_the_edge_case_example():
    stats = morvell.calculate_stats(frame([1, 2, 3, 4, np.nan]))
    assert list(stats) == ["mean", "median", "std", "min", "max", "lower_limit", "upper_limit"]
    rounded = {k: round(float(v), 5) for k, v in stats.items()}
    assert rounded == {"mean": 2.5, "median": 2.5, "std": 1.29099, "min": 1.0, "max": 4.0,
                       "lower_limit": -0.08199, "upper_limit": 5.08199}


@pytest.mark.parametrize("values, dtype", [
    ([1.5, -2.0, 7.25, np.nan, 3.0, 3.0], "float32"),
    ([10, 20, 35, 5], "int64"),
    ([0.1, 0.2, np.nan, np.nan], "float64"),
    ([42.0], "float64"),                   # one value: std and limits NaN
    ([np.nan, np.nan], "float32"),         # all missing: everything NaN
    ([], "float64"),                       # empty column
])
@pytest.mark.parametrize("multiplier", [2.0, 3.0, 0])
def test_stats_are_pandas_reductions(values, dtype, multiplier):
    df = frame(values, dtype=dtype)
    stats = morvell.calculate_stats(df, "OBSVALUE", multiplier)
    column = df["OBSVALUE"]
    expected = {name: getattr(column, name)() for name in ("mean", "median", "std", "min", "max")}
    expected["lower_limit"] = expected["mean"] - multiplier * expected["std"]
    expected["upper_limit"] = expected["mean"] + multiplier * expected["std"]
    assert list(stats) == list(expected)
    for key, value in expected.items():
        assert type(stats[key]) is type(value), key
        if pd.isna(value):
            assert pd.isna(stats[key]), key
        else:
            assert stats[key] == value, key


def test_stats_of_another_column_by_keyword():
    df = frame([1.0, 2.0, 6.0], column="WATER").assign(OBSVALUE=0.0)
    stats = morvell.calculate_stats(df=df, column="WATER", multiplier=1.0)
    assert stats["mean"] == 3.0 and stats["max"] == 6.0
    assert stats["upper_limit"] == 3.0 + df["WATER"].std()


def test_stats_missing_column_raises_pandas_key_error():
    with pytest.raises(KeyError):
        morvell.calculate_stats(frame([1.0]), "NOPE")


# --- get_freq_str ---------------------------------------------------------------

td = datetime.timedelta


@pytest.mark.parametrize("delta, expected", [
    (td(seconds=0), "0s"),
    (td(seconds=1), "1s"),
    (td(seconds=59.9), "59s"),
    (td(seconds=60), "1min"),
    (td(seconds=90), "1min"),
    (td(hours=1) - td(seconds=1), "59min"),
    (td(hours=1), "1h"),
    (td(days=1) - td(seconds=1), "23h"),
    (td(days=1), "1D"),
    (td(days=2), "1D"),
    (td(seconds=-30), "-30s"),
    (pd.Timedelta("15min"), "15min"),
    (pd.Timedelta("6h"), "6h"),
    (pd.NaT, "1D"),  # a missing difference fails every comparison
])
def test_get_freq_str(delta, expected):
    assert morvell.get_freq_str(delta) == expected


class Step:
    def __init__(self, seconds):
        self.seconds = seconds

    def total_seconds(self):
        return self.seconds


@pytest.mark.parametrize("seconds, expected", [
    (7200.0, "2h"),
    (np.float32(3599.9), "59min"),
    (np.int64(125), "2min"),
    (True, "1s"),     # int(True) is the plain integer 1
    (False, "0s"),
])
def test_get_freq_str_takes_anything_with_total_seconds(seconds, expected):
    assert morvell.get_freq_str(timedelta=Step(seconds)) == expected


def test_get_freq_str_without_total_seconds():
    with pytest.raises(AttributeError):
        morvell.get_freq_str(60)


# --- reindex_df_by_interval -----------------------------------------------------

DEBUG_LINE = "SAMPLERATE 列缺失或 ID 未识别，回退到动态计算频率"


def minute_frame(rate=None, drop=(3,), start="2024-03-01 08:00:00", n=8, freq="min"):
    index = pd.date_range(start, periods=n, freq=freq, name="STARTDATE").delete(list(drop))
    df = pd.DataFrame({"STATIONID": "53001", "OBSVALUE": np.arange(len(index), dtype=np.float32)},
                      index=index)
    if rate is not None:
        df["SAMPLERATE"] = [rate] + ["90"] * (len(df) - 1)  # only the first row counts
    return df


@pytest.mark.parametrize("rate, freq, falls_back", [
    ("01", "min", False),
    (" 01 ", "min", False),
    (1, "min", False),
    (1.0, "min", False),
    ("1.5", "min", False),
    (None, "min", True),      # first value missing: the intervals decide
    (np.nan, "min", True),
    ("77", "min", True),      # unknown id
    ("02", "s", False),
    (2, "s", False),
    ("60", "h", False),
    (60.0, "h", False),
    ("90", "D", False),
    (90.0, "D", False),
    ("absent", "min", True),  # no SAMPLERATE column at all
])
def test_reindex_grid(caplog, rate, freq, falls_back):
    df = minute_frame(rate=None if rate == "absent" else rate)
    if rate is None or (isinstance(rate, float) and math.isnan(rate)):
        df["SAMPLERATE"] = [rate] + ["01"] * (len(df) - 1)
    before = df.copy()
    caplog.set_level(logging.DEBUG, logger="plotting")

    result = morvell.reindex_df_by_interval(df)

    grid = pd.date_range(start=df.index.min(), end=df.index.max(), freq=freq)
    pd.testing.assert_index_equal(result.index, grid)
    pd.testing.assert_frame_equal(result, df.reindex(grid))
    pd.testing.assert_frame_equal(df, before)
    expected_log = [("DEBUG", DEBUG_LINE)] if falls_back else []
    assert plotting_records(caplog) == expected_log


def test_missing_minute_becomes_a_row_of_missing_values():
    df = minute_frame(rate="01")
    result = morvell.reindex_df_by_interval(df)
    assert len(result) == 8
    gap = pd.Timestamp("2024-03-01 08:03")
    assert result.loc[gap].isna().all()
    assert result.drop(index=gap)["OBSVALUE"].tolist() == df["OBSVALUE"].tolist()


def test_fallback_line_is_not_written_at_the_package_level(caplog):
    caplog.set_level(logging.INFO)
    morvell.reindex_df_by_interval(minute_frame())
    assert plotting_records(caplog) == []


def test_hourly_grid_starts_at_the_first_timestamp():
    index = pd.DatetimeIndex(["2024-01-01 00:30", "2024-01-01 01:30", "2024-01-01 02:00",
                              "2024-01-01 02:30", "2024-01-01 04:30"])
    df = pd.DataFrame({"OBSVALUE": [1.0, 2.0, 99.0, 3.0, 5.0], "SAMPLERATE": "60"}, index=index)
    result = morvell.reindex_df_by_interval(df)
    assert list(result.index) == list(pd.date_range("2024-01-01 00:30", periods=5, freq="h"))
    assert result["OBSVALUE"].tolist()[:3] == [1.0, 2.0, 3.0]  # the row at 02:00 is left out
    assert np.isnan(result["OBSVALUE"].iloc[3])


def test_most_frequent_interval_through_module_get_freq_str(monkeypatch):
    seen = []
    index = pd.DatetimeIndex(["2024-01-01 00:00", "2024-01-01 00:05", "2024-01-01 00:10",
                              "2024-01-01 00:12", "2024-01-01 00:20"])
    df = pd.DataFrame({"OBSVALUE": np.arange(5.0)}, index=index)

    def spy(delta):
        seen.append(delta)
        return "5min"

    monkeypatch.setattr(morvell, "get_freq_str", spy)
    result = morvell.reindex_df_by_interval(df)
    assert seen == [pd.Timedelta("5min")]
    assert len(result) == 5 and np.isnan(result["OBSVALUE"].iloc[3])


def test_single_row_without_id_keeps_its_row():
    df = pd.DataFrame({"OBSVALUE": [4.0]}, index=pd.DatetimeIndex(["2024-05-05 10:00:17"]))
    result = morvell.reindex_df_by_interval(df)
    pd.testing.assert_frame_equal(result, df.reindex(pd.date_range(df.index[0], df.index[0], freq="min")))


@pytest.mark.parametrize("columns, error", [
    ({"OBSVALUE": [], "SAMPLERATE": []}, IndexError),
    ({"OBSVALUE": []}, ValueError),
])
def test_empty_frame_is_not_guarded(columns, error):
    df = pd.DataFrame(columns, index=pd.DatetimeIndex([]))
    with pytest.raises(error):
        morvell.reindex_df_by_interval(df)


def test_repeated_timestamp_cannot_be_reindexed():
    df = pd.DataFrame({"OBSVALUE": [1.0, 2.0, 3.0], "SAMPLERATE": "01"},
                      index=pd.DatetimeIndex(["2024-01-01 00:00", "2024-01-01 00:01", "2024-01-01 00:01"]))
    with pytest.raises(ValueError):
        morvell.reindex_df_by_interval(df)
