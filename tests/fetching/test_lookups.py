"""Station, item and method names to dictionary ids, on the test database and
from the metadata cache."""
import logging
import re

import pytest
import sqlalchemy

from tests import pgdb

from velmora.fetching import MetadataFetcher

ALL = "全部"


def station_rows(pg_dictionary):
    return [(sid, name) for sid, name, *_ in pg_dictionary["qz_dict_stations"]]


def item_rows(pg_dictionary):
    return [(iid, name) for iid, name, _ in pg_dictionary["qz_dict_items"]]


def like(name, text):
    """Whether `text` matches LIKE '%' || name || '%' (percent and underscore as wildcards)."""
    pattern = "".join(".*" if c == "%" else "." if c == "_" else re.escape(c) for c in name)
    return re.search(pattern, text, re.S) is not None


def method_codes(pg_dictionary, digit=""):
    codes = []
    for _, itemid in pg_dictionary["qz_dict_stationitems"]:
        if itemid.startswith(digit) and itemid[:3] not in codes:
            codes.append(itemid[:3])
    return [c for c in codes if c != "417"]


@pytest.fixture
def failing_conn(pg_url):
    """A connection to a database of the same server without the QZDATA
    schema: every lookup query fails on it."""
    engine = sqlalchemy.create_engine(pg_url.replace("/qzdb?", "/postgres?"), isolation_level="AUTOCOMMIT",
                                      connect_args={"cursor_factory": pgdb.OracleBindCursor})
    with engine.connect() as conn:
        yield conn
    engine.dispose()


@pytest.fixture
def quiet(caplog):
    caplog.set_level(logging.DEBUG)
    return caplog


# --- the wildcard ------------------------------------------------------------------

@pytest.mark.parametrize("lookup", [MetadataFetcher.get_station_ids, MetadataFetcher.get_item_ids])
def test_the_wildcard_means_no_filter_without_query_or_cache(lookup, statements, tmp_path, pg_conn):
    assert lookup(pg_conn) is None
    assert lookup(pg_conn, ALL, str(tmp_path / "nowhere")) is None
    assert statements == [] and not (tmp_path / "nowhere").exists()


# --- the database answers ------------------------------------------------------------

def test_station_ids_by_name_part(pg_conn, pg_dictionary, tmp_path):
    found = MetadataFetcher.get_station_ids(pg_conn, "北京", cache_dir=str(tmp_path))
    assert list(found.columns) == ["stationid"]
    assert found["stationid"].tolist() == [sid for sid, name in station_rows(pg_dictionary) if "北京" in name]
    nothing = MetadataFetcher.get_station_ids(pg_conn, "不存在的台站")
    assert list(nothing.columns) == ["stationid"] and len(nothing) == 0
    assert not any(tmp_path.iterdir())  # the database answered: the cache was not touched


@pytest.mark.parametrize("name, expected", [
    ("水位", ["4111", "4112"]),
    (["水位", "水温"], ["4112", "4121"]),
    (["地电阻率NS", "地电阻率EW", "没有"], ["3121", "3122"]),
])
def test_item_ids_by_name_part_and_exact_names(pg_conn, name, expected):
    found = MetadataFetcher.get_item_ids(pg_conn, name)
    assert list(found.columns) == ["itemid"]
    assert sorted(found["itemid"]) == expected


@pytest.mark.parametrize("name, digit", [(ALL, ""), ("形变", "2"), ("电磁", "3"), ("流体", "4")])
def test_method_codes_of_all_methods_and_of_a_group(pg_conn, pg_dictionary, name, digit):
    found = MetadataFetcher.get_method_ids(pg_conn, name)
    assert list(found.columns) == ["methodid"]
    assert found["methodid"].tolist() == method_codes(pg_dictionary, digit)


def test_a_method_name_answered_by_the_database_keeps_417(pg_conn):
    assert MetadataFetcher.get_method_ids(pg_conn, "辅助")["methodid"].tolist() == ["417"]
    assert MetadataFetcher.get_method_ids(pg_conn, "倾斜")["methodid"].tolist() == ["211", "212", "213"]


