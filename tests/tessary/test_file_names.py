"""Chart file names built from station, point and item ids: every file stays
inside figures/ and every save succeeds, whatever the ids hold; the caller's
prefix and label stay the caller's path."""
import os

import matplotlib.pyplot as plt
import pandas as pd
import pytest

import velmora.plotting as plotting
from tests.tessary.conftest import ITEMS, POINTS, STATIONS, make_observations

SIX = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
NOTICE = "编号含路径分隔符或空字符，文件名中已替换为_: "
ODD_ITEMS = ["../../x", "32/11", "a\\b", "7\x00"]


@pytest.fixture
def dictionary_tables():
    """The usual dictionary tables, the items table with rows for odd codes."""
    odd = pd.DataFrame([[code, "奇", "m"] for code in ODD_ITEMS], columns=list(ITEMS.columns))
    return STATIONS.copy(), POINTS.copy(), pd.concat([ITEMS, odd], ignore_index=True)


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A working directory two folders below `tmp_path / "outer"`, so that a
    file escaping figures/ by two or three levels still lands under it."""
    work = tmp_path / "outer" / "a" / "work"
    work.mkdir(parents=True)
    monkeypatch.chdir(work)
    return work


def written(outer):
    """Every file under `outer`, as a path relative to it."""
    return sorted(os.path.relpath(os.path.join(folder, name), outer)
                  for folder, _, names in os.walk(outer) for name in names)


ENTRIES = {
    "plot_by_items": lambda plotter, cache, ts, **kw: plotter.plot_by_items(ts, **kw),
    "plot_by_stations": lambda plotter, cache, ts, **kw: plotter.plot_by_stations(ts, **kw),
    "plotting.plot_by_items": lambda plotter, cache, ts, **kw: plotting.plot_by_items(ts, metadata_dir=cache, **kw),
    "plotting.plot_by_stations":
        lambda plotter, cache, ts, **kw: plotting.plot_by_stations(ts, metadata_dir=cache, **kw),
}


@pytest.mark.parametrize("entry, rows, options, files, ids", [
    # by item: the item code goes into the name
    ("plot_by_items", [("53001", "1", "../../x"), ("53001", "1", "3211")], {},
     [".._.._x_1.png", "3211_1.png"], ["../../x"]),
    ("plotting.plot_by_items", [("53001", "1", "32/11"), ("53001", "1", "a\\b"), ("53001", "1", "7\x00")], {},
     ["32_11_1.png", "7__1.png", "a_b_1.png"], ["32/11", "a\\b", "7\x00"]),
    # by station and point: both go into the name
    ("plot_by_stations", [("../../esc", "1", "3211"), ("53001", "1", "3211")], {},
     [".._.._esc_1.png", "53001_1.png"], ["../../esc"]),
    ("plot_by_stations", [("53/01", "..\\..\\p", "3211"), ("53\x0002", "1", "3211")], {},
     ["53_01_.._.._p.png", "53_02_1.png"], ["53/01", "..\\..\\p", "53\x0002"]),
    ("plotting.plot_by_stations", [("53/01", "1", "3211")], {"fig_label": "_v"}, ["53_01_1_v.png"], ["53/01"]),
    # the caller's prefix is the caller's path, taken as it is
    ("plot_by_stations", [("53001", "1", "3211")], {"prefix": "sub/"}, ["sub/53001_1.png"], []),
    ("plot_by_items", [("53001", "1", "3211")], {"prefix": "sub/", "fig_label": "_v"}, ["sub/3211_v_1.png"], []),
])
def test_ids_stay_inside_figures_and_never_break_the_save(plotter, dictionary_cache, workdir, plotting_log, entry,
                                                          rows, options, files, ids):
    (workdir / "figures" / "sub").mkdir(parents=True)
    ts = make_observations([(station, point, item, SIX) for station, point, item in rows])
    fig, ax = ENTRIES[entry](plotter, dictionary_cache, ts, **options)
    assert fig is not None and plt.get_fignums() == []
    outer = workdir.parent.parent
    assert written(outer) == sorted(os.path.join("a", "work", "figures", name) for name in files)
    warnings = [text for level, text in plotting_log() if level == "WARNING"]
    assert warnings == [NOTICE + id for id in ids]
