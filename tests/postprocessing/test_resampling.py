"""resample_timeseries_data, checked against pandas' resample series by series."""
import numpy as np
import pandas as pd
import pytest

import velmora.postprocessing as pp

IDS = ["STATIONID", "POINTID", "ITEMID"]
METHODS = ["mean", "sum", "median", "max", "min"]


def sample_table(seed, n=400):
    """Hourly-ish samples of several series in one table, STARTDATE a column."""
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "STARTDATE": pd.Timestamp("2024-02-27") + pd.to_timedelta(np.sort(rng.integers(0, 6 * 24 * 60, n)), unit="min"),
        "STATIONID": rng.choice(["53002", "53001", "61003"], n),
        "POINTID": rng.choice(["1", "2"], n),
        "ITEMID": rng.choice(["4112", "2321"], n),
        "OBSVALUE": rng.normal(50, 10, n).astype(np.float32),
        "SAMPLERATE": "60",
    })
    table.loc[rng.random(n) < 0.05, "OBSVALUE"] = np.nan
    table.loc[table.index[::50], "ITEMID"] = None
    return table


def resampled_by_pandas(table, freq, method):
    parts = []
    for (station, point, item), group in table.groupby(IDS):
        part = getattr(group.set_index("STARTDATE")["OBSVALUE"].resample(freq), method)().to_frame()
        parts.append(part.assign(STATIONID=station, POINTID=point, ITEMID=item))
    return pd.concat(parts).reset_index().sort_values(IDS)


@pytest.mark.parametrize("freq", ["D", "6h", "1h", pd.offsets.Hour(12)])
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("seed", [0, 1])
def test_series_follow_pandas_resample(seed, method, freq):
    table = sample_table(seed)
    before = table.copy()
    result = pp.resample_timeseries_data(table, freq, method)
    pd.testing.assert_frame_equal(result, resampled_by_pandas(table, freq, method))
    assert result.columns.tolist() == ["STARTDATE", "OBSVALUE", "STATIONID", "POINTID", "ITEMID"]
    pd.testing.assert_frame_equal(table, before)


def test_daily_grid_of_hourly_samples():
    table = pd.DataFrame({
        "STARTDATE": ["2024-01-01 00:00", "2024-01-01 12:00", "2024-01-03 06:00"],
        "STATIONID": "1", "POINTID": "1", "ITEMID": "4112", "OBSVALUE": [1.0, 3.0, 7.0],
    })
    result = pp.resample_timeseries_data(table, "D", agg_method="sum")
    assert result["STARTDATE"].tolist() == list(pd.date_range("2024-01-01", periods=3, freq="D"))
    assert result["OBSVALUE"].tolist() == [4.0, 0.0, 7.0]
    assert pp.resample_timeseries_data(table, "D")["OBSVALUE"].isna().tolist() == [False, True, False]


@pytest.mark.parametrize("drop, missing", [
    (["POINTID", "OBSVALUE"], "POINTID"),
    (["STARTDATE"], "STARTDATE"),
    (["OBSVALUE"], "OBSVALUE"),
])
def test_first_missing_column_is_named(drop, missing):
    with pytest.raises(ValueError) as raised:
        pp.resample_timeseries_data(sample_table(2).drop(columns=drop), "D")
    assert str(raised.value) == "缺少必要的列: " + missing


@pytest.mark.parametrize("agg_method", ["Mean", "count", None])
def test_unsupported_aggregation(agg_method):
    with pytest.raises(ValueError) as raised:
        pp.resample_timeseries_data(sample_table(3), "D", agg_method)
    assert str(raised.value) == "不支持的聚合方法，请选择'mean', 'sum', 'median', 'max', 'min'之一"


def test_no_group_fails_in_concatenation_whatever_the_method():
    with pytest.raises(ValueError) as expected:
        pd.concat([])
    empty = sample_table(4).iloc[:0]
    with pytest.raises(ValueError) as raised:
        pp.resample_timeseries_data(empty, "D", "Mean")
    assert str(raised.value) == str(expected.value)
