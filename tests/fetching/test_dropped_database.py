"""A connection of conn_to_Oracle whose database goes away while it is open:
names still resolve and charts are still labelled from the metadata cache of
that connection's database, while data reads still fail."""
import contextlib
import os

import matplotlib

matplotlib.use("Agg")

import pandas as pd  # noqa: E402
import pytest  # noqa: E402
import sqlalchemy  # noqa: E402

from tests import pgdb  # noqa: E402
from tests.fetching.fetching_stubs import RecordingFactory  # noqa: E402
from tests.fetching.test_connection import section  # noqa: E402
from tests.tessary.conftest import make_observations  # noqa: E402

HOST = "lab host 1"
NAMESPACE = "lab_host_1"
# The first station of the sample dictionary, renamed in the cache only: the
# name tells which of the two answered a lookup.
STATION_ID, STATION_NAME = pgdb.DICTIONARY["qz_dict_stations"][0][:2]
CACHED_NAME = "缓存站名"


@pytest.fixture
def own_server():
    """A PostgreSQL server of this test alone, which the test may stop."""
    try:
        server = pgdb.start_server()
    except pgdb.ServerError as exc:
        pytest.skip(f"a PostgreSQL server could not start: {exc}")
    yield server
    server.stop()


def tagged_connection(fetching, config_dirs, url, connect_args=None):
    """A connection opened by conn_to_Oracle for the alias "qzdb" on the
    database at `url` (the Oracle engine replaced by one on that database)."""
    engines = []

    def make(_url):
        engines.append(sqlalchemy.create_engine(url, connect_args=connect_args or {}))
        return engines[-1]

    fetching.create_engine = RecordingFactory(make)
    config_dirs.write_cwd(section(HOST=HOST))
    conn = fetching.conn_to_Oracle("qzdb")
    assert conn is not None
    return conn, engines


def rename_cached_station(root):
    path = os.path.join(root, NAMESPACE, "stations.parquet")
    stations = pd.read_parquet(path)
    stations.loc[stations["STATIONID"] == STATION_ID, "STATIONNAME"] = CACHED_NAME
    stations.to_parquet(path, index=False)


def cached(root, table):
    return pd.read_parquet(os.path.join(root, NAMESPACE, f"{table}.parquet"))


def test_names_and_labels_come_from_the_cache_once_the_database_is_gone(
        fetching, config_dirs, driver, own_server, tmp_path, monkeypatch):
    import velmora.plotting
    import velmora.tessary

    conn, engines = tagged_connection(fetching, config_dirs, own_server.url,
                                      {"cursor_factory": pgdb.OracleBindCursor})
    try:
        root = str(tmp_path / "metadata")
        default_root = os.path.join(str(config_dirs.home), ".velmor", "kestrin")
        fetching.refresh_kestrin(conn, cache_dir=root)
        fetching.refresh_kestrin(conn)
        for folder in (root, default_root):
            assert sorted(os.listdir(folder)) == [NAMESPACE]
            rename_cached_station(folder)

        # While the database answers, the lookups ask it.
        stations = fetching.MetadataFetcher.get_station_ids(conn, STATION_NAME, cache_dir=root)
        assert stations["stationid"].tolist() == [STATION_ID]
        assert fetching.MetadataFetcher.get_station_ids(conn, CACHED_NAME, cache_dir=root).empty

        own_server.stop()

        stations = fetching.MetadataFetcher.get_station_ids(conn, CACHED_NAME, cache_dir=root)
        assert stations.columns.tolist() == ["stationid"] and stations["stationid"].tolist() == [STATION_ID]
        stations = fetching.MetadataFetcher.get_station_ids(conn, CACHED_NAME)
        assert stations["stationid"].tolist() == [STATION_ID]

        expected = [cached(root, table) for table in ("stations", "points", "items")]
        info = fetching.timeseries_info(conn, cache_dir=root)
        assert len(info) == 3
        for got, want in zip(info, expected):
            pd.testing.assert_frame_equal(got, want)

        plotter = velmora.tessary.TSPlotter(conn, metadata_dir=root)
        pd.testing.assert_frame_equal(plotter.stations_table, expected[0])

        monkeypatch.chdir(tmp_path)
        item = pgdb.DICTIONARY["qz_dict_items"][0][0]
        ts = make_observations([(STATION_ID, "1", item, [1.0, 2.0, 3.0])])
        fig, ax = velmora.plotting.plot_by_items(ts, conn, metadata_dir=root)
        assert ax[0].get_title().startswith(f"{CACHED_NAME}/1/")

        # Reading data still needs the database: the search for the data
        # tables fails with the database's error.
        with pytest.raises(pd.errors.DatabaseError, match="ALL_TABLES") as caught:
            fetching.fetching_data(conn, "20240101", "20240107", "水位", "全部", "日均值", "原始库")
        assert isinstance(caught.value.__cause__, sqlalchemy.exc.SQLAlchemyError)
    finally:
        with contextlib.suppress(sqlalchemy.exc.SQLAlchemyError):
            conn.close()
        for engine in engines:
            engine.dispose()


def test_a_connection_that_reconnected_keeps_its_cache_folder(fetching, config_dirs, driver, pg_url, tmp_path):
    """SQLAlchemy reconnects an invalidated connection once it has been rolled
    back, on a new DBAPI connection whose info mapping is new and empty."""
    conn, engines = tagged_connection(fetching, config_dirs, pg_url)
    try:
        root = str(tmp_path / "metadata")
        fetching.refresh_kestrin(conn, cache_dir=root)
        rename_cached_station(root)

        conn.invalidate()
        conn.rollback()
        assert "velmora_cache_namespace" not in conn.info

        stations, points, items = fetching.timeseries_info(conn, cache_dir=root)
        pd.testing.assert_frame_equal(stations, cached(root, "stations"))
        assert sorted(os.listdir(root)) == [NAMESPACE]
    finally:
        conn.close()
        for engine in engines:
            engine.dispose()
