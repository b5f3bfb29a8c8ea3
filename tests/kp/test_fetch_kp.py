"""fetch_kp against a Kp service on 127.0.0.1 (see kpserver.py): the request it
sends, the checks on the reply, the table it returns, and failures that reach
the caller as they were raised."""
import types

import numpy as np
import pandas as pd
import pytest
import requests

import velmora.kp as kp

from tests.kp.kpserver import KpService, kp_rows


def utc(text):
    return pd.Timestamp(text, tz="UTC")


def day_of_intervals(first="2024-05-10 00:00", periods=8):
    """Reply rows for 3-hour intervals from ``first`` (UTC), Kp 1, 1.333, 1.667 ..."""
    return kp_rows(first, [round(1 + i / 3, 3) for i in range(periods)])


# --- the request ---------------------------------------------------------------------------------

def test_a_range_in_shanghai_time(kp_service):
    kp_service.reply_kp(day_of_intervals("2024-05-09 21:00", periods=7))  # 21:00 the day before to 15:00

    result = kp.fetch_kp("2024-05-10 10:30", "2024-05-10 20:00")

    [request] = kp_service.received
    assert request.method == "GET"
    assert request.path == "/app/json/"
    assert request.params == [("start", "2024-05-10T00:00:00Z"), ("end", "2024-05-10T12:00:00Z"),
                              ("index", "Kp")]
    assert request.query == "start=2024-05-10T00%3A00%3A00Z&end=2024-05-10T12%3A00%3A00Z&index=Kp"

    expected_index = pd.date_range("2024-05-10 08:00", "2024-05-10 20:00", freq="3h", tz="Asia/Shanghai",
                                   name="datetime")
    assert result.index.equals(expected_index)
    assert result.index.name == "datetime"
    assert str(result.index.tz) == "Asia/Shanghai"
    assert result.columns.tolist() == ["Kp", "status"]
    assert result["Kp"].tolist() == [1.333, 1.667, 2.0, 2.333, 2.667]
    assert result.attrs == {"source": "GFZ Potsdam", "license": "CC BY 4.0"}


@pytest.mark.parametrize("start, end, timezone, sent_start, sent_end", [
    # naive bounds are wall-clock times of the zone; the same instants with a zone send the same
    ("2024-05-10 10:30", "2024-05-10 20:00", "Asia/Shanghai", "2024-05-10T00:00:00Z", "2024-05-10T12:00:00Z"),
    ("2024-05-10T02:30:00Z", utc("2024-05-10 12:00"), "Asia/Shanghai",
     "2024-05-10T00:00:00Z", "2024-05-10T12:00:00Z"),
    (pd.Timestamp("2024-05-10 04:30", tz="Europe/Berlin"), "2024-05-10 20:00", "Asia/Shanghai",
     "2024-05-10T00:00:00Z", "2024-05-10T12:00:00Z"),
    # the start is floored to 3 hours of UTC, the end is not; fractions of a second are dropped
    ("2024-05-10 07:00", "2024-05-10 07:00", "Asia/Shanghai", "2024-05-09T21:00:00Z", "2024-05-09T23:00:00Z"),
    ("2024-05-10 03:00", "2024-05-10 04:59:59.999", "UTC", "2024-05-10T03:00:00Z", "2024-05-10T04:59:59Z"),
    ("2024-05-10 02:59:59.5", "2024-05-10 12:00:00.75", "UTC", "2024-05-10T00:00:00Z", "2024-05-10T12:00:00Z"),
    ("2024-01-15 00:30", "2024-01-15 01:00", "America/New_York", "2024-01-15T03:00:00Z", "2024-01-15T06:00:00Z"),
])
def test_query_in_utc(kp_service, start, end, timezone, sent_start, sent_end):
    kp.fetch_kp(start, end, timezone)
    [request] = kp_service.received
    assert request.params == [("start", sent_start), ("end", sent_end), ("index", "Kp")]


