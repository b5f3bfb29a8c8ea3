"""What importing velmora.morvell leaves behind: the chart style, the fonts, the logger."""
import inspect

import matplotlib
import pytest

import velmora.jarnell as jarnell
import velmora.morvell as morvell
from tests.helpers import run_python_json

STYLE = [
    ("axes.unicode_minus", False),
    ("axes.spines.top", False),
    ("svg.fonttype", "none"),
    ("axes.spines.right", False),
    ("xtick.direction", "out"),
    ("ytick.direction", "out"),
    ("font.family", "serif"),
    ("font.serif", ["STSong", "SimSun", "DengXian", "Times New Roman", "serif"]),
    ("font.size", 12),
    ("mathtext.fontset", "stix"),
    ("pdf.fonttype", 42),
    ("axes.xmargin", 0.01),
]


def test_import_writes_the_twelve_entries_in_order_with_their_types():
    # rcParams replaced by a recorder before the import: every write, in order,
    # with the value exactly as it was handed over.
    written = run_python_json(
        """
        import json, matplotlib
        writes = []
        class Recorder(dict):
            def __setitem__(self, key, value):
                writes.append([key, type(value).__name__, value])
                super().__setitem__(key, value)
        matplotlib.rcParams = Recorder()
        import velmora.morvell
        print(json.dumps(writes))
        """
    )
    assert [(key, value) for key, _, value in written] == STYLE
    assert [kind for _, kind, _ in written] == [type(value).__name__ for _, value in STYLE]


def test_style_is_in_force_after_import():
    # The types handed over are checked above; Matplotlib's validators store
    # font.size as a float of the same value.
    for key, value in STYLE:
        if key == "font.family":
            assert matplotlib.rcParams[key] == [value]
        else:
            assert matplotlib.rcParams[key] == value
    assert type(matplotlib.rcParams["pdf.fonttype"]) is int
    assert type(matplotlib.rcParams["axes.xmargin"]) is float


FONTS = {
    "font_title": [("family", "STSong"), ("color", "black"), ("weight", "normal"), ("size", 11)],
    "font_xlabel": [("family", "STSong"), ("weight", "normal"), ("size", 11)],
    "font_unit": [("family", "STSong"), ("weight", "normal"), ("size", 11)],
    "font_suptitle": [("family", "SimHei"), ("color", "black"), ("weight", "normal"), ("size", 16)],
    "legend_font": [("family", "STSong"), ("size", 9)],
}


@pytest.mark.parametrize("name", list(FONTS))
def test_font_settings_entries_in_order(name):
    font = getattr(morvell, name)
    assert type(font) is dict
    assert list(font.items()) == FONTS[name]
    assert type(font["size"]) is int


def test_module_attributes_and_their_order():
    names = [n for n in vars(morvell) if not n.startswith("__")]
    assert names == ["os", "matplotlib", "pd", "logger", *FONTS,
                     "create_figures_folder", "calculate_stats", "get_freq_str", "reindex_df_by_interval"]
    assert morvell.logger is jarnell.plotting_logger
    assert morvell.matplotlib is matplotlib


def test_a_later_import_changes_nothing():
    before = dict(matplotlib.rcParams)
    font = morvell.font_title
    matplotlib.rcParams["font.size"] = 13
    try:
        import importlib
        again = importlib.import_module("velmora.morvell")
        assert again is morvell and again.font_title is font
        assert matplotlib.rcParams["font.size"] == 13
    finally:
        matplotlib.rcParams.update(before)


SIGNATURES = [
    ("create_figures_folder", "()", "创建保存图像的文件夹"),
    ("calculate_stats", "(df, column='OBSVALUE', multiplier=2.0)",
     "\n    计算统计信息，包括均值、标准差和上下限\n\n    参数:\n    df: 包含观测值的 DataFrame\n"
     "    column: 要分析的列名\n    multiplier: 用于计算上下限的倍数\n\n    返回:\n"
     "    dict: 包含统计信息的字典\n    "),
    ("get_freq_str", "(timedelta)",
     "\n    根据时间差异的大小返回合适的频率字符串。\n"
     "    (保留此函数以备不时之需, 但主要重索引逻辑已改为 ID 驱动)\n    "),
    ("reindex_df_by_interval", "(df)",
     "\n    根据 DataFrame 中的 SAMPLERATE 列(ID)进行重新索引。\n"
     "    如果 SAMPLERATE 不存在，则回退到基于时间戳间隔计算。\n\n    参数:\n"
     "    df (pd.DataFrame): 具有时间戳索引的 DataFrame\n\n    返回:\n"
     "    pd.DataFrame: 重新索引后的 DataFrame\n    "),
]


@pytest.mark.parametrize("name, signature, doc", SIGNATURES)
def test_signatures_and_documentation(name, signature, doc):
    function = getattr(morvell, name)
    assert str(inspect.signature(function)) == signature
    assert function.__doc__ == doc


def test_multiplier_default_is_a_float():
    default = inspect.signature(morvell.calculate_stats).parameters["multiplier"].default
    assert type(default) is float
