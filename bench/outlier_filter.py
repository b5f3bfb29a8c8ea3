"""Timing of the MAD outlier filter and of first differences on a million rows.

Run with the project's environment:  .venv/bin/python bench/outlier_filter.py

The outlier filter is timed, in the same run and on the same frame (float32
OBSVALUE as observation tables hold it), against two other roads to the same
result: pandas' rolling median and rolling apply of a NumPy MAD (the road as
written), and the best a user could write with well-kept libraries:
bottleneck's move_median and a MAD over NumPy's sliding windows. bottleneck
belongs to the benchmark alone (pip install bottleneck); without it that road
is left out. The ratios are printed.
"""
import argparse
import time

import numpy as np
import pandas as pd

import velmora.postprocessing as pp


def numpy_mad(x):
    m = np.median(x)
    return np.median(np.abs(x - m)) * 1.4826


def pandas_filter(df, window_size, threshold_factor):
    data = df["OBSVALUE"]
    median = data.rolling(window=window_size, center=True).median().ffill().bfill()
    deviation = np.abs(data - median)
    mad = data.rolling(window=window_size, center=True).apply(numpy_mad, raw=True).ffill().bfill()
    filtered = data.copy()
    mask = deviation > threshold_factor * mad
    filtered[mask] = median[mask].astype(filtered.dtype)
    out = df.copy()
    out["OBSVALUE"] = filtered
    return out


def bottleneck_filter(df, window_size, threshold_factor):
    """The same filter with bottleneck's moving median and a MAD over sliding windows."""
    import bottleneck as bn

    data = df["OBSVALUE"]
    x = data.to_numpy(dtype=np.float64)
    n = len(x)
    to_row = window_size - 1 - (window_size - 1) // 2  # the window ending at row k is centred on k - to_row
    median = np.full(n, np.nan)
    median[: n - to_row] = bn.move_median(x, window_size)[to_row:]
    mad = np.full(n, np.nan)
    if n >= window_size:
        windows = np.lib.stride_tricks.sliding_window_view(x, window_size)
        centres = median[to_row: to_row + len(windows), None]
        mad[to_row: to_row + len(windows)] = np.median(np.abs(windows - centres), axis=1) * 1.4826
    median = pd.Series(median, index=data.index).ffill().bfill()
    mad = pd.Series(mad, index=data.index).ffill().bfill()
    filtered = data.copy()
    mask = np.abs(data - median) > threshold_factor * mad
    filtered[mask] = median[mask].astype(filtered.dtype)
    out = df.copy()
    out["OBSVALUE"] = filtered
    return out


def best_of(repeats, function, *args, **kwargs):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function(*args, **kwargs)
        times.append(time.perf_counter() - start)
    return min(times), result


def observation_table(rows, series, seed=0):
    rng = np.random.default_rng(seed)
    values = rng.normal(100.0, 2.0, rows)
    spikes = rng.random(rows) < 0.001
    values[spikes] += rng.normal(0.0, 50.0, spikes.sum())
    values[rng.random(rows) < 0.01] = np.nan
    per_series = rows // series
    return pd.DataFrame({
        "STATIONID": np.repeat([f"{53000 + i}" for i in range(series)], per_series),
        "POINTID": "1",
        "ITEMID": "4112",
        "OBSVALUE": values[: per_series * series].astype(np.float32),
    }, index=pd.Index(np.tile(pd.date_range("2024-01-01", periods=per_series, freq="min"), series),
                      name="STARTDATE"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--window", type=int, default=15)
    parser.add_argument("--series", type=int, default=20, help="series for first_difference")
    args = parser.parse_args()

    table = observation_table(args.rows, 1)
    native, ours = best_of(5, pp.filter_with_fast_mad, table, args.window)
    road, theirs = best_of(1, pandas_filter, table, args.window, 5.0)
    pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
    print(f"filter_with_fast_mad  rows={args.rows:,} window={args.window}")
    print(f"  velmora     {native * 1e3:10.1f} ms")
    print(f"  pandas      {road * 1e3:10.1f} ms   (rolling median + rolling apply of a NumPy MAD)   "
          f"ratio {road / native:6.1f} x")
    try:
        import bottleneck  # noqa: F401
    except ImportError:
        print("  bottleneck  (not installed: pip install bottleneck)")
    else:
        peer, theirs = best_of(3, bottleneck_filter, table, args.window, 5.0)
        pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
        print(f"  bottleneck  {peer * 1e3:10.1f} ms   (move_median + MAD over sliding windows)        "
              f"ratio {peer / native:6.1f} x")

    table = observation_table(args.rows, args.series, seed=1)
    shuffled = table.sample(frac=1.0, random_state=1)
    for name, frame in (("time-ordered", table), ("shuffled", shuffled)):
        elapsed, result = best_of(3, pp.first_difference, frame)
        print(f"first_difference  rows={len(frame):,} series={args.series} ({name}): "
              f"{elapsed * 1e3:.1f} ms, {len(result):,} rows kept")


if __name__ == "__main__":
    main()
