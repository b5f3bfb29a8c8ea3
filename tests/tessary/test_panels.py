"""Panel series preparation, axis set-up, statistics lines, annotations and
figure saving."""
import math

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import velmora.morvell as morvell
import velmora.tessary as tessary
from tests.tessary.conftest import make_observations


def panel(values, start="2024-05-10 00:00", freq="min", samplerate="01"):
    return make_observations([("53001", "1", "3211", values)], start, freq, samplerate)


# --- _process_data -------------------------------------------------------------------


def test_process_data_centres_on_the_mid_range(plotter):
    rows = panel([1.0, 2.0, 7.0, np.nan])
    before = rows.copy()
    processed, base = plotter._process_data(rows)
    assert base == 4.0 and type(base) is type((rows["OBSVALUE"].max() + rows["OBSVALUE"].min()) / 2)
    np.testing.assert_array_equal(processed["OBSVALUE"].to_numpy(), [-3.0, -2.0, 3.0, np.nan])
    assert list(processed.columns) == list(rows.columns)
    pd.testing.assert_frame_equal(rows, before)


def test_process_data_without_centring_keeps_values_and_gives_the_base(plotter):
    rows = panel([1.0, 2.0, 7.0])
    processed, base = plotter._process_data(rows, False)
    pd.testing.assert_frame_equal(processed, rows)
    assert processed is not rows
    assert base == 4.0


@pytest.mark.parametrize("resample", [None, "D", "sum"])
def test_process_data_on_an_empty_frame(plotter, resample):
    rows = panel([1.0]).iloc[:0]
    processed, base = plotter._process_data(rows, True, True, resample)
    assert processed.empty and base == 0 and type(base) is int
    assert list(processed.columns) == (["OBSVALUE"] if resample else list(rows.columns))


def test_process_data_all_missing_gives_nan_base(plotter):
    processed, base = plotter._process_data(panel([np.nan, np.nan]))
    assert math.isnan(base)
    assert processed["OBSVALUE"].isna().all() and len(processed) == 2


def test_process_data_daily_median_and_sum(plotter):
    rows = panel([1.0, 3.0, 8.0, 2.0, 4.0], start="2024-05-10 12:00", freq="12h")
    rows.iloc[2:3, rows.columns.get_loc("OBSVALUE")] = np.nan  # 2024-05-11 12:00
    rows = rows.drop(rows.index[1])  # the 11th has no sample left but the NaN
    median, median_base = plotter._process_data(rows, False, False, "D")
    total, total_base = plotter._process_data(rows, False, False, "sum")
    days = pd.date_range("2024-05-10", periods=3, freq="D", name="STARTDATE")
    assert list(median.columns) == ["OBSVALUE"] and list(median.index) == list(days)
    np.testing.assert_array_equal(median["OBSVALUE"].to_numpy(), [1.0, np.nan, 3.0])
    np.testing.assert_array_equal(total["OBSVALUE"].to_numpy(), [1.0, 0.0, 6.0])
    assert median_base == 2.0 and total_base == 3.0


def test_process_data_daily_median_turns_text_into_numbers(plotter):
    rows = panel([0.0, 0.0, 0.0], freq="h")
    rows["OBSVALUE"] = pd.Series(["1.5", "oops", "2.5"], index=rows.index, dtype=object)
    processed, base = plotter._process_data(rows, True, False, "D")
    assert base == 2.0  # the median of 1.5 and 2.5, "oops" left out
    assert processed["OBSVALUE"].tolist() == [0.0]


@pytest.mark.parametrize("resample", ["W", True, 1])
def test_process_data_other_resample_values_keep_every_column(plotter, resample):
    rows = panel([1.0, 5.0])
    processed, base = plotter._process_data(rows, False, False, resample)
    pd.testing.assert_frame_equal(processed, rows)
    assert base == 3.0


