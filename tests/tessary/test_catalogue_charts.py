"""The earthquake overlay of both multi-panel layouts, from a catalogue file
written by the test: the catalogue read once per call, each panel's events
cut to its time span and filtered around its station, and overlay failures
logged panel by panel."""
import pytest

import velmora.EQT as EQT
from tests.tessary.conftest import make_observations
from tests.tessary.figures import record_saves, workdir  # noqa: F401

SIX = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


def catalogue_line(when, lat, lon, magnitude, name):
    """One event in the catalogue's fixed columns: date 0-13, latitude 15-20,
    longitude 21-26, magnitude 28-31, name from 39."""
    return f"{when:14s} {lat:6.2f}{lon:6.2f} {magnitude:4.1f}{'':7s}{name}\n"


@pytest.fixture
def catalogue(tmp_path):
    path = tmp_path / "events.eqt"
    path.write_text("".join([
        catalogue_line("20240510000200", 39.80, 116.30, 4.5, "近处"),     # in the span, near 53001
        catalogue_line("20240510000300", 45.00, 125.00, 5.0, "远处"),     # in the span, far away
        catalogue_line("20240511000000", 39.80, 116.30, 6.0, "次日"),     # after the span
    ]))
    return str(path)


def twins(fig, axis):
    """The twin axes drawn over `axis`."""
    return [a for a in fig.axes if a is not axis and a.bbox.bounds == axis.bbox.bounds]


LAYOUTS = {
    "item": lambda plotter, ts, **kw: plotter.plot_by_items(ts, **kw),
    "station": lambda plotter, ts, **kw: plotter.plot_by_stations(ts, **kw),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_markers_of_the_panels_span_near_its_station(plotter, workdir, plotting_log, catalogue, monkeypatch,
                                                     layout):
    reads = []
    read = EQT.read_EQT
    monkeypatch.setattr(EQT, "read_EQT", lambda path: reads.append(path) or read(path))
    ts = make_observations([("53001", "1", "3211", SIX), ("53001", "1", "4112", SIX),
                            ("99999", "1", "3211", SIX)])
    saved = record_saves(plotter)
    LAYOUTS[layout](plotter, ts, eqt_dir=catalogue)
    assert reads == [catalogue]
    assert ("INFO", "成功读取地震目录: " + catalogue) in plotting_log()
    # panels of 53001 carry the near event of their span; station 99999 has no position
    expected = {"item": [[True, False], [True]], "station": [[True, True], [False]]}[layout]
    panels = [[ax for ax in s.fig.axes if ax.get_title()] for s in saved]
    assert [[bool(twins(s.fig, a)) for a in axes] for s, axes in zip(saved, panels)] == expected
    for s, axes in zip(saved, panels):
        for axis in axes:
            for twin in twins(s.fig, axis):
                assert twin.get_ylabel() == "震中距(km)"
                [label] = [t.get_text() for t in twin.texts]
                assert label.startswith("近处Ml4.5\n") and label.endswith("km")


@pytest.mark.parametrize("layout", LAYOUTS)
def test_overlay_failure_is_logged_per_panel_and_the_chart_goes_on(plotter, workdir, plotting_log, catalogue,
                                                                   layout):
    ts = make_observations([("53001", "1", "3211", SIX), ("53002", "1", "3211", SIX)])
    LAYOUTS[layout](plotter, ts, eqt_dir=catalogue, eqt_filters="no filter")
    errors = [m for level, m in plotting_log() if level == "ERROR"]
    assert len(errors) == 2 and all(m.startswith("处理地震数据时出错: ") for m in errors)
    assert (workdir / "figures").exists()


def test_station_without_position_gets_no_overlay(plotter, workdir, catalogue, monkeypatch):
    calls = []
    monkeypatch.setattr(EQT, "filtered_eqts", lambda *a, **k: calls.append(k) or None)
    plotter.plot_by_items(make_observations([("99999", "1", "3211", SIX)]), eqt_dir=catalogue)
    assert calls == []


def test_filter_receives_station_position_and_filters(plotter, workdir, catalogue, monkeypatch):
    calls = []
    filtered = EQT.filtered_eqts
    monkeypatch.setattr(EQT, "filtered_eqts",
                        lambda df, station, filters: calls.append((len(df), station, filters)) or
                        filtered(df, station=station, filters=filters))
    plotter.plot_by_stations(make_observations([("53002", "1", "3211", SIX)]), eqt_dir=catalogue,
                             eqt_filters=[(2000, 4.0)])
    assert calls == [(2, (40.125, 117.5), [(2000, 4.0)])]