# --- the cache answers ----------------------------------------------------------------

@pytest.mark.parametrize("connection", ["none", "failing"])
def test_every_lookup_falls_back_to_the_cache_without_a_log_line(
        connection, request, dictionary_cache, pg_dictionary, quiet):
    conn = None if connection == "none" else request.getfixturevalue("failing_conn")
    root = dictionary_cache
    stations = MetadataFetcher.get_station_ids(conn, "北京", root)
    assert stations["stationid"].tolist() == [s for s, n in station_rows(pg_dictionary) if "北京" in n]
    assert MetadataFetcher.get_item_ids(conn, "水位", root)["itemid"].tolist() == ["4111", "4112"]
    assert MetadataFetcher.get_item_ids(conn, ["水位", "水温"], root)["itemid"].tolist() == ["4112", "4121"]
    for name, digit in [(ALL, ""), ("流体", "4")]:
        found = MetadataFetcher.get_method_ids(conn, name, root)
        assert list(found.columns) == ["methodid"]
        assert found["methodid"].tolist() == method_codes(pg_dictionary, digit)
    # by name from the cache, 417 is excluded like everywhere else
    assert MetadataFetcher.get_method_ids(conn, "辅助", root)["methodid"].tolist() == []
    assert MetadataFetcher.get_method_ids(conn, "倾斜", root)["methodid"].tolist() == ["211", "212", "213"]
    assert quiet.records == []


def test_on_the_cache_path_names_are_regular_expressions(dictionary_cache, pg_dictionary):
    found = MetadataFetcher.get_item_ids(None, "地电阻率(?:NS|EW)", dictionary_cache)
    assert found["itemid"].tolist() == ["3121", "3122"]
    beijing_or_tianjin = MetadataFetcher.get_station_ids(None, "^(?:北京|天津)", dictionary_cache)
    assert beijing_or_tianjin["stationid"].tolist() == [
        s for s, n in station_rows(pg_dictionary) if n.startswith(("北京", "天津"))]


def test_item_lists_that_give_no_query_answer_from_the_cache(failing_conn, dictionary_cache, statements):
    empty = MetadataFetcher.get_item_ids(failing_conn, [], dictionary_cache)
    assert list(empty.columns) == ["itemid"] and len(empty) == 0
    mixed = MetadataFetcher.get_item_ids(failing_conn, ["水位", 3], dictionary_cache)
    assert mixed["itemid"].tolist() == ["4112"]
    assert statements == []


def test_an_item_name_that_is_neither_text_nor_list_fails_after_asking_the_cache(tmp_path, statements, pg_conn):
    root = str(tmp_path / "cache")
    with pytest.raises(TypeError, match="no item id frame was produced"):
        MetadataFetcher.get_item_ids(pg_conn, ("水位",), root)
    # the items table was requested (and so fetched into the cache) first
    assert (tmp_path / "cache" / "items.parquet").exists()
    assert [s.text for s in statements] == ["SELECT ITEMID, ITEMNAME, UNIT FROM QZDATA.QZ_DICT_ITEMS"]