def test_process_data_reindexes_after_centring(plotter, monkeypatch):
    rows = panel([1.0, 3.0], freq="2min")
    processed, base = plotter._process_data(rows, True, True)
    want = morvell.reindex_df_by_interval(rows.assign(OBSVALUE=rows["OBSVALUE"] - 2.0))
    pd.testing.assert_frame_equal(processed, want)
    assert len(processed) == 3 and np.isnan(processed["OBSVALUE"].iloc[1])
    # The re-indexing function is looked up on the module at call time.
    seen = []
    monkeypatch.setattr(tessary, "reindex_df_by_interval", lambda df: seen.append(df.copy()) or "grid")
    assert plotter._process_data(rows, True, 1)[0] == "grid"
    assert seen[0]["OBSVALUE"].tolist() == [-1.0, 1.0]


def test_process_data_errors_propagate(plotter):
    with pytest.raises(KeyError):
        plotter._process_data(panel([1.0]).drop(columns="OBSVALUE"))
    with pytest.raises(TypeError):
        plotter._process_data(panel([1.0]).reset_index(), True, False, "D")


# --- _setup_axis ---------------------------------------------------------------------


@pytest.mark.parametrize("unit, label", [
    ("ms", "$ 10^{-3} $角秒"),
    ("10-10", "应变/$ 10^{-10} $"),
    ("10-9", "应变/$ 10^{-9} $"),
    ("mm", "mm"),
    ("MS", "MS"),
    (None, "before"),
    ("", "before"),
])
def test_setup_axis_unit_labels(plotter, unit, label):
    fig, ax = plt.subplots()
    ax.set_ylabel("before")
    plotter._setup_axis(ax, "白杨台-1 钻孔应变NS", unit)
    assert ax.get_ylabel() == label
    assert ax.get_title() == "白杨台-1 钻孔应变NS"
    assert ax.get_xlabel() == ""


def test_setup_axis_fonts_ticks_inversion_and_x_label(plotter):
    fig, ax = plt.subplots()
    ax.plot([0, 1], [-5, 5])
    plotter._setup_axis(ax, "t", "mm", [-5, 0, 5], True, "时间")
    assert list(ax.get_yticks()) == [-5, 0, 5]
    assert ax.yaxis_inverted()
    assert ax.get_xlabel() == "时间"
    assert ax.title.get_fontsize() == morvell.font_title["size"]
    assert ax.title.get_fontfamily() == [morvell.font_title["family"]]
    assert ax.yaxis.label.get_fontfamily() == [morvell.font_unit["family"]]
    assert ax.xaxis.label.get_fontfamily() == [morvell.font_xlabel["family"]]


def test_setup_axis_empty_ticks_keep_the_ticks_and_x_label_is_always_reset(plotter):
    fig, ax = plt.subplots()
    ax.plot([0, 1], [0, 10])
    ax.set_xlabel("old")
    ticks = list(ax.get_yticks())
    plotter._setup_axis(ax, "t", None, [], False)
    assert list(ax.get_yticks()) == ticks and not ax.yaxis_inverted()
    assert ax.get_xlabel() == ""


# --- _add_statistics -----------------------------------------------------------------


def stat_lines(ax):
    return [(line.get_label(), line.get_ydata()[0], line.get_color(), line.get_linestyle(), line.get_alpha(),
             line.get_linewidth()) for line in ax.get_lines()]


@pytest.mark.parametrize("multiplier, upper_label, lower_label", [
    (2.0, "+2.0σ", "-2.0σ"),
    (2, "+2σ", "-2σ"),
    (1.5, "+1.5σ", "-1.5σ"),
])
def test_add_statistics_draws_mean_then_limits(plotter, multiplier, upper_label, lower_label):
    data = panel([1.0, 2.0, 3.0, 4.0, np.nan])
    stats = morvell.calculate_stats(data, "OBSVALUE", multiplier)
    fig, ax = plt.subplots()
    plotter._add_statistics(ax, data, True, True, multiplier)
    assert stat_lines(ax) == [
        ("Mean", pytest.approx(stats["mean"]), "r", "--", 0.7, 1.0),
        (upper_label, pytest.approx(stats["upper_limit"]), "gray", ":", 0.5, 1.0),
        (lower_label, pytest.approx(stats["lower_limit"]), "gray", ":", 0.5, 1.0),
    ]


