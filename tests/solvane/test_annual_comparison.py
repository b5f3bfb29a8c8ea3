"""plot_annual_comparison: the figure it draws, the file it writes, what it logs."""
import datetime as dt
import inspect
import logging
import pathlib
import re

import matplotlib.dates as mdates
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.collections import PathCollection, PolyCollection
from matplotlib.ticker import FuncFormatter
from PIL import Image

import velmora.morvell as morvell
import velmora.postprocessing as psp
import velmora.solvane as solvane

DEFAULT_PATH = "./figures/Annual_Comparison.png"
LEGEND_TITLE = "年份 (年平均值)"


def series(*years, rows=None, seed=0, shuffle=False):
    """Daily values of the given years, an observation table's columns; `rows`
    limits each year to its first days."""
    rng = np.random.default_rng(seed)
    parts = []
    for year in years:
        index = pd.date_range(f"{year}-01-01", f"{year}-12-31", freq="D")
        if rows is not None:
            index = index[:rows]
        parts.append(pd.Series(10 * np.sin(np.arange(len(index)) / 40) + year % 7 + rng.normal(0, 1, len(index)),
                               index=index))
    values = pd.concat(parts)
    df = pd.DataFrame({"STATIONID": "53001", "POINTID": "1", "ITEMID": "4112",
                       "OBSVALUE": values.to_numpy(np.float32)},
                      index=pd.DatetimeIndex(values.index, name="STARTDATE"))
    if shuffle:
        df = df.sample(frac=1, random_state=seed)
    return df


def plotting_log(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "plotting"]


def year_artists(ax):
    """Scatter, curve and shading artists in the order they were added."""
    return [a for a in ax.get_children() if isinstance(a, (PathCollection, PolyCollection))
            or (a in ax.lines)]


def expected_layers(df, rolling_window=5, subtract_mean=False):
    """What each year should draw, taken with pandas from the normalised frame."""
    frame = psp.create_normalized_dates(df.copy())
    layers = []
    for year in sorted(frame.index.year.unique()):
        rows = frame[frame.index.year == year]
        y = rows["OBSVALUE"] - rows["OBSVALUE"].mean() if subtract_mean else rows["OBSVALUE"]
        layers.append({"year": year, "x": mdates.date2num(rows["datetime_norm"]), "y": y.to_numpy(),
                       "curve": y.rolling(window=rolling_window, center=True).mean().to_numpy(),
                       "mean": y.mean()})
    return layers


