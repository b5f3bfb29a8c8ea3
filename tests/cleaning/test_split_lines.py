"""split_lines: packed records into one row per sample."""
import random

import numpy as np
import pandas as pd
import pytest

from velmora.cleaning import split_lines
from tests.helpers import run_python_limited
from velmora_support.reference.cleaning import split_lines_pandas


def records(texts, starts=None, text_dtype=object, **extra):
    """A record table with one record per text, a minute apart unless given."""
    n = len(texts)
    if starts is None:
        starts = pd.date_range("2024-01-01", periods=n, freq="min")
    frame = pd.DataFrame(
        {
            "STATIONID": pd.Series([f"{53000 + i % 3}" for i in range(n)], dtype=text_dtype),
            "POINTID": pd.Series([str(1 + i % 2) for i in range(n)], dtype=text_dtype),
            "ITEMID": pd.Series(["4112"] * n, dtype=text_dtype),
            "STARTDATE": starts,
            "OBSVALUE": pd.Series(texts, dtype=text_dtype),
        }
    )
    for name, values in extra.items():
        frame[name] = values
    return frame


def assert_same(got, expected):
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
    assert got.index.name == "STARTDATE"
    assert "timespan" not in got.columns


# --- the examples every reader of the module should be able to check ---------


def test_minute_record_becomes_three_samples():
    df = records(["1.5 2.5 3.5"], starts=pd.to_datetime(["2024-01-01 00:00:00"]))
    out = split_lines(df, 60)
    assert list(out.index) == list(pd.to_datetime(["2024-01-01 00:00", "2024-01-01 00:01", "2024-01-01 00:02"]))
    assert out["OBSVALUE"].tolist() == [1.5, 2.5, 3.5]
    assert out["OBSVALUE"].dtype == np.float32
    assert out["STATIONID"].tolist() == ["53000"] * 3
    assert list(out.columns) == ["STATIONID", "POINTID", "ITEMID", "OBSVALUE"]


@pytest.mark.parametrize(
    "text, interval, offsets, values",
    [
        (" 1 2 ", 60, [0, 60], [1.0, 2.0]),
        ("1  2", 60, [0, 60, 120], [1.0, None, 2.0]),
        ("1\t2", 60, [0], [None]),
        ("", 60, [0], [None]),
        ("   ", 60, [0], [None]),
        ("NULL NULL 3", 1, [0, 1, 2], [None, None, 3.0]),
        ("1 2 3", 600, [0, 60, 120], [1.0, 2.0, 3.0]),
        ("1 2", 3600, [0, 3600], [1.0, 2.0]),
        ("1 2", 60.0, [0, 60], [1.0, 2.0]),
        ("1 2", np.int64(1), [0, 1], [1.0, 2.0]),
        ("1 2", 0, [0, 60], [1.0, 2.0]),
        ("1 2", -5, [0, 60], [1.0, 2.0]),
    ],
    ids=["outer blanks", "doubled blank", "tab", "empty", "blanks only", "NULL tokens",
         "600 s steps by minutes", "hours", "float interval", "numpy interval", "zero", "negative"],
)
def test_samples_and_their_times(text, interval, offsets, values):
    start = pd.Timestamp("2024-03-01 08:00:00")
    out = split_lines(records([text], starts=[start]), interval)
    assert list(out.index) == [start + pd.Timedelta(seconds=s) for s in offsets]
    assert [None if np.isnan(v) else float(v) for v in out["OBSVALUE"]] == values


def test_all_missing_minute_record_gives_a_day_of_nan():
    out = split_lines(records([" ".join(["NULL"] * 1440)]), 60)
    assert len(out) == 1440 and out["OBSVALUE"].isna().all()
    assert out.index[-1] - out.index[0] == pd.Timedelta(minutes=1439)


def test_missing_text_gives_one_row_without_time_placed_last():
    out = split_lines(records(["5", None, "6 7"]), 60)
    assert out.index[-1] is pd.NaT and np.isnan(out["OBSVALUE"].iloc[-1])
    assert out["STATIONID"].iloc[-1] == "53001"
    assert out.index[:-1].is_monotonic_increasing and len(out) == 4


