"""The best roads a user could write with well-kept libraries, for the benchmarks
to set beside the module: same results, no velmora."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

NUMBER = r"^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$"


def split_lines_arrow(df, interval):
    """split_lines with pyarrow.compute (trim, split, a number pattern, a cast)
    and NumPy for the sample times and the stable time order."""
    texts = pa.array(df["OBSVALUE"].to_numpy(dtype=object), type=pa.large_string())
    lists = pc.split_pattern(pc.utf8_trim_whitespace(texts), " ")
    counts = pc.list_value_length(lists).to_numpy(zero_copy_only=False).astype(np.int64)
    tokens = pc.list_flatten(lists)
    number = pc.match_substring_regex(tokens, NUMBER)
    values = pc.cast(pc.if_else(number, tokens, pa.scalar(None, pa.large_string())), pa.float64())
    values = values.to_numpy(zero_copy_only=False).astype(np.float32)
    record = np.repeat(np.arange(len(df)), counts)
    first = np.repeat(np.cumsum(counts) - counts, counts)
    step = np.timedelta64(interval if interval in (1, 3600) else 60, "s")
    times = df["STARTDATE"].to_numpy()[record] + (np.arange(len(record)) - first) * step
    order = np.argsort(times, kind="stable")
    out = df.drop(columns=["STARTDATE", "OBSVALUE"]).take(record[order])
    out.index = pd.DatetimeIndex(times[order], name="STARTDATE")
    out["OBSVALUE"] = values[order]
    return out

