"""Fetching, refreshing and serving dictionary tables against the PostgreSQL
test database."""
import logging
import os

import pandas as pd
import pytest
import sqlalchemy

from tests import pgdb
from velmora.kestrin import Kestrin

COLUMNS = {
    "methods": ("qz_dict_methods", ["METHODID", "METHODNAME"]),
    "stations": ("qz_dict_stations", ["STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"]),
    "points": ("qz_dict_stationpoints", ["STATIONID", "POINTID", "POINTNAME"]),
    "items": ("qz_dict_items", ["ITEMID", "ITEMNAME", "UNIT"]),
    "stationitems": ("qz_dict_stationitems", ["STATIONID", "ITEMID"]),
}
WARNING = "metadata cache refresh failed for %s: %s"


@pytest.fixture
def root(tmp_path):
    return str(tmp_path / "cache")


@pytest.fixture
def queries(pg_engine):
    """The dictionary statements the engine runs during the test."""
    seen = []

    def record(conn, cursor, statement, parameters, context, executemany):
        if "QZDATA" in statement.upper():
            seen.append(statement)

    sqlalchemy.event.listen(pg_engine, "before_cursor_execute", record)
    yield seen
    sqlalchemy.event.remove(pg_engine, "before_cursor_execute", record)


@pytest.fixture
def warnings(caplog):
    caplog.set_level(logging.WARNING, logger="kestrin")
    return lambda: [r for r in caplog.records if r.name == "kestrin"]


def expected(key):
    table, columns = COLUMNS[key]
    return pd.DataFrame(pgdb.DICTIONARY[table], columns=columns)


def assert_table(df, key):
    assert list(df.columns) == COLUMNS[key][1]
    assert df.values.tolist() == expected(key).values.tolist()
    assert list(df.index) == list(range(len(df))) and df.index.name is None


def stale(key):
    """A one-row table that the database does not hold."""
    return pd.DataFrame([["stale"] * len(COLUMNS[key][1])], columns=COLUMNS[key][1])


def test_missing_file_is_fetched_written_and_then_served(pg_conn, root, queries):
    df = Kestrin.get_table("stations", pg_conn, root)
    assert_table(df, "stations")
    assert df["STATIONID"].map(type).eq(str).all()
    assert df["LONGITUDE"].dtype == "float64"
    assert_table(pd.read_parquet(os.path.join(root, "stations.parquet")), "stations")
    assert len(queries) == 1
    again = Kestrin.get_table("stations", pg_conn, root)
    pd.testing.assert_frame_equal(again, df)
    assert len(queries) == 1


def test_an_existing_file_is_served_without_a_query(pg_conn, root, queries, warnings):
    Kestrin.save_table("stations", stale("stations"), root)
    pg_conn.connection.dbapi_connection.close()  # whatever the state of the database
    served = Kestrin.get_table("stations", pg_conn, root)
    assert served.values.tolist() == [["stale"] * 4]
    assert queries == [] and warnings() == []


def test_refresh_rewrites_the_file(pg_conn, root, queries):
    Kestrin.save_table("items", stale("items"), root)
    assert_table(Kestrin.get_table("items", pg_conn, root, True), "items")
    assert_table(Kestrin.load_table("items", root), "items")
    assert len(queries) == 1


def test_refresh_without_a_connection_serves_the_file(root):
    Kestrin.save_table("items", stale("items"), root)
    assert Kestrin.get_table("items", None, root, True)["ITEMID"].tolist() == ["stale"]


def test_no_connection_and_no_file(root):
    with pytest.raises(FileNotFoundError) as caught:
        Kestrin.get_table("stations", cache_dir=root)
    assert str(caught.value) == os.path.join(root, "stations.parquet")


def test_the_connection_names_the_folder_unless_a_namespace_is_given(pg_conn, root):
    pg_conn.info["velmora_cache_namespace"] = "10.5.1.20"
    pg_conn.info["velmora_db_alias"] = "qz"
    Kestrin.get_table("methods", pg_conn, root)
    Kestrin.get_table("methods", pg_conn, root, False, "")
    Kestrin.get_table("points", pg_conn, root, False, "lab 2")
    Kestrin.refresh_cache(pg_conn, root, ["items"])
    assert sorted(os.listdir(root)) == ["10.5.1.20", "lab_2"]
    assert sorted(os.listdir(os.path.join(root, "10.5.1.20"))) == ["items.parquet", "methods.parquet"]
    assert os.listdir(os.path.join(root, "lab_2")) == ["points.parquet"]


