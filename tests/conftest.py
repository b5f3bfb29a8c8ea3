"""Test-wide setup: every test session gets a home directory of its own.

velmora writes under the user's home (the log directory, the metadata cache,
the per-user configuration), so the suite points HOME at a scratch directory
before any velmora module is imported.
"""
import os
import pathlib
import tempfile

_home = pathlib.Path(tempfile.mkdtemp(prefix="velmora-home-"))
os.environ["HOME"] = str(_home)

import pytest  # noqa: E402


@pytest.fixture(scope="session")
def session_home():
    """The scratch home directory of this test session."""
    return _home
