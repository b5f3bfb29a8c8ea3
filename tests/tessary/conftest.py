"""Fixtures shared by the plotter tests: a dictionary cache written by the
test, a small observation table, a plotter built on that cache, the plotting
log lines, and the local Kp service of the kp tests.

Charts are drawn with Matplotlib's Agg backend and every figure a test opens
is closed after it."""
import logging

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from tests.kp.kpserver import kp_service, unreachable_kp_service  # noqa: E402,F401

STATIONS = pd.DataFrame(
    [["53001", "白杨台", 116.25, 39.75], ["53002", "青河台", 117.5, 40.125]],
    columns=["STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"])
POINTS = pd.DataFrame(
    [["53001", "1", "井孔1"], ["53001", "2", "井孔2"], ["53002", "1", "山洞"]],
    columns=["STATIONID", "POINTID", "POINTNAME"])
ITEMS = pd.DataFrame(
    [["3211", "钻孔应变NS", "10-10"], ["4112", "静水位", "m"], ["2321", "水平摆倾斜EW", "ms"]],
    columns=["ITEMID", "ITEMNAME", "UNIT"])


@pytest.fixture
def dictionary_tables():
    """(stations, points, items) as the dictionary cache holds them."""
    return STATIONS.copy(), POINTS.copy(), ITEMS.copy()


@pytest.fixture
def dictionary_cache(tmp_path, dictionary_tables):
    """A metadata cache root (text) holding the stations, points and items
    tables of ``dictionary_tables``, written by the cache itself."""
    from velmora.kestrin import Kestrin

    root = str(tmp_path / "metadata")
    for name, table in zip(("stations", "points", "items"), dictionary_tables):
        Kestrin.save_table(name, table, root)
    return root


@pytest.fixture
def plotter(dictionary_cache):
    """A TSPlotter without a connection, built on ``dictionary_cache``."""
    from velmora.tessary import TSPlotter

    return TSPlotter(metadata_dir=dictionary_cache)


def make_observations(rows, start="2024-05-10 00:00", freq="min", samplerate="01"):
    """An observation table: for each (stationid, pointid, itemid, values)
    one run of samples from ``start`` every ``freq``, the runs stacked and
    sorted by time like the database side's table."""
    frames = []
    for stationid, pointid, itemid, values in rows:
        index = pd.date_range(start, periods=len(values), freq=freq, name="STARTDATE")
        frame = pd.DataFrame({"STATIONID": stationid, "POINTID": pointid, "ITEMID": itemid,
                              "OBSVALUE": np.asarray(values, dtype=np.float32)}, index=index)
        if samplerate is not None:
            frame["SAMPLERATE"] = samplerate
        frames.append(frame)
    return pd.concat(frames).sort_index(kind="stable")


@pytest.fixture
def observations():
    """A small observation table: two stations of item 3211 and one of
    item 4112, six minute samples each from 2024-05-10 00:00."""
    return make_observations([
        ("53001", "1", "3211", [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
        ("53002", "1", "3211", [10.0, 12.0, np.nan, 16.0, 18.0, 20.0]),
        ("53001", "2", "4112", [-3.0, -2.5, -2.0, -1.5, -1.0, -0.5]),
    ])


@pytest.fixture
def plotting_log(caplog):
    """() -> the (level, text) pairs logged on the "plotting" logger so far."""
    caplog.set_level(logging.DEBUG, logger="plotting")
    return lambda: [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "plotting"]


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    import matplotlib.pyplot as plt

    plt.close("all")
