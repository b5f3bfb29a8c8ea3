"""Legible Chinese in the demo's charts.

velmora's chart style (velmora.morvell) sets its Chinese text in STSong and
SimHei, with SimSun and DengXian next in the serif list. Those families come
with Windows and macOS, not with Debian, where every Chinese label would be
drawn as empty boxes. The demo therefore calls ``use_installed_cjk_family``
after importing velmora.morvell: when none of the style's Chinese families is
installed, it points the shared font settings and the serif list at a CJK
family that is (Debian's ``fonts-noto-cjk`` gives "Noto Serif CJK SC" and
"Noto Sans CJK SC"). The library itself is left as it is.

Run as a script, ``python scripts/cjk_fonts.py --check`` exits with 0 when the
charts can show Chinese (a style family or a fallback is installed) and with 1
otherwise; ``scripts/demo.sh`` then installs ``fonts-noto-cjk``.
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
    """(Song family, Hei family) to use in place of the style's, or None when
    no CJK family is installed."""
    serif = _first(SERIF_FALLBACKS, families) or _first(SANS_FALLBACKS, families)
    sans = _first(SANS_FALLBACKS, families) or serif
    return None if serif is None else (serif, sans)


def use_installed_cjk_family(morvell, families=None):
    """When none of the style's Chinese families is installed, points the
    shared font settings of `morvell` (changed in place, so every module
    holding them follows) and the front of Matplotlib's serif list at an
    installed CJK family. Returns the family now used for Song text, or None
    when nothing was changed (a style family is there, or no CJK family is)."""
    families = installed_families() if families is None else set(families)
    if any(name in families for name in STYLE_FAMILIES):
        return None
    fallback = fallback_families(families)
    if fallback is None:
        return None
    serif, sans = fallback
    for name in FONT_SETTINGS:
        settings = getattr(morvell, name)
        family = settings.get("family")
        if family in STYLE_FAMILIES:
            settings["family"] = sans if family in SANS_STYLE_FAMILIES else serif
    serif_list = list(matplotlib.rcParams["font.serif"])
    matplotlib.rcParams["font.serif"] = [serif] + [name for name in serif_list if name != serif]
    return serif


def chinese_is_legible(families=None):
    """Whether a style family or a fallback CJK family is installed."""
    families = installed_families() if families is None else set(families)
    return any(name in families for name in STYLE_FAMILIES) or fallback_families(families) is not None


if __name__ == "__main__":
    if sys.argv[1:] != ["--check"]:
        sys.exit("usage: cjk_fonts.py --check")
    sys.exit(0 if chinese_is_legible() else 1)
