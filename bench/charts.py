"""Charts by item: TSPlotter.plot_by_items against the same steps in plain Python.

Run with the project's environment:  .venv/bin/python bench/charts.py

A month of minute data of 14 station/point pairs and 3 items (1.8 million
rows, float32 OBSVALUE as observation tables hold it) is drawn as charts by
item, 7 panels a figure: 6 figures, each written as a 300 dpi PNG under a
temporary figures/ folder. The module's road (velmora.tessary) and the plain
road (the same steps written in Python over pandas and Matplotlib: grouping,
text-ordered pairs, pages, panel series, titles, ticks, axis set-up,
statistics, saving) run in the same process, alternately, with the same chart
style and fonts, and must write the same files with the same panel titles.

Printed: the time per figure of each road (best of --rounds), the ratio, and
how each splits between preparing series (_process_data), drawing (figure,
panels, axes) and saving (_save_figure). Both roads are checked to hold one
open figure at a time. Peak memory is measured for each road in a process of
its own: the resident set's high-water mark, reset when the data are ready,
so that it covers the drawing only (Linux /proc).
"""
import argparse
import gc
import logging
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import velmora.morvell as morvell  # noqa: E402  (the chart style, for both roads)
from velmora_support import cjk_fonts  # noqa: E402

STATIONS = pd.DataFrame(
    [[f"5300{n}", name, 116.0 + n / 10, 39.0 + n / 10]
     for n, name in enumerate(["白杨台", "青河台", "南口", "昌平", "延庆", "怀来", "宝坻"], start=1)],
    columns=["STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"])
POINTS = pd.DataFrame([[s, p, f"测点{p}"] for s in STATIONS["STATIONID"] for p in ("1", "2")],
                      columns=["STATIONID", "POINTID", "POINTNAME"])
ITEMS = pd.DataFrame([["2321", "水平摆倾斜EW", "ms"], ["3211", "钻孔应变NS", "10-10"], ["4112", "静水位", "m"]],
                     columns=["ITEMID", "ITEMNAME", "UNIT"])


def observation_table(days, seed=0):
    """Minute samples of every station/point/item for `days` days, a random
    walk each, stacked and sorted by time like the database side's table."""
    rng = np.random.default_rng(seed)
    index = pd.date_range("2024-03-01", periods=days * 1440, freq="min", name="STARTDATE")
    frames = []
    for station, point in POINTS[["STATIONID", "POINTID"]].itertuples(index=False):
        for item in ITEMS["ITEMID"]:
            walk = 100.0 + np.cumsum(rng.normal(0.0, 0.05, len(index)))
            walk[rng.random(len(index)) < 0.002] = np.nan
            frames.append(pd.DataFrame({"STATIONID": station, "POINTID": point, "ITEMID": item,
                                        "SAMPLERATE": "01", "OBSVALUE": walk.astype(np.float32)}, index=index))
    return pd.concat(frames).sort_index(kind="stable")


# --- the plain road: the steps of the charts by item in Python ---------------------

UNIT_LABELS = {"ms": "$ 10^{-3} $角秒", "10-10": "应变/$ 10^{-10} $", "10-9": "应变/$ 10^{-9} $"}
logger = logging.getLogger("plotting")


def process_data(ts_tmp, set_zero=True, reindex=False, resample=None):
    processed = ts_tmp.copy()
    base = 0 if processed.empty else (processed["OBSVALUE"].max() + processed["OBSVALUE"].min()) / 2
    if set_zero and not processed.empty:
        processed = processed.assign(OBSVALUE=processed["OBSVALUE"] - base)
    return processed, base


def setup_axis(ax, title, unit=None, y_ticks=None, invert_y=False, xlabel=""):
    ax.set_title(title, fontdict=morvell.font_title)
    if unit:
        ax.set_ylabel(UNIT_LABELS.get(unit, unit), fontdict=morvell.font_unit)
    if y_ticks:
        ax.set_yticks(y_ticks)
    if invert_y:
        ax.invert_yaxis()
    ax.set_xlabel(xlabel, fontdict=morvell.font_xlabel)


def add_statistics(ax, data, show_mean=False, show_std=False, multiplier=2.0):
    if data.empty or data["OBSVALUE"].isnull().all():
        return
    values = data["OBSVALUE"]
    mean, std = values.mean(), values.std()
    stats = {"mean": mean, "median": values.median(), "std": std, "min": values.min(), "max": values.max(),
             "lower_limit": mean - multiplier * std, "upper_limit": mean + multiplier * std}
    if show_mean:
        ax.axhline(y=stats["mean"], color="r", linestyle="--", alpha=0.7, linewidth=1.0, label="Mean")
    if show_std:
        for key, sign in (("upper_limit", "+"), ("lower_limit", "-")):
            ax.axhline(y=stats[key], color="gray", linestyle=":", alpha=0.5, linewidth=1.0,
                       label=f"{sign}{multiplier}σ")


