"""The shared PostgreSQL test database: Oracle-style binds, the all_tables view,
the dictionary rows and the server fixture's behaviour under CI."""
import os
import pathlib
import subprocess
import sys

import pandas as pd
import pytest
import sqlalchemy

from tests import pgdb

STATION_QUERY = """
                SELECT STATIONID 
                FROM QZDATA.QZ_DICT_STATIONS 
                WHERE STATIONNAME LIKE '%' || :stationname || '%'
            """


@pytest.mark.parametrize("statement, rewritten", [
    ("WHERE A LIKE '%' || :name || '%'", "WHERE A LIKE '%%' || %(name)s || '%%'"),
    ("SELECT :a::text, x::int FROM t WHERE b=:b_2", "SELECT %(a)s::text, x::int FROM t WHERE b=%(b_2)s"),
    ("SELECT 'it''s :x', :y", "SELECT 'it''s :x', %(y)s"),
    ('SELECT ":q" FROM t WHERE c IN (:evt_id)', 'SELECT ":q" FROM t WHERE c IN (%(evt_id)s)'),
    ("SELECT 1::int", None),
    ("SELECT ':a' AS x, '%'", None),
    ("SELECT %(a)s", None),
])
def test_oracle_binds_to_pyformat(statement, rewritten):
    assert pgdb.oracle_binds_to_pyformat(statement) == rewritten


def test_named_binds_reach_the_server(pg_conn):
    found = pd.read_sql(STATION_QUERY, con=pg_conn, params={"stationname": "北京"})
    assert list(found.columns) == ["stationid"]
    beijing = [sid for sid, name, *_ in pgdb.DICTIONARY["qz_dict_stations"] if name.startswith("北京")]
    assert found["stationid"].tolist() == beijing
    quoted = pd.read_sql(STATION_QUERY, con=pg_conn, params={"stationname": "x' OR '1'='1"})
    assert quoted.empty
    assert pd.read_sql("SELECT '%' AS p, 2::text AS q", con=pg_conn).values.tolist() == [["%", "2"]]
    typed = pg_conn.execute(sqlalchemy.text("SELECT :v || '%' AS s"), {"v": "a"}).scalar()
    assert typed == "a%"


def test_oracle_style_sql_runs(pg_conn):
    methods = pd.read_sql("SELECT SUBSTR(ITEMID, 1, 3) AS methodid FROM QZDATA.QZ_DICT_STATIONITEMS",
                          con=pg_conn)
    assert "417" in set(methods["methodid"])
    day = pd.read_sql("SELECT TO_DATE('20090101', 'yyyymmdd')+1 AS d", con=pg_conn)["d"][0]
    assert str(day) == "2009-01-02"


def test_all_tables_lists_new_tables(pg_conn, pg_tables):
    pg_tables.create("qz_dys_01_312_test", [("stationid", "varchar(8)"), ("startdate", "timestamp"),
                                            ("obsvalue", "text")],
                     [("11001", "2024-01-01", "1 2 3")])
    names = pd.read_sql("SELECT OWNER, TABLE_NAME FROM ALL_TABLES WHERE TABLE_NAME LIKE '%' || :m || '%'",
                        con=pg_conn, params={"m": "312_TEST"})
    assert names.values.tolist() == [["QZDATA", "QZ_DYS_01_312_TEST"]]
    rows = pd.read_sql("SELECT * FROM QZDATA.QZ_DYS_01_312_TEST", con=pg_conn)
    assert rows["obsvalue"].tolist() == ["1 2 3"]
    dictionary = pd.read_sql("SELECT TABLE_NAME FROM ALL_TABLES WHERE TABLE_NAME LIKE 'QZ_DICT%'", con=pg_conn)
    assert sorted(dictionary["table_name"]) == sorted(t.upper() for t in pgdb.DICTIONARY_COLUMNS)


def test_dictionary_rows():
    assert pgdb.generate_dictionary() == pgdb.DICTIONARY
    assert pgdb.generate_dictionary(7) != pgdb.DICTIONARY
    methods = {mid for mid, _ in pgdb.DICTIONARY["qz_dict_methods"]}
    items = {iid: name for iid, name, _ in pgdb.DICTIONARY["qz_dict_items"]}
    stations = {sid for sid, *_ in pgdb.DICTIONARY["qz_dict_stations"]}
    assert {"212", "312", "411", "417"} <= methods
    assert items["4112"] == "水位" and items["3121"] == "地电阻率NS"
    assert all(len(i) == 4 and i[:3] in methods and i[0] in "234" for i in items)
    observed = pgdb.DICTIONARY["qz_dict_stationitems"]
    assert {sid for sid, _ in observed} <= stations and {iid for _, iid in observed} <= set(items)
    assert {iid[:3] for _, iid in observed} == methods
    assert all(len(sid) == 5 and sid.isdigit() for sid in stations)
    for _, _, lon, lat in pgdb.DICTIONARY["qz_dict_stations"]:
        assert 73 < lon < 136 and 18 < lat < 54


@pytest.mark.parametrize("ci, outcome", [("1", "1 error"), ("", "1 skipped")])
def test_server_that_cannot_start_fails_under_ci(ci, outcome, tmp_path):
    tests = pathlib.Path(__file__).resolve().parent.parent
    env = dict(os.environ, CI=ci, VELMORA_PG_BINDIR=str(tmp_path / "no-postgres"))
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(tests.parent),
         f"{tests}/kestrin/test_pg_testdb.py::test_oracle_style_sql_runs"],
        cwd=tests.parent, env=env, capture_output=True, text=True, timeout=120)
    assert outcome in result.stdout, result.stdout + result.stderr
    assert "the PostgreSQL test server could not start" in result.stdout
