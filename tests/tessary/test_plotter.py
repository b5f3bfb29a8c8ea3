"""The module namespace, the class, the constructor on a cache alone and on
the test database, the statistics-line style and the two option methods."""
import inspect
import os

import matplotlib.pyplot as plt
import pandas as pd
import pytest

import velmora.tessary as tessary
from tests import pgdb
from velmora.tessary import TSPlotter

MISSING_CACHE = "未找到本地元数据缓存，请先联网执行 refresh_kestrin()。缓存目录: "
DEFAULT_STYLE = {"mean_color": "r", "std_color": "gray", "mean_linestyle": "--", "std_linestyle": ":",
                 "mean_alpha": 0.7, "std_alpha": 0.5, "mean_linewidth": 1.0, "std_linewidth": 1.0}


# --- module and class ------------------------------------------------------------


def test_module_namespace_in_import_order():
    import matplotlib.dates
    import numpy

    import velmora.fetching
    import velmora.jarnell
    import velmora.kp
    import velmora.morvell as morvell

    names = [n for n in vars(tessary) if not n.startswith("__")]
    assert names == ["plt", "mdates", "np", "pd", "tsf", "kp", "logger", "calculate_stats",
                     "create_figures_folder", "font_title", "font_unit", "font_xlabel",
                     "reindex_df_by_interval", "TSPlotter"]
    assert tessary.plt is plt and tessary.mdates is matplotlib.dates and tessary.np is numpy
    assert tessary.pd is pd and tessary.tsf is velmora.fetching and tessary.kp is velmora.kp
    assert tessary.logger is velmora.jarnell.plotting_logger
    for name in names[7:13]:
        assert getattr(tessary, name) is getattr(morvell, name)
    assert "EQT" not in names


def test_class_is_plain_with_its_methods_in_definition_order():
    assert TSPlotter.__bases__ == (object,)
    assert TSPlotter.__module__ == "velmora.tessary"
    assert inspect.getdoc(TSPlotter) == "时间序列绘图类，提供灵活的绘图功能"
    members = [n for n in vars(TSPlotter) if not n.startswith("__") or n == "__init__"]
    assert members == ["__init__", "_process_data", "_sanitize_plot_kwargs", "_prepare_kp", "_draw_kp",
                       "_get_plot_type", "_setup_axis", "_add_statistics", "_add_annotations",
                       "_add_secondary_data", "_save_figure", "plot", "plot_by_items", "plot_by_stations",
                       "set_stats_style"]
    for name in members:
        assert inspect.isfunction(vars(TSPlotter)[name]) or callable(vars(TSPlotter)[name])
        assert not isinstance(inspect.getattr_static(TSPlotter, name), (staticmethod, classmethod))


@pytest.mark.parametrize("name, doc", [
    ("_process_data", "处理时间序列数据"),
    ("_sanitize_plot_kwargs", None),
    ("_prepare_kp", None),
    ("_draw_kp", None),
    ("_get_plot_type", "获取指定索引的绘图类型"),
    ("_setup_axis", "配置坐标轴"),
    ("_add_statistics", "添加统计信息到图中"),
    ("_add_annotations", "添加注释到图中"),
    ("_add_secondary_data", "在图表上添加第二Y轴数据（如地震数据）"),
    ("_save_figure", "保存图像"),
    ("plot", "绘制时间序列图"),
    ("plot_by_items", "根据测项绘图"),
    ("plot_by_stations", "根据台站绘图"),
    ("set_stats_style", "更新统计线样式设置"),
])
def test_method_docstrings(name, doc):
    assert inspect.getdoc(getattr(TSPlotter, name)) == doc


def test_constructor_docstring_lists_nine_parameters():
    lines = inspect.getdoc(TSPlotter.__init__).splitlines()
    assert lines[:3] == ["初始化绘图器", "", "参数:"]
    assert lines[3:] == ["conn: 数据库连接对象", "mean_color: 均值线颜色", "std_color: 标准差线颜色",
                         "mean_linestyle: 均值线线型", "std_linestyle: 标准差线线型",
                         "mean_alpha: 均值线透明度", "std_alpha: 标准差线透明度",
                         "mean_linewidth: 均值线线宽", "std_linewidth: 标准差线线宽"]


@pytest.mark.parametrize("name, signature", [
    ("__init__", "(self, conn=None, mean_color='r', std_color='gray', mean_linestyle='--', std_linestyle=':', "
                 "mean_alpha=0.7, std_alpha=0.5, mean_linewidth=1.0, std_linewidth=1.0, metadata_dir=None, "
                 "refresh_metadata=False)"),
    ("_process_data", "(self, ts_tmp, set_zero=True, reindex=False, resample=None)"),
    ("_sanitize_plot_kwargs", "(self, kwargs)"),
    ("_prepare_kp", "(self, ts, kp_data, time_timezone, start_time, end_time)"),
    ("_draw_kp", "(self, axes, indices, error, bounds, time_timezone, xlabel)"),
    ("_get_plot_type", "(self, index, plot_type, plot_types=None)"),
    ("_setup_axis", "(self, ax, title, unit=None, y_ticks=None, invert_y=False, xlabel='')"),
    ("_add_statistics", "(self, ax, data, show_mean=False, show_std=False, multiplier=2.0)"),
    ("_add_annotations", "(self, ax, annotations=None)"),
    ("_add_secondary_data", "(self, ax, secondary_data, color='red', marker='o', label='地震', alpha=0.7, "
                            "size_multiplier=5)"),
    ("_save_figure", "(self, fig, filename, format='png', dpi=300)"),
    ("set_stats_style", "(self, **kwargs)"),
])
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(TSPlotter, name))) == signature


