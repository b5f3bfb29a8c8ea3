"""Fixtures of the velmora.fetching tests: the module with its rebindable
names restored after each test, scratch working and home directories for
default.conf, a stand-in Oracle driver and a recording engine factory."""
import dataclasses
import logging
import pathlib
import textwrap

import pandas as pd
import pytest
import sqlalchemy

import velmora.fetching
from tests.fetching.fetching_stubs import RecordingFactory, StubDriver


@pytest.fixture
def fetching(monkeypatch):
    """velmora.fetching; whatever a test rebinds on it (or the thick-mode flag
    the module sets itself) is put back afterwards, and the flag starts false."""
    module = velmora.fetching
    for name in ("create_engine", "oracledb", "DatabaseConnector", "DataFetcher",
                 "MetadataFetcher", "Kestrin", "logger"):
        monkeypatch.setattr(module, name, getattr(module, name))
    monkeypatch.setattr(module, "_ORACLE_THICK_MODE_READY", False)
    return module


@dataclasses.dataclass
class ConfigDirs:
    """The working directory and the home directory of one test."""

    cwd: pathlib.Path
    home: pathlib.Path

    def write_cwd(self, text):
        (self.cwd / "default.conf").write_text(textwrap.dedent(text), encoding="utf-8")

    def write_home(self, text):
        folder = self.home / ".velmor"
        folder.mkdir(exist_ok=True)
        (folder / "default.conf").write_text(textwrap.dedent(text), encoding="utf-8")


@pytest.fixture
def config_dirs(tmp_path, monkeypatch):
    cwd = tmp_path / "work"
    home = tmp_path / "home"
    cwd.mkdir()
    home.mkdir()
    monkeypatch.chdir(cwd)
    monkeypatch.setenv("HOME", str(home))
    return ConfigDirs(cwd, home)


@pytest.fixture
def driver(fetching):
    """A StubDriver bound as the module's oracledb."""
    stub = StubDriver()
    fetching.oracledb = stub
    return stub


@pytest.fixture
def failing_engine(fetching):
    """create_engine rebound to record the URL and refuse to connect."""
    factory = RecordingFactory(ConnectionRefusedError("no database here"))
    fetching.create_engine = factory
    return factory


@pytest.fixture
def pg_engine_factory(fetching, pg_url):
    """create_engine rebound to record the URL and give an engine on the
    PostgreSQL test database; the engines are disposed afterwards."""
    engines = []

    def make(_url):
        engine = sqlalchemy.create_engine(pg_url)
        engines.append(engine)
        return engine

    factory = RecordingFactory(make)
    fetching.create_engine = factory
    yield factory
    for engine in engines:
        engine.dispose()


@pytest.fixture
def fetch_log(caplog):
    """The messages of the "fetching" logger, at every level."""
    caplog.set_level(logging.DEBUG, logger="fetching")

    def messages(level=None):
        return [r.getMessage() for r in caplog.records
                if r.name == "fetching" and (level is None or r.levelno == level)]

    return messages


@dataclasses.dataclass
class Statement:
    text: str
    params: object


@pytest.fixture
def statements(pg_engine):
    """The statements sent to the test database during the test, in order,
    as (text, parameters) the way the driver received them from SQLAlchemy;
    pandas' own catalogue look-ups (whether a text names a table) left out."""
    sent = []

    def record(conn, cursor, statement, parameters, context, executemany):
        if not statement.startswith("SELECT pg_catalog."):
            sent.append(Statement(statement, parameters))

    sqlalchemy.event.listen(pg_engine, "before_cursor_execute", record)
    yield sent
    sqlalchemy.event.remove(pg_engine, "before_cursor_execute", record)


@pytest.fixture
def dictionary_cache(tmp_path, pg_dictionary):
    """A cache root holding the five dictionary tables as the cache keeps them."""
    import pandas as pd

    from tests import pgdb
    from velmora.kestrin import Kestrin

    root = str(tmp_path / "cache")
    keys = {"methods": "qz_dict_methods", "stations": "qz_dict_stations", "points": "qz_dict_stationpoints",
            "items": "qz_dict_items", "stationitems": "qz_dict_stationitems"}
    for key, table in keys.items():
        labels = [name.upper() for name, _ in pgdb.DICTIONARY_COLUMNS[table]]
        Kestrin.save_table(key, pd.DataFrame(pg_dictionary[table], columns=labels), root)
    return root


# A station of the dictionary without data in the sample data and log tables.
WITHOUT_DATA = "成都"

NO_STATION = "未找到匹配的站点: %r"
NO_ITEM = "未找到匹配的监测项: %r"
LEFT_OUT_ID = "ID不是合法数字或标识符, 已跳过: %r"

# Station and item names without a usable id (with `strange_ids`), and the
# warnings a request for them logs.
NAMES_WITHOUT_IDS = [
    pytest.param("没有这个站", "全部", [NO_STATION % "没有这个站"], id="station"),
    pytest.param("全部", "没有这个测项", [NO_ITEM % "没有这个测项"], id="item"),
    pytest.param("全部", ["没有", "这些测项"], [NO_ITEM % ["没有", "这些测项"]], id="item-names"),
    pytest.param("没有这个站", "没有这个测项", [NO_STATION % "没有这个站", NO_ITEM % "没有这个测项"], id="both"),
    pytest.param("没有这个站", "水位", [NO_STATION % "没有这个站"], id="station-with-item"),
    pytest.param("怪站", "全部", [LEFT_OUT_ID % "STATIONID"], id="station-id-left-out"),
    pytest.param("全部", "怪测项", [LEFT_OUT_ID % "4111;--"], id="item-id-left-out"),
]


@pytest.fixture
def strange_ids(fetching):
    """MetadataFetcher rebound so that its station and item lookups also
    deliver ids that no statement may hold as they stand: "怪站" gives only the
    station id STATIONID (a column's name), "北京" and "天津" their own ids and
    STATIONID, "怪测项" only the item id 4111;-- (statement text)."""
    real = fetching.MetadataFetcher
    added = {"get_station_ids": ("stationid", {"怪站": "STATIONID", "北京": "STATIONID", "天津": "STATIONID"}),
             "get_item_ids": ("itemid", {"怪测项": "4111;--"})}

    class Fetcher:
        def __getattr__(self, name):
            found = getattr(real, name)
            if name not in added:
                return found
            column, ids = added[name]

            def look_up(conn, wanted):
                frame = found(conn, wanted)
                if isinstance(wanted, str) and wanted in ids:
                    frame = pd.concat([frame, pd.DataFrame({column: [ids[wanted]]})], ignore_index=True)
                return frame

            return look_up

    fetching.MetadataFetcher = Fetcher()