def save_figure(fig, filename, format="png", dpi=300):
    logger.info(f"Current working directory: {os.getcwd()}")
    os.makedirs("figures", exist_ok=True)
    fig.savefig(f"./figures/{filename}.{format}", dpi=dpi, bbox_inches="tight")
    plt.close(fig)
    logger.info(f"Figure {filename}.{format} has been saved to current folder.")


class PlainRoad:
    """plot_by_items' steps with the default options: no window, no Kp
    panel, no catalogue, no annotations, lines drawn by pandas."""

    def __init__(self, stations_table, items_table):
        self.stations_table, self.items_table = stations_table, items_table
        self._process_data, self._save_figure = process_data, save_figure

    def plot_by_items(self, ts, prefix="", set_zero=True, fig_label="", number_of_subplots=7, fig_height=1.5):
        items = ts["ITEMID"].unique().tolist()
        for code in ("3128", "3129", "999999"):
            if code in items:
                items.remove(code)
        last_fig = last_ax = None
        grouped = ts.groupby(["ITEMID", "STATIONID", "POINTID"])
        for item in items:
            item_info = self.items_table[self.items_table["ITEMID"] == item]
            if item_info.empty:
                logger.warning(f"未找到测项信息: {item}")
                continue
            item_name, unit = item_info.iloc[0, 1], item_info.iloc[0, 2]
            item_group = ts[ts["ITEMID"] == item]
            pairs = (item_group[["STATIONID", "POINTID"]].drop_duplicates()
                     .sort_values(by=["STATIONID", "POINTID"], key=lambda c: c.astype(str)).values.tolist())
            pages = [pairs[i:i + number_of_subplots] for i in range(0, len(pairs), number_of_subplots)]
            for figure_index, page in enumerate(pages, start=1):
                figure_bounds = []
                fig, ax = plt.subplots(figsize=(10, fig_height * len(page)), nrows=len(page), ncols=1, sharex=True)
                plt.subplots_adjust(hspace=0.5)
                if len(page) == 1:
                    ax = np.array([ax])
                for index, (station, point) in enumerate(page):
                    try:
                        ts_tmp = grouped.get_group((item, station, point))
                    except KeyError:
                        logger.warning(f"未找到数据: {item}-{station}-{point}")
                        continue
                    processed, base = self._process_data(ts_tmp, set_zero, False)
                    if processed.empty or processed["OBSVALUE"].isnull().all():
                        logger.warning(f"{station}-{point} 数据为空!")
                        continue
                    figure_bounds.append((processed.index.min(), processed.index.max()))
                    station_info = self.stations_table[self.stations_table["STATIONID"] == station]
                    name = station if station_info.empty else station_info.iloc[0, 1]
                    title = f"{name}/{point}/{item_name}" + (f"/base={round(base, 1)}" if set_zero else "")
                    processed["OBSVALUE"].plot(ax=ax[index], label=title)
                    low, high = processed["OBSVALUE"].min(), processed["OBSVALUE"].max()
                    ticks = [low, 0, high] if set_zero else [low, (low + high) / 2.0, high]
                    setup_axis(ax[index], title, unit, ticks, False, "")
                    add_statistics(ax[index], processed, False, False, 2.0)
                self._save_figure(fig, f"{prefix}{item}{fig_label}_{figure_index}", "png")
                last_fig, last_ax = fig, ax
        return last_fig, last_ax


# --- measuring ------------------------------------------------------------------


class Phases:
    """Times the series preparation and the saving of a road through its
    instance, checks that one figure is open when a figure is saved, and
    notes the saved files' names and panel titles."""

    def __init__(self, road):
        self.prepare = self.save = 0.0
        self.saved = []
        process, save = road._process_data, road._save_figure

        def timed_process(*args):
            start = time.perf_counter()
            try:
                return process(*args)
            finally:
                self.prepare += time.perf_counter() - start

        def timed_save(fig, filename, format="png", dpi=300):
            if plt.get_fignums() != [fig.number]:
                raise AssertionError(f"open figures when saving {filename}: {plt.get_fignums()}")
            self.saved.append((filename, [a.get_title() for a in fig.axes]))
            start = time.perf_counter()
            try:
                return save(fig, filename, format, dpi)
            finally:
                self.save += time.perf_counter() - start

        road._process_data, road._save_figure = timed_process, timed_save


def make_road(name, cache):
    if name == "module":
        from velmora.tessary import TSPlotter

        return TSPlotter(metadata_dir=cache)
    return PlainRoad(STATIONS, ITEMS)


