"""split_lines against the plain pandas road and the best peer road, in one run.

Two tables: (a) 10 records of a day of second samples each, (b) 2,000 records
of a day of minute samples each. Three roads to the same frame: the module,
the pandas road as written, and the best a user could write with well-kept
libraries (pyarrow.compute: trim, split, a number pattern and a cast, then
NumPy for the times and the order). Each road runs in a fresh interpreter, so
its peak memory (the growth of the process's peak resident size while it
runs) is its own; the module runs once more on one core. Beside them the
parse floor: counting and parsing the samples with std::from_chars on one
core (bench/parse_floor.cpp, built here with cmake like the kernels:
bench/CMakeLists.txt). Prints the times, the ratios and the peak memory of
each road.

Run: .venv/bin/python bench/split_lines.py
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

from velmora_support.cmake_build import cmake_build

ROOT = pathlib.Path(__file__).resolve().parent.parent

CHILD = r"""
import gc, importlib.util, json, resource, sys, time
import numpy as np, pandas as pd
from velmora.cleaning import split_lines
from velmora_support.reference.cleaning import split_lines_pandas
# the peer road from this folder's peers.py, by its path (the child runs from -c)
spec = importlib.util.spec_from_file_location("peers", {peers!r})
peers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(peers)
split_lines_arrow = peers.split_lines_arrow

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
if road == "floor":
    with open({floor_input!r}, "w") as out:
        out.write("\n".join(texts))
    print(json.dumps({{"rows": sum(t.count(" ") + 1 for t in texts)}}))
    sys.exit()


run = {{"native": split_lines, "pandas": split_lines_pandas, "arrow": split_lines_arrow}}[road]
gc.collect()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best = float("inf")
for repeat in range(repeats):
    start = time.perf_counter()
    out = run(df.copy(), interval)
    best = min(best, time.perf_counter() - start)
    if repeat + 1 < repeats:
        del out
        gc.collect()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base
# Read after the peak: the frame's size and a digest of its contents.
output_kib = int(out.memory_usage(deep=True).sum() + out.index.memory_usage(deep=True)) / 1024
digest = int(pd.util.hash_pandas_object(out.reset_index(), index=False).sum())
print(json.dumps({{"seconds": best, "peak_kib": peak, "rows": len(out), "digest": digest, "output_kib": output_kib}}))
"""

CASES = [
    ("(a) 10 records x 86,400 second samples", 10, 86400, 1),
    ("(b) 2,000 records x 1,440 minute samples", 2000, 1440, 60),
]


def run(records, samples, interval, road, repeats, floor_input="", one_core=False):
    code = CHILD.format(peers=str(ROOT / "bench" / "peers.py"), records=records, samples=samples,
                        interval=interval, road=road, repeats=repeats, floor_input=floor_input)
    command = [sys.executable, "-c", code]
    if one_core:
        command = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] + command
    out = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def parse_floor(records, samples, interval, binary, scratch):
    """The parse floor in ms on one core, on the same texts."""
    texts = scratch / "records.txt"
    rows = run(records, samples, interval, "floor", 1, floor_input=str(texts))["rows"]
    out = subprocess.run(["taskset", "-c", str(min(os.sched_getaffinity(0))), str(binary), str(texts)],
                         capture_output=True, text=True, check=True)
    milliseconds, parsed = out.stdout.split()[-2:]
    assert int(parsed) == rows
    return float(milliseconds)


def build_parse_floor(build):
    """The parse floor's program, built in `build`; None without cmake and ninja."""
    try:
        cmake_build(ROOT / "bench", build, "-DCMAKE_BUILD_TYPE=Release", target="parse_floor", quiet=True)
    except FileNotFoundError:
        return None
    return build / "parse_floor"


def main():
    with tempfile.TemporaryDirectory() as folder:
        scratch = pathlib.Path(folder)
        binary = build_parse_floor(scratch / "build")
        for label, records, samples, interval in CASES:
            native = run(records, samples, interval, "native", 5)
            alone = run(records, samples, interval, "native", 5, one_core=True)
            pandas = run(records, samples, interval, "pandas", 1)
            arrow = run(records, samples, interval, "arrow", 3)
            assert native["rows"] == pandas["rows"] == arrow["rows"]
            assert native["digest"] == pandas["digest"] == arrow["digest"] == alone["digest"]
            print(label)
            for name, road in (("split_lines", native), ("  one core", alone), ("pandas road", pandas),
                               ("pyarrow road", arrow)):
                ratio = "" if road is native else f"   {road['seconds'] / native['seconds']:6.1f}x the module's time"
                print(f"  {name:12} {road['seconds'] * 1000:9.1f} ms   peak +{road['peak_kib'] / 1024:8.1f} MiB{ratio}")
            if binary:
                floor = parse_floor(records, samples, interval, binary, scratch)
                print(f"  parse floor  {floor:9.1f} ms   (one core; the module on one core takes "
                      f"{alone['seconds'] * 1000 / floor:.1f}x it)")
            print(f"  best peer / module: {arrow['seconds'] / native['seconds']:.1f}x on all cores, "
                  f"{arrow['seconds'] / alone['seconds']:.1f}x against the module on one core; "
                  f"the module's peak {native['peak_kib'] / native['output_kib']:.2f}x its output frame "
                  f"({native['output_kib'] / 1024:.1f} MiB), {native['peak_kib'] / max(pandas['peak_kib'], 1):.2f}x "
                  f"the pandas road's peak")


if __name__ == "__main__":
    main()
