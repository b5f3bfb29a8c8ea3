"""The main job on the sample database: a local PostgreSQL server with
generated observation data stands in for the network's database. The job
refreshes the metadata cache, fetches a week of one station's minute data,
filters outliers and prints a short summary, then draws the charts under
figures/: the water-level stations by item with the earthquakes of a generated
catalogue and a Kp panel, one station by item panels with a rainfall panel,
and an annual comparison chart."""
import pathlib
import tempfile

import matplotlib

matplotlib.use("Agg")  # charts are written to files only

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import sqlalchemy  # noqa: E402

import velmora.jarnell as jarnell  # noqa: E402
import velmora.morvell as morvell  # noqa: E402
from velmora.fetching import fetching_data  # noqa: E402
from velmora.kestrin import Kestrin  # noqa: E402
from velmora.plotting import plot_by_items, plot_by_stations  # noqa: E402
from velmora.postprocessing import filter_with_fast_mad  # noqa: E402
from velmora.solvane import plot_annual_comparison  # noqa: E402
from velmora_support import cjk_fonts, sampledb  # noqa: E402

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


PLACES = ["唐山丰南", "天津宁河", "河北滦县", "天津宝坻", "河北三河", "天津武清", "河北霸州", "北京平谷"]


def sample_catalogue(stations, path, seed=20240601):
    """Writes a generated EQT catalogue (events of the sample week near the
    given stations, not real ones) in the catalogue's fixed columns."""
    rng = np.random.default_rng(seed)
    lines = []
    for number, place in enumerate(PLACES):
        station = stations.iloc[number % len(stations)]
        when = pd.Timestamp("2024-01-01") + pd.Timedelta(minutes=int(rng.integers(60, 7 * 1440 - 60)))
        lat = station["LATITUDE"] + rng.uniform(-1.0, 1.0)
        lon = station["LONGITUDE"] + rng.uniform(-1.0, 1.0)
        lines.append(f"{when:%Y%m%d%H%M%S} {lat:6.2f}{lon:6.2f} {rng.uniform(3.0, 5.6):4.1f}{'':7s}{place}\n")
    path.write_text("".join(lines), encoding="utf-8")
    return str(path)


def sample_kp(start, end, seed=20240601):
    """A generated Kp table (3-hour intervals in UTC, values in thirds, a
    storm in the middle of the week) in the form the Kp service gives."""
    rng = np.random.default_rng(seed)
    index = pd.date_range(start, end, freq="3h", tz="UTC", name="datetime")
    storm = 4.5 * np.exp(-(((index - index[len(index) // 2]) / pd.Timedelta(hours=18)) ** 2))
    kp = np.clip(np.round((1.3 + rng.gamma(2.0, 0.5, len(index)) + storm) * 3) / 3, 0, 9)
    return pd.DataFrame({"Kp": kp, "status": "def"}, index=index)


def sample_rainfall(start, days=7, seed=20240601):
    """A generated daily rainfall table (mm): a few rainy days in the week."""
    rng = np.random.default_rng(seed)
    amounts = np.where(rng.random(days) < 0.5, 0.0, np.round(rng.gamma(1.5, 8.0, days), 1))
    return pd.DataFrame({"OBSVALUE": amounts}, index=pd.date_range(start, periods=days, freq="D"))


def filter_each_series(observations):
    """The outlier filter applied to each station/point/item series on its
    own (it works on one series: its windows count rows and would reach
    across series), the rows kept in their order."""
    filtered = observations.copy()
    column = filtered.columns.get_loc("OBSVALUE")
    for rows in observations.groupby(["STATIONID", "POINTID", "ITEMID"], sort=False).indices.values():
        series = observations["OBSVALUE"].iloc[rows]
        filtered.iloc[rows, column] = filter_with_fast_mad(series, window_size=15, threshold_factor=5.0).to_numpy()
    return filtered


def per_series_filter(observations):
    """filter_each_series, rows without a time left out: a record stored
    without any value becomes one such row, and the Kp panel needs every row
    timed."""
    return filter_each_series(observations[observations.index.notna()])


def network_charts(conn, tables, scratch):
    """The charts of the week: the water level of every station observing it
    by item, with the earthquakes of a generated catalogue and a generated Kp
    panel, and one station's items with a generated rainfall panel."""
    network = per_series_filter(fetching_data(conn, "20240101", "20240107", "水位", "全部", "分钟值", "预处理库"))
    stations = tables["stations"].set_index("STATIONID").loc[network["STATIONID"].unique()].reset_index()
    catalogue = sample_catalogue(stations, scratch / "sample_catalogue.eqt")
    kp_data = sample_kp("2024-01-01", "2024-01-08")
    print("Kp panel: no network here, so the charts get a generated Kp table as kp_data "
          f"({len(kp_data)} 3-hour intervals); earthquakes from a generated catalogue of {len(PLACES)} events "
          "(a temporary file)")
    quakes = {"eqt_dir": catalogue, "eqt_filters": [(150, 3.0), (300, 4.5)]}
    plot_by_items(network, conn, "demo_", xlabel="2024年1月", show_kp=True, kp_data=kp_data,
                  show_mean=True, show_std=True, **quakes)
    print(f"charts by item: figures/demo_4112_1.png ({len(network['STATIONID'].unique())} stations' preprocessed "
          f"water level, {len(network):,} minute values)")
    # The same without the Kp panel: pandas draws the minute series itself.
    plot_by_items(network, conn, "demo_without_kp_", xlabel="2024年1月", show_mean=True, show_std=True, **quakes)
    print("charts by item without the Kp panel: figures/demo_without_kp_4112_1.png")

    # One station's water level and auxiliary observations (air pressure).
    [(station_id, _)] = [s for s in sampledb.stations_observing("417", 2) if "4171" in s[1]][:1]
    station = tables["stations"].set_index("STATIONID")["STATIONNAME"][station_id]
    everything = pd.concat([fetching_data(conn, "20240101", "20240107", method, station, "分钟值", "原始库")
                            for method in ("水位", "辅助观测")]).sort_index(kind="stable")
    everything = per_series_filter(everything)
    rainfall = sample_rainfall("2024-01-01")
    plot_by_stations(everything, conn, "demo_", True, "", False, False, "png", False, 1.5, rainfall,
                     show_mean=True)
    items = sorted(everything["ITEMID"].unique())
    print(f"charts by station: figures/demo_{station_id}_1.png ({station}, items {', '.join(items)}, "
          f"and a generated daily rainfall of {rainfall['OBSVALUE'].sum():.1f} mm)")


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
            filtered = filter_each_series(series)
            legible_chart_fonts()
            with tempfile.TemporaryDirectory(prefix="velmora-demo-") as scratch:
                network_charts(conn, tables, pathlib.Path(scratch))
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
    # a week is too short for an annual chart: a generated series of three
    # years around the week's mean water level stands in
    water_level = filtered.loc[filtered["ITEMID"] == "4112", "OBSVALUE"]
    units = tables["items"].set_index("ITEMID")["UNIT"]
    annual_chart(station_id, station, float(water_level.mean()), units["4112"])
    print(f"log file: {jarnell.log_file}")


if __name__ == "__main__":
    main()
