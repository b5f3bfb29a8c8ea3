"""What the multi-panel tests read off their figures: each figure as it was
handed to the save step, the kind of drawing on an axis, and the files
written under a temporary working directory."""
import dataclasses
import os

import matplotlib.collections
import matplotlib.container
import matplotlib.pyplot as plt
import pytest


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A temporary working directory: the charts go to its figures/ folder."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def files(workdir):
    """The files under workdir/figures, sorted (none when it does not exist)."""
    folder = workdir / "figures"
    return sorted(os.listdir(folder)) if folder.exists() else []


@dataclasses.dataclass
class Saved:
    """A figure as the save step received it."""

    fig: object
    filename: str
    format: str
    titles: list
    size: tuple
    open_figures: list  # the numbers of the figures open when it was saved


def record_saves(plotter):
    """Makes the plotter's save step note every figure (then save it as
    usual); returns the list the notes go into."""
    saved = []
    save = plotter._save_figure

    def noting(fig, filename, format="png", dpi=300):
        saved.append(Saved(fig, filename, format, [a.get_title() for a in fig.axes], tuple(fig.get_size_inches()),
                           plt.get_fignums()))
        return save(fig, filename, format, dpi)

    plotter._save_figure = noting
    return saved


def drawing(axis):
    """"stem", "scatter", "line" or None (a blank axis), by what is on the axis."""
    if any(isinstance(c, matplotlib.container.StemContainer) for c in axis.containers):
        return "stem"
    if any(isinstance(c, matplotlib.collections.PathCollection) for c in axis.collections):
        return "scatter"
    if axis.lines:
        return "line"
    return None