# --- constructor -------------------------------------------------------------------


def test_constructor_on_a_cache_alone(plotter, dictionary_tables):
    assert list(vars(plotter)) == ["conn", "stations_table", "points_table", "items_table", "stats_style"]
    assert plotter.conn is None
    for table, want in zip((plotter.stations_table, plotter.points_table, plotter.items_table),
                           dictionary_tables):
        assert table.values.tolist() == want.values.tolist()
        assert list(table.columns) == list(want.columns)
    assert plotter.stats_style == DEFAULT_STYLE
    assert list(plotter.stats_style) == list(DEFAULT_STYLE)
    assert type(plotter.stats_style["mean_linewidth"]) is float


def test_style_arguments_by_position_and_keyword(dictionary_cache):
    by_position = TSPlotter(None, "b", "k", "-", "-.", 1, 0.25, 2, 3.5, dictionary_cache)
    assert by_position.stats_style == {"mean_color": "b", "std_color": "k", "mean_linestyle": "-",
                                       "std_linestyle": "-.", "mean_alpha": 1, "std_alpha": 0.25,
                                       "mean_linewidth": 2, "std_linewidth": 3.5}
    only_mean = TSPlotter(None, "b", metadata_dir=dictionary_cache)
    assert only_mean.stats_style == dict(DEFAULT_STYLE, mean_color="b")
    # Each plotter holds a dict of its own.
    other = TSPlotter(metadata_dir=dictionary_cache)
    other.set_stats_style(std_color="blue")
    assert only_mean.stats_style["std_color"] == "gray"


def test_constructor_without_cache_raises_the_missing_cache_error(tmp_path):
    root = tmp_path / "empty"
    with pytest.raises(RuntimeError) as info:
        TSPlotter(metadata_dir=str(root))
    assert str(info.value) == MISSING_CACHE + str(root)
    assert isinstance(info.value.__cause__, FileNotFoundError)


def test_constructor_uses_the_cache_root_itself_without_a_connection(tmp_path, dictionary_cache):
    # Tables under a namespace folder are not seen without a connection.
    from velmora.kestrin import Kestrin

    root = str(tmp_path / "namespaced")
    for name in ("stations", "points", "items"):
        Kestrin.save_table(name, pd.read_parquet(os.path.join(dictionary_cache, name + ".parquet")), root,
                           "dbhost")
    with pytest.raises(RuntimeError) as info:
        TSPlotter(metadata_dir=root)
    assert str(info.value) == MISSING_CACHE + root


def test_constructor_passes_its_arguments_to_timeseries_info(monkeypatch, dictionary_tables):
    calls = []

    def timeseries_info(*args, **kwargs):
        calls.append((args, kwargs))
        return dictionary_tables

    monkeypatch.setattr(tessary.tsf, "timeseries_info", timeseries_info)
    conn = object()
    plotter = TSPlotter(conn, metadata_dir="/some/root", refresh_metadata=True)
    assert calls == [((conn,), {"cache_dir": "/some/root", "refresh_cache": True})]
    assert plotter.conn is conn


@pytest.mark.parametrize("result, error, message", [
    ((1, 2), ValueError, "not enough values to unpack (expected 3, got 2)"),
    ((1, 2, 3, 4), ValueError, "too many values to unpack (expected 3)"),
    (None, TypeError, "cannot unpack non-iterable NoneType object"),
])
def test_constructor_unpacks_exactly_three_tables(monkeypatch, result, error, message):
    monkeypatch.setattr(tessary.tsf, "timeseries_info", lambda *a, **k: result)
    with pytest.raises(error) as info:
        TSPlotter()
    assert str(info.value) == message
    # The same errors as the interpreter's own unpacking.
    with pytest.raises(error, match=f"^{message.replace('(', '[(]').replace(')', '[)]')}$"):
        stations, points, items = result


def expected_dictionary(table, columns):
    return pd.DataFrame(pgdb.DICTIONARY[table], columns=columns)


