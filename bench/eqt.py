"""Catalogue reading and filtering against the plain Python roads, in one run.

(a) read_EQT on a generated catalogue of 200,000 lines (Chinese place names,
    a few unreadable fields and dates) against the plain line loop: five
    lists, float() per field, one to_datetime.
(b) filtered_eqts on 100,000 events against the plain iterrows loop with one
    geopy geodesic call per event. That road takes minutes at full size, so it
    is timed on its first --road-events events and scaled to the whole table
    (it grows linearly); the output says so.

Both tables are checked against the plain road before anything is timed.
Prints the times and the ratios.

Run: .venv/bin/python bench/eqt.py
"""
import argparse
import pathlib
import random
import tempfile
import warnings

import numpy as np
import pandas as pd

import velmora.EQT as EQT
from outlier_filter import best_of  # this folder is on the path of a script run
from velmora_support.reference.eqt import filtered_eqts as filtered_eqts_plain
from velmora_support.reference.eqt import read_eqt as read_eqt_plain

PLACES = ["河北唐山", "四川汶川", "云南大理", "新疆喀什", "甘肃张掖", "台湾花莲海域", "西藏日喀则", "青海玛多"]


def write_catalogue(path, lines, seed=0):
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8") as f:
        for _ in range(lines):
            date = (f"{rng.randint(1960, 2025):04d}{rng.randint(1, 12):02d}{rng.randint(1, 28):02d}"
                    f"{rng.randint(0, 23):02d}{rng.randint(0, 59):02d}{rng.randint(0, 59):02d}")
            if rng.random() < 0.001:
                date = "2020-03-15"
            lat = f"{rng.uniform(20, 50):6.2f}" if rng.random() > 0.001 else "  --  "
            lon = f"{rng.uniform(75, 135):6.2f}"
            magnitude = f"{rng.uniform(1, 7):4.1f}"
            f.write(f"{date} {lat}{lon} {magnitude}       {rng.choice(PLACES)}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=200_000)
    parser.add_argument("--events", type=int, default=100_000)
    parser.add_argument("--road-events", type=int, default=5_000)
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # pandas' notice on set_index(inplace=True) in the plain road

    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "catalogue.txt"
        write_catalogue(path, args.lines)
        size = path.stat().st_size
        native, ours = best_of(5, EQT.read_EQT, path)
        road, theirs = best_of(2, read_eqt_plain, path)
    pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
    print(f"read_EQT  lines={args.lines:,} ({size / 2**20:.1f} MiB)")
    print(f"  velmora  {native * 1e3:10.1f} ms")
    print(f"  plain    {road * 1e3:10.1f} ms   (line loop, float() per field, one to_datetime)")
    print(f"  ratio    {road / native:10.1f} x")

    table = ours[ours.index > "1970-01-01"].iloc[: args.events]
    filters = [(200, 3.0), (300, 4.0), (500, 5.0)]
    native, result = best_of(5, EQT.filtered_eqts, table.copy(), filters=filters)
    subset = table.iloc[: args.road_events]
    road, expected = best_of(1, filtered_eqts_plain, subset.copy(), filters=filters)
    scaled = road * len(table) / len(subset)
    checked = result.iloc[: len(subset)]
    pd.testing.assert_frame_equal(checked.drop(columns="distance"), expected.drop(columns="distance"), check_exact=True)
    np.testing.assert_allclose(checked["distance"], expected["distance"], rtol=0, atol=1e-9)
    print(f"filtered_eqts  events={len(table):,} filters={filters}")
    print(f"  velmora  {native * 1e3:10.1f} ms")
    print(f"  plain    {scaled * 1e3:10.1f} ms   (iterrows + geopy geodesic per event; timed on the first "
          f"{len(subset):,} events, {road * 1e3:.1f} ms, and scaled to {len(table):,})")
    print(f"  ratio    {scaled / native:10.1f} x")


if __name__ == "__main__":
    main()
