"""The main job on the sample database: a local PostgreSQL server with
generated observation data stands in for the network's database. The job
refreshes the metadata cache, fetches a week of one station's minute data,
filters outliers and prints a short summary."""
import sqlalchemy

import sampledb
import velmora.jarnell as jarnell
from velmora.fetching import fetching_data
from velmora.kestrin import Kestrin
from velmora.postprocessing import filter_with_fast_mad

HOST = "velmora-sample-db"  # what the connection is tagged with, as a configured host would be


def connect(server):
    """A connection to the sample database, tagged as conn_to_Oracle tags its own."""
    engine = sqlalchemy.create_engine(server.url, isolation_level="AUTOCOMMIT",
                                      connect_args={"cursor_factory": sampledb.OracleBindCursor})
    connection = engine.connect()
    connection.info["velmora_cache_namespace"] = HOST
    connection.info["velmora_db_alias"] = "sample"
    return engine, connection


def main():
    print("starting the sample database (generated data) ...")
    server = sampledb.start_server()
    try:
        engine, conn = connect(server)
        try:
            tables = Kestrin.refresh_cache(conn)
            print(f"metadata cache refreshed: {', '.join(f'{k} ({len(v)})' for k, v in tables.items())} "
                  f"in {Kestrin.resolve_cache_dir(namespace=HOST)}")

            [(station_id, _)] = sampledb.stations_observing("411", 1)
            stations = tables["stations"].set_index("STATIONID")["STATIONNAME"]
            station = stations[station_id]
            series = fetching_data(conn, "20240101", "20240107", "水位", station, "分钟值", "原始库")
            filtered = filter_with_fast_mad(series, window_size=15, threshold_factor=5.0)
        finally:
            conn.close()
            engine.dispose()
    finally:
        server.stop()

    changed = (series["OBSVALUE"] != filtered["OBSVALUE"]) & series["OBSVALUE"].notna()
    items = tables["items"].set_index("ITEMID")["ITEMNAME"]
    print(f"{station} ({station_id}), water level minute values: {len(series):,} samples "
          f"from {series.index.min()} to {series.index.max()}")
    summary = filtered.assign(raw=series["OBSVALUE"], outlier=changed).groupby("ITEMID").agg(
        samples=("raw", "size"), missing=("raw", lambda v: int(v.isna().sum())),
        outliers=("outlier", "sum"), mean=("OBSVALUE", "mean"), min=("OBSVALUE", "min"), max=("OBSVALUE", "max"))
    summary.index = [f"{item} {items[item]}" for item in summary.index]
    print(summary.round(3).to_string())
    print(f"log file: {jarnell.log_file}")


if __name__ == "__main__":
    main()