def test_constructor_on_the_test_database_fills_and_reads_the_cache(pg_conn, tmp_path):
    root = str(tmp_path / "cache")
    plotter = TSPlotter(pg_conn, metadata_dir=root)
    assert plotter.conn is pg_conn
    want = [("qz_dict_stations", ["STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"]),
            ("qz_dict_stationpoints", ["STATIONID", "POINTID", "POINTNAME"]),
            ("qz_dict_items", ["ITEMID", "ITEMNAME", "UNIT"])]
    for table, (name, columns) in zip((plotter.stations_table, plotter.points_table, plotter.items_table), want):
        assert list(table.columns) == columns
        assert table.values.tolist() == expected_dictionary(name, columns).values.tolist()
    assert sorted(os.listdir(root)) == ["items.parquet", "points.parquet", "stations.parquet"]
    # A second plotter on the same root reads the files without the database.
    again = TSPlotter(metadata_dir=root)
    pd.testing.assert_frame_equal(again.items_table, plotter.items_table)


def test_constructor_with_a_connection_serves_an_existing_cache(pg_conn, dictionary_cache, dictionary_tables):
    plotter = TSPlotter(pg_conn, metadata_dir=dictionary_cache)
    assert plotter.stations_table.values.tolist() == dictionary_tables[0].values.tolist()
    refreshed = TSPlotter(pg_conn, metadata_dir=dictionary_cache, refresh_metadata=True)
    assert refreshed.stations_table.values.tolist() == expected_dictionary(
        "qz_dict_stations", ["STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"]).values.tolist()


# --- set_stats_style ---------------------------------------------------------------


def test_set_stats_style_changes_known_keys_in_place(plotter, plotting_log):
    style = plotter.stats_style
    assert plotter.set_stats_style(mean_color="blue", std_color="green") is plotter
    assert plotter.stats_style is style
    assert style == dict(DEFAULT_STYLE, mean_color="blue", std_color="green")
    assert plotting_log() == []


def test_set_stats_style_warns_about_unknown_keys_and_goes_on(plotter, plotting_log):
    assert plotter.set_stats_style(linewidth=2, mean_color="b", colour="x") is plotter
    assert plotter.stats_style == dict(DEFAULT_STYLE, mean_color="b")
    assert plotting_log() == [("WARNING", "未知的统计线样式参数: linewidth"),
                              ("WARNING", "未知的统计线样式参数: colour")]


def test_set_stats_style_edge_cases(plotter, plotting_log):
    assert plotter.set_stats_style() is plotter
    assert plotter.stats_style == DEFAULT_STYLE
    plotter.set_stats_style(mean_alpha="x")  # not validated
    assert plotter.stats_style["mean_alpha"] == "x"
    with pytest.raises(TypeError):
        plotter.set_stats_style({"mean_color": "b"})
    assert plotting_log() == []


def test_set_stats_style_reads_the_style_dict_afresh_for_every_key(plotter):
    class Swapping(TSPlotter):
        @property
        def stats_style(self):
            return self.styles.pop(0)

        @stats_style.setter
        def stats_style(self, value):
            pass

    first, second = {"mean_color": "r"}, {"std_color": "gray"}
    swapping = Swapping.__new__(Swapping)
    swapping.styles = [first, second]
    swapping.set_stats_style(mean_color="b", std_color="k")
    assert first == {"mean_color": "b"} and second == {"std_color": "k"}


# --- _sanitize_plot_kwargs and _get_plot_type -------------------------------------


def test_sanitize_plot_kwargs_drops_remove_peaks_steps(plotter, plotting_log):
    given = {"remove_peaks_steps": 3, "color": "b"}
    sanitized = plotter._sanitize_plot_kwargs(given)
    assert sanitized == {"color": "b"} and type(sanitized) is dict
    assert given == {"remove_peaks_steps": 3, "color": "b"}
    assert plotting_log() == [
        ("WARNING", "remove_peaks_steps is not a matplotlib plotting option; the value was ignored.")]


def test_sanitize_plot_kwargs_copies_without_warning(plotter, plotting_log):
    given = {}
    sanitized = plotter._sanitize_plot_kwargs(given)
    assert sanitized == {} and sanitized is not given
    pairs = plotter._sanitize_plot_kwargs([("lw", 2)])
    assert pairs == {"lw": 2}
    assert plotting_log() == []
    with pytest.raises(TypeError):
        plotter._sanitize_plot_kwargs(None)


@pytest.mark.parametrize("index, plot_types, want", [
    (1, ["line", "scatter"], "scatter"),
    (2, ["line", "scatter"], "line"),        # index equal to the length: the default
    (0, ("scatter",), "line"),              # a tuple does not count
    (0, [], "line"),
    (0, None, "line"),
    (-1, ["line", "bar"], "bar"),           # any index below the length is used as it is
    (0, [None], None),                      # the element is not examined
])
def test_get_plot_type(plotter, index, plot_types, want):
    assert plotter._get_plot_type(index, "line", plot_types) == want


def test_get_plot_type_accepts_list_subtypes(plotter):
    class Types(list):
        pass

    class Shortened(list):  # its own length, as len() reports it, counts
        def __len__(self):
            return 1

    assert plotter._get_plot_type(0, "line", Types(["scatter"])) == "scatter"
    assert plotter._get_plot_type(0, "line") == "line"
    assert plotter._get_plot_type(0, "line", Shortened(["scatter", "stem"])) == "scatter"
    assert plotter._get_plot_type(1, "line", Shortened(["scatter", "stem"])) == "line"
