"""The record-splitting road in plain pandas: what split_lines must give.

Written from the description of the algorithm, step by step, with two
choices pinned so results compare exactly: missing cells are dropped after
stacking (newer pandas keeps them), and the time sort is stable. It works on
a copy where the module works in place.
"""
import pandas as pd


def step_unit(sample_by_seconds):
    if sample_by_seconds == 1:
        return "seconds"
    if sample_by_seconds == 60:
        return "minutes"
    if sample_by_seconds == 3600:
        return "hours"
    return "minutes"


def split_lines_pandas(df, sample_by_seconds):
    unit = step_unit(sample_by_seconds)
    splits = sample_by_seconds <= 3600
    if splits:
        tokens = df["OBSVALUE"].str.strip().str.split(" ", expand=True).stack().dropna()
        tokens = tokens.reset_index(level=1)
        tokens.columns = ["timespan", "OBSVALUE"]
        df = df.drop("OBSVALUE", axis=1).join(tokens)
        df["timespan"] = pd.to_timedelta(df["timespan"], unit=unit)
        df["STARTDATE"] = df["STARTDATE"] + df["timespan"]
    df = df.sort_values(by=["STARTDATE"], kind="mergesort")
    df = df.set_index("STARTDATE")
    df["OBSVALUE"] = pd.to_numeric(df["OBSVALUE"], errors="coerce")
    df["OBSVALUE"] = df["OBSVALUE"].astype("float32")
    if splits:
        df = df.drop("timespan", axis=1)
    return df