def test_one_get_with_the_timeout_and_nothing_else(kp_service, monkeypatch):
    calls = []

    def get(*args, **kwargs):
        calls.append((args, kwargs))
        return requests.get(*args, **kwargs)

    monkeypatch.setattr(kp, "requests", types.SimpleNamespace(get=get))
    kp.fetch_kp("2024-05-10 10:30", "2024-05-10 20:00")
    kp.fetch_kp("2024-05-10 10:30", "2024-05-10 20:00", "Asia/Shanghai", 3.5)

    params = {"start": "2024-05-10T00:00:00Z", "end": "2024-05-10T12:00:00Z", "index": "Kp"}
    assert calls == [((kp_service.url,), {"params": params, "timeout": 20}),
                     ((kp_service.url,), {"params": params, "timeout": 3.5})]
    assert list(calls[0][1]["params"]) == ["start", "end", "index"]
    assert len(kp_service.received) == 2


def test_the_time_out_reaches_requests(kp_service):
    kp_service.hang()
    with pytest.raises(requests.exceptions.ReadTimeout):
        kp.fetch_kp("2024-05-10 10:30", "2024-05-10 20:00", timeout=0.2)
    assert len(kp_service.wait_for_requests(1)) == 1


def test_the_service_address_is_read_at_each_call(kp_service, monkeypatch):
    other = KpService()
    try:
        kp.fetch_kp("2024-05-10", "2024-05-10")
        monkeypatch.setattr(kp, "KP_SERVICE_URL", other.url)
        kp.fetch_kp("2024-05-10", "2024-05-10")
        kp.fetch_kp("2024-05-10", "2024-05-10")
    finally:
        other.close()
    assert (len(kp_service.received), len(other.received)) == (1, 2)


def test_own_functions_are_looked_up_at_each_call(kp_service, monkeypatch):
    kp_service.reply_kp(day_of_intervals(periods=2))
    seen = []

    def bound(value, timezone):
        seen.append(("_timestamp", value, timezone))
        return pd.Timestamp(value, tz=timezone)

    def normalize(data, timezone):
        seen.append(("normalize_kp", data.columns.tolist(), str(data.index.tz), timezone))
        return data.tz_convert(timezone)

    monkeypatch.setattr(kp, "_timestamp", bound)
    monkeypatch.setattr(kp, "normalize_kp", normalize)
    kp.fetch_kp("2024-05-10 00:00", "2024-05-10 03:00", "UTC")
    assert seen == [("_timestamp", "2024-05-10 00:00", "UTC"), ("_timestamp", "2024-05-10 03:00", "UTC"),
                    ("normalize_kp", ["Kp", "status"], "UTC", "UTC")]


# --- bounds refused before anything is sent ---------------------------------------------------------

@pytest.mark.parametrize("start, end, timezone, error, message", [
    (None, "2024-05-10", "Asia/Shanghai", ValueError, "Kp time bounds must not be NaT"),
    ("NaT", "2024-05-10", "Asia/Shanghai", ValueError, "Kp time bounds must not be NaT"),
    ("2024-05-10", None, "Asia/Shanghai", ValueError, "Kp time bounds must not be NaT"),
    ("2024-05-10", pd.NaT, "Asia/Shanghai", ValueError, "Kp time bounds must not be NaT"),
    ("2024-05-10 12:00", "2024-05-10 11:59", "Asia/Shanghai", ValueError, "end_time must not precede start_time"),
    # the same wall-clock time is earlier in UTC+8 than in UTC
    ("2024-05-10 08:00", "2024-05-10 08:00+08:00", "UTC", ValueError, "end_time must not precede start_time"),
    ("2024-05-10", "2024-05-11", "Nowhere/Atlantis", Exception, None),
    ("the tenth of May", "2024-05-11", "Asia/Shanghai", ValueError, None),
])
def test_bounds_refused_before_any_request(kp_service, start, end, timezone, error, message):
    with pytest.raises(error) as raised:
        kp.fetch_kp(start, end, timezone)
    if message is not None:
        assert str(raised.value) == message
    assert kp_service.received == []


