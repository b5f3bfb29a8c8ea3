"""Legible Chinese in the demo's charts.

velmora's chart style (velmora.morvell) sets its Chinese text in STSong and
SimHei, with SimSun and DengXian next in the serif list. Those families come
with Windows and macOS, not with Debian, where every Chinese label would be
drawn as empty boxes. A font setting names one family only: when that family
is missing, Matplotlib draws the text in its default DejaVu Sans, whatever the
serif list holds, so SimSun alone does not make a title drawn in STSong
legible. The demo therefore calls ``use_installed_cjk_family`` after importing
velmora.morvell: every font setting whose family is not installed is pointed
at a CJK family that is (one of the style's own first, else Debian's
``fonts-noto-cjk`` gives "Noto Serif CJK SC" and "Noto Sans CJK SC"), and so
is the front of the serif list when none of its Chinese families is there.
The library itself is left as it is.

Run as ``python -m velmora_support.cjk_fonts --check``, it exits with 0 when
the charts can show Chinese (a style family or a fallback is installed) and
with 1 otherwise; ``scripts/demo.sh`` then installs ``fonts-noto-cjk``.
"""
import sys

import matplotlib
from matplotlib import font_manager

# The Chinese families the chart style names.
STYLE_FAMILIES = ("STSong", "SimSun", "DengXian", "SimHei")
# The style's Hei (sans-serif) families; the others are Song (serif) faces.
SANS_STYLE_FAMILIES = ("SimHei", "DengXian")

# Installed CJK families to fall back on, most fitting first.
SERIF_FALLBACKS = ("Noto Serif CJK SC", "Source Han Serif SC", "Noto Serif CJK TC", "Noto Serif CJK JP",
                   "AR PL UMing CN", "AR PL SungtiL GB")
SANS_FALLBACKS = ("Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei",
                  "Noto Sans CJK TC", "Noto Sans CJK JP", "Droid Sans Fallback")

FONT_SETTINGS = ("font_title", "font_xlabel", "font_unit", "font_suptitle", "legend_font")


def installed_families():
    """The font families Matplotlib can use, including fonts installed after
    Matplotlib built its font cache (it does not look for them on its own)."""
    manager = font_manager.fontManager
    known = {entry.fname for entry in manager.ttflist}
    for path in font_manager.findSystemFonts():
        if path not in known:
            try:
                manager.addfont(path)
            except (OSError, RuntimeError, ValueError):
                pass  # a file Matplotlib cannot read is simply not offered
    return {entry.name for entry in manager.ttflist}


def _first(candidates, families):
    return next((name for name in candidates if name in families), None)


def fallback_families(families):
    """(Song family, Hei family) to use in place of a missing style family, or
    None when no CJK family is installed: a style family of the same kind
    first, then a fallback of the same kind, then any other."""
    song_styles = tuple(name for name in STYLE_FAMILIES if name not in SANS_STYLE_FAMILIES)
    song = _first(song_styles + SERIF_FALLBACKS + SANS_STYLE_FAMILIES + SANS_FALLBACKS, families)
    hei = _first(SANS_STYLE_FAMILIES + SANS_FALLBACKS + song_styles + SERIF_FALLBACKS, families)
    return None if song is None else (song, hei)


def use_installed_cjk_family(morvell, families=None):
    """Points every shared font setting of `morvell` whose family is not
    installed at an installed CJK family (changed in place, so every module
    holding the settings follows), and the front of Matplotlib's serif list too
    when none of its Chinese families is installed. Returns {style family:
    family now used in its place} for the font settings, empty when nothing
    was changed (the style's families are there, or no CJK family is)."""
    families = installed_families() if families is None else set(families)
    fallback = fallback_families(families)
    if fallback is None:
        return {}
    song, hei = fallback
    replaced = {}
    for name in FONT_SETTINGS:
        settings = getattr(morvell, name)
        family = settings.get("family")
        if family in STYLE_FAMILIES and family not in families:
            replaced[family] = settings["family"] = hei if family in SANS_STYLE_FAMILIES else song
    serif_list = list(matplotlib.rcParams["font.serif"])
    if not any(name in families for name in serif_list if name in STYLE_FAMILIES):
        matplotlib.rcParams["font.serif"] = [song] + [name for name in serif_list if name != song]
    return replaced


def chinese_is_legible(families=None):
    """Whether a style family or a fallback CJK family is installed (any one
    of them can stand in for the others)."""
    families = installed_families() if families is None else set(families)
    return fallback_families(families) is not None


if __name__ == "__main__":
    if sys.argv[1:] != ["--check"]:
        sys.exit("usage: python -m velmora_support.cjk_fonts --check")
    sys.exit(0 if chinese_is_legible() else 1)