@pytest.mark.parametrize("lookup, name, missing", [
    (MetadataFetcher.get_station_ids, "北京", "stations.parquet"),
    (MetadataFetcher.get_item_ids, "水位", "items.parquet"),
    (MetadataFetcher.get_method_ids, "水位", "stationitems.parquet"),
])
def test_without_database_and_cache_file_the_cache_error_propagates(lookup, name, missing, tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        lookup(None, name, str(tmp_path))
    assert str(caught.value) == str(tmp_path / missing)


def test_a_cache_root_that_is_not_text_fails_only_on_the_cache_path(pg_conn, tmp_path):
    assert MetadataFetcher.get_station_ids(pg_conn, "北京", tmp_path)["stationid"].tolist()
    with pytest.raises(TypeError, match="Argument 'cache_dir' has incorrect type"):
        MetadataFetcher.get_station_ids(None, "北京", tmp_path)


# --- caller text never becomes SQL text -------------------------------------------------

HOSTILE = ["x' OR '1'='1", "北京'; DROP TABLE qzdata.qz_dict_stations; --", "%", "北_", "100%_'\";",
           "a\\'b", ":stationname"]


def test_names_travel_as_bind_parameters(pg_conn, pg_dictionary, statements):
    for name in HOSTILE:
        found = MetadataFetcher.get_station_ids(pg_conn, name)
        assert found["stationid"].tolist() == [s for s, n in station_rows(pg_dictionary) if like(name, n)], name
        items = MetadataFetcher.get_item_ids(pg_conn, name)
        assert items["itemid"].tolist() == [i for i, n in item_rows(pg_dictionary) if like(name, n)], name
        assert MetadataFetcher.get_item_ids(pg_conn, ["水位", name])["itemid"].tolist() == ["4112"]
        MetadataFetcher.get_method_ids(pg_conn, name)
    texts = {}
    for statement in statements:
        key = statement.text.split("FROM", 1)[1].split()[0] + (" IN" if " IN (" in statement.text else "")
        texts.setdefault(key, set()).add(statement.text)
    assert {key: len(found) for key, found in texts.items()} == {
        "QZDATA.QZ_DICT_STATIONS": 1, "QZDATA.QZ_DICT_ITEMS": 1, "QZDATA.QZ_DICT_ITEMS IN": 1,
        "QZDATA.QZ_DICT_METHODS": 1}
    assert [s.params for s in statements[:2]] == [{"stationname": HOSTILE[0]}, {"itemname": HOSTILE[0]}]
    assert statements[2].params == {"itemname_0": "水位", "itemname_1": HOSTILE[0]}
    assert len(pg_dictionary["qz_dict_stations"]) == len(MetadataFetcher.get_station_ids(pg_conn, "%"))


# --- the exact statements ------------------------------------------------------------------

def layout(lines, indent, tail):
    return "\n" + "".join(" " * indent + line + "\n" for line in lines) + " " * tail


@pytest.mark.parametrize("call, text, params", [
    (lambda c: MetadataFetcher.get_station_ids(c, "北京"),
     layout(["SELECT STATIONID ", "FROM QZDATA.QZ_DICT_STATIONS ",
             "WHERE STATIONNAME LIKE '%' || :stationname || '%'"], 16, 12), {"stationname": "北京"}),
    (lambda c: MetadataFetcher.get_item_ids(c, "水位"),
     layout(["SELECT ITEMID ", "FROM QZDATA.QZ_DICT_ITEMS ", "WHERE ITEMNAME LIKE '%' || :itemname || '%'"],
            20, 16), {"itemname": "水位"}),
    (lambda c: MetadataFetcher.get_item_ids(c, ["A", "B"]),
     layout(["SELECT ITEMID ", "FROM QZDATA.QZ_DICT_ITEMS ", "WHERE ITEMNAME IN (:itemname_0, :itemname_1)"],
            20, 16), {"itemname_0": "A", "itemname_1": "B"}),
    (lambda c: MetadataFetcher.get_method_ids(c, "水位"),
     layout(["SELECT METHODID AS methodid", "FROM QZDATA.QZ_DICT_METHODS ",
             "WHERE METHODNAME LIKE '%' || :methodname || '%'"], 20, 16), {"methodname": "水位"}),
    (lambda c: MetadataFetcher.get_method_ids(c, "电磁"),
     layout(["SELECT SUBSTR(ITEMID, 1, 3) AS methodid", "FROM QZDATA.QZ_DICT_STATIONITEMS ",
             "WHERE SUBSTR(ITEMID, 1, 1) = '3'"], 20, 16), {}),
    (lambda c: MetadataFetcher.get_method_ids(c),
     layout(["SELECT SUBSTR(ITEMID, 1, 3) AS methodid", "FROM QZDATA.QZ_DICT_STATIONITEMS"], 20, 16), {}),
], ids=["station", "item", "items", "method", "group", "all"])
def test_lookup_statements(pg_conn, statements, call, text, params):
    call(pg_conn)
    [sent] = statements
    assert sent.text == text and dict(sent.params) == params
