"""What importing velmora.kp binds, and the time bounds of _timestamp."""
import datetime
import inspect
import zoneinfo

import numpy as np
import pandas as pd
import pytest
import requests

import velmora.kp as kp


def test_namespace_in_loading_order():
    assert [name for name in vars(kp) if not name.startswith("__")] == [
        "pd", "requests", "KP_SERVICE_URL", "_timestamp", "normalize_kp", "fetch_kp"]
    assert kp.pd is pd
    assert kp.requests is requests
    assert kp.KP_SERVICE_URL == "https://kp.gfz-potsdam.de/app/json/"


@pytest.mark.parametrize("func, signature, doc", [
    (kp._timestamp, "(value, timezone)", None),
    (kp.normalize_kp, "(data, timezone='Asia/Shanghai')", None),
    (kp.fetch_kp, "(start_time, end_time, timezone='Asia/Shanghai', timeout=20)",
     "Fetch GFZ Kp intervals overlapping the inclusive requested time range."),
])
def test_signatures_and_documentation(func, signature, doc):
    assert str(inspect.signature(func)) == signature
    assert func.__doc__ == doc


SHANGHAI = "Asia/Shanghai"


@pytest.mark.parametrize("value, timezone, expected", [
    # a bound without a zone is wall-clock time of the zone named
    ("2024-05-10 10:30", SHANGHAI, pd.Timestamp("2024-05-10 10:30", tz=SHANGHAI)),
    (datetime.datetime(2024, 5, 10, 10, 30), "UTC", pd.Timestamp("2024-05-10 10:30", tz="UTC")),
    (np.datetime64("2024-05-10T10:30"), SHANGHAI, pd.Timestamp("2024-05-10 10:30", tz=SHANGHAI)),
    # a bound with a zone is converted
    ("2024-05-10T02:30:00Z", SHANGHAI, pd.Timestamp("2024-05-10 10:30", tz=SHANGHAI)),
    (pd.Timestamp("2024-05-10 10:30", tz="Europe/Berlin"), "UTC", pd.Timestamp("2024-05-10 08:30", tz="UTC")),
    (datetime.datetime(2024, 1, 1, tzinfo=zoneinfo.ZoneInfo("America/New_York")), SHANGHAI,
     pd.Timestamp("2024-01-01 13:00", tz=SHANGHAI)),
])
def test_timestamp_reads_a_bound_in_the_zone(value, timezone, expected):
    stamp = kp._timestamp(value, timezone)
    assert isinstance(stamp, pd.Timestamp)
    assert stamp == expected
    assert str(stamp.tz) == timezone
    assert stamp.tz_localize(None) == expected.tz_localize(None)


@pytest.mark.parametrize("value", [None, "NaT", pd.NaT, np.datetime64("NaT", "ns"), float("nan")])
def test_timestamp_rejects_a_missing_bound(value):
    with pytest.raises(ValueError, match="^Kp time bounds must not be NaT$"):
        kp._timestamp(value, SHANGHAI)


@pytest.mark.parametrize("value, timezone, error", [
    ("not a time", SHANGHAI, ValueError),                       # pandas cannot parse it
    ("2024-03-31 02:30", "Europe/Berlin", Exception),           # the zone skips that wall-clock time
    ("2024-05-10", "Mars/Olympus_Mons", Exception),             # an unknown zone
])
def test_timestamp_passes_pandas_errors_on(value, timezone, error):
    with pytest.raises(error) as raised:
        kp._timestamp(value, timezone)
    with pytest.raises(type(raised.value)):
        stamp = pd.Timestamp(value)
        stamp.tz_localize(timezone)


def test_pandas_is_looked_up_at_each_call(monkeypatch):
    used = []

    class Recorder:
        def __getattr__(self, name):
            used.append(name)
            return getattr(pd, name)

    monkeypatch.setattr(kp, "pd", Recorder())
    assert kp._timestamp("2024-05-10", "UTC") == pd.Timestamp("2024-05-10", tz="UTC")
    assert used == ["Timestamp", "isna"]
