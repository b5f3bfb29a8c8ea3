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


# ---------------------------------------------------------------------------
# The PostgreSQL test database (see pgdb.py): one server per session.

from tests import pgdb  # noqa: E402


def _in_ci():
    return os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")


@pytest.fixture(scope="session")
def pg_server():
    """The running test server (pgdb.Server). Skips the tests that need it when
    it cannot start, except under CI (environment variable CI set), where they
    fail."""
    try:
        server = pgdb.start_server()
    except pgdb.ServerError as exc:
        message = f"the PostgreSQL test server could not start: {exc}"
        if _in_ci():
            pytest.fail(message, pytrace=False)
        pytest.skip(message)
    yield server
    server.stop()


@pytest.fixture(scope="session")
def pg_url(pg_server):
    """SQLAlchemy URL (text) of the test database."""
    return pg_server.url


@pytest.fixture(scope="session")
def pg_engine(pg_url):
    """Session-wide SQLAlchemy Engine on the test database. Its cursors accept
    Oracle-style ``:name`` binds with a dict of parameters, and every statement
    commits on its own, so that a failed statement leaves the connection
    usable for the next one, as on Oracle (PostgreSQL would otherwise refuse
    everything until the transaction is rolled back)."""
    import sqlalchemy

    engine = sqlalchemy.create_engine(
        pg_url, connect_args={"cursor_factory": pgdb.OracleBindCursor}, isolation_level="AUTOCOMMIT")
    yield engine
    engine.dispose()


@pytest.fixture(scope="session")
def pg_dictionary():
    """The generated dictionary rows: table name (lower case, e.g.
    "qz_dict_stations") -> list of row tuples in column order."""
    return pgdb.DICTIONARY


@pytest.fixture(scope="session")
def pg_execute(pg_server):
    """run(sql, params=None): run one statement (DDL or DML) in its own
    committed transaction; params as psycopg2 takes them (``%(name)s`` or
    ``%s``), a list of them runs it once per entry. What it creates stays for
    the rest of the session: use ``pg_tables`` for tables of one test."""
    import psycopg2

    def run(sql, params=None):
        connection = psycopg2.connect(**pg_server.dsn)
        try:
            with connection, connection.cursor() as cursor:
                if isinstance(params, list):
                    cursor.executemany(sql, params)
                else:
                    cursor.execute(sql, params)
        finally:
            connection.close()

    return run


class ScratchTables:
    """Tables of one test, created in schema qzdata and dropped afterwards."""

    def __init__(self, server):
        self._server = server
        self._created = []

    def create(self, table, columns, rows=(), schema="qzdata"):
        """Create ``schema.table`` with ``columns`` as (name, SQL type) pairs
        (unquoted, so upper-case SQL reaches them) and insert ``rows``; the
        new table appears in all_tables at once."""
        import psycopg2

        connection = psycopg2.connect(**self._server.dsn)
        try:
            with connection, connection.cursor() as cursor:
                pgdb.create_table(cursor, table, columns, rows, schema)
        finally:
            connection.close()
        self._created.append(f"{schema}.{table}")

    def drop(self, table, schema="qzdata"):
        """Drop a table now (it need not have been made here)."""
        import psycopg2

        connection = psycopg2.connect(**self._server.dsn)
        try:
            with connection, connection.cursor() as cursor:
                cursor.execute("SET lock_timeout = '10s'")
                cursor.execute(f"DROP TABLE IF EXISTS {schema}.{table}")
        finally:
            connection.close()

    def drop_all(self):
        for qualified in reversed(self._created):
            schema, table = qualified.split(".")
            self.drop(table, schema)
        self._created.clear()


@pytest.fixture
def pg_tables(pg_server):
    """A ScratchTables: ``create(table, columns, rows)`` adds a table for this
    test only; it is dropped when the test ends (after ``pg_conn`` closed)."""
    tables = ScratchTables(pg_server)
    yield tables
    tables.drop_all()


@pytest.fixture
def pg_conn(pg_engine, pg_tables):
    """A SQLAlchemy Connection of its own for one test, closed afterwards.

    Its ``info`` mapping starts without the velmora tags (SQLAlchemy keeps
    ``info`` with the pooled DBAPI connection, across checkouts)."""
    with pg_engine.connect() as connection:
        for key in [key for key in connection.info if str(key).startswith("velmora_")]:
            del connection.info[key]
        yield connection
