"""The Kp panel: preparing the observation table and the Kp table once per
chart, drawing the bars of the figure's time span once per figure. The Kp
service is the local stand-in of the kp tests, never the real one."""
import matplotlib.colors as mcolors
import matplotlib.dates as mdates
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import velmora.morvell as morvell
import velmora.tessary as tessary
from tests.tessary.conftest import make_observations

SHANGHAI = "Asia/Shanghai"
NO_INDEX = "Kp plotting requires a valid DatetimeIndex"
NO_KP = "No valid Kp data in the figure time range"
T = pd.Timestamp


def kp_table(starts, values, tz=SHANGHAI):
    """A caller's Kp table: interval starts as wall-clock texts of ``tz``."""
    return pd.DataFrame({"Kp": values, "status": ["def"] * len(values)},
                        index=pd.DatetimeIndex(pd.to_datetime(starts)).tz_localize(tz))


def series(start="2024-05-10 11:00", periods=7, freq="h"):
    return make_observations([("53001", "1", "3211", np.arange(periods, dtype=float))], start, freq)


def warnings_of(log):
    return [text for level, text in log() if level == "WARNING"]


# --- _prepare_kp -----------------------------------------------------------------------


def test_naive_index_comes_back_sorted_with_the_same_times(plotter, plotting_log):
    ts = series().iloc[::-1]
    before = ts.copy()
    given = kp_table(["2024-05-10 11:00"], [3.0])
    prepared, table, error = plotter._prepare_kp(ts, given, SHANGHAI, None, None)
    assert prepared.index.tz is None and prepared.index.name == "STARTDATE"
    assert list(prepared.index) == sorted(ts.index)
    pd.testing.assert_frame_equal(prepared, before.sort_index(), check_freq=False)
    pd.testing.assert_frame_equal(ts, before)
    pd.testing.assert_frame_equal(table, tessary.kp.normalize_kp(given, SHANGHAI))
    assert error is None and plotting_log() == []


def test_utc_index_becomes_wall_clock_time_of_the_zone(plotter):
    ts = series("2024-05-10 00:00", 2)
    ts.index = ts.index.tz_localize("UTC")
    prepared, _, _ = plotter._prepare_kp(ts, kp_table([], []), SHANGHAI, None, None)
    assert list(prepared.index) == [T("2024-05-10 08:00"), T("2024-05-10 09:00")]
    assert prepared.index.tz is None


@pytest.mark.parametrize("start, end, first, last", [
    ("2024-05-10 12:00", "2024-05-10 15:00", "12:00", "15:00"),           # bounds kept
    (T("2024-05-10 04:00", tz="UTC"), None, "12:00", "17:00"),           # a zoned bound is converted
    (None, "2024-05-10 13:30", "11:00", "13:00"),
])
def test_time_bounds_clip_inclusively(plotter, start, end, first, last):
    prepared, _, _ = plotter._prepare_kp(series(), kp_table([], []), SHANGHAI, start, end)
    assert prepared.index[0] == T("2024-05-10 " + first) and prepared.index[-1] == T("2024-05-10 " + last)


def test_a_range_without_samples_returns_at_once(plotter, kp_service):
    naive_kp = kp_table(["2024-05-10 11:00"], [3.0]).tz_localize(None)  # would fail the Kp checks
    prepared, table, error = plotter._prepare_kp(series(), naive_kp, SHANGHAI, "2024-06-01", None)
    assert prepared.empty and table is None and error is None
    assert str(prepared.index.tz) == SHANGHAI  # returned before the zone is taken off
    prepared, table, error = plotter._prepare_kp(series(), None, SHANGHAI, None, "2024-05-01")
    assert prepared.empty and kp_service.received == []


@pytest.mark.parametrize("index", [
    pd.RangeIndex(3),
    pd.Index(["2024-05-10 11:00", "2024-05-10 12:00", "2024-05-10 13:00"]),
    pd.DatetimeIndex([T("2024-05-10 11:00"), pd.NaT, T("2024-05-10 13:00")]),
])
def test_an_invalid_time_index_is_refused(plotter, index):
    ts = series(periods=3)
    ts.index = index
    with pytest.raises(ValueError, match=f"^{NO_INDEX}$"):
        plotter._prepare_kp(ts, None, SHANGHAI, None, None)


