"""velmora.plotting: the names it re-exports, __all__, and the two
function-style entries that build a plotter and forward to its methods."""
import inspect
import os

import pytest

import velmora.morvell as morvell
import velmora.plotting as plotting
import velmora.solvane as solvane
import velmora.tessary as tessary

ALL = ["TSPlotter", "calculate_stats", "create_figures_folder", "font_suptitle", "font_title", "font_unit",
       "font_xlabel", "get_freq_str", "legend_font", "plot_annual_comparison", "plot_by_items",
       "plot_by_stations", "reindex_df_by_interval"]


def test_namespace_order_and_all():
    names = [n for n in vars(plotting) if not n.startswith("__")]
    assert names == ["plot_annual_comparison", "calculate_stats", "create_figures_folder", "font_suptitle",
                     "font_title", "font_unit", "font_xlabel", "get_freq_str", "legend_font",
                     "reindex_df_by_interval", "TSPlotter", "plot_by_items", "plot_by_stations"]
    assert plotting.__all__ == ALL
    star = {}
    exec("from velmora.plotting import *", star)
    assert sorted(n for n in star if n != "__builtins__") == sorted(ALL)


def test_re_exports_are_the_home_modules_objects():
    assert plotting.plot_annual_comparison is solvane.plot_annual_comparison
    assert plotting.TSPlotter is tessary.TSPlotter
    for name in ALL[1:9] + ["reindex_df_by_interval"]:
        assert getattr(plotting, name) is getattr(morvell, name)
    plotting.font_title["size"], before = "changed", morvell.font_title.get("size")
    try:
        assert morvell.font_title["size"] == "changed"
    finally:
        morvell.font_title["size"] = before


def test_signatures_and_docstrings():
    doc = "向后兼容的函数，使用 TSPlotter 类实现。"
    assert plotting.plot_by_items.__doc__ == doc and plotting.plot_by_stations.__doc__ == doc
    assert str(inspect.signature(plotting.plot_by_items)) == (
        "(ts, conn=None, prefix='', set_zero=True, fig_label='', number_of_subplots=7, invert_y=False, "
        "my_reindex=False, fig_height=1.5, plot_type='line', plot_types=None, xlabel='', metadata_dir=None, "
        "refresh_metadata=False, show_kp=False, kp_data=None, time_timezone='Asia/Shanghai', **kwargs)")
    assert str(inspect.signature(plotting.plot_by_stations)) == (
        "(ts, conn=None, prefix='', set_zero=True, fig_label='', daily_mean_values=False, invert_y=False, "
        "figure_format='png', my_reindex=False, fig_height=1.5, rainfall=None, plot_type='line', "
        "plot_types=None, xlabel='', metadata_dir=None, refresh_metadata=False, show_kp=False, kp_data=None, "
        "time_timezone='Asia/Shanghai', **kwargs)")


class Recording(tessary.TSPlotter):
    """A plotter that notes its construction and the layout calls."""

    built = []

    def __init__(self, *args, **kwargs):
        Recording.built.append((args, kwargs))
        super().__init__(*args, **kwargs)

    def plot_by_items(self, *args, **kwargs):
        self.called = ("plot_by_items", args, list(kwargs.items()), dict(self.stats_style))
        return self

    def plot_by_stations(self, *args, **kwargs):
        self.called = ("plot_by_stations", args, list(kwargs.items()), dict(self.stats_style))
        return self


@pytest.fixture
def recording(monkeypatch):
    Recording.built = []
    monkeypatch.setattr(plotting, "TSPlotter", Recording)
    return Recording


TAIL = [("xlabel", ""), ("show_kp", False), ("kp_data", None), ("time_timezone", "Asia/Shanghai")]


def test_plot_by_items_forwards_by_position_then_keyword(recording, dictionary_cache):
    plotter = plotting.plot_by_items("ts", None, "p_", False, "_l", 3, True, "reindexed", 2.0, "scatter", ["stem"],
                                     metadata_dir=dictionary_cache, show_mean=True, figure_format="svg")
    assert recording.built == [((None,), {"metadata_dir": dictionary_cache, "refresh_metadata": False})]
    name, args, keywords, style = plotter.called
    assert name == "plot_by_items"
    assert args == ("ts", "p_", False, "_l", 3, True, "reindexed", 2.0, "scatter", ["stem"])
    assert keywords == TAIL + [("show_mean", True), ("figure_format", "svg")]
    assert style["mean_color"] == "blue" and style["std_color"] == "green" and style["mean_linestyle"] == "--"


def test_plot_by_stations_forwards_by_position_then_keyword(recording, dictionary_cache):
    plotter = plotting.plot_by_stations("ts", None, "p_", False, "", True, metadata_dir=dictionary_cache,
                                        my_reindex=True, kp_data="kp", eqt_dir="x.eqt")
    name, args, keywords, style = plotter.called
    assert name == "plot_by_stations"
    assert args == ("ts", "p_", False, "", True, False, "png", True, 1.5, None, "line", None)
    assert keywords == [("xlabel", ""), ("show_kp", False), ("kp_data", "kp"),
                        ("time_timezone", "Asia/Shanghai"), ("eqt_dir", "x.eqt")]


@pytest.mark.parametrize("function", [plotting.plot_by_items, plotting.plot_by_stations])
def test_reindex_keyword_is_given_twice(dictionary_cache, function, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    built = []
    monkeypatch.setattr(plotting, "TSPlotter", lambda *a, **k: built.append(1) or tessary.TSPlotter(*a, **k))
    with pytest.raises(TypeError, match=f"TSPlotter.{function.__name__}\\(\\) got multiple values for "
                                        "argument 'reindex'"):
        function(object(), None, metadata_dir=dictionary_cache, reindex=True)
    assert built == [1] and not os.path.exists("figures")


def test_missing_cache_fails_before_drawing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="refresh_kestrin"):
        plotting.plot_by_items(object(), None, metadata_dir=str(tmp_path / "nothing"))


def test_draws_what_the_plotter_draws_with_blue_and_green_lines(observations, dictionary_cache, tmp_path,
                                                                monkeypatch):
    monkeypatch.chdir(tmp_path)
    fig, ax = plotting.plot_by_items(observations, None, "c_", metadata_dir=dictionary_cache, show_mean=True,
                                     show_std=True)
    direct = tessary.TSPlotter(metadata_dir=dictionary_cache)
    direct.plot_by_items(observations, "d_", show_mean=True)
    assert sorted(os.listdir("figures")) == ["c_3211_1.png", "c_4112_1.png", "d_3211_1.png", "d_4112_1.png"]
    colours = [line.get_color() for line in ax[0].lines[1:]]
    assert colours == ["blue", "green", "green"]


def test_each_call_builds_a_plotter_that_reads_the_database(pg_conn, observations, tmp_path, monkeypatch):
    import sqlalchemy

    monkeypatch.chdir(tmp_path)
    statements = []

    def note(conn, cursor, statement, *args):
        statements.append(statement)

    engine = pg_conn.engine
    sqlalchemy.event.listen(engine, "before_cursor_execute", note)
    try:
        for _ in range(2):
            result = plotting.plot_by_items(observations.iloc[:0], pg_conn, metadata_dir=str(tmp_path / "cache"),
                                            refresh_metadata=True)
            assert result == (None, None)
    finally:
        sqlalchemy.event.remove(engine, "before_cursor_execute", note)
    reads = [s for s in statements if "QZ_DICT_STATIONS" in s.upper() and "POINT" not in s.upper()
             and "ITEM" not in s.upper()]
    assert len(reads) == 2