def run(name, road, ts, workdir):
    """One drawing of the charts by item; (total seconds, Phases)."""
    phases = Phases(road)
    os.chdir(workdir)
    gc.collect()
    start = time.perf_counter()
    road.plot_by_items(ts, name + "_")
    total = time.perf_counter() - start
    return total, phases


def dictionary_cache(root):
    from velmora.kestrin import Kestrin

    for name, table in (("stations", STATIONS), ("points", POINTS), ("items", ITEMS)):
        Kestrin.save_table(name, table, root)
    return root


def resident_kib(field):
    return int(re.search(rf"{field}:\s+(\d+)", pathlib.Path("/proc/self/status").read_text()).group(1))


def memory_child(name, days):
    """In a process of its own: the peak resident set while one road draws."""
    cjk_fonts.use_installed_cjk_family(morvell)
    logging.getLogger("plotting").setLevel(logging.WARNING)
    with tempfile.TemporaryDirectory() as scratch:
        road = make_road(name, dictionary_cache(os.path.join(scratch, "cache")))
        ts = observation_table(days)
        gc.collect()
        before = resident_kib("VmRSS")
        pathlib.Path("/proc/self/clear_refs").write_text("5")  # the high-water mark starts again here
        run(name, road, ts, scratch)
        print(before, resident_kib("VmHWM"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--days", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=4, help="timed drawings of each road, alternately")
    parser.add_argument("--memory-child", choices=["module", "plain"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        memory_child(args.memory_child, args.days)
        return

    cjk_fonts.use_installed_cjk_family(morvell)
    logging.getLogger("plotting").setLevel(logging.WARNING)  # the save lines would flood the output
    with tempfile.TemporaryDirectory() as scratch:
        cache = dictionary_cache(os.path.join(scratch, "cache"))
        ts = observation_table(args.days)
        pairs = len(ts.groupby(["STATIONID", "POINTID"]))
        print(f"charts by item: {len(ts):,} rows, {pairs} station/point pairs, {ts['ITEMID'].nunique()} items, "
              f"{args.days} days of minute data; 7 panels a figure, 300 dpi PNG")
        best, totals = {}, {"module": [], "plain": []}
        for round_ in range(args.rounds):
            # alternate which road goes first, so that neither always finds the caches warm
            for name in ("module", "plain") if round_ % 2 == 0 else ("plain", "module"):
                total, phases = run(name, make_road(name, cache), ts, scratch)
                totals[name].append(total)
                if name not in best or total < best[name][0]:
                    best[name] = (total, phases)
        module, plain = best["module"][1], best["plain"][1]
        assert [t for _, t in module.saved] == [t for _, t in plain.saved], "the roads drew different panels"
        assert [f.split("_", 1)[1] for f, _ in module.saved] == [f.split("_", 1)[1] for f, _ in plain.saved]
        files = sorted(os.listdir(os.path.join(scratch, "figures")))
        figures = len(module.saved)
        print(f"  {figures} figures per road ({len(files)} files written), one open figure at a time")
        print(f"  {'road':8s} {'per figure':>11s} {'prepare':>9s} {'draw':>9s} {'save':>9s}")
        for name in ("module", "plain"):
            total, phases = best[name]
            draw = total - phases.prepare - phases.save
            print(f"  {name:8s} {total / figures * 1e3:8.0f} ms {phases.prepare / figures * 1e3:6.0f} ms "
                  f"{draw / figures * 1e3:6.0f} ms {phases.save / figures * 1e3:6.0f} ms")
        print(f"  ratio (plain / module): {best['plain'][0] / best['module'][0]:.3f} (best of {args.rounds}); "
              f"every round, seconds for {figures} figures: "
              + "; ".join(f"{name} " + " ".join(f"{t:.2f}" for t in totals[name]) for name in totals))

    peaks = {}
    for name in ("module", "plain"):
        out = subprocess.run([sys.executable, __file__, "--days", str(args.days), "--memory-child", name],
                             capture_output=True, text=True, check=True).stdout.split()
        before, peak = int(out[0]), int(out[1])
        peaks[name] = (before, peak)
        print(f"  peak memory, {name:6s}: {peak / 1024:7.1f} MiB resident ({(peak - before) / 1024:6.1f} MiB "
              f"above the {before / 1024:.1f} MiB held when drawing began)")
    print(f"  peak ratio (module / plain): {peaks['module'][1] / peaks['plain'][1]:.3f} resident, "
          f"{(peaks['module'][1] - peaks['module'][0]) / (peaks['plain'][1] - peaks['plain'][0]):.3f} "
          "above the start")


if __name__ == "__main__":
    main()
