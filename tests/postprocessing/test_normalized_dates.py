"""create_normalized_dates and _is_leap_year."""
import calendar
from datetime import datetime

import numpy as np
import pandas as pd
import pytest

import velmora.postprocessing as pp


def mapped_by_pandas(index, reference_year):
    """The index mapped entry by entry with the interpreter's date-time class."""
    def normalize(date):
        if date.month == 2 and date.day == 29 and not calendar.isleap(reference_year):
            return datetime(reference_year, 2, 28)
        return datetime(reference_year, date.month, date.day)
    return pd.Series(index.map(normalize), name="datetime_norm")


def frame_on(index):
    return pd.DataFrame({"OBSVALUE": np.arange(len(index), dtype=np.float32)}, index=index)


def random_times(seed, n, unit, low="1900-01-01", high="2100-12-31"):
    rng = np.random.default_rng(seed)
    lo, hi = (np.datetime64(day, "s").astype(np.int64) for day in (low, high))
    seconds = np.sort(rng.integers(lo, hi, n))
    leap_days = pd.to_datetime(["1904-02-29 23:59:59", "2000-02-29 00:00:00", "2024-02-29 08:00:00"]).as_unit("s")
    stamps = np.concatenate([seconds.astype("datetime64[s]"), leap_days.to_numpy()])
    return pd.DatetimeIndex(stamps.astype(f"datetime64[{unit}]"), name="STARTDATE")


@pytest.mark.parametrize("reference_year", [2024, 2023, 2000, 1900, 1, 9999])
@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_dates_follow_the_entrywise_mapping(unit, reference_year):
    index = random_times(0, 300, unit)
    frame = frame_on(index)
    result = pp.create_normalized_dates(frame, reference_year)
    assert result is frame
    assert result.index is index  # a date-time index stays as it is
    pd.testing.assert_series_equal(result["datetime_norm"].reset_index(drop=True),
                                   mapped_by_pandas(index, reference_year))


def test_times_before_1970_and_far_years():
    index = random_times(1, 200, "s", low="0001-01-01", high="9999-12-31")
    result = pp.create_normalized_dates(frame_on(index), 2023)
    pd.testing.assert_series_equal(result["datetime_norm"].reset_index(drop=True),
                                   mapped_by_pandas(index, 2023))


@pytest.mark.parametrize("stamp, reference_year, expected", [
    ("2021-03-15 14:30", 2024, "2024-03-15"),
    ("2020-02-29 08:00", 2024, "2024-02-29"),
    ("2020-02-29", 2023, "2023-02-28"),
    ("2019-02-28", 2023, "2023-02-28"),
    ("2020-02-29", 2000, "2000-02-29"),
    ("2020-02-29", 2100, "2100-02-28"),
    ("2020-12-31 23:59:59.999999", 2024, "2024-12-31"),
])
def test_worked_examples(stamp, reference_year, expected):
    frame = frame_on(pd.DatetimeIndex([stamp]))
    pp.create_normalized_dates(frame, reference_year=reference_year)
    assert frame["datetime_norm"].tolist() == [pd.Timestamp(expected)]


def test_zone_aware_index_gives_zone_free_dates_of_the_local_day():
    index = pd.DatetimeIndex(["2024-02-29 19:00", "2024-03-01 02:00"]).tz_localize("UTC").tz_convert("Asia/Shanghai")
    result = pp.create_normalized_dates(frame_on(index), 2023)
    assert result["datetime_norm"].tolist() == [pd.Timestamp("2023-03-01"), pd.Timestamp("2023-03-01")]
    assert result["datetime_norm"].dt.tz is None
    pd.testing.assert_series_equal(result["datetime_norm"].reset_index(drop=True), mapped_by_pandas(index, 2023))


@pytest.mark.parametrize("labels", [
    ["2024-05-01", "2023-02-28"],
    [0, 86_400 * 10**9],  # whole numbers are nanoseconds after 1970-01-01
])
def test_convertible_index_is_replaced_by_the_converted_one(labels):
    frame = frame_on(pd.Index(labels))
    converted = pd.to_datetime(pd.Index(labels))
    result = pp.create_normalized_dates(frame)
    pd.testing.assert_index_equal(result.index, converted)
    pd.testing.assert_series_equal(result["datetime_norm"].reset_index(drop=True),
                                   mapped_by_pandas(converted, 2024))


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
def test_unconvertible_index_leaves_the_frame_untouched():
    frame = frame_on(pd.Index(["白家疃", "红山"], name="station"))
    before = frame.copy()
    assert pp.create_normalized_dates(frame) is frame
    pd.testing.assert_frame_equal(frame, before)


def test_calling_twice_replaces_the_column():
    frame = frame_on(random_times(2, 20, "us"))
    pp.create_normalized_dates(frame, 2023)
    first = frame["datetime_norm"].copy()
    pp.create_normalized_dates(frame, 2023)
    assert frame.columns.tolist() == ["OBSVALUE", "datetime_norm"]
    pd.testing.assert_series_equal(frame["datetime_norm"], first)


def test_empty_frame_gets_an_empty_column():
    frame = frame_on(pd.DatetimeIndex([], dtype="datetime64[ns]"))
    pp.create_normalized_dates(frame, "not a year")
    assert frame["datetime_norm"].empty


def test_missing_time_fails_with_the_datetime_type_error_after_conversion():
    frame = frame_on(pd.Index(["2024-01-02", None], dtype=object))
    with pytest.raises(TypeError) as raised:
        pp.create_normalized_dates(frame)
    with pytest.raises(TypeError) as expected:
        datetime(2024, pd.NaT.month, pd.NaT.day)
    assert str(raised.value) == str(expected.value)
    assert isinstance(frame.index, pd.DatetimeIndex)
    assert "datetime_norm" not in frame.columns


@pytest.mark.parametrize("reference_year, same_error", [
    (0, lambda: datetime(0, 2, 28)),
    (10000, lambda: datetime(10000, 2, 28)),
    (2024.0, lambda: datetime(2024.0, 2, 29)),
    ("2023", lambda: "2023" % 4),  # the leap-year test of 29 February
])
def test_reference_years_the_datetime_class_refuses(reference_year, same_error):
    frame = frame_on(pd.DatetimeIndex(["2020-02-29", "2020-03-01"]))
    with pytest.raises(Exception) as expected:
        same_error()
    with pytest.raises(expected.type) as raised:
        pp.create_normalized_dates(frame, reference_year)
    assert str(raised.value) == str(expected.value)


@pytest.mark.parametrize("year, leap", [
    (2024, True), (2000, True), (1600, True), (2400, True),
    (1900, False), (2100, False), (1700, False), (2023, False), (2021, False),
    (2024.0, True), (np.int64(1900), False),
])
def test_is_leap_year(year, leap):
    assert pp._is_leap_year(year) is leap


@pytest.mark.parametrize("reference_year, expected", [(2023, "2023-02-28"), (1900, "1900-02-28"),
                                                      (2000, "2000-02-29")])
def test_day_the_reference_month_lacks_falls_back_to_the_28th(monkeypatch, reference_year, expected):
    # A leap-year test that answers yes for every year leaves 29 February to
    # the calendar itself, which refuses it in common years.
    monkeypatch.setattr(pp, "_is_leap_year", lambda year: True)
    frame = pp.create_normalized_dates(frame_on(pd.DatetimeIndex(["2020-02-29", "2020-03-31"])),
                                       reference_year)
    assert frame["datetime_norm"].tolist() == [pd.Timestamp(expected), pd.Timestamp(f"{reference_year}-03-31")]
