"""The plotter fixtures of tests/tessary serve the front module's tests too."""
from tests.tessary.conftest import (  # noqa: F401
    _close_figures, dictionary_cache, dictionary_tables, observations, plotting_log)