def test_add_statistics_follows_the_current_style(plotter):
    plotter.set_stats_style(mean_color="blue", mean_linewidth=2.5, std_linestyle="-.", std_alpha=0.2)
    fig, ax = plt.subplots()
    plotter._add_statistics(ax, panel([1.0, 3.0]), True, True, 2.0)
    (_, _, color, style, alpha, width), (_, _, std_color, std_style, std_alpha, _), _ = stat_lines(ax)
    assert (color, style, alpha, width) == ("blue", "--", 0.7, 2.5)
    assert (std_color, std_style, std_alpha) == ("gray", "-.", 0.2)


@pytest.mark.parametrize("show_mean, show_std, labels", [
    (True, False, ["Mean"]),
    (False, True, ["+2.0σ", "-2.0σ"]),
    (False, False, []),
])
def test_add_statistics_draws_only_what_is_asked(plotter, monkeypatch, show_mean, show_std, labels):
    calls = []
    monkeypatch.setattr(tessary, "calculate_stats",
                        lambda *args: calls.append(args) or morvell.calculate_stats(*args))
    fig, ax = plt.subplots()
    data = panel([1.0, 3.0])
    plotter._add_statistics(ax, data, show_mean, show_std, 2.0)
    assert [line.get_label() for line in ax.get_lines()] == labels
    assert len(calls) == 1 and calls[0][0] is data and calls[0][1:] == ("OBSVALUE", 2.0)


@pytest.mark.parametrize("data", [panel([1.0]).iloc[:0], panel([np.nan, np.nan]),
                                  panel([1.0]).iloc[:0].drop(columns="OBSVALUE")])
def test_add_statistics_skips_empty_and_all_missing_data(plotter, monkeypatch, data):
    monkeypatch.setattr(tessary, "calculate_stats", lambda *args: pytest.fail("stats computed"))
    fig, ax = plt.subplots()
    plotter._add_statistics(ax, data, True, True, 2.0)
    assert ax.get_lines() == []


@pytest.mark.parametrize("removed, show_mean, show_std, key", [
    (["mean_color", "mean_linewidth"], True, False, "mean_color"),
    (["mean_linestyle", "mean_alpha"], True, True, "mean_linestyle"),
    (["mean_alpha", "std_color"], True, True, "mean_alpha"),
    (["std_alpha", "std_linewidth"], False, True, "std_alpha"),
    (["std_linestyle", "mean_color"], False, True, "std_linestyle"),
])
def test_add_statistics_reads_the_style_in_keyword_order(plotter, removed, show_mean, show_std, key):
    # A style dict that lost keys fails on the first one the line call needs:
    # color, linestyle, alpha, linewidth, the mean line before the limits.
    for name in removed:
        del plotter.stats_style[name]
    fig, ax = plt.subplots()
    with pytest.raises(KeyError) as info:
        plotter._add_statistics(ax, panel([1.0, 3.0]), show_mean, show_std, 2.0)
    assert info.value.args == (key,)
    assert ax.get_lines() == []


def test_add_statistics_needs_obsvalue_on_a_non_empty_frame(plotter):
    fig, ax = plt.subplots()
    with pytest.raises(KeyError):
        plotter._add_statistics(ax, panel([1.0]).drop(columns="OBSVALUE"), True, True, 2.0)


def test_add_statistics_bad_style_fails_only_when_drawing(plotter):
    plotter.set_stats_style(mean_alpha="x")
    fig, ax = plt.subplots()
    plotter._add_statistics(ax, panel([1.0, 2.0]), False, True, 2.0)
    with pytest.raises((TypeError, ValueError)):
        plotter._add_statistics(ax, panel([1.0, 2.0]), True, False, 2.0)


# --- _add_annotations ----------------------------------------------------------------


def annotations_of(ax):
    return [child for child in ax.texts]


@pytest.mark.parametrize("annotations", [None, [], ()])
def test_add_annotations_nothing_to_draw(plotter, annotations):
    fig, ax = plt.subplots()
    plotter._add_annotations(ax, annotations)
    assert annotations_of(ax) == []


def test_add_annotations_defaults(plotter):
    fig, ax = plt.subplots()
    t = pd.Timestamp("2024-05-10 00:03")
    records = [{"text": "a", "x": t, "y": 1.0}, {"text": "b", "x": t, "y": 2.0}]
    plotter._add_annotations(ax, records)
    first, second = annotations_of(ax)
    assert (first.get_text(), first.xy, first.xyann, first.anncoords) == ("a", (t, 1.0), (10, 10), "offset points")
    assert first.arrow_patch is not None and first.arrowprops == {"arrowstyle": "->"}
    assert second.xy == (t, 2.0)
    assert first.arrowprops is not second.arrowprops  # a new dict per record
    assert records == [{"text": "a", "x": t, "y": 1.0}, {"text": "b", "x": t, "y": 2.0}]


