"""Stand-ins for the Oracle driver and for SQLAlchemy's engine factory."""


class StubDriver:
    """Stands in for python-oracledb: init_oracle_client records its keywords
    and raises `error` when one is set."""

    def __init__(self, error=None):
        self.calls = []
        self.error = error

    def init_oracle_client(self, *args, **kwargs):
        assert not args, "the client is initialised by keyword only"
        self.calls.append(kwargs)
        if self.error is not None:
            raise self.error


class RecordingFactory:
    """A create_engine stand-in: records (url, keywords) and answers with
    `make(url)`, or raises when `make` is an exception."""

    def __init__(self, make):
        self.calls = []
        self.make = make

    def __call__(self, url, **kwargs):
        self.calls.append((url, kwargs))
        if isinstance(self.make, BaseException):
            raise self.make
        return self.make(url)

    @property
    def urls(self):
        return [url for url, _ in self.calls]
