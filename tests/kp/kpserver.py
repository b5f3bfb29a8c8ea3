"""A stand-in for the Kp web service: a real HTTP server on 127.0.0.1, run on
a thread of the test session, that records every request it receives and
answers with the body and status the test chose.

Tests reach it through the fixtures ``kp_service`` (a running service that
``velmora.kp.KP_SERVICE_URL`` points at for the test) and
``unreachable_kp_service`` (``KP_SERVICE_URL`` pointed at a port nobody
listens on); ``kp_rows`` writes the rows of a reply. Test folders other than
tests/kp take the fixtures with
``from tests.kp.kpserver import kp_service, unreachable_kp_service`` in their
conftest.py.
"""
import dataclasses
import http.server
import json
import socket
import threading
import urllib.parse

import pandas as pd
import pytest

PATH = "/app/json/"


@dataclasses.dataclass
class Received:
    """One request as the service saw it."""

    method: str
    path: str       # without the query
    query: str      # the raw query text, as sent
    headers: dict

    @property
    def params(self):
        """The query as (name, value) pairs, in the order sent."""
        return urllib.parse.parse_qsl(self.query, keep_blank_values=True)


@dataclasses.dataclass
class Reply:
    status: int = 200
    body: bytes = b'{"datetime": [], "Kp": [], "status": []}'
    content_type: str = "application/json"


class KpService:
    """The running service. ``url`` is its JSON interface; ``received`` the
    requests so far; ``reply*`` choose what every later request gets."""

    def __init__(self):
        self.received = []
        self._reply = Reply()
        self._release = threading.Event()
        self._hanging = False
        self._arrival = threading.Condition()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                with service._arrival:
                    service.received.append(Received("GET", path, query, dict(self.headers)))
                    service._arrival.notify_all()
                if service._hanging:
                    service._release.wait()
                    return
                reply = service._reply
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self.wfile.write(reply.body)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        # a short poll, so that closing the service does not wait half a second
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.01,), name="kp-service",
                                        daemon=True)
        self._thread.start()
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}{PATH}"

    def reply_json(self, payload, status=200):
        """Answer with ``payload`` as JSON."""
        self._reply = Reply(status, json.dumps(payload).encode())

    def reply_kp(self, rows, status=200):
        """Answer with a Kp reply of (datetime text, Kp, status) rows, plus a
        member the client should ignore."""
        dates, values, statuses = (list(column) for column in zip(*rows)) if rows else ([], [], [])
        self.reply_json({"meta": {"source": "GFZ Potsdam"}, "datetime": dates, "Kp": values,
                         "status": statuses}, status)

    def reply_raw(self, body, status=200, content_type="application/json"):
        """Answer with ``body`` (bytes or text) as it stands."""
        if isinstance(body, str):
            body = body.encode()
        self._reply = Reply(status, body, content_type)

    def hang(self):
        """Take every later request and answer none of them (until close)."""
        self._hanging = True

    def wait_for_requests(self, count, timeout=10):
        """The requests received, once there are ``count`` of them (a request
        the service does not answer may be taken after the client gave up)."""
        with self._arrival:
            self._arrival.wait_for(lambda: len(self.received) >= count, timeout)
        return list(self.received)

    def close(self):
        self._release.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


def kp_rows(first, values, status="def"):
    """Reply rows (interval start as the service writes it, Kp, status) for
    consecutive 3-hour intervals from ``first`` (a UTC time), one per value."""
    starts = pd.date_range(pd.Timestamp(first), periods=len(values), freq="3h")
    return [(start.strftime("%Y-%m-%dT%H:%M:%SZ"), value, status) for start, value in zip(starts, values)]


def unreachable_url():
    """A URL of 127.0.0.1 on a port that was free a moment ago and that
    nothing listens on: connecting is refused."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}{PATH}"


@pytest.fixture
def kp_service(monkeypatch):
    """A running KpService; velmora.kp.KP_SERVICE_URL points at it for the test."""
    import velmora.kp

    service = KpService()
    monkeypatch.setattr(velmora.kp, "KP_SERVICE_URL", service.url)
    yield service
    service.close()


@pytest.fixture
def unreachable_kp_service(monkeypatch):
    """velmora.kp.KP_SERVICE_URL pointed at a port of 127.0.0.1 where nothing
    listens; returns that URL."""
    import velmora.kp

    url = unreachable_url()
    monkeypatch.setattr(velmora.kp, "KP_SERVICE_URL", url)
    return url
