"""The main job on sample data: generated observation records, split into
per-sample series, and a short summary."""
import numpy as np
import pandas as pd

import velmora.jarnell as jarnell
from velmora.cleaning import split_lines


def sample_records(days=3, stations=("53001", "53002"), seed=2024):
    """A day of minute values per station and day, packed as the database keeps them."""
    rng = np.random.default_rng(seed)
    rows = []
    for day in range(days):
        for station in stations:
            level = 100 + 10 * rng.standard_normal() + np.cumsum(rng.normal(0, 0.05, 1440))
            texts = np.round(level, 3).astype(str)
            texts[rng.random(1440) < 0.02] = "NULL"
            rows.append({
                "STATIONID": station,
                "POINTID": "1",
                "ITEMID": "4112",
                "STARTDATE": pd.Timestamp("2024-05-01") + pd.Timedelta(days=day),
                "OBSVALUE": " ".join(texts),
                "SAMPLERATE": "01",
            })
    return pd.DataFrame(rows)


def main():
    records = sample_records()
    jarnell.cleaning_logger.info("demo: %d packed records", len(records))
    series = split_lines(records, 60)
    summary = series.groupby("STATIONID")["OBSVALUE"].agg(["count", "size", "mean", "min", "max"])
    print(f"{len(records)} records became {len(series)} minute samples "
          f"from {series.index.min()} to {series.index.max()}")
    print(summary.rename(columns={"count": "values", "size": "samples"}).round(3).to_string())
    print(f"log file: {jarnell.log_file}")


if __name__ == "__main__":
    main()
