"""fast_mad and filter_with_fast_mad, checked against pandas' own rolling road."""
import warnings

import numpy as np
import pandas as pd
import pytest

import velmora.postprocessing as pp
from tests.helpers import run_python


def numpy_mad(x):
    """The scaled median absolute deviation as NumPy computes it."""
    m = np.median(x)
    return np.median(np.abs(x - m)) * 1.4826


def pandas_filter(df, window_size=15, threshold_factor=5.0, mad=numpy_mad):
    """The Hampel filter computed with pandas' rolling median and rolling apply.

    Replacement medians are cast to a floating column's dtype (pandas refuses
    to store an even window's mean of two float32 values in a float32 column).
    """
    is_df = isinstance(df, pd.DataFrame)
    data = df["OBSVALUE"] if is_df else df
    median = data.rolling(window=window_size, center=True).median().ffill().bfill()
    deviation = np.abs(data - median)
    scaled = data.rolling(window=window_size, center=True).apply(mad, raw=True).ffill().bfill()
    filtered = data.copy()
    mask = deviation > threshold_factor * scaled
    replacements = median[mask]
    if filtered.dtype.kind == "f":
        replacements = replacements.astype(filtered.dtype)
    filtered[mask] = replacements
    if not is_df:
        return filtered
    out = df.copy()
    out["OBSVALUE"] = filtered
    return out


def random_series(seed, n, dtype="float64", nan_share=0.08):
    """Values on a coarse grid (many ties), a few spikes and some NaN."""
    rng = np.random.default_rng(seed)
    values = np.round(rng.normal(0.0, 1.0, n), 1) + 0.0  # + 0.0: no negative zeros
    spikes = rng.random(n) < 0.05
    values[spikes] += rng.choice([-1, 1], spikes.sum()) * rng.uniform(5, 50, spikes.sum())
    values[rng.random(n) < nan_share] = np.nan
    return pd.Series(values.astype(dtype), index=pd.date_range("2024-01-01", periods=n, freq="min"))


def assert_same_bits(actual, expected):
    pd.testing.assert_series_equal(actual, expected, check_exact=True)
    a = actual.to_numpy(dtype="float64")
    e = expected.to_numpy(dtype="float64")
    assert np.array_equal(np.isnan(a), np.isnan(e))
    assert np.array_equal(a.view(np.uint64)[~np.isnan(a)], e.view(np.uint64)[~np.isnan(e)])


WINDOWS = [1, 2, 3, 4, 5, 14, 15, 16, 31, 250]
THRESHOLDS = [0.0, 0.5, 1.0, 2.0, 5.0]


@pytest.mark.parametrize("window", WINDOWS)
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_rolling_median_equals_pandas_bit_for_bit(seed, window):
    # A negative factor makes every value with a statistic take its median,
    # which lays the filled rolling median itself open.
    data = random_series(seed, 200)
    expected = data.rolling(window, center=True).median().ffill().bfill()
    expected[data.isna() | expected.isna()] = data[data.isna() | expected.isna()]
    assert_same_bits(pp.filter_with_fast_mad(data, window, -1.0), expected)


@pytest.mark.parametrize("threshold", THRESHOLDS)
@pytest.mark.parametrize("window", WINDOWS)
@pytest.mark.parametrize("seed", [0, 1])
def test_float64_series_equal_pandas(seed, window, threshold):
    data = random_series(seed, 200)
    assert_same_bits(pp.filter_with_fast_mad(data, window, threshold),
                     pandas_filter(data, window, threshold))


@pytest.mark.parametrize("threshold", [0.0, 1.0, 5.0])
@pytest.mark.parametrize("window", [2, 3, 4, 15, 16])
@pytest.mark.parametrize("seed", [3, 4])
def test_float32_observations_stay_float32(seed, window, threshold):
    data = random_series(seed, 300, dtype="float32")
    result = pp.filter_with_fast_mad(data, window, threshold)
    assert result.dtype == np.float32
    assert_same_bits(result, pandas_filter(data, window, threshold))


