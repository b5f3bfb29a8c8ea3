"""Charts by item: one or more figures per item, a panel per station and
point, paged, ordered as text, with skips, plot types by position, titles and
ticks, the time window, annotations, the Kp panel and the catalogue overlay."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from tests.tessary.conftest import make_observations
from tests.tessary.figures import drawing, files, record_saves, workdir  # noqa: F401

SIX = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


def test_pages_of_seven_numbered_per_item(plotter, workdir):
    rows = [("53001", str(p), "3211", SIX) for p in range(1, 16)] + [("53002", "1", "4112", SIX)]
    saved = record_saves(plotter)
    fig, ax = plotter.plot_by_items(make_observations(rows))
    assert [(s.filename, len(s.titles)) for s in saved] == [
        ("3211_1", 7), ("3211_2", 7), ("3211_3", 1), ("4112_1", 1)]
    assert files(workdir) == ["3211_1.png", "3211_2.png", "3211_3.png", "4112_1.png"]
    assert all(s.open_figures == [s.fig.number] for s in saved)  # one open figure at a time
    # the last figure comes back closed, with the array of all its axes
    assert fig is saved[-1].fig and fig.number not in plt.get_fignums()
    assert isinstance(ax, np.ndarray) and ax.shape == (1,) and ax[0].get_title() == "青河台/1/静水位/base=3.5"
    assert saved[-1].size == (10, 1.5) and saved[0].size == (10, 10.5)


def test_pairs_are_ordered_as_text(plotter, workdir):
    rows = [(s, p, "3211", SIX) for s, p in [("9", "1"), ("10", "2"), ("10", "10"), ("53001", "1")]]
    saved = record_saves(plotter)
    plotter.plot_by_items(make_observations(rows), set_zero=False)
    # stations absent from the dictionary keep their raw value as name
    assert saved[0].titles == ["10/10/钻孔应变NS", "10/2/钻孔应变NS", "白杨台/1/钻孔应变NS", "9/1/钻孔应变NS"]


@pytest.mark.parametrize("items", [["3128"], ["3129", "999999"], []])
def test_nothing_to_draw_gives_none(plotter, workdir, items):
    rows = [("53001", "1", item, SIX) for item in items]
    ts = make_observations(rows) if rows else make_observations([("53001", "1", "3211", SIX)]).iloc[:0]
    assert plotter.plot_by_items(ts) == (None, None)
    assert files(workdir) == [] and plt.get_fignums() == []


def test_unknown_item_is_logged_once_and_the_others_drawn(plotter, workdir, plotting_log):
    rows = [("53001", "1", "7777", SIX), ("53001", "2", "7777", SIX), ("53001", "1", "3211", SIX)]
    plotter.plot_by_items(make_observations(rows))
    assert files(workdir) == ["3211_1.png"]
    assert [m for level, m in plotting_log() if level == "WARNING"] == ["未找到测项信息: 7777"]


def test_skipped_panels_keep_their_axes_and_plot_types_follow_positions(plotter, workdir, plotting_log):
    nan6 = [np.nan] * 6
    rows = [("53001", "1", "3211", nan6), ("53001", "2", "3211", SIX), ("53002", "1", "3211", SIX)]
    saved = record_saves(plotter)
    fig, ax = plotter.plot_by_items(make_observations(rows), number_of_subplots=2, plot_types=["stem"])
    first, second = saved
    # figure 1: the all-missing first panel stays blank, so no stem plot at all
    assert first.titles == ["", "白杨台/2/钻孔应变NS/base=3.5"]
    assert [drawing(a) for a in first.fig.axes] == [None, "line"]
    # figure 2: positions restart at 0
    assert [drawing(a) for a in second.fig.axes] == ["stem"]
    assert ("WARNING", "53001-1 数据为空!") in plotting_log()
    assert files(workdir) == ["3211_1.png", "3211_2.png"]


def test_every_panel_skipped_still_saves_the_figure(plotter, workdir):
    rows = [("53001", "1", "3211", [np.nan] * 6)]
    fig, ax = plotter.plot_by_items(make_observations(rows), prefix="p_", fig_label="_x")
    assert files(workdir) == ["p_3211_x_1.png"] and ax[0].get_title() == ""


@pytest.mark.parametrize("set_zero, title, ticks", [
    (True, "白杨台/1/钻孔应变NS/base=3.5", [-2.5, 0, 2.5]),
    (False, "白杨台/1/钻孔应变NS", [1.0, 3.5, 6.0]),
])
def test_titles_and_y_ticks(plotter, workdir, set_zero, title, ticks):
    fig, ax = plotter.plot_by_items(make_observations([("53001", "1", "3211", SIX)]), set_zero=set_zero)
    assert ax[0].get_title() == title
    np.testing.assert_allclose(ax[0].get_yticks(), ticks)
    np.testing.assert_allclose(ax[0].lines[0].get_ydata(), np.array(SIX) - (3.5 if set_zero else 0))


@pytest.mark.parametrize("plot_type, kind", [("line", "line"), ("stem", "stem"), ("scatter", "scatter"),
                                             ("bar", "line")])
def test_plot_type_chooses_the_drawing(plotter, workdir, plot_type, kind):
    fig, ax = plotter.plot_by_items(make_observations([("53001", "1", "3211", SIX)]), plot_type=plot_type)
    assert drawing(ax[0]) == kind
    if kind == "line":
        assert ax[0].lines[0].get_label() == "白杨台/1/钻孔应变NS/base=3.5"


def test_extra_keywords_reach_the_line_and_a_repeated_label_fails(plotter, workdir, plotting_log):
    ts = make_observations([("53001", "1", "3211", SIX)])
    fig, ax = plotter.plot_by_items(ts, color="green", linewidth=3, remove_peaks_steps=2)
    assert ax[0].lines[0].get_color() == "green" and ax[0].lines[0].get_linewidth() == 3
    assert ("WARNING", "remove_peaks_steps is not a matplotlib plotting option; the value was ignored.") \
        in plotting_log()
    with pytest.raises(TypeError, match="got multiple values for keyword argument 'label'"):
        plotter.plot_by_items(ts, prefix="again_", label="x")
    assert "again_3211_1.png" not in files(workdir)


def test_time_window_cuts_each_panel_and_skips_emptied_ones(plotter, workdir, plotting_log):
    rows = [("53001", "1", "3211", SIX), ("53002", "1", "3211", [1.0, 2.0])]
    fig, ax = plotter.plot_by_items(make_observations(rows), set_zero=False, start_time="2024-05-10 00:03")
    x = ax[0].lines[0].get_xdata()
    assert len(x) == 3 and ax[0].lines[0].get_ydata().tolist() == [4.0, 5.0, 6.0]
    assert ax[1].get_title() == ""
    assert ("WARNING", "53002-1 数据为空!") in plotting_log()


def test_missing_group_is_logged_and_its_axis_left_blank(plotter, workdir, plotting_log):
    ts = make_observations([("53001", "1", "3211", SIX), ("53002", "1", "3211", SIX)])
    ts.loc[ts["STATIONID"] == "53002", "POINTID"] = np.nan  # groupby leaves NaN keys out
    fig, ax = plotter.plot_by_items(ts)
    assert [a.get_title() != "" for a in ax] == [True, False]
    assert ("WARNING", "未找到数据: 3211-53002-nan") in plotting_log()


def test_annotations_by_item_then_station_and_point(plotter, workdir):
    ts = make_observations([("53001", "1", "3211", SIX), ("53002", "1", "3211", SIX)])
    note = {"text": "事件", "x": pd.Timestamp("2024-05-10 00:02"), "y": 0.0}
    fig, ax = plotter.plot_by_items(ts, annotations={"3211": {"53001_1": [note], "53002_9": [note]}})
    assert [[t.get_text() for t in a.texts] for a in ax] == [["事件"], []]


def test_statistics_lines_on_request(plotter, workdir):
    ts = make_observations([("53001", "1", "3211", SIX)])
    fig, ax = plotter.plot_by_items(ts, show_mean=True, show_std=True, std_multiplier=1)
    assert [line.get_label() for line in ax[0].lines][1:] == ["Mean", "+1σ", "-1σ"]


def test_kp_panel_with_a_supplied_table(plotter, workdir):
    ts = make_observations([("53001", "1", "3211", [1.0] * 600)], start="2024-05-10 00:00")
    kp = pd.DataFrame({"Kp": [2.0, 4.3, 6.7, np.nan], "status": ["def"] * 4},
                      index=pd.date_range("2024-05-09 15:00", periods=4, freq="3h", tz="UTC"))
    saved = record_saves(plotter)
    fig, ax = plotter.plot_by_items(ts, show_kp=True, kp_data=kp, start_time="2024-05-10 02:00",
                                    end_time="2024-05-10 06:59")
    assert saved[0].size == (10, 3.0) and len(ax) == 2
    assert ax[1].get_title() == "Kp — GFZ Potsdam (CC BY 4.0)"
    # the window was applied once, by the Kp preparation: 02:00 to 06:59, 300 samples
    assert len(ax[0].lines[0].get_xdata()) == 300
    colours = [tuple(p.get_facecolor()[:3]) for p in ax[1].patches]
    assert len(colours) == 2  # 02:00-05:00 local (4.3) and 05:00-08:00 local (6.7); NaN drawn as nothing
    assert ax[1].get_xlabel() == "日期 (Asia/Shanghai)" and ax[0].get_xlabel() == ""


def test_unreadable_catalogue_is_logged_once(plotter, workdir, plotting_log):
    rows = [("53001", "1", "3211", SIX), ("53001", "2", "4112", SIX)]
    plotter.plot_by_items(make_observations(rows), eqt_dir=str(workdir / "missing.eqt"))
    errors = [m for level, m in plotting_log() if level == "ERROR"]
    assert len(errors) == 1 and errors[0].startswith("读取地震目录出错: ")
    assert files(workdir) == ["3211_1.png", "4112_1.png"]


def test_number_of_subplots_zero_is_the_range_error(plotter, workdir):
    with pytest.raises(ValueError, match="range\\(\\) arg 3 must not be zero"):
        plotter.plot_by_items(make_observations([("53001", "1", "3211", SIX)]), number_of_subplots=0)


def test_kp_service_unreachable_still_draws_the_chart(plotter, workdir, plotting_log, unreachable_kp_service):
    fig, ax = plotter.plot_by_items(make_observations([("53001", "1", "3211", SIX)]), show_kp=True)
    assert files(workdir) == ["3211_1.png"] and len(ax) == 2
    assert [t.get_text() for t in ax[1].texts] == ["获取失败"]
    assert [m for level, m in plotting_log() if level == "WARNING"][0].startswith("Kp retrieval failed: ")
