"""The demo's choice of a CJK family when none of the style's Chinese families is installed."""
import types

import matplotlib
import pytest

import velmora.morvell as morvell
from velmora_support import cjk_fonts

FONT_NAMES = ("font_title", "font_xlabel", "font_unit", "font_suptitle", "legend_font")
NOTO = {"DejaVu Sans", "Noto Serif CJK SC", "Noto Sans CJK SC", "Noto Serif CJK JP"}


@pytest.fixture
def fonts():
    """Copies of the module's font settings, and the serif list restored afterwards."""
    with matplotlib.rc_context():
        yield types.SimpleNamespace(**{name: dict(getattr(morvell, name)) for name in FONT_NAMES})


@pytest.mark.parametrize("families, settings, serif_front", [
    # none of the style's families: the Noto faces, Song for Song, Hei for Hei
    (NOTO, ["Noto Serif CJK SC"] * 3 + ["Noto Sans CJK SC", "Noto Serif CJK SC"], "Noto Serif CJK SC"),
    ({"WenQuanYi Zen Hei"}, ["WenQuanYi Zen Hei"] * 5, "WenQuanYi Zen Hei"),   # a Hei face only
    ({"AR PL UMing CN", "Noto Sans CJK JP"}, ["AR PL UMing CN"] * 3 + ["Noto Sans CJK JP", "AR PL UMing CN"],
     "AR PL UMing CN"),
    # a style family stands in for the missing ones: a setting naming a missing
    # family would be drawn in DejaVu Sans whatever the serif list holds
    ({"SimHei"}, ["SimHei"] * 5, "SimHei"),
    ({"SimSun", "Noto Sans CJK SC"}, ["SimSun"] * 3 + ["Noto Sans CJK SC", "SimSun"], "STSong"),
    ({"STSong", "Noto Serif CJK SC"}, ["STSong"] * 5, "STSong"),    # only SimHei is missing
])
def test_missing_style_families_are_replaced(fonts, families, settings, serif_front):
    before = [getattr(fonts, n)["family"] for n in FONT_NAMES]
    replaced = cjk_fonts.use_installed_cjk_family(fonts, families)
    assert [getattr(fonts, n)["family"] for n in FONT_NAMES] == settings
    assert replaced == {old: new for old, new in zip(before, settings) if old != new}
    # the other entries and their order stay
    assert list(fonts.font_title) == ["family", "color", "weight", "size"]
    serif = matplotlib.rcParams["font.serif"]
    assert serif[0] == serif_front
    assert serif[-5:] == ["STSong", "SimSun", "DengXian", "Times New Roman", "serif"]


@pytest.mark.parametrize("families", [
    {"STSong", "SimHei"},              # the style's own families are there
    {"DejaVu Sans", "DejaVu Serif"},   # nothing to fall back on
])
def test_nothing_changes(fonts, families):
    before = {n: dict(getattr(fonts, n)) for n in FONT_NAMES}
    serif = list(matplotlib.rcParams["font.serif"])
    assert cjk_fonts.use_installed_cjk_family(fonts, families) == {}
    assert {n: getattr(fonts, n) for n in FONT_NAMES} == before
    assert matplotlib.rcParams["font.serif"] == serif


@pytest.mark.parametrize("families, legible", [
    (NOTO, True), ({"SimSun"}, True), ({"DejaVu Sans"}, False), (set(), False),
])
def test_check(families, legible):
    assert cjk_fonts.chinese_is_legible(families) is legible


def test_changes_in_place_reach_every_holder(fonts):
    held = fonts.legend_font
    cjk_fonts.use_installed_cjk_family(fonts, NOTO)
    assert held is fonts.legend_font and held["family"] == "Noto Serif CJK SC"
