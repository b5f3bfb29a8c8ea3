"""normalize_kp: the checks on a Kp table, in their order, and its normal form."""
import numpy as np
import pandas as pd
import pytest

import velmora.kp as kp


def kp_table(times, values, statuses=None, tz="UTC", **extra):
    index = pd.DatetimeIndex(times)
    if tz is not None:
        index = index.tz_localize(tz)
    columns = {"Kp": values, "status": statuses or ["def"] * len(values), **extra}
    return pd.DataFrame(columns, index=index)


NOT_A_TABLE = "kp_data must be a DataFrame with Kp and status columns"
NOT_ZONED = "kp_data must have a timezone-aware DatetimeIndex"
NAT = "kp_data contains invalid timestamps"
TIMES = ["2024-05-10 00:00", "2024-05-10 03:00"]


@pytest.mark.parametrize("data, message", [
    (kp_table(TIMES, [1, 2])["Kp"], NOT_A_TABLE),                          # a series
    ({"Kp": [1], "status": ["def"]}, NOT_A_TABLE),                          # a dict
    (kp_table(TIMES, [1, 2]).drop(columns="status"), NOT_A_TABLE),
    (kp_table(TIMES, [1, 2]).rename(columns={"Kp": "kp"}), NOT_A_TABLE),
    # the column check comes first: no Kp column and a naive index
    (kp_table(TIMES, [1, 2], tz=None).drop(columns="Kp"), NOT_A_TABLE),
    (kp_table(TIMES, [1, 2], tz=None), NOT_ZONED),
    (kp_table(TIMES, [1, 2]).reset_index(drop=True), NOT_ZONED),
    (kp_table(TIMES, [1, 2]).set_axis(pd.PeriodIndex(TIMES, freq="3h")), NOT_ZONED),
    # the zone check comes before the NaT check
    (kp_table(["2024-05-10", None], [1, 2], tz=None), NOT_ZONED),
    (kp_table(["2024-05-10", None], [1, 2]), NAT),
])
def test_checks_in_order(data, message):
    with pytest.raises(ValueError) as raised:
        kp.normalize_kp(data)
    assert str(raised.value) == message


def test_columns_in_a_multi_level_header_are_not_kp_columns():
    table = kp_table(TIMES, [1, 2])
    table.columns = pd.MultiIndex.from_tuples([("Kp", "a"), ("status", "b")])
    with pytest.raises(ValueError, match=NOT_A_TABLE):
        kp.normalize_kp(table)


KP_CASES = [
    # (given Kp, normalised Kp)
    ("3.333", 3.333),
    (9, 9.0),
    (0, 0.0),
    ("9", 9.0),
    ("-0", 0.0),
    ("high", np.nan),
    (None, np.nan),
    (-1, np.nan),
    (9.5, np.nan),
    (-0.001, np.nan),
    (float("inf"), np.nan),
]


def test_kp_values_read_as_numbers_within_0_to_9():
    times = pd.date_range("2024-05-10", periods=len(KP_CASES), freq="3h")
    given = kp_table(times, [value for value, _ in KP_CASES], statuses=[f"s{i}" for i in range(len(KP_CASES))])
    result = kp.normalize_kp(given, "UTC")
    assert result["Kp"].dtype == np.float64
    np.testing.assert_array_equal(result["Kp"].to_numpy(), [expected for _, expected in KP_CASES])
    # every row stays, statuses unchanged
    assert result["status"].tolist() == [f"s{i}" for i in range(len(KP_CASES))]


@pytest.mark.parametrize("times, values, kept_times, kept_values", [
    # unsorted: sorted ascending
    (["2024-05-10 06:00", "2024-05-10 00:00", "2024-05-10 03:00"], [3, 1, 2],
     ["2024-05-10 00:00", "2024-05-10 03:00", "2024-05-10 06:00"], [1, 2, 3]),
    # a repeated time: the row that comes last in sorted order stays
    (["2024-05-10 00:00", "2024-05-10 00:00", "2024-05-10 03:00"], [1, 4, 2],
     ["2024-05-10 00:00", "2024-05-10 03:00"], [4, 2]),
    (["2024-05-10 03:00", "2024-05-10 00:00", "2024-05-10 03:00"], [5, 1, 6],
     ["2024-05-10 00:00", "2024-05-10 03:00"], [1, 6]),
    # a time repeated three times among others
    (["2024-05-10 09:00", "2024-05-10 09:00", "2024-05-10 06:00", "2024-05-10 09:00"], [1, 2, 3, 4],
     ["2024-05-10 06:00", "2024-05-10 09:00"], [3, 4]),
])
def test_sorted_and_each_time_once(times, values, kept_times, kept_values):
    result = kp.normalize_kp(kp_table(times, values), "UTC")
    assert result.index.equals(pd.DatetimeIndex(kept_times).tz_localize("UTC"))
    assert result["Kp"].tolist() == kept_values
    # the same rows that pandas' own sort and duplicate rule keep
    expected = kp_table(times, values).sort_index()
    expected = expected.loc[~expected.index.duplicated(keep="last")]
    assert result["Kp"].tolist() == expected["Kp"].tolist()


@pytest.mark.parametrize("given_zone, timezone, first_time", [
    ("UTC", "Asia/Shanghai", "2024-05-10 08:00"),
    ("Asia/Shanghai", "UTC", "2024-05-09 16:00"),
    ("Europe/Berlin", "Asia/Shanghai", "2024-05-10 06:00"),
    ("UTC", "UTC", "2024-05-10 00:00"),
])
def test_index_in_the_requested_zone(given_zone, timezone, first_time):
    given = kp_table(TIMES, [1, 2], tz=given_zone)
    result = kp.normalize_kp(given, timezone)
    assert str(result.index.tz) == timezone
    assert result.index[0] == pd.Timestamp(first_time, tz=timezone)
    assert (result.index == given.index).all()   # the same instants


def test_default_zone_is_shanghai():
    assert str(kp.normalize_kp(kp_table(TIMES, [1, 2])).index.tz) == "Asia/Shanghai"


def test_a_new_table_of_kp_and_status_only():
    given = kp_table(["2024-05-10 03:00", "2024-05-10 00:00"], ["12", "2"], extra=[7, 8])
    given = given[["extra", "status", "Kp"]]
    given.index.name = "when"
    given.attrs["origin"] = "caller"
    before = given.copy(deep=True)

    result = kp.normalize_kp(given, "Asia/Shanghai")

    assert result.columns.tolist() == ["Kp", "status"]
    assert result.index.name == "when"          # normalize_kp names nothing
    assert "source" not in result.attrs
    pd.testing.assert_frame_equal(given, before)
    assert given.attrs == {"origin": "caller"}
    assert str(given.index.tz) == "UTC"
    result.loc[result.index[0], "status"] = "changed"
    assert given["status"].tolist() == ["def", "def"]


def test_an_empty_table_stays_empty():
    result = kp.normalize_kp(kp_table([], []), "Asia/Shanghai")
    assert result.empty
    assert result.columns.tolist() == ["Kp", "status"]
    assert str(result.index.tz) == "Asia/Shanghai"
