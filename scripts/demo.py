"""The main job on the sample database: a local PostgreSQL server with
generated observation data stands in for the network's database. The job
refreshes the metadata cache, fetches a week of one station's minute data,
filters outliers and prints a short summary, then draws an annual comparison
chart under figures/."""
import matplotlib

matplotlib.use("Agg")  # charts are written to files only

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import sqlalchemy  # noqa: E402

import cjk_fonts  # noqa: E402
import sampledb  # noqa: E402
import velmora.jarnell as jarnell  # noqa: E402
import velmora.morvell as morvell  # noqa: E402
from velmora.fetching import fetching_data  # noqa: E402
from velmora.kestrin import Kestrin  # noqa: E402
from velmora.postprocessing import filter_with_fast_mad  # noqa: E402
from velmora.solvane import plot_annual_comparison  # noqa: E402

HOST = "velmora-sample-db"  # what the connection is tagged with, as a configured host would be


def connect(server):
    """A connection to the sample database, tagged as conn_to_Oracle tags its own."""
    engine = sqlalchemy.create_engine(server.url, isolation_level="AUTOCOMMIT",
                                      connect_args={"cursor_factory": sampledb.OracleBindCursor})
    connection = engine.connect()
    connection.info["velmora_cache_namespace"] = HOST
    connection.info["velmora_db_alias"] = "sample"
    return engine, connection


def sample_years(station_id, level, years=(2021, 2022, 2023), seed=20240601):
    """A generated daily water-level series of several years around `level`, as
    an observation table: a seasonal swing, a slow decline from year to year,
    noise and a few missing days. The sample database holds only a week."""
    rng = np.random.default_rng(seed)
    index = pd.date_range(f"{years[0]}-01-01", f"{years[-1]}-12-31", freq="D", name="STARTDATE")
    seasonal = 0.6 * np.sin(2 * np.pi * (index.day_of_year.to_numpy() - 100) / 365.25)
    decline = -0.15 * (index.year.to_numpy() - years[0])
    values = level + seasonal + decline + np.cumsum(rng.normal(0, 0.008, len(index))) + rng.normal(0, 0.05, len(index))
    values[rng.choice(len(index), 12, replace=False)] = np.nan
    return pd.DataFrame({"STATIONID": station_id, "POINTID": "1", "ITEMID": "4112",
                         "OBSVALUE": values.astype(np.float32), "SAMPLERATE": "90"}, index=index)


def legible_chart_fonts():
    """Before any chart: an installed CJK family in place of each of the chart
    style's Chinese families that is not installed."""
    replaced = cjk_fonts.use_installed_cjk_family(morvell)
    if replaced:
        print("chart text in " + ", ".join(f"{used} for {style}" for style, used in replaced.items())
              + " (not installed)")


def annual_chart(station_id, station, level, unit):
    """Draws the annual comparison chart of a generated multi-year series."""
    yearly = sample_years(station_id, level)
    output = "Annual_Comparison_water_level.png"
    # the title reads station name + "水位" + "同年对比"
    fig, _ = plot_annual_comparison(yearly, output, station_name=station, direction="水位",
                                    y_label=f"水位 ({unit})")
    plt.close(fig)
    print(f"annual comparison chart: figures/{output} (a generated daily series "
          f"{yearly.index.min():%Y-%m-%d} to {yearly.index.max():%Y-%m-%d} around this week's mean: "
          "the sample database holds only a week)")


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
    legible_chart_fonts()
    # a week is too short for an annual chart: a generated series of three
    # years around the week's mean water level stands in
    water_level = filtered.loc[filtered["ITEMID"] == "4112", "OBSVALUE"]
    units = tables["items"].set_index("ITEMID")["UNIT"]
    annual_chart(station_id, station, float(water_level.mean()), units["4112"])
    print(f"log file: {jarnell.log_file}")


if __name__ == "__main__":
    main()
