"""Observation fetching against the plain pandas road and the best peer
road, in one run.

A month of gzip-packed minute records of 20 stations and 4 items (2,400
records of 1,440 samples, a few whole-day gaps among them) in a data table of
the sample database. Prints the time of the read alone, of the module's
cleaning (ids to text, sort, rate, gzip unpacking, gap expansion) and
splitting, of the same steps in plain pandas, and of the best road a user
could write with well-kept libraries (zlib in a list comprehension, the gaps,
the split and the number cast in pyarrow.compute, NumPy for the times and the
stable time sort), all on the same read, best of a few runs each, and the
ratios. Every road's table is checked against the module's.

Run: .venv/bin/python bench/fetch.py
"""
import datetime
import gzip
import time
import zlib

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc
import sqlalchemy

from velmora.cleaning import split_lines
from velmora.fetching import DataFetcher, MetadataFetcher, QueryBuilder
from velmora_support import sampledb
from velmora_support.reference.cleaning import split_lines_pandas
from velmora_support.reference.fetching import ORDER, RATES, clean_records_pandas

TABLE = "qz_dys_01_414_bench"
STATIONS, ITEMS, DAYS, SAMPLES = 20, 4, 30, 1440
REQUEST = ("20240101", "20240130", "汞", "全部", "分钟值", "原始库", "全部", True)


def records(seed=7):
    rng = np.random.default_rng(seed)
    start = datetime.datetime(2024, 1, 1)
    for s in range(STATIONS):
        for i in range(ITEMS):
            level = rng.uniform(10, 500) + np.cumsum(rng.normal(0, 0.02, DAYS * SAMPLES))
            words = np.char.mod("%.3f", level).astype(object)
            words[rng.random(words.size) < 0.01] = "NULL"
            for day in range(DAYS):
                if rng.random() < 0.03:
                    text = "NULLALL"
                else:
                    text = " ".join(words[day * SAMPLES:(day + 1) * SAMPLES])
                yield (53001 + s, "1", f"414{i + 1}", start + datetime.timedelta(days=day),
                       gzip.compress(text.encode(), compresslevel=6, mtime=0), "01")


def peer_road(df, requested_rate):
    """The record table to the observation table the fastest way the
    libraries offer: the same frame as the module's, for these records."""
    for column in ("STATIONID", "ITEMID", "POINTID"):
        df[column] = df[column].astype(str)
    df = df.sort_values(by=ORDER)
    rate_id = str(df["SAMPLERATE"].iloc[0]).strip().split(".")[0].rjust(2, "0")
    rate = RATES.get(rate_id, requested_rate)
    null_text = " ".join(["NULL"] * (86400 // rate))
    packed = [zlib.decompress(v, 31) if v is not None else b"" for v in df["OBSVALUE"]]
    texts = pa.array(packed, type=pa.large_binary()).cast(pa.large_string())
    texts = pc.replace_substring(texts, "NULLALL", null_text)
    tokens = pc.split_pattern(pc.utf8_trim_whitespace(texts), " ")
    counts = pc.list_value_length(tokens).to_numpy()
    words = pc.list_flatten(tokens)
    numbers = pc.cast(pc.if_else(pc.equal(words, "NULL"), pa.scalar(None, pa.large_string()), words), pa.float64())
    values = numbers.to_numpy(zero_copy_only=False).astype(np.float32)
    record = np.repeat(np.arange(len(df)), counts)
    first = np.cumsum(counts) - counts
    position = np.arange(len(record)) - np.repeat(first, counts)
    times = df["STARTDATE"].to_numpy()[record] + position * np.timedelta64(rate, "s")
    order = np.argsort(times, kind="stable")
    frame = df.drop(columns=["OBSVALUE", "STARTDATE"]).take(record[order])
    frame.index = pd.DatetimeIndex(times[order], name="STARTDATE")
    frame["OBSVALUE"] = values[order]
    return frame


def best(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    server = sampledb.start_server()
    try:
        columns = [("stationid", "integer"), ("pointid", "varchar(4)"), ("itemid", "varchar(8)"),
                   ("startdate", "timestamp"), ("obsvalue", "bytea"), ("samplerate", "varchar(4)")]
        import psycopg2
        with psycopg2.connect(**server.dsn) as connection, connection.cursor() as cursor:
            sampledb.create_table(cursor, TABLE, columns, records())
        engine = sqlalchemy.create_engine(server.url, isolation_level="AUTOCOMMIT",
                                          connect_args={"cursor_factory": sampledb.OracleBindCursor})
        with engine.connect() as conn:
            methods = MetadataFetcher.get_method_ids(conn, "汞")
            tables = MetadataFetcher.get_table_names(conn, methods, "DYS", "01")
            sql = QueryBuilder.build_data_query(tables, REQUEST[0], REQUEST[1])
            DataFetcher.fetch_data(conn, *REQUEST)  # warm up

            def read():
                frame = pd.read_sql(sql, con=conn)
                frame.columns = [c.upper() for c in frame.columns]
                return frame

            read_s, raw = best(read, 5)
            fetch_s, fetched = best(lambda: DataFetcher.fetch_data(conn, *REQUEST), 5)
            cleaned_s, cleaned = best(lambda: DataFetcher.fetch_data(conn, *REQUEST, False), 5)
            split_s, native = best(lambda: split_lines(cleaned.copy(), 60), 5)
            clean_pd_s, (cleaned_pd, rate) = best(lambda: clean_records_pandas(raw.copy(), 60, True), 1)
            split_pd_s, road = best(lambda: split_lines_pandas(cleaned_pd, rate), 1)
            peer_s, peer = best(lambda: peer_road(raw.copy(), 60), 3)
        engine.dispose()
    finally:
        server.stop()

    assert len(native) == len(road) == STATIONS * ITEMS * DAYS * SAMPLES
    pd.testing.assert_frame_equal(cleaned, cleaned_pd)
    pd.testing.assert_frame_equal(fetched, native, check_exact=True)
    pd.testing.assert_frame_equal(peer, native, check_exact=True)
    native_s = fetch_s - read_s
    pandas_s = clean_pd_s + split_pd_s
    print(f"{len(raw)} records, {len(native):,} samples, "
          f"{raw['OBSVALUE'].map(len).sum() / 2**20:.1f} MiB packed")
    print(f"  read (pd.read_sql)              {read_s * 1000:8.1f} ms")
    print(f"  module: cleaning                {(cleaned_s - read_s) * 1000:8.1f} ms   (fetch without split - read)")
    print(f"  module: splitting               {split_s * 1000:8.1f} ms")
    print(f"  module: cleaning + splitting    {native_s * 1000:8.1f} ms   (fetch - read)")
    print(f"  pandas: cleaning                {clean_pd_s * 1000:8.1f} ms")
    print(f"  pandas: splitting               {split_pd_s * 1000:8.1f} ms")
    print(f"  peer (zlib + pyarrow.compute)   {peer_s * 1000:8.1f} ms")
    print(f"  speed-up over the pandas road   {pandas_s / native_s:8.1f}x")
    print(f"  speed-up over the peer road     {peer_s / native_s:8.2f}x   (target >= 4)")
    print(f"  cleaning + splitting / read     {native_s / read_s:8.2f}    (target <= 3)")


if __name__ == "__main__":
    main()