# --- the database fails: fall back to the file ----------------------------------

def _aborted_transaction(pg_conn, pg_tables, pg_execute):
    # The test engine commits every statement; this connection gets a
    # transaction of its own, which the failed statement leaves aborted.
    pg_conn.execution_options(isolation_level="READ COMMITTED")
    with pytest.raises(sqlalchemy.exc.ProgrammingError):
        pg_conn.exec_driver_sql("SELECT NOSUCHCOLUMN FROM QZDATA.QZ_DICT_STATIONS")
    return pg_conn


def _server_gone(pg_conn, pg_tables, pg_execute):
    pid = pg_conn.exec_driver_sql("SELECT pg_backend_pid()").scalar()
    pg_conn.commit()
    pg_execute("SELECT pg_terminate_backend(%s)", (pid,))
    return pg_conn


def _unreachable(pg_conn, pg_tables, pg_execute):
    return sqlalchemy.create_engine(
        "postgresql+psycopg2://velmora@/qzdb?host=/nonexistent/velmora-pg&port=5432")


FAILURES = [_aborted_transaction, _server_gone, _unreachable]


@pytest.mark.parametrize("fail", FAILURES, ids=["aborted-transaction", "server-gone", "unreachable"])
def test_a_failed_refresh_falls_back_to_the_file(pg_conn, pg_tables, pg_execute, root, warnings, fail):
    Kestrin.save_table("stations", stale("stations"), root)
    conn = fail(pg_conn, pg_tables, pg_execute)
    served = Kestrin.get_table("stations", conn, root, refresh=True)
    assert served["STATIONID"].tolist() == ["stale"]
    [record] = warnings()
    assert record.levelno == logging.WARNING and record.msg == WARNING
    assert record.args[0] == "stations" and isinstance(record.args[1], Exception)
    assert record.getMessage() == f"metadata cache refresh failed for stations: {record.args[1]}"


@pytest.mark.parametrize("fail", FAILURES, ids=["aborted-transaction", "server-gone", "unreachable"])
def test_a_failed_fetch_without_a_file_raises_file_not_found(pg_conn, pg_tables, pg_execute, root,
                                                              warnings, fail):
    conn = fail(pg_conn, pg_tables, pg_execute)
    with pytest.raises(FileNotFoundError) as caught:
        Kestrin.get_table("points", conn, root)
    assert str(caught.value) == os.path.join(root, "points.parquet")
    assert [r.args[0] for r in warnings()] == ["points"]
    assert not os.path.exists(os.path.join(root, "points.parquet"))


def test_a_closed_connection_serves_the_file_of_a_named_namespace(pg_conn, root, warnings):
    pg_conn.info["velmora_cache_namespace"] = "qz-db"
    Kestrin.get_table("items", pg_conn, root)
    pg_conn.close()
    # A closed connection no longer tells its host: the namespace must be named.
    with pytest.raises(sqlalchemy.exc.ResourceClosedError):
        Kestrin.get_table("items", pg_conn, root, True)
    assert_table(Kestrin.get_table("items", pg_conn, root, True, "qz-db"), "items")
    assert [r.args[0] for r in warnings()] == ["items"]


def test_a_dropped_table_falls_back_to_the_last_good_file(pg_conn, pg_tables, root, warnings):
    class Scratch(Kestrin):
        TABLE_SPECS = dict(Kestrin.TABLE_SPECS, stations={
            "filename": "stations.parquet",
            "sql": "SELECT STATIONID, STATIONNAME, LONGITUDE, LATITUDE FROM QZDATA.SCRATCH_STATIONS"})

    pg_tables.create("scratch_stations", pgdb.DICTIONARY_COLUMNS["qz_dict_stations"],
                     [("53001", "云南昆明", 102.74, 25.05)])
    first = Scratch.get_table("stations", pg_conn, root, True)
    assert first["STATIONNAME"].tolist() == ["云南昆明"]
    pg_conn.commit()  # release the table for the drop
    pg_tables.drop("scratch_stations")
    served = Scratch.get_table("stations", pg_conn, root, True)
    pd.testing.assert_frame_equal(served, first)
    [record] = warnings()
    assert "scratch_stations" in str(record.args[1])