def test_default_chart_of_three_years(workdir, caplog):
    df = series(2021, 2022, 2023)
    layers = expected_layers(df)
    fig, ax = solvane.plot_annual_comparison(df)

    # returned open and current
    assert plt.fignum_exists(fig.number) and plt.gcf() is fig and plt.gca() is ax
    assert fig.axes == [ax]
    assert tuple(fig.get_size_inches()) == (12, 8)

    # stacking: points, curve per year, then the latest year's shading, then the mean line
    artists = year_artists(ax)
    kinds = [type(a).__name__ for a in artists]
    assert kinds == ["PathCollection", "Line2D"] * 3 + ["FillBetweenPolyCollection", "Line2D"]

    for k, layer in enumerate(layers):
        points, curve = artists[2 * k], artists[2 * k + 1]
        colour = plt.get_cmap("viridis")(k / 3)
        np.testing.assert_allclose(points.get_offsets(), np.column_stack([layer["x"], layer["y"]]), rtol=1e-6)
        np.testing.assert_allclose(points.get_facecolors(), [colour[:3] + (0.3,)])
        assert points.get_alpha() == 0.3 and list(points.get_sizes()) == [10]
        assert points.get_label().startswith("_")
        np.testing.assert_allclose(mdates.date2num(curve.get_xdata()), layer["x"])
        np.testing.assert_allclose(curve.get_ydata(), layer["curve"], rtol=1e-6, equal_nan=True)
        assert curve.get_color() == colour
        assert curve.get_linewidth() == 2.0 and curve.get_alpha() == 0.9
        assert curve.get_label() == f"{layer['year']} (Mean: {layer['mean']:.2f})"

    shading = artists[6]
    assert shading.get_alpha() == 0.1
    np.testing.assert_allclose(shading.get_facecolor(), [plt.get_cmap("viridis")(2 / 3)[:3] + (0.1,)])
    lowest = np.nanmin(layers[2]["curve"])
    vertices = np.concatenate([p.vertices for p in shading.get_paths()])
    assert np.isclose(vertices[:, 1].min(), lowest, rtol=1e-6)
    assert np.isclose(vertices[:, 1].max(), np.nanmax(layers[2]["curve"]), rtol=1e-6)
    assert vertices[:, 0].min() >= layers[2]["x"][0]

    mean_line = artists[7]
    assert mean_line.get_ydata()[0] == pytest.approx(np.mean([l["mean"] for l in layers]))
    assert mean_line.get_color() == "red" and mean_line.get_linestyle() == "--"
    assert mean_line.get_alpha() == 0.6 and mean_line.get_linewidth() == 1
    assert mean_line.get_label().startswith("_")

    # texts and their fonts
    assert ax.get_title() == "同年对比曲线"
    assert ax.title.get_fontfamily() == ["STSong"] and ax.title.get_fontsize() == 11
    assert ax.get_xlabel() == "日期 (月-日)" and ax.get_ylabel() == "Observation Value"
    assert ax.yaxis.label.get_fontfamily() == ["STSong"] and ax.xaxis.labelpad == 10
    [footer] = fig.texts
    assert re.fullmatch(r"Generated: \d{4}-\d\d-\d\d \d\d:\d\d", footer.get_text())
    assert footer.get_position() == (0.99, 0.01) and footer.get_ha() == "right"
    assert footer.get_fontsize() == 8 and footer.get_style() == "italic" and footer.get_alpha() == 0.5

    # date axis
    formatter = ax.xaxis.get_major_formatter()
    assert isinstance(formatter, mdates.DateFormatter) and formatter.fmt == "%m-%d"
    assert isinstance(ax.xaxis.get_major_locator(), mdates.MonthLocator)
    ticks = ax.get_xticklabels()
    assert ticks and all(t.get_rotation() == 45 and t.get_ha() == "right" for t in ticks)

    # legend: the three curves, ascending
    legend = ax.get_legend()
    assert legend.get_title().get_text() == LEGEND_TITLE
    assert [t.get_text() for t in legend.get_texts()] == [a.get_label() for a in artists[1:6:2]]
    assert legend._loc == 2 and legend.get_frame().get_alpha() == 0.8
    assert legend.get_texts()[0].get_fontsize() == 9
    assert legend.get_texts()[0].get_fontfamily() == ["STSong"]

    # grid
    gridline = ax.yaxis.get_gridlines()[0]
    assert gridline.get_visible() and gridline.get_linestyle() == "--" and gridline.get_alpha() == 0.3

    # the file and the log
    image = workdir / "figures" / "Annual_Comparison.png"
    with Image.open(image) as png:
        assert png.format == "PNG" and round(png.info["dpi"][0]) == 300
    assert plotting_log(caplog) == [
        ("INFO", f"Current working directory: {workdir}"),
        ("INFO", "Created figures folder"),
        ("INFO", f"Annual comparison chart saved as: {DEFAULT_PATH}"),
    ]
    # the caller's frame gained the normalised dates
    assert "datetime_norm" in df.columns
    assert df["datetime_norm"].iloc[-1] == pd.Timestamp("2024-12-31")


def test_years_come_out_ascending_whatever_the_row_order(workdir):
    df = series(2019, 2020, 2018, shuffle=True, seed=3)
    _, ax = solvane.plot_annual_comparison(df, rolling_window=1)
    labels = [line.get_label().split(" ")[0] for line in ax.lines[:3]]
    assert labels == ["2018", "2019", "2020"]
    colours = [line.get_color() for line in ax.lines[:3]]
    assert colours == [plt.get_cmap("viridis")(k / 3) for k in range(3)]
    # the shading belongs to 2020, the latest year, and holds its values in frame order
    [shading] = [c for c in ax.collections if isinstance(c, PolyCollection)]
    np.testing.assert_allclose(shading.get_facecolor()[0][:3], colours[2][:3])
    latest = df[df.index.year == 2020]
    np.testing.assert_allclose(ax.lines[2].get_ydata(), latest["OBSVALUE"].to_numpy())