def test_split_case_leaves_the_callers_frame_alone():
    df = records(["3 1 2", "9"], starts=pd.to_datetime(["2024-01-02", "2024-01-01"]))
    before = df.copy()
    out = split_lines(df, 60)
    assert out is not df
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("interval", [3601, 86400])
def test_daily_records_are_converted_in_place(interval):
    df = records(["12.5", "1 2", None], starts=pd.to_datetime(["2024-01-03", "2024-01-01", "2024-01-02"]))
    out = split_lines(df, interval)
    assert out is df
    assert list(df.index) == list(pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03"]))
    assert df.index.name == "STARTDATE"
    assert df["OBSVALUE"].dtype == np.float32
    assert [None if np.isnan(v) else float(v) for v in df["OBSVALUE"]] == [None, None, 12.5]
    assert list(df.columns) == ["STATIONID", "POINTID", "ITEMID", "OBSVALUE"]


# --- against the pandas road ------------------------------------------------------

VARIED = [
    "1.5 2.5 3.5",
    "  4 5  6 ",
    "7\t8 9",
    "NULL 1 NULL",
    "",
    None,
    " ".join(str(i) for i in range(50)),
    "1e3 -2 +3 .5 5. inf -Infinity nan 0x10 1,5 1_0",
    "\u3000 10 20\u2003",
    "x",
]


@pytest.mark.parametrize("interval", [1, 60, 600, 3600, 3601, 86400])
@pytest.mark.parametrize("text_dtype", [object, "str", "string[python]", "string[pyarrow]"])
def test_matches_the_pandas_road(interval, text_dtype):
    n = len(VARIED)
    df = records(
        VARIED,
        text_dtype=text_dtype,
        starts=pd.to_datetime(["2024-01-01 00:00"] * 3 + [f"2024-01-0{d} 12:00" for d in range(1, n - 2)]),
        SAMPLERATE=pd.Series(["01"] * n, dtype=text_dtype),
        FLAG=[i % 2 == 0 for i in range(n)],
        WEIGHT=np.arange(n, dtype=np.float64) / 3,
        COUNT=np.arange(n, dtype=np.int32),
        KIND=pd.Categorical(["a", "b"] * (n // 2)),
    )
    if interval > 3600:
        df = df[df["OBSVALUE"].isna() | ~df["OBSVALUE"].fillna("").str.contains(" ")]
    expected = split_lines_pandas(df.copy(), interval)
    assert_same(split_lines(df.copy(), interval), expected)


@pytest.mark.parametrize(
    "starts",
    [
        pd.Series(pd.to_datetime(["2024-01-01", "2024-01-01", None, "2023-12-31"])).astype("datetime64[s]"),
        pd.Series(pd.to_datetime(["2024-01-01", "2024-01-01", "2024-06-01", "2023-12-31"])).astype("datetime64[ns]"),
        pd.Series(pd.to_datetime(["2024-03-31 01:30", "2024-01-01 00:00", "2024-06-01 00:00", "2023-12-31 00:00"])).dt.tz_localize("Asia/Shanghai"),
        pd.Series([pd.Timestamp("2024-01-01"), pd.Timestamp("2024-01-02"), pd.NaT, pd.Timestamp("2024-01-03")], dtype=object),
    ],
    ids=["seconds unit with NaT", "nanoseconds", "zone-aware", "object column"],
)
def test_start_column_kinds_match_the_pandas_road(starts):
    df = records(["1 2", "3  4", "5", None], starts=starts)
    assert_same(split_lines(df.copy(), 60), split_lines_pandas(df.copy(), 60))


def test_seeded_random_tables_match_the_pandas_road():
    rng = random.Random(20241214)
    tokens = ["1", "-2.5", "NULL", "", "3e2", "x", "0.1", "7"]
    for _ in range(20):
        n = rng.randint(1, 12)
        texts = []
        for _ in range(n):
            if rng.random() < 0.1:
                texts.append(None)
            else:
                texts.append(" ".join(rng.choice(tokens) for _ in range(rng.randint(1, 30))))
        starts = pd.to_datetime([f"2024-01-01 00:{rng.randint(0, 59):02d}" for _ in range(n)])
        df = records(texts, starts=starts)
        for interval in (1, 60, 3600):
            assert_same(split_lines(df.copy(), interval), split_lines_pandas(df.copy(), interval))


@pytest.mark.parametrize(
    "starts",
    [
        # the stations of one day start together; days follow one another
        [f"2024-01-0{1 + r // 4} 00:00" for r in range(12)],
        # the same, given out of order, with a record starting late
        [f"2024-01-0{3 - r // 4} 00:00" for r in range(11)] + ["2024-01-01 00:10"],
        # days that overlap: a record of day 1 runs into day 2
        [f"2024-01-0{1 + r // 4} 00:00" for r in range(11)] + ["2024-01-01 23:59"],
    ],
    ids=["aligned days", "days out of order", "overlapping days"],
)
def test_many_stations_over_several_days_match_the_pandas_road(starts):
    texts = [" ".join(str(r * 1000 + k) for k in range(1440 - (r % 3))) for r in range(len(starts) - 1)]
    texts.append("1 2 3")
    df = records(texts, starts=pd.to_datetime(starts))
    df.loc[5, "OBSVALUE"] = None
    assert_same(split_lines(df.copy(), 60), split_lines_pandas(df.copy(), 60))


def test_empty_record_table_gives_an_empty_observation_table():
    out = split_lines(records([]), 60)
    assert len(out) == 0
    assert list(out.columns) == ["STATIONID", "POINTID", "ITEMID", "OBSVALUE"]
    assert out.index.name == "STARTDATE" and out["OBSVALUE"].dtype == np.float32


# --- numbers exactly as pandas reads them ------------------------------------------

TOKENS = [
    "1", "-1", "+1", "01", "1.", ".5", "-.5", "1e5", "1E5", "1e+05", "1e-3", "1e", "e5", ".",
    "1e\n5", "1e\t-2", "1e+-5", "1..2", "--1", "1e5.5", "inf", "-inf", "+inf", "Inf", "INF",
    "infinity", "-Infinity", "+INFINITY", "\tinf", "nan", "NaN", "-nan", "NULL", "1,0", "0x10",
    "1_0", "٣", "１", "\t5", "5\t", "\x0b5", "\x0c5", "5\r", "\xa05", "5\x1c", "1\x002", "1.5\x00z", "\x001", "inf\t",
    "+.5", "-.e5", "1.e5", ".e5", "00.00e-0", "-5.", "-", "-.", "5-", "1.5.", "123456789012345",
    "-123456789012345", "1234567890123456", "99999999.9999999", "0.000000000000001", "-0000.0000000000000001",
    "0.1e400", "1e-400", "2.5e-320", "-0", "-0.0", "9007199254740993", "36028797018963971",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
    "0.1000000000000000055511151231257827", "3.4028235677973366e38", "3.4028236e38",
    "1.17549435e-38", "1.4e-45", "7.006492321624085e-46", "16777217", "-16777217",
    "0." + "0" * 400 + "1", "1" + "0" * 400,
    "+4611686293305295361", "+12345678901234567890123", "+0000000000000000000012345678901234567891.5",
    "+43e\t357", "+1e\t-2", "+1e\n+3", "+1e", "+1e\t", "+.5e-3", "+.e5", "+", "\t+7.25 ",
    "+1" + "0" * 400, "+0." + "0" * 400 + "1", "+1e99999999999999999999", "+1e-99999999999999999999",
]


@pytest.mark.parametrize("token", TOKENS)
def test_each_token_reads_as_pandas_reads_it(token):
    for interval in (60, 86400):  # a sample of a record, and a whole daily record
        df = records([token])
        got = split_lines(df.copy(), interval)["OBSVALUE"].to_numpy()
        expected = split_lines_pandas(df.copy(), interval)["OBSVALUE"].to_numpy()
        assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize(
    "column",
    [
        ["9007199254740993", "1"],
        ["9007199254740993", "1.5"],
        ["-0", "1"],
        ["-0", "x"],
        ["-5", "16777217"],
        ["16777217", "-123456789012345"],
        ["18446744073709551615", "36028797018963971"],
        ["18446744073709551615", "-1"],
        ["36028797018963971", "9223372036854775807"],
        ["+4611686293305295361", "1.5"],
        ["+36028797018963971", "+9223372036854775807"],
    ],
    ids=str,
)
def test_whole_column_decides_integer_or_float_reading(column):
    # pandas reads a column of whole numbers as integers and converts those
    # to float32 directly; one fraction or gap makes every value go via float64.
    got = split_lines(records([" ".join(column)]), 60)["OBSVALUE"].to_numpy()
    expected = pd.to_numeric(pd.Series(column, dtype=object), errors="coerce").astype("float32").to_numpy()
    assert got.tobytes() == expected.tobytes()


def test_random_decimal_texts_read_bit_for_bit():
    rng = random.Random(7)

    def digits(n):
        return "".join(rng.choice("0123456789") for _ in range(n))

    texts = []
    for _ in range(5000):
        shape = rng.randrange(5)
        if shape == 0:
            texts.append(f"{digits(rng.randint(1, 25))}.{digits(rng.randint(0, 25))}")
        elif shape == 1:
            texts.append(rng.choice(["", "-", "+"]) + digits(rng.randint(1, 22)))
        elif shape == 2:
            texts.append(f"{digits(rng.randint(1, 18))}e{rng.choice(['', '-', '+'])}{rng.randint(0, 330)}")
        elif shape == 3:
            texts.append("0." + digits(rng.randint(15, 30)))
        else:  # a leading "+": pandas reads these its own way
            exponent = rng.choice(["", f"e{rng.choice(['', '-', '+', chr(9), chr(10) + '-'])}{rng.randint(0, 330)}"])
            texts.append(f"+{'0' * rng.randint(0, 3)}{digits(rng.randint(1, 25))}.{digits(rng.randint(0, 25))}"
                         f"{exponent}")
    got = split_lines(records([" ".join(texts)]), 1)["OBSVALUE"].to_numpy()
    expected = pd.to_numeric(pd.Series(texts, dtype=object), errors="coerce").astype("float32").to_numpy()
    assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("text_dtype", ["string[python]", "string[pyarrow]", "str", object])
@pytest.mark.parametrize(
    "texts",
    [
        ["36028799166447617 NULL", None],          # gaps: an integer column with NA, in a pd.NA string column
        ["36028799166447617  1"],                  # an empty text makes floats everywhere
        ["-0 1", "x"],
        ["18446744073709551615 NULL", None],
        ["18446744073709551615 -1", None],
        ["36028799166447617 1.5", None],
    ],
    ids=str,
)
def test_gaps_decide_integer_or_float_reading_as_pandas_does(texts, text_dtype):
    df = records(texts, text_dtype=text_dtype)
    got = split_lines(df.copy(), 60)["OBSVALUE"].to_numpy()
    expected = split_lines_pandas(df.copy(), 60)["OBSVALUE"].to_numpy()
    assert got.tobytes() == expected.tobytes()


# --- failures reach the caller as pandas raises them ------------------------------


def raised(call):
    with pytest.raises(Exception) as info:
        call()
    return type(info.value), str(info.value)


@pytest.mark.parametrize(
    "make, interval",
    [
        (lambda: records(["1"]).drop(columns="OBSVALUE"), 60),
        (lambda: records(["1"]).drop(columns="STARTDATE"), 60),
        (lambda: records(["1"]).assign(OBSVALUE=[1.5]), 60),
        (lambda: records(["1"]).assign(STARTDATE=["2024-01-01"]), 60),
        (lambda: records(["1"]).assign(timespan=[0]), 60),
        (lambda: records(["1"]), None),
        (lambda: records(["1"]), "60"),
        (lambda: records(["1"]).drop(columns="OBSVALUE"), 86400),
    ],
    ids=["no OBSVALUE", "no STARTDATE", "numeric OBSVALUE", "text STARTDATE", "timespan column",
         "interval None", "interval text", "no OBSVALUE, daily"],
)
def test_errors_are_those_of_the_pandas_road(make, interval):
    df = make()
    before = df.copy()
    expected = raised(lambda: split_lines_pandas(df.copy(), interval))
    assert raised(lambda: split_lines(df, interval)) == expected
    if interval is not None and not isinstance(interval, str) and interval <= 3600:
        pd.testing.assert_frame_equal(df, before)


def test_bytes_column_is_refused_like_pandas():
    df = records([b"1 2", b"3"])
    assert raised(lambda: split_lines(df, 60)) == raised(lambda: split_lines_pandas(df.copy(), 60))


@pytest.mark.parametrize(
    "values",
    [
        [memoryview(b"1 2")],
        [bytearray(b"1 2"), memoryview(b"3")],
        [1 + 2j, memoryview(b"1")],
        [(1, 2), None],
        [bytearray(b"1 2")],
        ["1 2", memoryview(b"3"), 4.5, None],
        [np.nan, None],
    ],
    ids=["memoryview", "bytearray and memoryview", "complex and memoryview", "tuple", "bytearray",
         "texts beside other values", "missing values only"],
)
def test_values_without_text_go_as_the_pandas_road_goes(values):
    # The packed values of a table fetched without unpacking are such values.
    df = records(values)
    try:
        expected = split_lines_pandas(df.copy(), 60)
    except Exception:
        assert raised(lambda: split_lines(df.copy(), 60)) == raised(lambda: split_lines_pandas(df.copy(), 60))
    else:
        assert_same(split_lines(df.copy(), 60), expected)


def test_any_text_is_split_without_crashing():
    rng = random.Random(99)
    alphabet = [" ", " ", "  ", "\t", "\n", "1", "2.5", "-", "e", "NULL", "\x00", "\u3000", "\xa0",
                "\u2028", "é", "中", "\U0001F600", "\ud800", "\x85"]
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40))) for _ in range(400)]
    texts += [bytes(rng.randrange(256) for _ in range(30)).decode("latin-1") for _ in range(100)]
    df = records(texts)
    got = split_lines(df.copy(), 60)
    assert_same(got, split_lines_pandas(df.copy(), 60))
    printable = [t for t in texts if "\ud800" not in t]
    df = records(printable, text_dtype="str")
    assert_same(split_lines(df.copy(), 60), split_lines_pandas(df.copy(), 60))