def test_an_unknown_key(pg_conn, root, warnings, queries):
    with pytest.raises(KeyError) as caught:
        Kestrin.get_table("nosuch", pg_conn, root)
    assert caught.value.args == ("Unsupported metadata table: nosuch",)
    [record] = warnings()
    assert record.args[0] == "nosuch" and isinstance(record.args[1], KeyError)
    with pytest.raises(KeyError, match="Unsupported metadata table: nosuch"):
        Kestrin.get_table("nosuch", None, root)
    assert len(warnings()) == 1
    with pytest.raises(KeyError) as caught:
        Kestrin.fetch_and_cache_table(pg_conn, "nosuch", root)
    assert caught.value.args == ("nosuch",)
    assert queries == [] and not os.path.exists(root)


def test_an_interrupt_is_not_taken_for_a_failed_refresh(pg_conn, root, monkeypatch):
    Kestrin.save_table("stations", stale("stations"), root)

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(pd, "read_sql", interrupted)
    with pytest.raises(KeyboardInterrupt):
        Kestrin.get_table("stations", pg_conn, root, True)


# --- refresh_cache and get_timeseries_info ----------------------------------------

@pytest.mark.parametrize("tables", [None, [], ()])
def test_refresh_cache_fetches_every_table_in_order(pg_conn, root, queries, tables):
    refreshed = Kestrin.refresh_cache(pg_conn, root, tables)
    assert list(refreshed) == ["methods", "stations", "points", "items", "stationitems"]
    for key, df in refreshed.items():
        assert_table(df, key)
        assert_table(Kestrin.load_table(key, root), key)
    assert len(queries) == 5


def test_refresh_cache_with_a_repeated_key(pg_conn, root, queries):
    refreshed = Kestrin.refresh_cache(pg_conn, root, ["items", "items"])
    assert list(refreshed) == ["items"]
    assert len(queries) == 2


def test_refresh_cache_given_one_text_iterates_its_characters(pg_conn, root, queries):
    with pytest.raises(KeyError) as caught:
        Kestrin.refresh_cache(pg_conn, root, "items")
    assert caught.value.args == ("i",)
    assert queries == [] and not os.path.exists(root)


def test_refresh_cache_stops_at_the_first_failing_table(pg_conn, root):
    class Broken(Kestrin):
        TABLE_SPECS = {
            "methods": Kestrin.TABLE_SPECS["methods"],
            "stations": Kestrin.TABLE_SPECS["stations"],
            "points": {"filename": "points.parquet", "sql": "SELECT STATIONID FROM QZDATA.NO_SUCH_TABLE"},
            "items": Kestrin.TABLE_SPECS["items"],
        }

    Kestrin.save_table("methods", stale("methods"), root)
    with pytest.raises(pd.errors.DatabaseError, match="no_such_table"):
        Broken.refresh_cache(pg_conn, root)
    assert sorted(os.listdir(root)) == ["methods.parquet", "stations.parquet"]
    assert_table(Kestrin.load_table("methods", root), "methods")


def test_a_subclass_table_set_is_refreshed(pg_conn, root):
    class Extra(Kestrin):
        TABLE_SPECS = {"extra": {"filename": "extra.parquet",
                                 "sql": "SELECT COUNT(*) AS n FROM QZDATA.QZ_DICT_ITEMS"}}

    refreshed = Extra.refresh_cache(pg_conn, root)
    assert list(refreshed) == ["extra"]
    assert Extra.get_table("extra", None, root)["N"].tolist() == [len(pgdb.DICTIONARY["qz_dict_items"])]


def test_get_timeseries_info(pg_conn, root, queries):
    with pytest.raises(FileNotFoundError) as caught:
        Kestrin.get_timeseries_info(None, root)
    assert str(caught.value) == os.path.join(root, "stations.parquet")
    stations, points, items = Kestrin.get_timeseries_info(pg_conn, root)
    assert_table(stations, "stations")
    assert_table(points, "points")
    assert_table(items, "items")
    assert len(queries) == 3
    served = Kestrin.get_timeseries_info(cache_dir=root)
    assert [list(df.columns) for df in served] == [COLUMNS[k][1] for k in ("stations", "points", "items")]
    Kestrin.get_timeseries_info(pg_conn, root, 1)
    assert len(queries) == 6