@pytest.mark.parametrize("years, rows, window, curve_empty, shaded", [
    ((2022,), None, 5, False, True),             # one year: colour 0, shaded
    ((2021, 2022), 4, 5, True, False),           # window longer than each year
    ((2021, 2022), None, 400, True, False),      # window longer than a whole year
    ((2021, 2022), None, 3, False, True),
])
def test_windows_and_shading(workdir, years, rows, window, curve_empty, shaded):
    df = series(*years, rows=rows)
    _, ax = solvane.plot_annual_comparison(df, rolling_window=window)
    n = len(years)
    points = [c for c in ax.collections if isinstance(c, PathCollection)]
    assert [len(p.get_offsets()) for p in points] == [len(df[df.index.year == y]) for y in years]
    assert ax.lines[0].get_color() == plt.get_cmap("viridis")(0.0)
    curves = [line.get_ydata() for line in ax.lines[:n]]
    assert all(np.isnan(c).all() for c in curves) == curve_empty
    [shading] = [c for c in ax.collections if isinstance(c, PolyCollection)]
    assert (len(shading.get_paths()) > 0) == shaded


@pytest.mark.parametrize("station, direction, title", [
    ("", "", "同年对比曲线"),
    ("徐庄子", "", "徐庄子同年对比"),
    ("", "NS", "NS同年对比"),
    ("徐庄子", "NS", "徐庄子NS同年对比"),
    (0, None, "同年对比曲线"),       # false by the truth test
    (12004, "", "12004同年对比"),   # any value in its text form
])
def test_title_rule(workdir, station, direction, title):
    _, ax = solvane.plot_annual_comparison(series(2023, rows=10), station_name=station, direction=direction)
    assert ax.get_title() == title


def test_subtract_mean_centres_every_year(workdir):
    df = series(2020, 2021, 2022)
    _, ax = solvane.plot_annual_comparison(df, subtract_mean=True)
    assert all(re.fullmatch(r"\d{4} \(Mean: -?0\.00\)", line.get_label()) for line in ax.lines[:3])
    assert abs(ax.lines[3].get_ydata()[0]) < 1e-5
    points = [c for c in ax.collections if isinstance(c, PathCollection)]
    first = df[df.index.year == 2020]["OBSVALUE"]
    np.testing.assert_allclose(points[0].get_offsets()[:, 1], (first - first.mean()).to_numpy(), atol=1e-5)


def test_all_nan_year_hides_the_mean_line(workdir):
    df = series(2020, 2021)
    df.loc[df.index.year == 2020, "OBSVALUE"] = np.nan
    _, ax = solvane.plot_annual_comparison(df)
    assert ax.lines[0].get_label() == "2020 (Mean: nan)"
    assert np.isnan(ax.lines[2].get_ydata()[0])


@pytest.mark.filterwarnings("ignore:Mean of empty slice", "ignore:invalid value encountered",
                            "ignore:No artists with labels found")
def test_empty_frame_still_lays_out_saves_and_returns(workdir, caplog):
    df = series(2020).iloc[:0]
    fig, ax = solvane.plot_annual_comparison(df, output_file="empty.png")
    assert len(ax.collections) == 0
    [mean_line] = ax.lines
    assert np.isnan(mean_line.get_ydata()[0])
    assert ax.get_legend().get_texts() == []
    assert ax.get_title() == "同年对比曲线" and len(fig.texts) == 1
    assert (workdir / "figures" / "empty.png").is_file()
    assert plotting_log(caplog)[-1] == ("INFO", "Annual comparison chart saved as: ./figures/empty.png")


def test_leap_day_lands_on_the_leap_day_of_2024(workdir):
    df = series(2020, rows=70)
    _, ax = solvane.plot_annual_comparison(df)
    x = mdates.num2date(ax.collections[0].get_offsets()[59, 0]).replace(tzinfo=None)
    assert x == dt.datetime(2024, 2, 29)