@pytest.mark.parametrize(
    "samples, note",
    [
        (300_000, '"x" * 10_000'),                            # a long record, a 10 kB text beside it
        (86_400, '" ".join(["NULL"] * 86_400)'),              # a day of gap marks, in its note as well
    ],
    ids=["long record", "second gap day"],
)
def test_allocation_failure_raises_memory_error_and_the_process_lives_on(samples, note):
    # Repeating the note onto every sample needs gigabytes the process may not map.
    done = run_python_limited(f"""
        import pandas as pd
        from velmora.cleaning import split_lines

        def table(text, note):
            return pd.DataFrame({{
                "STATIONID": pd.Series(["53001"], dtype="str"),
                "NOTE": pd.Series([note], dtype="str"),
                "STARTDATE": pd.to_datetime(["2024-01-01"]),
                "OBSVALUE": pd.Series([text], dtype="str"),
            }})

        df = table(" ".join(["1"] * {samples}), {note})
        before = df.copy()
        limit_address_space(1 << 30)
        try:
            split_lines(df, 1)
        except MemoryError:
            print("MemoryError")
        pd.testing.assert_frame_equal(df, before)
        print(split_lines(table("1 2", "x"), 1)["OBSVALUE"].tolist())
    """)
    assert done.stdout.split("\n")[:2] == ["MemoryError", "[1.0, 2.0]"]