# --- which intervals come back -----------------------------------------------------------------

OFF_GRID = ("2024-05-10T01:30:00Z", 7.0, "def")   # an interval from 01:30 to 04:30


@pytest.mark.parametrize("start, end, kept", [
    # equal bounds on a boundary: the interval starting there, not the one ending there
    ("06:00", "06:00", ["06:00"]),
    ("06:00", "12:00", ["06:00", "09:00", "12:00"]),
    ("05:00", "07:00", ["03:00", "06:00"]),
    ("05:59:59", "06:00", ["03:00", "06:00"]),
    ("06:00:01", "08:59:59", ["06:00"]),
    ("20:00", "23:59", ["18:00", "21:00"]),
    # the start bound itself decides, not the floored request value (03:00 here)
    ("04:20", "04:40", ["01:30", "03:00"]),
    ("04:30", "04:40", ["03:00"]),
    ("04:40", "04:50", ["03:00"]),
])
def test_intervals_overlapping_the_range(kp_service, start, end, kept):
    kp_service.reply_kp(day_of_intervals() + [OFF_GRID])
    result = kp.fetch_kp(f"2024-05-10 {start}", f"2024-05-10 {end}", "UTC")
    assert result.index.strftime("%H:%M").tolist() == kept
    assert result.index.is_monotonic_increasing


# --- the reply -----------------------------------------------------------------------------------

ARRAYS = "GFZ response requires datetime, Kp and status arrays"
LENGTHS = "GFZ Kp response array lengths differ"
DATES = ["2024-05-10T00:00:00Z", "2024-05-10T03:00:00Z", "2024-05-10T06:00:00Z"]


@pytest.mark.parametrize("payload, message", [
    ([DATES, [1, 2, 3], ["def"] * 3], "Invalid GFZ Kp response"),
    ("Kp", "Invalid GFZ Kp response"),
    (None, "Invalid GFZ Kp response"),
    (3, "Invalid GFZ Kp response"),
    ({"datetime": DATES, "Kp": [1, 2, 3]}, ARRAYS),
    # the arrays are checked before their lengths
    ({"datetime": DATES, "Kp": [1, 2]}, ARRAYS),
    ({"datetime": DATES, "Kp": None, "status": ["def"] * 3}, ARRAYS),
    ({"datetime": ",".join(DATES), "Kp": [1, 2, 3], "status": ["def"] * 3}, ARRAYS),
    ({"datetime": DATES, "Kp": [1, 2, 3], "status": {"0": "def"}}, ARRAYS),
    ({"datetime": DATES, "Kp": "1,2,3", "status": ["def"] * 3}, ARRAYS),
    ({"datetime": DATES, "Kp": [1, 2], "status": ["def"] * 3}, LENGTHS),
    ({"datetime": DATES, "Kp": [1, 2, 3], "status": ["def"] * 4}, LENGTHS),
    ({"datetime": DATES[:2], "Kp": [1, 2, 3], "status": ["def"] * 3}, LENGTHS),
    # a missing interval start fails the table check
    ({"datetime": [DATES[0], None], "Kp": [1, 2], "status": ["def"] * 2}, "kp_data contains invalid timestamps"),
])
def test_reply_checks(kp_service, payload, message):
    kp_service.reply_json(payload)
    with pytest.raises(ValueError) as raised:
        kp.fetch_kp("2024-05-10 00:00", "2024-05-10 06:00", "UTC")
    assert type(raised.value) is ValueError
    assert str(raised.value) == message


def test_a_body_that_is_not_json_raises_the_decoding_error(kp_service):
    kp_service.reply_raw("<html>busy</html>", content_type="text/html")
    with pytest.raises(requests.exceptions.JSONDecodeError):
        kp.fetch_kp("2024-05-10 00:00", "2024-05-10 06:00", "UTC")


