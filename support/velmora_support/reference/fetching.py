"""The observation road in plain pandas, for comparison: what the records
become between the read and the split, and the record table a request must
give, built from the generated rows of the sample database without it."""
import datetime
import gzip

import pandas as pd

from velmora_support import sampledb

RATES = {"02": 1, "01": 60, "60": 3600, "90": 86400}
ORDER = ["ITEMID", "STATIONID", "POINTID", "STARTDATE"]


def clean_records_pandas(df, requested_rate, gzip_flag):
    """Ids as text, the sort, the rate of the first row, gzip unpacking and
    gap expansion, in pandas; returns (the cleaned table, the rate)."""
    for column in ("STATIONID", "ITEMID", "POINTID"):
        df[column] = df[column].astype(str)
    df = df.sort_values(by=ORDER)
    rate = requested_rate
    if "SAMPLERATE" in df.columns and not pd.isna(df["SAMPLERATE"].iloc[0]):
        rate_id = str(df["SAMPLERATE"].iloc[0]).strip().split(".")[0].rjust(2, "0")
        rate = RATES.get(rate_id, requested_rate)
    null_text = " ".join(["NULL"] * (86400 // rate if rate > 0 else 0))
    if gzip_flag and rate <= 60:
        df["OBSVALUE"] = [gzip.decompress(v).decode("utf-8") if v is not None else "" for v in df["OBSVALUE"]]
    df = df.replace("NULLALL", null_text, regex=True)
    return df, rate


def stored_records(tables, start, end, stations=None, items=None, point=None):
    """The generated rows of `tables` (in this order) that a read of the days
    from `start` to `end` gives, as pandas reads them, labels upper case."""
    first = pd.Timestamp(start).to_pydatetime()
    last = pd.Timestamp(end).to_pydatetime() + datetime.timedelta(days=1)
    frames = []
    for table in tables:
        columns, rows = sampledb.DATA_TABLES[table]
        labels = [name.upper() for name, _ in columns]
        kept = [row for row in rows
                if first <= row[3] < last
                and (stations is None or row[0] in stations)
                and (items is None or row[2] in items)
                and (point is None or row[1] == point)]
        frame = pd.DataFrame(kept, columns=labels)
        frame["STARTDATE"] = frame["STARTDATE"].astype("datetime64[us]")
        frames.append(frame)
    return pd.concat(frames, ignore_index=True)