@pytest.mark.parametrize("kp_data, start, message", [
    (kp_table(["2024-05-10 11:00"], [3.0]).tz_localize(None), None,
     "kp_data must have a timezone-aware DatetimeIndex"),
    (pd.DataFrame({"Kp": [1.0]}), None, "kp_data must be a DataFrame with Kp and status columns"),
    (None, "NaT", "Kp time bounds must not be NaT"),
])
def test_kp_checks_and_bounds_raise(plotter, kp_service, kp_data, start, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        plotter._prepare_kp(series(), kp_data, SHANGHAI, start, None)
    assert kp_service.received == []


def test_kp_from_the_service(plotter, kp_service, plotting_log):
    kp_service.reply_kp([("2024-05-10T00:00:00Z", 2.0, "def"), ("2024-05-10T03:00:00Z", 4.3, "def"),
                         ("2024-05-10T06:00:00Z", 5.7, "nowcast"), ("2024-05-10T09:00:00Z", 1.0, "nowcast")])
    prepared, table, error = plotter._prepare_kp(series(), None, SHANGHAI, None, None)
    assert error is None and plotting_log() == []
    (request,) = kp_service.received
    assert request.params == [("start", "2024-05-10T03:00:00Z"), ("end", "2024-05-10T09:00:00Z"), ("index", "Kp")]
    assert list(table.index) == [T("2024-05-10 11:00", tz=SHANGHAI), T("2024-05-10 14:00", tz=SHANGHAI),
                                 T("2024-05-10 17:00", tz=SHANGHAI)]
    assert table["Kp"].tolist() == [4.3, 5.7, 1.0]
    assert table.attrs == {"source": "GFZ Potsdam", "license": "CC BY 4.0"}
    assert prepared.index.tz is None


@pytest.mark.parametrize("failure", ["unreachable", "status", "body"])
def test_a_failed_retrieval_is_logged_and_becomes_the_error_text(plotter, request, plotting_log, failure):
    if failure == "unreachable":
        request.getfixturevalue("unreachable_kp_service")
    else:
        service = request.getfixturevalue("kp_service")
        if failure == "status":
            service.reply_json({"error": "down"}, status=503)
        else:
            service.reply_json([1, 2, 3])
    prepared, table, error = plotter._prepare_kp(series(), None, SHANGHAI, None, None)
    assert table is None and error == "获取失败"
    assert prepared.index.tz is None and len(prepared) == 7
    (warning,) = warnings_of(plotting_log)
    assert warning.startswith("Kp retrieval failed: ")
    if failure == "body":
        assert warning == "Kp retrieval failed: Invalid GFZ Kp response"


def test_only_errors_of_the_exception_family_are_caught(plotter, monkeypatch):
    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(tessary.kp, "fetch_kp", interrupted)
    with pytest.raises(KeyboardInterrupt):
        plotter._prepare_kp(series(), None, SHANGHAI, None, None)


def test_the_kp_module_is_looked_up_at_call_time(plotter, monkeypatch):
    calls = []

    class FakeKp:
        _timestamp = staticmethod(tessary.kp._timestamp)

        @staticmethod
        def fetch_kp(*args):
            calls.append(args)
            return "kp table"

    monkeypatch.setattr(tessary, "kp", FakeKp)
    _, table, _ = plotter._prepare_kp(series(), None, "UTC", None, None)
    assert table == "kp table"
    assert calls == [(T("2024-05-10 11:00", tz="UTC"), T("2024-05-10 17:00", tz="UTC"), "UTC")]


# --- _draw_kp --------------------------------------------------------------------------


def figure(panels=2):
    fig, axes = plt.subplots(panels + 1, 1)
    for ax in axes:
        ax.set_xlabel("old")
    return fig, axes


def bars(axis):
    return [(mdates.num2date(p.get_x()).replace(tzinfo=None), p.get_height(), p.get_width(),
             mcolors.to_hex(p.get_facecolor())) for p in axis.patches]


HOURS = ["05:00", "08:00", "11:00", "14:00", "17:00", "20:00"]


@pytest.mark.parametrize("lower, upper, drawn", [
    ("11:00", "17:00", ["11:00", "14:00", "17:00"]),
    ("10:00", "16:00", ["08:00", "11:00", "14:00"]),
])
def test_intervals_overlapping_the_figure_span(plotter, lower, upper, drawn, plotting_log):
    fig, axes = figure()
    table = kp_table(["2024-05-10 " + h for h in HOURS], [1.0] * 6)
    bounds = [(T("2024-05-10 " + lower), T("2024-05-10 13:00")), (T("2024-05-10 12:00"), T("2024-05-10 " + upper))]
    plotter._draw_kp(axes, table, None, bounds, SHANGHAI, "")
    assert [b[0] for b in bars(axes[-1])] == [T("2024-05-10 " + h).to_pydatetime() for h in drawn]
    assert axes[-1].get_xlim() == pytest.approx(
        (mdates.date2num(T("2024-05-10 " + lower)), mdates.date2num(T("2024-05-10 " + upper))))
    assert plotting_log() == []


def test_bar_colours_widths_and_missing_values(plotter):
    fig, axes = figure(1)
    starts = [f"2024-05-10 {h:02d}:00" for h in (2, 5, 8, 11, 14, 17)]
    table = kp_table(starts, [3.99, 4.0, 4.99, 5.0, 9.0, np.nan])
    plotter._draw_kp(axes, table, None, [(T("2024-05-10 02:00"), T("2024-05-10 20:00"))], SHANGHAI, "")
    drawn = bars(axes[-1])
    assert [(height, colour) for _, height, _, colour in drawn] == [
        (3.99, "#008000"), (4.0, "#ffff00"), (4.99, "#ffff00"), (5.0, "#ff0000"), (9.0, "#ff0000")]
    assert all(width == 0.125 for _, _, width, _ in drawn)
    patch = axes[-1].patches[0]
    assert mcolors.to_hex(patch.get_edgecolor()) == "#808080" and patch.get_linewidth() == 0.3
    assert len(axes[-1].texts) == 0


def test_kp_times_of_another_zone_are_shown_in_the_plot_zone(plotter):
    fig, axes = figure(1)
    table = kp_table(["2024-05-10 03:00"], [2.0], tz="UTC")  # 11:00 in Shanghai
    plotter._draw_kp(axes, table, None, [(T("2024-05-10 11:00"), T("2024-05-10 12:00"))], SHANGHAI, "")
    assert bars(axes[-1])[0][0] == T("2024-05-10 11:00").to_pydatetime()


def test_panel_dress_labels_and_date_axis(plotter):
    fig, axes = figure()
    plotter._draw_kp(axes, kp_table(["2024-05-10 11:00"], [2.0]), None,
                     [(T("2024-05-10 11:00"), T("2024-05-10 12:00"))], SHANGHAI, "")
    axis = axes[-1]
    assert axis.get_title() == "Kp — GFZ Potsdam (CC BY 4.0)"
    assert axis.title.get_fontfamily() == [morvell.font_title["family"]]
    assert axis.get_ylabel() == "Kp" and axis.yaxis.label.get_fontfamily() == [morvell.font_unit["family"]]
    assert axis.get_ylim() == (0, 9) and list(axis.get_yticks()) == [0, 3, 6, 9]
    assert axis.get_xlabel() == "日期 (Asia/Shanghai)"
    assert axis.xaxis.label.get_fontfamily() == [morvell.font_xlabel["family"]]
    assert [ax.get_xlabel() for ax in axes[:-1]] == ["", ""]
    assert isinstance(axis.xaxis.get_major_locator(), mdates.AutoDateLocator)
    assert isinstance(axis.xaxis.get_major_formatter(), mdates.ConciseDateFormatter)


def test_a_given_x_label_replaces_the_default(plotter):
    fig, axes = figure()
    plotter._draw_kp(axes, None, None, [], "UTC", "时间")
    assert [ax.get_xlabel() for ax in axes] == ["", "", "时间"]


def test_a_single_time_span_is_widened_by_90_minutes(plotter):
    fig, axes = figure()
    moment = T("2024-05-10 12:00")
    plotter._draw_kp(axes, kp_table(["2024-05-10 11:00"], [2.0]), None, [(moment, moment), (moment, moment)],
                     SHANGHAI, "")
    assert axes[-1].get_xlim() == pytest.approx(
        (mdates.date2num(T("2024-05-10 10:30")), mdates.date2num(T("2024-05-10 13:30"))))
    assert len(bars(axes[-1])) == 1


@pytest.mark.parametrize("indices, error, bounds, notice, warned", [
    (kp_table(["2024-05-10 11:00"], [2.0]), None, [], "无数据", True),           # no span: nothing selected
    (None, None, [(T("2024-05-10 11:00"), T("2024-05-10 12:00"))], "无数据", True),
    (kp_table(["2024-05-11 11:00"], [2.0]), None, [(T("2024-05-10 11:00"), T("2024-05-10 12:00"))], "无数据", True),
    (kp_table(["2024-05-10 11:00"], [np.nan]), None, [(T("2024-05-10 11:00"), T("2024-05-10 12:00"))], "无数据",
     True),
    (None, "获取失败", [(T("2024-05-10 11:00"), T("2024-05-10 12:00"))], "获取失败", False),
    (None, "", [(T("2024-05-10 11:00"), T("2024-05-10 12:00"))], "无数据", False),  # an empty error is not none
])
def test_notice_instead_of_bars(plotter, plotting_log, indices, error, bounds, notice, warned):
    fig, axes = figure()
    axes[-1].set_xlim(1.0, 2.0)
    plotter._draw_kp(axes, indices, error, bounds, SHANGHAI, "")
    axis = axes[-1]
    assert len(axis.patches) == 0
    (text,) = axis.texts
    assert text.get_text() == notice and text.get_position() == (0.5, 0.5)
    assert text.get_transform() == axis.transAxes
    assert (text.get_ha(), text.get_va()) == ("center", "center")
    assert text.get_fontfamily() == [morvell.font_title["family"]]
    assert warnings_of(plotting_log) == ([NO_KP] if warned else [])
    if not bounds:
        assert axis.get_xlim() == (1.0, 2.0)


# --- the two together ------------------------------------------------------------------


def test_unreachable_service_still_gives_a_panel(plotter, unreachable_kp_service, plotting_log):
    prepared, table, error = plotter._prepare_kp(series(), None, SHANGHAI, None, None)
    fig, axes = figure(1)
    bounds = [(prepared.index.min(), prepared.index.max())]
    plotter._draw_kp(axes, table, error, bounds, SHANGHAI, "")
    assert [t.get_text() for t in axes[-1].texts] == ["获取失败"]
    warnings = warnings_of(plotting_log)
    assert len(warnings) == 1 and warnings[0].startswith("Kp retrieval failed: ")


def test_service_reply_drawn_in_the_plot_zone(plotter, kp_service):
    kp_service.reply_kp([("2024-05-10T03:00:00Z", 4.3, "def"), ("2024-05-10T06:00:00Z", 5.7, "def")])
    ts = series()
    ts.index = ts.index.tz_localize(SHANGHAI).tz_convert("UTC")
    prepared, table, error = plotter._prepare_kp(ts, None, SHANGHAI, None, None)
    fig, axes = figure(1)
    plotter._draw_kp(axes, table, error, [(prepared.index.min(), prepared.index.max())], SHANGHAI, "")
    assert [(b[0], b[1], b[3]) for b in bars(axes[-1])] == [
        (T("2024-05-10 11:00").to_pydatetime(), 4.3, "#ffff00"), (T("2024-05-10 14:00").to_pydatetime(), 5.7, "#ff0000")]
