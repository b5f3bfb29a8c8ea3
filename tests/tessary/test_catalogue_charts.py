"""The earthquake overlay of both multi-panel layouts, from a catalogue file
written by the test: the catalogue read once per call, each panel's events
cut to its time span and filtered around its station, overlay failures
logged panel by panel, and every panel's markers at their event times."""
import matplotlib.dates as mdates
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import velmora.EQT as EQT
from tests.tessary.conftest import make_observations
from tests.tessary.figures import record_saves, workdir  # noqa: F401
from tests.tessary.test_kp_panel import kp_table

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


# --- where the markers sit on the time axis ---------------------------------------------

EVENTS = ["2024-05-10 00:12:30", "2024-05-10 02:30:00"]   # between two minute samples, on one


@pytest.fixture
def events_between_samples(tmp_path):
    path = tmp_path / "between.eqt"
    path.write_text("".join(catalogue_line(pd.Timestamp(when).strftime("%Y%m%d%H%M%S"), 39.80, 116.30, 4.5, "近处")
                            for when in EVENTS))
    return str(path)


def sample_times(kind):
    """Minute or hourly samples from 2024-05-10 00:00, or minute samples with
    gaps that leave the index without a frequency."""
    if kind == "hourly":
        return pd.date_range("2024-05-10 00:00", periods=10, freq="h")
    times = pd.date_range("2024-05-10 00:00", periods=300, freq="min")
    return times.delete([3, 7, 200]) if kind == "irregular" else times


def observations_at(times):
    values = np.arange(len(times), dtype=float)
    frames = [pd.DataFrame({"STATIONID": station, "POINTID": "1", "ITEMID": item, "OBSVALUE": values},
                           index=times.rename("STARTDATE"))
              for station, item in [("53001", "3211"), ("53001", "4112"), ("53002", "3211")]]
    return pd.concat(frames).sort_index(kind="stable")


ENTRIES = {
    "plot_by_items": lambda plotter, ts, **kw: plotter.plot_by_items(ts, **kw),
    "plot_by_stations": lambda plotter, ts, **kw: plotter.plot_by_stations(ts, **kw),
    "plot": lambda plotter, ts, **kw: plotter.plot(ts, groupby="item", **kw),
}


def drawn_figures(plotter, entry, ts, **options):
    """The figures one call hands to the save step (closed there, not written)."""
    figures = []
    plotter._save_figure = lambda fig, filename, format="png", dpi=300: figures.append(fig) or plt.close(fig)
    ENTRIES[entry](plotter, ts, **options)
    return figures


def panels(figures):
    return [ax for fig in figures for ax in fig.axes if ax.get_title() and not ax.get_title().startswith("Kp")]


@pytest.mark.parametrize("show_kp", [False, True], ids=["no-kp", "kp"])
@pytest.mark.parametrize("kind", ["minute", "hourly", "irregular"])
@pytest.mark.parametrize("entry", ENTRIES)
def test_markers_and_labels_sit_at_their_event_times_inside_the_panel(plotter, events_between_samples, entry,
                                                                      kind, show_kp):
    times = sample_times(kind)
    ts = observations_at(times)
    kp = kp_table(["2024-05-10 00:00", "2024-05-10 03:00", "2024-05-10 06:00"], [2.0, 4.0, 5.0])
    options = dict(eqt_filters=[(500, 3.0)], show_kp=show_kp, kp_data=kp)
    plain = panels(drawn_figures(plotter, entry, ts, **options))
    drawn = panels(drawn_figures(plotter, entry, ts, eqt_dir=events_between_samples, **options))
    assert len(drawn) == 3
    # the overlay leaves the time axis of every panel as it was
    assert [ax.get_xlim() for ax in drawn] == [ax.get_xlim() for ax in plain]
    for panel in drawn:
        [twin] = [a for a in panel.figure.axes if a is not panel and a.bbox.bounds == panel.bbox.bounds]
        # where the panel's own line puts a time, read off its samples
        line_x = panel.lines[0].get_xydata()[:, 0]
        expected = np.interp(mdates.date2num(pd.DatetimeIndex(EVENTS)), mdates.date2num(times), line_x)
        [markers] = twin.collections
        marker_x = markers.get_offsets()[:, 0]
        label_x = [twin.convert_xunits(label.xy[0]) for label in twin.texts]
        assert list(marker_x) == pytest.approx(list(expected), rel=0, abs=1e-6)
        assert label_x == pytest.approx(list(expected), rel=0, abs=1e-6)
        low, high = panel.get_xlim()
        assert all(low <= x <= high for x in list(marker_x) + label_x)
