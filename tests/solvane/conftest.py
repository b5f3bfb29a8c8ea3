"""Charts are drawn with the Agg backend; every test leaves no figure open."""
import logging

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


@pytest.fixture
def workdir(tmp_path, monkeypatch, caplog):
    """A fresh working directory, with the plotting log captured from INFO on."""
    monkeypatch.chdir(tmp_path)
    # the style's Chinese families are usually not installed here: keep the
    # font manager's complaints out of the captured log (the last set_level
    # also sets the capturing handler's level)
    caplog.set_level(logging.ERROR, logger="matplotlib.font_manager")
    caplog.set_level(logging.INFO, logger="plotting")
    return tmp_path