def test_present_datetime_norm_is_used_unchanged(workdir, monkeypatch):
    df = series(2021, 2022, rows=20)
    df["datetime_norm"] = df.index.map(lambda t: t.replace(year=2001))
    before = df.copy()

    def must_not_run(frame):
        raise AssertionError("normalised again")

    monkeypatch.setattr(solvane, "psp", type("P", (), {"create_normalized_dates": staticmethod(must_not_run)}))
    _, ax = solvane.plot_annual_comparison(df)
    pd.testing.assert_frame_equal(df, before)
    assert pd.Timestamp(ax.lines[0].get_xdata()[0]) == pd.Timestamp("2001-01-01")


def test_second_call_reuses_the_column_of_the_first(workdir, monkeypatch):
    df = series(2021, rows=20)
    calls = []
    real = psp.create_normalized_dates
    monkeypatch.setattr(solvane, "psp", type("P", (), {
        "create_normalized_dates": staticmethod(lambda frame: calls.append(frame) or real(frame))}))
    solvane.plot_annual_comparison(df)
    solvane.plot_annual_comparison(df)
    assert len(calls) == 1 and calls[0] is df


@pytest.mark.filterwarnings("ignore:Could not infer format")
def test_index_that_cannot_become_dates_fails_before_any_figure(workdir):
    df = pd.DataFrame({"OBSVALUE": [1.0, 2.0]}, index=["not a date", "nor this"])
    figures = plt.get_fignums()
    with pytest.raises(AttributeError):
        solvane.plot_annual_comparison(df)
    assert plt.get_fignums() == figures
    assert "datetime_norm" not in df.columns


def test_text_index_is_converted_in_place(workdir):
    df = pd.DataFrame({"OBSVALUE": np.arange(6.0)},
                      index=["2021-03-01", "2021-03-02", "2021-03-03", "2022-03-01", "2022-03-02", "2022-03-03"])
    _, ax = solvane.plot_annual_comparison(df, rolling_window=1)
    assert isinstance(df.index, pd.DatetimeIndex)
    assert [line.get_label() for line in ax.lines[:2]] == ["2021 (Mean: 1.00)", "2022 (Mean: 4.00)"]


def test_frame_without_values_fails_with_the_figure_open(workdir):
    df = series(2021, rows=5).drop(columns="OBSVALUE")
    figures = len(plt.get_fignums())
    with pytest.raises(KeyError):
        solvane.plot_annual_comparison(df)
    assert len(plt.get_fignums()) == figures + 1


@pytest.mark.parametrize("output_file, written, error", [
    ("./figures/kept.png", "figures/kept.png", None),
    ("bare.pdf", "figures/bare.pdf", None),
    ("figures/twice.png", None, "FileNotFoundError"),       # ./figures/figures/ does not exist
    ("nowhere/x.png", None, "FileNotFoundError"),
    ("chart.unknownformat", None, "ValueError"),
    (pathlib.Path("path.png"), None, "AttributeError"),     # no text startswith
])
def test_saving(workdir, caplog, output_file, written, error):
    fig, ax = solvane.plot_annual_comparison(series(2021, rows=10), output_file)
    assert plt.fignum_exists(fig.number) and ax.figure is fig
    last = plotting_log(caplog)[-1]
    if error is None:
        path = output_file if output_file.startswith("./figures/") else "./figures/" + output_file
        assert last == ("INFO", f"Annual comparison chart saved as: {path}")
        assert (workdir / written).is_file()
    else:
        level, message = last
        assert level == "ERROR" and message.startswith("Error saving chart: ")
        assert [p.name for p in (workdir / "figures").iterdir()] == []
    if error == "AttributeError":
        assert message == "Error saving chart: 'PosixPath' object has no attribute 'startswith'"


def test_interrupt_while_saving_passes_through(workdir, monkeypatch):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt
    monkeypatch.setattr(plt.Figure, "savefig", interrupted)
    with pytest.raises(KeyboardInterrupt):
        solvane.plot_annual_comparison(series(2021, rows=10))