def test_an_unreadable_interval_start_raises_pandas_error(kp_service):
    kp_service.reply_json({"datetime": ["yesterday noon"], "Kp": [1], "status": ["def"]})
    with pytest.raises(ValueError) as raised:
        kp.fetch_kp("2024-05-10 00:00", "2024-05-10 06:00", "UTC")
    with pytest.raises(type(raised.value)):
        pd.to_datetime(["yesterday noon"], utc=True, errors="raise")


def test_empty_arrays_give_an_empty_kp_table(kp_service):
    kp_service.reply_kp([])
    result = kp.fetch_kp("2024-05-10 10:30", "2024-05-10 20:00")
    assert result.empty
    assert result.columns.tolist() == ["Kp", "status"]
    assert result.index.name == "datetime"
    assert str(result.index.tz) == "Asia/Shanghai"
    assert result.attrs == {"source": "GFZ Potsdam", "license": "CC BY 4.0"}


def test_reply_values_normalised(kp_service):
    rows = [
        # interval start as the service may write it, Kp, status
        ("2024-05-10T06:00:00Z", "3.333", "def"),
        ("2024-05-10T03:00:00+00:00", 9, "now"),
        ("2024-05-10T08:00:00+08:00", 0, None),          # 00:00 UTC
        ("2024-05-10T09:00:00Z", "quiet", "def"),
        ("2024-05-10T12:00:00Z", None, "def"),
        ("2024-05-10T15:00:00Z", -1, 1),
        ("2024-05-10T18:00:00Z", 9.5, "def"),
        ("2024-05-10T18:00:00Z", 4.667, "late"),           # the same interval again
    ]
    kp_service.reply_kp(rows)
    result = kp.fetch_kp("2024-05-10 00:00", "2024-05-10 21:00", "UTC")
    assert result.index.strftime("%H:%M").tolist() == ["00:00", "03:00", "06:00", "09:00", "12:00", "15:00",
                                                       "18:00"]
    np.testing.assert_array_equal(result["Kp"].to_numpy(), [0.0, 9.0, 3.333, np.nan, np.nan, np.nan, 4.667])
    assert result["status"].tolist() == [None, "now", "def", "def", "def", 1, "late"]


# --- failures reach the caller as raised -----------------------------------------------------------

@pytest.mark.parametrize("status", [400, 404, 429, 500, 503])
def test_an_error_status_raises_requests_http_error(kp_service, status):
    kp_service.reply_kp(day_of_intervals(), status=status)
    with pytest.raises(requests.HTTPError) as raised:
        kp.fetch_kp("2024-05-10 00:00", "2024-05-10 06:00", "UTC")
    assert raised.value.response.status_code == status
    assert len(kp_service.received) == 1            # not repeated


def test_an_unreachable_service_raises_requests_connection_error(unreachable_kp_service, monkeypatch):
    calls = []

    def get(*args, **kwargs):
        calls.append(args)
        return requests.get(*args, **kwargs)

    monkeypatch.setattr(kp, "requests", types.SimpleNamespace(get=get))
    with pytest.raises(requests.ConnectionError):
        kp.fetch_kp("2024-05-10 00:00", "2024-05-10 06:00", "UTC")
    assert calls == [(unreachable_kp_service,)]


@pytest.mark.parametrize("step", ["get", "raise_for_status", "json"])
def test_any_failure_of_the_request_reaches_the_caller_unchanged(monkeypatch, step):
    failure = OSError("network gone")
    calls = []

    class Response:
        def raise_for_status(self):
            calls.append("raise_for_status")
            if step == "raise_for_status":
                raise failure

        def json(self):
            calls.append("json")
            if step == "json":
                raise failure
            return {"datetime": [], "Kp": [], "status": []}

    def get(*args, **kwargs):
        calls.append("get")
        if step == "get":
            raise failure
        return Response()

    monkeypatch.setattr(kp, "requests", types.SimpleNamespace(get=get))
    with pytest.raises(OSError) as raised:
        kp.fetch_kp("2024-05-10 00:00", "2024-05-10 06:00", "UTC")
    assert raised.value is failure
    assert calls == ["get", "raise_for_status", "json"][: ["get", "raise_for_status", "json"].index(step) + 1]
