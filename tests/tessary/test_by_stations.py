"""Charts by station and point: one figure per station and point, a panel per
item, the excluded stations and items, the 5-character station fallback, plot
types by panels drawn, the rainfall panel in both forms, annotations, the Kp
panel and file names."""
import matplotlib.colors as mcolors
import matplotlib.dates as mdates
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from tests.tessary.conftest import make_observations
from tests.tessary.figures import drawing, files, record_saves, workdir  # noqa: F401

SIX = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


def rainfall(values, start="2024-05-10 00:00", freq="min"):
    return pd.DataFrame({"OBSVALUE": values}, index=pd.date_range(start, periods=len(values), freq=freq))


def test_one_figure_per_station_and_point_items_sorted(plotter, workdir):
    rows = [("53001", "1", "4112", SIX), ("53001", "1", "3211", SIX), ("53001", "2", "2321", SIX),
            ("53002", "1", "3211", SIX)]
    saved = record_saves(plotter)
    fig, ax = plotter.plot_by_stations(make_observations(rows), prefix="s_", fig_label="_v")
    assert [s.filename for s in saved] == ["s_53001_1_v", "s_53001_2_v", "s_53002_1_v"]
    assert files(workdir) == ["s_53001_1_v.png", "s_53001_2_v.png", "s_53002_1_v.png"]
    assert all(s.open_figures == [s.fig.number] for s in saved)  # one open figure at a time
    assert saved[0].titles == ["白杨台/1/钻孔应变NS/base=3.5", "白杨台/1/静水位/base=3.5"]
    assert saved[0].size == (10, 3.0)
    assert fig is saved[-1].fig and fig.number not in plt.get_fignums()
    assert isinstance(ax, np.ndarray) and ax.shape == (1,)


@pytest.mark.parametrize("station", ["999999", np.nan])
def test_excluded_stations_draw_nothing(plotter, workdir, plotting_log, station):
    ts = make_observations([("53001", "1", "3211", SIX), ("53001", "2", "3211", SIX)])
    ts["STATIONID"] = station
    assert plotter.plot_by_stations(ts) == (None, None)
    assert files(workdir) == [] and plotting_log() == []


@pytest.mark.parametrize("station, title", [
    ("530011", "白杨台/1/钻孔应变NS"),   # 6 characters: found by its first 5
    ("5300", "5300/1/钻孔应变NS"),       # 5 or fewer: no second look-up
    ("53002", "青河台/1/钻孔应变NS"),
])
def test_station_names_with_the_five_character_fallback(plotter, workdir, station, title):
    fig, ax = plotter.plot_by_stations(make_observations([(station, "1", "3211", SIX)]), set_zero=False)
    assert ax[0].get_title() == title


@pytest.mark.parametrize("rain, axes, titles", [
    (None, None, None),                                     # no figure
    ("empty", 1, [""]),                                     # the rainfall axis alone, blank
    ("given", 1, ["降雨量"]),
])
def test_excluded_items_leave_only_the_rainfall_axis(plotter, workdir, rain, axes, titles):
    rows = [("53001", "1", "3215", SIX), ("53001", "1", "3216", SIX)]
    frame = {None: None, "empty": rainfall([]), "given": rainfall([0.5, 2.0])}[rain]
    saved = record_saves(plotter)
    fig, ax = plotter.plot_by_stations(make_observations(rows), rainfall=frame)
    if axes is None:
        assert (fig, ax) == (None, None) and saved == []
    else:
        assert [s.titles for s in saved] == [titles] and files(workdir) == ["53001_1.png"]


def test_rainfall_bars_under_the_items(plotter, workdir):
    rows = [("53001", "1", "3211", SIX), ("53001", "1", "4112", SIX)]
    fig, ax = plotter.plot_by_stations(make_observations(rows), rainfall=rainfall([0.5, 0.0, 2.0], freq="2min"))
    assert len(ax) == 3
    bars = ax[2].patches
    assert [b.get_height() for b in bars] == [0.5, 0.0, 2.0]
    assert ax[2].get_title() == "降雨量" and ax[2].get_ylabel() == "mm" and ax[2].yaxis_inverted()
    assert ax[2].containers[0].get_label() == "降雨量"