@pytest.mark.parametrize("n", [0, 1, 5, 14])
def test_series_shorter_than_window_comes_back_unchanged(n):
    data = random_series(5, n)
    result = pp.filter_with_fast_mad(data)
    assert_same_bits(result, data)
    assert_same_bits(result, pandas_filter(data))


def test_window_zero_follows_pandas():
    data = random_series(6, 20)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # NumPy's median of empty windows
        assert_same_bits(pp.filter_with_fast_mad(data, 0), pandas_filter(data, 0))


def test_spike_in_flat_series_is_replaced():
    data = pd.Series([10.0] * 30)
    data[15] = 100.0
    result = pp.filter_with_fast_mad(data)
    assert result.tolist() == [10.0] * 30
    assert data[15] == 100.0


def test_clean_step_survives_odd_window():
    data = pd.Series([1.0] * 20 + [5.0] * 20)
    assert_same_bits(pp.filter_with_fast_mad(data, 15), data)


def test_window_one_replaces_nothing():
    data = random_series(7, 50)
    assert_same_bits(pp.filter_with_fast_mad(data, 1, 0.0), data)


@pytest.mark.parametrize("factor, replaced", [(2.0, False), (1.99, True)])
def test_comparison_is_strict(factor, replaced):
    # One complete window, [-1, 2 * 1.4826, 0]: median 0, MAD 1.4826, so the
    # middle value lies exactly 2 MADs from the median.
    data = pd.Series([-1.0, 2 * 1.4826, 0.0])
    result = pp.filter_with_fast_mad(data, 3, factor)
    assert result[1] == (0.0 if replaced else 2 * 1.4826)
    assert_same_bits(result, pandas_filter(data, 3, factor))


def test_missing_values_stay_missing():
    data = pd.Series([1.0, 1.0, np.nan, 1.0, 40.0, 1.0, 1.0, 1.0, np.nan, 1.0, 1.0])
    result = pp.filter_with_fast_mad(data, 3, 0.0)
    assert result.isna().tolist() == data.isna().tolist()
    assert_same_bits(result, pandas_filter(data, 3, 0.0))


def test_infinite_values_count_as_missing_in_windows():
    data = random_series(8, 60, nan_share=0.0)
    data.iloc[[10, 30]] = [np.inf, -np.inf]
    assert_same_bits(pp.filter_with_fast_mad(data, 5, 2.0), pandas_filter(data, 5, 2.0))


@pytest.mark.parametrize("window", [2, 3, 4])
def test_extreme_magnitudes_follow_pandas(window):
    # Sums of two middle values that overflow, and subnormal values.
    data = pd.Series([1.5e308, 1.6e308, -1.7e308, 1e308, 5e-324, 1.5e-323, 0.0, 1e-320, 1.7e308, 1.7e308])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # overflow in pandas' and NumPy's sums
        expected = pandas_filter(data, window, 0.5)
        assert_same_bits(pp.filter_with_fast_mad(data, window, 0.5), expected)
        assert_same_bits(pp.filter_with_fast_mad(data, window, -1.0),
                         data.rolling(window, center=True).median().ffill().bfill())


def test_frame_gets_new_frame_with_only_obsvalue_changed():
    values = random_series(9, 120, dtype="float32")
    stamps = values.index[np.r_[0:60, 0:60]]  # duplicate time labels
    frame = pd.DataFrame({"STATIONID": ["a"] * 60 + ["b"] * 60, "OBSVALUE": values.to_numpy(),
                          "ITEMID": "4112"}, index=pd.Index(stamps, name="STARTDATE"))
    before = frame.copy()
    result = pp.filter_with_fast_mad(frame, 7, 1.0)
    assert result is not frame
    pd.testing.assert_frame_equal(frame, before)
    pd.testing.assert_frame_equal(result, pandas_filter(frame, 7, 1.0), check_exact=True)
    pd.testing.assert_frame_equal(result.drop(columns="OBSVALUE"), frame.drop(columns="OBSVALUE"))
    assert (result["OBSVALUE"] != frame["OBSVALUE"]).any()


