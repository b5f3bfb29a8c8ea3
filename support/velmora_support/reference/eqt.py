"""Catalogue reading and filtering in plain Python: what velmora.EQT must give.

Written from the description of the two functions, step by step: the line
loop with float() per field and one to_datetime, and the iterrows loop with
one geopy call per event. Two choices are pinned where the module departs on
purpose: a name column without a single name labels every row NaN (the plain
road would fail adding text to numbers), and a distance failure is caught as
an Exception (an interrupt is not swallowed).
"""
import numpy as np
import pandas as pd
from geopy.distance import geodesic


def read_eqt(eqt_dir):
    cols = {"date": (0, 14), "lat": (15, 21), "lon": (21, 27), "magnitude": (28, 32), "name": (39, None)}
    data = {"ind": [], "lon": [], "lat": [], "magnitude": [], "name": []}
    with open(eqt_dir, "r") as f:
        for line in f:
            if not line.strip():
                continue
            data["ind"].append(line[cols["date"][0]:cols["date"][1]].strip())
            for key in ("lat", "lon", "magnitude"):
                start, end = cols[key]
                try:
                    data[key].append(float(line[start:end].strip()))
                except (ValueError, IndexError):
                    data[key].append(np.nan)
            name_part = line[cols["name"][0]:].strip() if len(line) > 39 else ""
            data["name"].append(name_part if name_part else np.nan)
    df = pd.DataFrame(data)
    df["ind"] = pd.to_datetime(df["ind"], format="%Y%m%d%H%M%S", errors="coerce")
    return df.set_index("ind")


def filtered_eqts(df, station=(40.47, 115.94), filters=None, default_magnitude=3.0, default_distance=300,
                  distance=geodesic):
    if filters is None:
        filters = [(default_distance, default_magnitude)]
    if not isinstance(filters, list):
        filters = [filters]
    df.index.name = "date"
    df = df.loc[df.index > "1970-01-01"].copy()
    distances = []
    for _, row in df.iterrows():
        epicentral = (row.lat, row.lon)
        try:
            distances.append(distance(epicentral, station).kilometers)
        except Exception:
            distances.append(float("inf"))
    df["distance"] = distances
    df["flag"] = 0
    for dist_limit, mag_limit in filters:
        mask = (df["distance"] < dist_limit) & (df["magnitude"] >= mag_limit)
        df.loc[mask, "flag"] = 1
    df["size"] = (df["magnitude"] - 3) * 5
    df.loc[df["size"] < 5, "size"] = 5
    name = df["name"]
    if name.dtype.kind == "f" and name.isna().all():
        name = pd.Series(np.nan, index=df.index, dtype="str")
    df["text"] = name + "Ml" + df["magnitude"].astype("str") + "\n" + df["distance"].round(1).astype("str") + "km"
    return df