def rain_bars_at(axis, dates, heights):
    """The rainfall bars of `axis` stand at `dates` (in date numbers, the units
    of the item panels' lines), 0.8 days wide, `heights` high, blue at half
    opacity, labelled as the rainfall."""
    bars = axis.patches
    assert [b.get_x() + b.get_width() / 2 for b in bars] == pytest.approx(mdates.date2num(dates).tolist())
    assert [b.get_width() for b in bars] == pytest.approx([0.8] * len(dates))
    assert [b.get_height() for b in bars] == heights
    assert all(b.get_facecolor() == mcolors.to_rgba("blue", 0.5) for b in bars)
    assert axis.containers[0].get_label() == "降雨量"


def line_in_view(axis):
    """The x limits of `axis` hold all the data of its line."""
    x = axis.lines[0].get_xdata(orig=False)
    low, high = axis.get_xlim()
    return low <= min(x) and max(x) <= high


def test_rainfall_with_the_kp_panel_in_the_plot_zone(plotter, workdir):
    rows = [("53001", "1", "3211", SIX)]
    rain = pd.DataFrame({"OBSVALUE": [1.0, 3.0]},
                        index=pd.DatetimeIndex(["2024-05-09 16:00", "2024-05-09 16:03"]).tz_localize("UTC"))
    kp = pd.DataFrame({"Kp": [3.0], "status": ["def"]},
                      index=pd.DatetimeIndex(["2024-05-09 15:00"]).tz_localize("UTC"))
    fig, ax = plotter.plot_by_stations(make_observations(rows), rainfall=rain, show_kp=True, kp_data=kp)
    assert len(ax) == 3 and ax[2].get_title() == "Kp — GFZ Potsdam (CC BY 4.0)"
    lefts = [mdates.num2date(b.get_x() + b.get_width() / 2).replace(tzinfo=None) for b in ax[1].patches]
    # 16:00 UTC is 00:00 in Asia/Shanghai, drawn as a naive wall-clock time
    assert lefts == [pd.Timestamp("2024-05-10 00:00"), pd.Timestamp("2024-05-10 00:03")]
    rain_bars_at(ax[1], pd.DatetimeIndex(["2024-05-10 00:00", "2024-05-10 00:03"]), [1.0, 3.0])
    assert len(ax[2].patches) == 1


@pytest.mark.parametrize("dates", [
    pd.date_range("2024-05-10", periods=2, freq="D"),      # daily, ending before the series
    pd.DatetimeIndex(["2024-05-10 03:00", "2024-05-11 07:30", "2024-05-12 20:15"]),  # irregular
    pd.date_range("2024-05-10 05:00", periods=3, freq="h"),  # hourly
], ids=["daily", "irregular", "hourly"])
def test_rainfall_bars_at_their_dates_on_the_shared_time_axis(plotter, workdir, dates):
    # three days of hourly samples, two items
    rows = [("53001", "1", "3211", np.arange(72.0)), ("53001", "1", "4112", np.arange(72.0))]
    heights = [1.5, 0.0, 4.0][:len(dates)]
    rain = pd.DataFrame({"OBSVALUE": heights}, index=dates)
    fig, ax = plotter.plot_by_stations(make_observations(rows, freq="h"), rainfall=rain)
    assert len(ax) == 3
    assert line_in_view(ax[0]) and line_in_view(ax[1])
    rain_bars_at(ax[2], dates, heights)
    low, high = ax[2].get_xlim()
    assert low <= mdates.date2num(dates[0]) - 0.4 and mdates.date2num(dates[-1]) + 0.4 <= high