@pytest.mark.parametrize("dtype, window, result_dtype", [
    ("int64", 5, "int64"),    # odd windows: medians are values of the series
    ("int64", 4, "float64"),  # even windows: x.5 medians need a float column
    ("Float64", 4, "Float64"),
])
def test_other_dtypes(dtype, window, result_dtype):
    data = pd.Series(np.random.default_rng(10).integers(0, 20, 80)).astype(dtype)
    result = pp.filter_with_fast_mad(data, window, 0.5)
    assert str(result.dtype) == result_dtype
    expected = pandas_filter(data.astype("float64"), window, 0.5)
    assert np.array_equal(result.to_numpy(dtype="float64"), expected.to_numpy(), equal_nan=True)


def test_rebound_fast_mad_is_called_once_per_complete_window(monkeypatch):
    calls = []

    def counting_mad(x):
        calls.append(x.copy())
        return numpy_mad(x)

    data = random_series(11, 100)
    monkeypatch.setattr(pp, "fast_mad", counting_mad)
    result = pp.filter_with_fast_mad(data, 6, 1.0)
    complete = data.rolling(6, center=True).count().eq(6).sum()
    assert len(calls) == complete
    assert all(type(c) is np.ndarray and c.dtype == np.float64 and len(c) == 6 for c in calls)
    assert_same_bits(result, pandas_filter(data, 6, 1.0))


def test_rebound_fast_mad_decides_the_threshold(monkeypatch):
    data = random_series(12, 100)
    monkeypatch.setattr(pp, "fast_mad", lambda x: 0.0)
    assert_same_bits(pp.filter_with_fast_mad(data, 5, 5.0), pandas_filter(data, 5, 0.0))
    monkeypatch.undo()
    assert_same_bits(pp.filter_with_fast_mad(data, 5, 5.0), pandas_filter(data, 5, 5.0))


@pytest.mark.parametrize("df, window, error", [
    (np.arange(5.0), 3, AttributeError),
    (pd.DataFrame({"VALUE": [1.0, 2.0]}), 3, KeyError),
    (pd.Series([1.0, 2.0]), -1, ValueError),
    (pd.Series([1.0, 2.0]), 2.5, ValueError),
])
def test_library_errors_pass_through(df, window, error):
    with pytest.raises(error):
        pp.filter_with_fast_mad(df, window)


@pytest.mark.parametrize("x", [
    np.array([1.0, 2.0, 3.0, 4.0, 100.0]),
    np.array([1.0, 2.0, 3.0, 10.0]),
    np.array([5.0]),
    np.array([1.0, np.nan, 3.0]),
    np.array([1.5, 2.25, 9.0, -3.0], dtype=np.float32),
    np.arange(12).reshape(3, 4),
    [3, 1, 4, 1, 5, 9, 2, 6],
])
def test_fast_mad_follows_numpy(x):
    result = pp.fast_mad(x)
    expected = numpy_mad(x)
    assert type(result) is type(expected)
    assert np.array_equal(result, expected, equal_nan=True)


def test_fast_mad_worked_example():
    assert pp.fast_mad(x=np.array([1, 2, 3, 4, 100])) == 1.4826


def test_a_thread_writing_into_the_input_meanwhile_does_no_harm():
    # A caller's thread keeps overwriting the array its series wraps while the
    # filter runs: the filter must read one consistent copy, never corrupt memory.
    done = run_python("""
        import threading, time
        import numpy as np
        import pandas as pd
        from velmora.postprocessing import filter_with_fast_mad

        values = np.random.default_rng(5).normal(size=200_000)
        series = pd.Series(values, copy=False)
        stop = threading.Event()

        def writer():
            rng = np.random.default_rng(6)
            while not stop.is_set():
                values[:] = rng.normal(size=values.size) * rng.choice([1e-3, 1e3])

        thread = threading.Thread(target=writer)
        thread.start()
        runs = 0
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            filter_with_fast_mad(series, 15, 3.0)
            runs += 1
        stop.set()
        thread.join()
        calm = pd.Series(np.r_[np.zeros(20), 100.0, np.zeros(20)])
        print(runs > 0, filter_with_fast_mad(calm).max())
    """)
    assert done.stdout.split() == ["True", "0.0"]
