"""The earthquake overlay on a twin axis."""
import matplotlib.colors as mcolors
import matplotlib.dates as mdates
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest


def quakes(distances, times=None, sizes=None, columns=None):
    times = times or [f"2024-05-10 0{i}:00" for i in range(len(distances))]
    frame = pd.DataFrame({
        "lon": 116.0, "lat": 40.0, "magnitude": 4.5, "name": "测试",
        "distance": distances, "flag": 1,
        "size": sizes or [20.0 * (i + 1) for i in range(len(distances))],
        "text": [f"M4.5 {i}" for i in range(len(distances))],
    }, index=pd.DatetimeIndex(pd.to_datetime(times), name="date"))
    return frame if columns is None else frame[columns]


def twins(fig, ax):
    return [other for other in fig.axes if other is not ax]


@pytest.mark.parametrize("data", [None, quakes([]), quakes([10.0]).iloc[:0][["distance"]]])
def test_nothing_to_draw(plotter, plotting_log, data):
    fig, ax = plt.subplots()
    plotter._add_secondary_data(ax, data)
    assert twins(fig, ax) == [] and ax.patch.get_visible()
    assert plotting_log() == []


@pytest.mark.parametrize("columns, missing", [
    (["distance", "size"], "magnitude, text"),
    (["distance", "size", "text"], "magnitude"),
    (["lon"], "distance, magnitude, size, text"),
])
def test_missing_columns_are_refused(plotter, plotting_log, columns, missing):
    fig, ax = plt.subplots()
    plotter._add_secondary_data(ax, quakes([50.0], columns=columns))
    assert twins(fig, ax) == [] and ax.patch.get_visible()
    assert plotting_log() == [("WARNING", "缺少必要列: " + missing)]


def test_markers_labels_and_distance_axis(plotter, plotting_log):
    fig, ax = plt.subplots()
    data = quakes([20.0, 80.0], sizes=[15.0, 60.0])
    plotter._add_secondary_data(ax, data)
    (twin,) = twins(fig, ax)
    assert not ax.patch.get_visible()
    (markers,) = twin.collections
    assert markers.get_label() == "地震" and markers.get_alpha() == 0.7
    np.testing.assert_array_equal(markers.get_sizes(), [15.0, 60.0])
    np.testing.assert_array_equal(markers.get_offsets()[:, 1], [20.0, 80.0])
    red = mcolors.to_rgba("red", 0.7)
    assert tuple(markers.get_facecolors()[0]) == pytest.approx(red)
    assert twin.get_ylim() == (0, 130.0)
    assert twin.get_ylabel() == "震中距(km)"
    assert mcolors.to_rgba(twin.yaxis.label.get_color()) == mcolors.to_rgba("red")
    assert twin.spines["right"].get_visible()
    assert mcolors.to_rgba(twin.spines["right"].get_edgecolor()) == mcolors.to_rgba("red")
    assert all(mcolors.to_rgba(t.get_color()) == mcolors.to_rgba("red") for t in twin.yaxis.get_ticklabels())
    texts = twin.texts
    assert [t.get_text() for t in texts] == ["M4.5 0", "M4.5 1"]
    assert [t.xy for t in texts] == [(pd.Timestamp("2024-05-10 00:00"), 20.0), (pd.Timestamp("2024-05-10 01:00"), 80.0)]
    assert all(t.xyann == (5, 5) and t.anncoords == "offset points" and t.get_fontsize() == 8
               and t.arrow_patch is None and t.get_color() == "red" for t in texts)
    assert ax.get_legend() is None and twin.get_legend() is None
    assert plotting_log() == []


@pytest.mark.parametrize("distances, limits", [
    ([120.3], (70.3, 170.3)),
    ([20.0, 80.0], (0, 130.0)),
    ([50.0], (0, 100.0)),
])
def test_distance_limits(plotter, distances, limits):
    fig, ax = plt.subplots()
    plotter._add_secondary_data(ax, quakes(distances))
    assert twins(fig, ax)[0].get_ylim() == pytest.approx(limits)


def test_options_and_repeated_calls(plotter):
    fig, ax = plt.subplots()
    data = quakes([100.0, 200.0])
    plotter._add_secondary_data(ax, data, "blue", "^", "events", 0.3, 10)
    plotter._add_secondary_data(ax, data)
    first, second = twins(fig, ax)
    (blue,), (red,) = first.collections, second.collections
    assert blue.get_label() == "events" and blue.get_alpha() == 0.3
    np.testing.assert_array_equal(blue.get_sizes(), red.get_sizes())  # size_multiplier is not used
    assert mcolors.to_rgba(first.yaxis.label.get_color()) == mcolors.to_rgba("blue")
    assert all(t.get_color() == "blue" for t in first.texts)


def test_library_errors_propagate(plotter):
    fig, ax = plt.subplots()
    with pytest.raises(ValueError):
        plotter._add_secondary_data(ax, quakes([np.inf]))


@pytest.mark.parametrize("freq, kind, on, event", [
    ("min", "line", "own", "2024-05-10 00:03:30"),
    ("5min", "line", "own", "2024-05-10 00:12:30"),
    ("h", "line", "shared", "2024-05-10 02:15"),
    ("D", "line", "own", "2024-05-12 12:00"),
    ("h", "bar", "shared", "2024-05-10 02:15"),
])
def test_markers_on_an_axis_pandas_drew_in_periods(plotter, freq, kind, on, event):
    times = pd.date_range("2024-05-10", periods=10, freq=freq)
    fig, (drawn, other) = plt.subplots(2, 1, sharex=True)
    pd.Series(np.arange(10.0), index=times).plot(ax=drawn, kind=kind)
    limits = drawn.get_xlim()
    plotter._add_secondary_data(drawn if on == "own" else other, quakes([30.0], times=[event]))
    twin = fig.axes[-1]
    # where pandas put the samples: the line's points, or the bars' centres
    x = (drawn.lines[0].get_xydata()[:, 0] if kind == "line"
         else [bar.get_x() + bar.get_width() / 2 for bar in drawn.patches])
    expected = np.interp(mdates.date2num(pd.Timestamp(event)), mdates.date2num(times), x)
    assert twin.collections[0].get_offsets()[0, 0] == pytest.approx(expected, rel=0, abs=1e-6)
    assert twin.convert_xunits(twin.texts[0].xy[0]) == pytest.approx(expected, rel=0, abs=1e-6)
    assert drawn.get_xlim() == limits


@pytest.mark.parametrize("freq, event, steps", [
    ("min", "2024-05-10 00:04:15", 4.25),   # a fixed length: the exact offset
    ("ME", "2024-06-15 12:00", 1),          # months: the month's own position, as pandas places dates
])
def test_an_event_without_a_time_has_no_position_on_a_period_axis(plotter, freq, event, steps):
    times = pd.date_range("2024-05-10", periods=10, freq=freq)
    fig, ax = plt.subplots()
    pd.Series(np.arange(10.0), index=times).plot(ax=ax)
    limits = ax.get_xlim()
    plotter._add_secondary_data(ax, quakes([30.0, 40.0], times=[event, None]))
    twin = fig.axes[-1]
    positions = [ax.lines[0].get_xydata()[0, 0] + steps, np.nan]
    np.testing.assert_allclose(np.ma.filled(twin.collections[0].get_offsets()[:, 0], np.nan), positions)
    np.testing.assert_allclose([float(label.xy[0]) for label in twin.texts], positions)
    assert ax.get_xlim() == limits