@pytest.mark.parametrize("show_kp, error", [
    (True, ValueError),   # with the Kp panel the dates are read before the values
    (False, KeyError),    # without it the values are read before the dates
])
def test_rainfall_without_dates_or_values_fails_at_its_first_read(plotter, workdir, show_kp, error):
    rows = [("53001", "1", "3211", SIX)]
    kp = pd.DataFrame({"Kp": [3.0], "status": ["def"]}, index=pd.DatetimeIndex(["2024-05-09 15:00"]).tz_localize("UTC"))
    rain = pd.DataFrame({"RAIN": [1.0]}, index=["no date"])
    with pytest.raises(error):
        plotter.plot_by_stations(make_observations(rows), rainfall=rain, show_kp=show_kp, kp_data=kp)
    assert files(workdir) == []


def test_plot_types_follow_the_panels_drawn(plotter, workdir, plotting_log):
    rows = [("53001", "1", "2321", [np.nan] * 6), ("53001", "1", "3211", SIX), ("53001", "1", "4112", SIX)]
    fig, ax = plotter.plot_by_stations(make_observations(rows), plot_types=["scatter", "line"])
    # the first item is skipped; the second is the first panel drawn, so a scatter plot
    assert [drawing(a) for a in ax] == [None, "scatter", "line"]
    assert ax[1].collections[0].get_label() == "白杨台/1/钻孔应变NS/base=3.5"
    assert ("WARNING", "53001-1-2321 数据为空!") in plotting_log()


def test_unknown_item_is_skipped_after_its_bounds(plotter, workdir, plotting_log):
    rows = [("53001", "1", "3211", SIX), ("53001", "1", "7777", [1.0] * 600)]
    kp = pd.DataFrame({"Kp": [3.0], "status": ["def"]}, index=pd.DatetimeIndex(["2024-05-09 16:00"]).tz_localize("UTC"))
    fig, ax = plotter.plot_by_stations(make_observations(rows), show_kp=True, kp_data=kp)
    assert [drawing(a) for a in ax] == ["line", None, None]
    assert ("WARNING", "未找到测项信息: 7777") in plotting_log()
    # the skipped panel's span (to 09:59) still sets the Kp panel's time range
    upper = mdates.num2date(ax[2].get_xlim()[1]).replace(tzinfo=None)
    assert upper == pd.Timestamp("2024-05-10 09:59")


def test_daily_mean_values_resample_every_panel(plotter, workdir):
    seen = []
    process = plotter._process_data

    def noting(ts_tmp, set_zero=True, reindex=False, resample=None):
        seen.append((set_zero, reindex, resample))
        return process(ts_tmp, set_zero, reindex, resample)

    plotter._process_data = noting
    rows = [("53001", "1", "3211", SIX), ("53001", "1", "4112", SIX)]
    fig, ax = plotter.plot_by_stations(make_observations(rows, freq="6h"), set_zero=False, daily_mean_values=True)
    assert seen == [(False, False, "D"), (False, False, "D")]
    assert ax[0].lines[0].get_ydata().tolist() == [2.5, 5.5]


def test_annotations_by_station_then_item_and_point(plotter, workdir):
    rows = [("53001", "1", "3211", SIX), ("53001", "1", "4112", SIX)]
    note = {"text": "换仪器", "x": pd.Timestamp("2024-05-10 00:01"), "y": 0.0}
    annotations = {"53001": {"4112_1": [note], "53001_1": [note]}, 53001: {"3211_1": [note]}}
    fig, ax = plotter.plot_by_stations(make_observations(rows), annotations=annotations)
    assert [[t.get_text() for t in a.texts] for a in ax] == [[], ["换仪器"]]


def test_time_window_and_a_repeated_label(plotter, workdir, plotting_log):
    rows = [("53001", "1", "3211", SIX), ("53001", "1", "4112", SIX[:2])]
    fig, ax = plotter.plot_by_stations(make_observations(rows), end_time="2024-05-10 00:01", start_time=None,
                                       set_zero=False)
    assert ax[0].lines[0].get_ydata().tolist() == [1.0, 2.0]
    with pytest.raises(TypeError, match="Axes.plot\\(\\) got multiple values for keyword argument 'label'"):
        plotter.plot_by_stations(make_observations(rows), label="x")
