"""The annotation look-up of both multi-panel layouts: each panel tests its
two keys with the interpreter's `in` and looks the entry up afresh, so a
mapping known only by iteration is searched, and an entry or argument that
`in` cannot search is the interpreter's type error."""
import pandas as pd
import pytest

from tests.tessary.conftest import make_observations
from tests.tessary.figures import files, workdir  # noqa: F401


class Keyed:
    """A mapping that `in` can only test by iterating it: no __contains__."""

    def __init__(self, entries):
        self.entries = entries

    def __iter__(self):
        return iter(self.entries)

    def __getitem__(self, key):
        return self.entries[key]


# (layout, outer key, inner key): by item the outer key is the item and the
# inner one station_point; by station the outer key is the station and the
# inner one item_point.
LAYOUTS = {
    "item": ("plot_by_items", "3211", "53001_1"),
    "station": ("plot_by_stations", "53001", "3211_1"),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("annotations, outcome", [
    (lambda outer, inner, note: Keyed({outer: Keyed({inner: [note]})}), ["事件"]),
    (lambda outer, inner, note: {outer: None}, "argument of type 'NoneType' is not iterable"),
    (lambda outer, inner, note: True, "argument of type 'bool' is not iterable"),
], ids=["iterable", "none-entry", "not-a-container"])
def test_annotation_keys_are_tested_with_in(plotter, workdir, layout, annotations, outcome):
    method, outer, inner = LAYOUTS[layout]
    ts = make_observations([("53001", "1", "3211", [1.0, 2.0, 3.0])])
    given = annotations(outer, inner, {"text": "事件", "x": pd.Timestamp("2024-05-10 00:01"), "y": 0.0})
    if isinstance(outcome, str):
        with pytest.raises(TypeError, match=outcome):
            getattr(plotter, method)(ts, annotations=given)
        assert files(workdir) == []
    else:
        fig, ax = getattr(plotter, method)(ts, annotations=given)
        assert [t.get_text() for t in ax[0].texts] == outcome