def test_options(workdir):
    seen = []

    def fmt(value, position):
        seen.append(position)
        return f"{value:.1f} mm"

    fig, ax = solvane.plot_annual_comparison(
        series(2021, 2022, rows=30), "opts.png", False, True, "水位 (m)", 50, (6, 4), False, fmt)
    assert ax.yaxis_inverted()
    assert ax.get_ylabel() == "水位 (m)"
    assert tuple(fig.get_size_inches()) == (6, 4)
    formatter = ax.yaxis.get_major_formatter()
    assert isinstance(formatter, FuncFormatter) and formatter.func is fmt and seen
    assert not any(line.get_visible() for line in ax.yaxis.get_gridlines())
    with Image.open(workdir / "figures" / "opts.png") as png:
        assert round(png.info["dpi"][0]) == 50


def test_y_axis_format_that_cannot_be_called_fails_in_layout(workdir):
    with pytest.raises(TypeError):
        solvane.plot_annual_comparison(series(2021, rows=10), y_axis_format=lambda value: "x")
    assert not (workdir / "figures" / "Annual_Comparison.png").exists()


def test_module_attributes_are_looked_up_at_call_time(workdir, monkeypatch):
    events = []

    class Logger:
        def info(self, text):
            events.append(("info", text))

        def error(self, text):
            events.append(("error", text))

    class Clock:
        @staticmethod
        def now():
            return dt.datetime(2030, 5, 6, 7, 8, 9)

    title_font = {"family": "serif", "size": 20}
    monkeypatch.setattr(solvane, "logger", Logger())
    monkeypatch.setattr(solvane, "datetime", Clock)
    monkeypatch.setattr(solvane, "create_figures_folder", lambda: events.append(("folder",)) or pathlib.Path("figures").mkdir())
    monkeypatch.setattr(solvane, "font_title", title_font)
    fig, ax = solvane.plot_annual_comparison(series(2021, rows=10))
    assert events == [("folder",), ("info", f"Annual comparison chart saved as: {DEFAULT_PATH}")]
    assert fig.texts[0].get_text() == "Generated: 2030-05-06 07:08"
    assert ax.title.get_fontsize() == 20


def test_module_namespace_signature_and_documentation():
    names = [n for n in vars(solvane) if not n.startswith("__")]
    assert names == ["datetime", "mdates", "plt", "np", "psp", "logger", "create_figures_folder",
                     "font_title", "font_unit", "font_xlabel", "legend_font", "plot_annual_comparison"]
    assert solvane.datetime is dt.datetime and solvane.mdates is mdates and solvane.plt is plt
    assert solvane.np is np and solvane.psp is psp and solvane.logger is logging.getLogger("plotting")
    for name in ("create_figures_folder", "font_title", "font_unit", "font_xlabel", "legend_font"):
        assert getattr(solvane, name) is getattr(morvell, name)  # one shared object
    assert str(inspect.signature(solvane.plot_annual_comparison)) == (
        "(df, output_file='Annual_Comparison.png', subtract_mean=False, invert_y=False, "
        "y_label='Observation Value', dpi=300, figsize=(12, 8), grid=True, y_axis_format=None, "
        "station_name='', direction='', rolling_window=5)")
    assert solvane.plot_annual_comparison.__doc__ == "\n    绘制同年对比曲线图。\n    "


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((None,) * 13, {}),
    ((None,), {"colour": "red"}),
    ((None,), {"df": None}),
])
def test_argument_errors_come_before_anything_is_done(workdir, caplog, args, kwargs):
    with pytest.raises(TypeError):
        solvane.plot_annual_comparison(*args, **kwargs)
    assert plotting_log(caplog) == [] and not (workdir / "figures").exists()


@pytest.mark.filterwarnings("ignore:Mean of empty slice", "ignore:invalid value encountered",
                            "ignore:No artists with labels found")
@pytest.mark.parametrize("rows, raises", [
    (0, False),   # no year is drawn: the flag is never tested
    (5, True),    # the first year drawn tests it
])
def test_subtract_mean_is_tested_per_drawn_year(workdir, rows, raises):
    flag = np.array([True, False])  # its truth value is ambiguous
    df = series(2021, rows=rows) if rows else series(2021).iloc[:0]
    if raises:
        with pytest.raises(ValueError, match="ambiguous"):
            solvane.plot_annual_comparison(df, subtract_mean=flag)
    else:
        solvane.plot_annual_comparison(df, subtract_mean=flag)
        assert (workdir / "figures" / "Annual_Comparison.png").is_file()