def test_add_annotations_given_keys_and_props(plotter):
    fig, ax = plt.subplots()
    arrow = {"arrowstyle": "-|>", "color": "blue"}
    plotter._add_annotations(ax, [{"text": "c", "x": 1, "y": 2, "xytext": (3, 4), "textcoords": "data",
                                   "arrowprops": arrow, "props": {"color": "green", "fontsize": 7}},
                                  {"text": "d", "x": 0, "y": 0, "arrowprops": None}])
    c, d = annotations_of(ax)
    assert (c.xyann, c.anncoords, c.arrowprops) == ((3, 4), "data", arrow)
    assert c.get_color() == "green" and c.get_fontsize() == 7
    assert d.arrow_patch is None


def test_add_annotations_missing_key_stops_after_the_records_before(plotter):
    fig, ax = plt.subplots()
    with pytest.raises(KeyError):
        plotter._add_annotations(ax, [{"text": "ok", "x": 0, "y": 0}, {"text": "no y", "x": 0}])
    assert [t.get_text() for t in annotations_of(ax)] == ["ok"]


@pytest.mark.parametrize("props", [None, {"xy": 1}, {"xytext": (1, 1)}, {"arrowprops": None}, {1: 2},
                                   {1: 2, "xy": 3}, [("color", "b")]])
def test_add_annotations_bad_props_fail_as_the_interpreter_says(plotter, props):
    fig, ax = plt.subplots()
    with pytest.raises(TypeError) as expected:
        ax.annotate("p", xy=(0, 0), xytext=(10, 10), textcoords="offset points", arrowprops={}, **props)
    with pytest.raises(TypeError) as raised:
        plotter._add_annotations(ax, [{"text": "p", "x": 0, "y": 0, "props": props}])
    assert str(raised.value) == str(expected.value)
    assert len(annotations_of(ax)) == 0


# --- _save_figure --------------------------------------------------------------------


@pytest.mark.parametrize("filename, format, file", [
    ("demo_1", "png", "demo_1.png"),
    ("X", "svg", "X.svg"),
    (42, "pdf", "42.pdf"),
])
def test_save_figure_writes_closes_and_logs(plotter, tmp_path, monkeypatch, plotting_log, filename, format, file):
    monkeypatch.chdir(tmp_path)
    fig, ax = plt.subplots()
    ax.plot([0, 1], [0, 1])
    assert plotter._save_figure(fig, filename, format) is None
    assert (tmp_path / "figures" / file).is_file()
    assert not plt.fignum_exists(fig.number)
    assert plotting_log() == [("INFO", "Current working directory: " + str(tmp_path)),
                              ("INFO", "Created figures folder"),
                              ("INFO", "Figure " + file + " has been saved to current folder.")]


def test_save_figure_passes_the_path_dpi_and_tight_box(plotter, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    fig, ax = plt.subplots()
    calls = []
    fig.savefig = lambda *args, **kwargs: calls.append((args, kwargs))
    plotter._save_figure(fig, "demo_1")
    plotter._save_figure(fig, "demo_2", "jpg", 72)
    assert calls == [(("./figures/demo_1.png",), {"dpi": 300, "bbox_inches": "tight"}),
                     (("./figures/demo_2.jpg",), {"dpi": 72, "bbox_inches": "tight"})]


def test_failed_save_keeps_the_figure_open_and_logs_no_save_line(plotter, tmp_path, monkeypatch, plotting_log):
    monkeypatch.chdir(tmp_path)
    fig, ax = plt.subplots()
    with pytest.raises(ValueError):
        plotter._save_figure(fig, "demo", "nosuchformat")
    with pytest.raises(FileNotFoundError):
        plotter._save_figure(fig, "missing/demo")
    assert plt.fignum_exists(fig.number)
    assert not any(text.startswith("Figure ") for _, text in plotting_log())
