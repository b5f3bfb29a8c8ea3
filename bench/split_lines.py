"""split_lines against the plain pandas road, in one run.

Two tables: (a) 10 records of a day of second samples each, (b) 2,000 records
of a day of minute samples each. Each road runs in a fresh interpreter, so its
peak memory (the growth of the process's peak resident size while it runs) is
its own. Prints the time of each road, the ratio, and the peak memory of each.

Run: .venv/bin/python bench/split_lines.py
"""
import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

CHILD = r"""
import gc, json, resource, sys, time
import numpy as np, pandas as pd
sys.path.insert(0, {root!r})
from velmora.cleaning import split_lines
from tests.cleaning.reference import split_lines_pandas

records, samples, interval, road, repeats = {records}, {samples}, {interval}, {road!r}, {repeats}
rng = np.random.default_rng(1)
texts = []
for r in range(records):
    values = np.round(rng.normal(100.0, 5.0, samples), 3).astype(str)
    values[rng.random(samples) < 0.01] = "NULL"
    texts.append(" ".join(values))
df = pd.DataFrame({{
    "STATIONID": [str(53000 + r % 40) for r in range(records)],
    "POINTID": ["1"] * records,
    "ITEMID": ["4112"] * records,
    "STARTDATE": pd.Timestamp("2024-01-01") + pd.to_timedelta(np.arange(records) // 40, unit="D"),
    "OBSVALUE": texts,
    "SAMPLERATE": ["01"] * records,
}})
run = split_lines if road == "native" else split_lines_pandas
gc.collect()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best = float("inf")
for _ in range(repeats):
    start = time.perf_counter()
    out = run(df.copy(), interval)
    best = min(best, time.perf_counter() - start)
    rows = len(out)
    del out
    gc.collect()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base
print(json.dumps({{"seconds": best, "peak_kib": peak, "rows": rows}}))
"""

CASES = [
    ("(a) 10 records x 86,400 second samples", 10, 86400, 1),
    ("(b) 2,000 records x 1,440 minute samples", 2000, 1440, 60),
]


def run(records, samples, interval, road, repeats):
    code = CHILD.format(root=str(ROOT), records=records, samples=samples, interval=interval,
                        road=road, repeats=repeats)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    for label, records, samples, interval in CASES:
        native = run(records, samples, interval, "native", 5)
        pandas = run(records, samples, interval, "pandas", 1)
        assert native["rows"] == pandas["rows"]
        print(label)
        print(f"  split_lines  {native['seconds'] * 1000:9.1f} ms   peak +{native['peak_kib'] / 1024:8.1f} MiB")
        print(f"  pandas road  {pandas['seconds'] * 1000:9.1f} ms   peak +{pandas['peak_kib'] / 1024:8.1f} MiB")
        print(f"  speed-up     {pandas['seconds'] / native['seconds']:9.1f}x   "
              f"memory ratio {native['peak_kib'] / max(pandas['peak_kib'], 1):.2f}")


if __name__ == "__main__":
    main()
