"""TSPlotter.plot: the grouping chosen by name, the keywords forwarded, and
an unsupported grouping."""
import os

import pytest

from tests.tessary.conftest import make_observations
from velmora.tessary import TSPlotter


class Recording(TSPlotter):
    """A plotter whose two layouts only note how they were called."""

    def plot_by_items(self, *args, **kwargs):
        self.calls.append(("item", args, kwargs))
        return self.result

    def plot_by_stations(self, *args, **kwargs):
        self.calls.append(("station", args, kwargs))
        return self.result


@pytest.fixture
def recording(dictionary_cache):
    plotter = Recording(metadata_dir=dictionary_cache)
    plotter.calls, plotter.result = [], object()
    return plotter


@pytest.mark.parametrize("groupby, layout", [("item", "item"), ("ITEM", "item"), ("Station", "station"),
                                             ("STATION", "station")])
def test_grouping_picks_the_layout_and_forwards(recording, groupby, layout):
    ts = object()
    result = recording.plot(ts, groupby, "p_", number_of_subplots=3, rainfall=None)
    assert result is recording.result
    assert recording.calls == [(layout, (ts,), {"prefix": "p_", "fig_label": "", "xlabel": "",
                                                "number_of_subplots": 3, "rainfall": None})]


@pytest.mark.parametrize("groupby", ["stations", "items", " item", ""])
def test_unsupported_grouping_logs_and_draws_nothing(recording, plotting_log, groupby, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert recording.plot(object(), groupby) == (None, None)
    assert recording.calls == [] and not os.path.exists("figures")
    assert plotting_log() == [("ERROR", "不支持的分组方式: " + groupby)]


def test_grouping_without_lower_is_an_attribute_error(recording, plotting_log):
    with pytest.raises(AttributeError):
        recording.plot(object(), None)
    assert plotting_log() == []


def test_more_than_five_positional_values_is_a_type_error(recording):
    with pytest.raises(TypeError, match="takes from 2 to 6 positional arguments but 7 were given"):
        recording.plot(1, "item", "", "", "", "extra")


def test_station_keywords_reach_the_station_layout(plotter, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    ts = make_observations([("53001", "1", "3211", [1.0, 2.0]), ("53001", "1", "4112", [1.0, 2.0])])
    fig, ax = plotter.plot(ts, "station", prefix="g_", fig_label="_d", rainfall=ts[["OBSVALUE"]].iloc[:0])
    assert sorted(os.listdir("figures")) == ["g_53001_1_d.png"] and len(ax) == 3
