"""Observation fetching end to end on the sample database: names to tables,
the read, the cleaning of the records and the split."""
import gzip
import logging
import pathlib
import zlib

import pandas as pd
import pytest

import velmora.fetching
from tests import pgdb
from tests.fetching.conftest import NAMES_WITHOUT_IDS, WITHOUT_DATA
from tests.helpers import run_python_limited
from velmora.fetching import DataFetcher, QueryBuilder, fetching_data
from velmora_support.reference.cleaning import split_lines_pandas
from velmora_support.reference.fetching import clean_records_pandas, stored_records

WEEK = ("20240101", "20240107")
ROOT = pathlib.Path(__file__).resolve().parents[2]


def expected(tables, requested_rate, gzip_flag=False, split=True, start=WEEK[0], end=WEEK[1], **filters):
    records, rate = clean_records_pandas(stored_records(tables, start, end, **filters), requested_rate, gzip_flag)
    return split_lines_pandas(records, rate) if split else records


def assert_same(got, want):
    """Equal tables; rows with equal times may come in any order, so both are
    put in one order first where the table is indexed by time."""
    if got.index.name == "STARTDATE":
        keys = ["STARTDATE", "ITEMID", "STATIONID", "POINTID"]
        got, want = ([frame.reset_index().sort_values(keys, kind="mergesort", ignore_index=True)
                      for frame in (got, want)])
    pd.testing.assert_frame_equal(got, want, check_exact=True)


def station_ids(fragment):
    return {int(sid) for sid, name, *_ in pgdb.DICTIONARY["qz_dict_stations"] if fragment in name}


ROADS = [
    # method, rate name, kind, gzip flag, tables, requested seconds
    ("水位", "分钟值", "原始库", False, ["QZ_DYS_01_411"], 60),        # gaps in OBSVALUE and REMARK, NULL, None
    ("垂直摆", "分值", "原始库", True, ["QZ_DYS_01_212"], 60),          # gzip-packed minute records
    ("地电阻率", "秒值", "原始库", False, ["QZ_DYS_02_312"], 1),         # a gap of 86,400 "NULL"
    ("流体", "小时值", "原始库", False, ["QZ_DYS_60_411", "QZ_DYS_60_413"], 3600),  # no SAMPLERATE; two tables
    ("水位", "日均值", "产品库", False, ["QZ_CP_90_411_AVG"], 86400),   # one row per record
    ("水位", "分钟值", "预处理库", False, ["QZ_DYU_01_411"], 60),       # SAMPLERATE 1.0
    ("垂直摆", "整点值", "预处理库", True, ["QZ_DYU_60_212"], 3600),     # hourly: nothing unpacked
]


@pytest.mark.parametrize("split", [True, False], ids=["split", "records"])
@pytest.mark.parametrize("method, rate_name, kind, packed, tables, seconds", ROADS,
                         ids=[f"{r[2]}-{r[1]}-{r[0]}" for r in ROADS])
def test_requests_give_the_tables_of_the_pandas_road(pg_conn, method, rate_name, kind, packed, tables, seconds,
                                                     split):
    got = DataFetcher.fetch_data(pg_conn, *WEEK, method, "全部", rate_name, kind, "全部", packed, split)
    assert_same(got, expected(tables, seconds, packed, split))


def test_station_item_and_point_conditions(pg_conn):
    got = fetching_data(pg_conn, "2024-01-02", pd.Timestamp("2024-01-05 16:00"), "流体", "北京", "小时值",
                        "原始库", "气氡", pointid="1")
    want = expected(["QZ_DYS_60_411", "QZ_DYS_60_413"], 3600, start="20240102", end="20240105",
                    stations=station_ids("北京"), items={"4132"}, point="1")
    assert len(want) > 0
    assert_same(got, want)


def test_records_of_the_read_are_sorted_with_their_read_labels(pg_conn):
    records = DataFetcher.fetch_data(pg_conn, *WEEK, "水位", "全部", "分钟值", "原始库", my_split_lines=False)
    assert list(records.columns) == ["STATIONID", "POINTID", "ITEMID", "STARTDATE", "OBSVALUE", "SAMPLERATE",
                                     "REMARK"]
    assert records.index.name is None and sorted(records.index) == list(range(len(records)))
    keys = list(zip(records["ITEMID"], records["STATIONID"], records["POINTID"], records["STARTDATE"]))
    assert keys == sorted(keys)
    gap_day = " ".join(["NULL"] * 1440)
    assert (records["OBSVALUE"] == gap_day).sum() == (records["REMARK"] == gap_day).sum() > 0


# --- requests that cannot be resolved -----------------------------------------------------

@pytest.mark.parametrize("method, rate_name, kind, level, line", [
    ("水位", "周值", "原始库", logging.ERROR, "未选择数据类型!"),
    ("水位", "分钟值", "归档库", logging.ERROR, "未选择数据库类型!"),
    ("水温", "分钟值", "原始库", logging.DEBUG, "未找到匹配的表名!"),
    ("没有这种方法", "分钟值", "原始库", logging.DEBUG, "未找到匹配的表名!"),
])
def test_unresolved_requests_log_and_give_none(pg_conn, statements, fetch_log, method, rate_name, kind, level,
                                               line):
    assert DataFetcher.fetch_data(pg_conn, *WEEK, method, "全部", rate_name, kind) is None
    assert fetch_log(level)[-1] == line
    assert fetch_log() == ["开始获取数据...", line]
    assert "QZ_DICT_METHODS" in statements[0].text  # the method was looked up first
    assert not any("SELECT * FROM" in s.text for s in statements)


def test_no_statement_logs_and_gives_none(pg_conn, fetch_log, monkeypatch):
    class NoStatement:
        @staticmethod
        def build_data_query(*args):
            return ""

    monkeypatch.setattr(velmora.fetching, "QueryBuilder", NoStatement)
    assert DataFetcher.fetch_data(pg_conn, *WEEK, "水位", "全部", "分钟值", "原始库") is None
    assert fetch_log(logging.ERROR) == ["未生成SQL查询!"]


def test_an_empty_read_gives_the_empty_table(pg_conn, fetch_log):
    got = DataFetcher.fetch_data(pg_conn, "20230101", "20230105", "水位", "全部", "分钟值", "原始库")
    assert len(got) == 0
    assert list(got.columns) == ["STATIONID", "POINTID", "ITEMID", "STARTDATE", "OBSVALUE", "SAMPLERATE", "REMARK"]
    assert fetch_log() == ["开始获取数据...", "查询结果为空!"]


# --- the rate of the data -----------------------------------------------------------------

RATE_CASES = [
    # SQL type of SAMPLERATE (None: no column), stored value, requested, detected seconds, warning
    ("integer", 1, "小时值", 60, None),
    ("numeric(3,1)", 1.0, "小时值", 60, None),
    ("varchar(4)", "1", "小时值", 60, None),
    ("varchar(4)", " 60 ", "分钟值", 3600, None),
    ("varchar(4)", "02", "分钟值", 1, None),
    ("varchar(4)", "90", "分钟值", 86400, None),
    ("varchar(4)", "5", "分钟值", 60, "05"),
    ("varchar(4)", None, "小时值", 3600, None),
    (None, None, "分钟值", 60, None),
]


@pytest.mark.parametrize("sqltype, stored, requested, seconds, unknown", RATE_CASES)
def test_the_first_rows_rate_decides_the_gap_text_and_the_split(pg_conn, pg_tables, fetch_log, sqltype, stored,
                                                                requested, seconds, unknown):
    rate_id = {"小时值": "60", "分钟值": "01"}[requested]
    columns = [("stationid", "integer"), ("pointid", "varchar(4)"), ("itemid", "varchar(8)"),
               ("startdate", "timestamp"), ("obsvalue", "text")]
    first = [11001, "1", "4141", "2024-01-01", "1.5 NULLALL"]
    later = [11001, "1", "4141", "2024-01-02", "NULLALL"]
    if sqltype:
        columns.append(("samplerate", sqltype))
        first.append(stored)
        later.append("60" if sqltype.startswith("varchar") else 60)
    pg_tables.create(f"qz_dys_{rate_id}_414_rate", columns, [tuple(first), tuple(later)])

    records = DataFetcher.fetch_data(pg_conn, *WEEK, "汞", "全部", requested, "原始库", "全部", False, False)
    gap = " ".join(["NULL"] * (86400 // seconds))
    assert records["OBSVALUE"].tolist() == ["1.5 " + gap, gap]
    warnings = fetch_log(logging.WARNING)
    assert warnings == ([f"无法识别数据库中的采样率ID: {unknown}, 采用请求配置值"] if unknown else [])

    samples = DataFetcher.fetch_data(pg_conn, *WEEK, "汞", "全部", requested, "原始库")
    step = pd.Timedelta(seconds=seconds if seconds <= 3600 else 0)
    if seconds <= 3600:
        assert len(samples) == 2 * (86400 // seconds) + 1
        assert samples.index[1] - samples.index[0] == step
    else:
        assert len(samples) == 2 and samples["OBSVALUE"].isna().all()


# --- gzip-packed records ------------------------------------------------------------------

def test_packed_none_becomes_empty_text_only_when_unpacked(pg_conn):
    args = (pg_conn, *WEEK, "垂直摆", "全部", "分钟值", "原始库", "全部")
    unpacked = DataFetcher.fetch_data(*args, True, False)
    kept = DataFetcher.fetch_data(*args, False, False)
    missing = kept["OBSVALUE"].isna()
    assert missing.sum() > 0
    assert (unpacked.loc[missing, "OBSVALUE"] == "").all()
    packed = kept.loc[~missing, "OBSVALUE"]
    assert [gzip.decompress(v).decode() for v in packed] == [
        t.replace(" ".join(["NULL"] * 1440), "NULLALL") for t in unpacked.loc[~missing, "OBSVALUE"]]


def packed_table(pg_tables, values):
    pg_tables.create("qz_dys_01_414_gz", [("stationid", "integer"), ("pointid", "varchar(4)"),
                                          ("itemid", "varchar(8)"), ("startdate", "timestamp"),
                                          ("obsvalue", "bytea"), ("note", "text")],
                     [(11001 + i, "1", "4141", "2024-01-03", v, "NULLALL" if i % 2 else None)
                      for i, v in enumerate(values)])


def test_unpacking_matches_the_pandas_road(pg_conn, pg_tables):
    values = [gzip.compress(b"1 2 3") + gzip.compress(b" 4 NULLALL"),       # two members
              gzip.compress(b"NULLALL", mtime=0) + b"\0\0\0",                  # zero padding
              b"",                                                             # no data: empty text
              None,
              gzip.compress("5 NULLALL 6 NULLALL ÿ 東".encode()),
              zlib.compress(b"x")[:0] + gzip.compress(b"7" * 300000, compresslevel=1)]
    packed_table(pg_tables, values)
    got = DataFetcher.fetch_data(pg_conn, *WEEK, "汞", "全部", "分钟值", "原始库", "全部", True, False)
    read = pd.read_sql("SELECT * FROM QZDATA.QZ_DYS_01_414_GZ", con=pg_conn)
    read.columns = [c.upper() for c in read.columns]
    want, _ = clean_records_pandas(read, 60, True)
    pd.testing.assert_frame_equal(got, want, check_exact=True)


STRING_STORAGE = {  # pandas' options for how a list of texts is stored
    "arrow": ("mode.string_storage", "pyarrow"),
    "python": ("mode.string_storage", "python"),
    "object": ("future.infer_string", False),
}


@pytest.mark.filterwarnings("ignore:The 'future.infer_string' option is deprecated")
@pytest.mark.parametrize("split", [False, True], ids=["records", "split"])
@pytest.mark.parametrize("storage", sorted(STRING_STORAGE))
def test_unpacked_texts_are_stored_as_pandas_stores_a_list_of_texts(pg_conn, pg_tables, storage, split):
    packed_table(pg_tables, [gzip.compress(b"1 2 NULLALL 3"), None, gzip.compress("\u00ff 4".encode()),
                             gzip.compress(b"NULLALL"), gzip.compress(b"5 6") + gzip.compress(b" 7")])
    with pd.option_context(*STRING_STORAGE[storage]):
        got = DataFetcher.fetch_data(pg_conn, *WEEK, "汞", "全部", "分钟值", "原始库", "全部", True, split)
        read = pd.read_sql("SELECT * FROM QZDATA.QZ_DYS_01_414_GZ", con=pg_conn)
        read.columns = [c.upper() for c in read.columns]
        want, rate = clean_records_pandas(read, 60, True)
        if split:
            want = split_lines_pandas(want, rate)
    assert_same(got, want)
    if storage == "arrow" and not split:
        got_arrow, want_arrow = (frame["OBSVALUE"].array.__arrow_array__() for frame in (got, want))
        assert (got_arrow.type, got_arrow.num_chunks) == (want_arrow.type, want_arrow.num_chunks)


@pytest.mark.parametrize("value", [b"not gzip at all", gzip.compress(b"1 2 3")[:-6], gzip.compress(b"\xff\xfe 1"),
                                   gzip.compress(b"1 2 3" * 400)[:-4] + b"\xff\xff\xff\x7f",  # a length that is off
                                   gzip.compress(b"1 2 3" * 400) + b"x"])                         # more after the member
def test_damaged_values_raise_as_gzip_does(pg_conn, pg_tables, value):
    packed_table(pg_tables, [gzip.compress(b"1 2"), value])
    with pytest.raises(Exception) as direct:
        gzip.decompress(value).decode("utf-8")
    with pytest.raises(type(direct.value)) as caught:
        DataFetcher.fetch_data(pg_conn, *WEEK, "汞", "全部", "分钟值", "原始库", "全部", True)
    assert str(caught.value) == str(direct.value)


@pytest.mark.parametrize("rebind", ["module", "decompress"])
def test_a_rebound_gzip_unpacks_every_value(pg_conn, pg_tables, monkeypatch, rebind):
    packed_table(pg_tables, [gzip.compress(b"1 2"), None, gzip.compress(b"3 NULLALL")])
    calls = []
    unpack = gzip.decompress

    def decompress(value):
        calls.append(bytes(value))
        return unpack(value).replace(b"3", b"4")

    if rebind == "module":
        monkeypatch.setattr(velmora.fetching, "gzip", type("Packer", (), {"decompress": staticmethod(decompress)}))
    else:
        monkeypatch.setattr(gzip, "decompress", decompress)
    got = DataFetcher.fetch_data(pg_conn, *WEEK, "汞", "全部", "分钟值", "原始库", "全部", True, False)
    assert got["OBSVALUE"].tolist() == ["1 2", "", "4 " + " ".join(["NULL"] * 1440)]
    assert len(calls) == 2


def test_packed_values_left_packed_are_refused_by_the_split(pg_conn, pg_tables):
    packed_table(pg_tables, [gzip.compress(b"1 2"), gzip.compress(b"3")])
    read = pd.read_sql("SELECT * FROM QZDATA.QZ_DYS_01_414_GZ", con=pg_conn)
    read.columns = [c.upper() for c in read.columns]
    records, rate = clean_records_pandas(read, 60, False)
    with pytest.raises(Exception) as direct:
        split_lines_pandas(records, rate)
    with pytest.raises(type(direct.value)) as caught:
        DataFetcher.fetch_data(pg_conn, *WEEK, "汞", "全部", "分钟值", "原始库", "全部", False, True)
    assert str(caught.value) == str(direct.value)


def test_allocation_failure_while_unpacking_raises_memory_error(pg_url, pg_tables):
    # 40 members of 64 MiB of text each: 2.5 GiB unpacked from under 3 MB, on
    # a worker thread (the record is the second of a column this large).
    member = gzip.compress(b"1 " * (32 << 20), compresslevel=9)
    packed_table(pg_tables, [gzip.compress(b"1 2"), member * 40, gzip.compress(b"3")])
    done = run_python_limited(f"""
        import sqlalchemy
        from tests import pgdb
        from velmora.fetching import DataFetcher

        engine = sqlalchemy.create_engine({pg_url!r}, isolation_level="AUTOCOMMIT",
                                          connect_args={{"cursor_factory": pgdb.OracleBindCursor}})
        with engine.connect() as conn:
            fetch = lambda: DataFetcher.fetch_data(conn, {WEEK[0]!r}, {WEEK[1]!r}, "汞", "全部", "分钟值", "原始库",
                                                   "全部", True, False)
            limit_address_space(1 << 30)
            try:
                fetch()
            except MemoryError:
                print("MemoryError")
            print(len(DataFetcher.fetch_data(conn, {WEEK[0]!r}, {WEEK[1]!r}, "汞", "全部", "分钟值", "原始库",
                                             "全部", False, False)))
    """, cwd=ROOT)
    assert done.stdout.split("\n")[:2] == ["MemoryError", "3"]


# --- caller text never becomes SQL text -----------------------------------------------------

@pytest.mark.parametrize("station, item, point, outcome", [
    ("北京' OR '1'='1", "全部", "", "no-rows"),
    ("全部", "水位'; DROP TABLE qzdata.qz_dys_60_411; --", "", "no-rows"),
    ("全部", "全部", "1' OR '1'='1", "no-rows"),
    ("全部", "全部", "1; DELETE FROM qzdata.qz_dys_60_411", "no-rows"),
    ("%", "_", "%", "no-rows"),
    ("%", "_", "", "every-row"),
])
def test_caller_values_travel_as_binds(pg_conn, statements, station, item, point, outcome):
    """Names and the point id reach the database only as bind values: the
    statements keep their fixed texts. A name that matches nothing reads
    nothing."""
    got = DataFetcher.fetch_data(pg_conn, *WEEK, "流体", station, "小时值", "原始库", item, point_id=point)
    assert len(got) == (0 if outcome == "no-rows" else len(expected(["QZ_DYS_60_411", "QZ_DYS_60_413"], 3600)))
    for sent in statements:
        for value in (station, item, point):
            assert len(value) < 2 or value not in sent.text
    [read] = [s for s in statements if "SELECT * FROM" in s.text]
    assert dict(read.params) == ({"point_id": point} if point else {})
    assert len(pd.read_sql("SELECT * FROM QZDATA.QZ_DYS_60_411", con=pg_conn)) == len(
        pgdb.DATA_TABLES["QZ_DYS_60_411"][1])


# --- names from the database never become SQL text unchecked -------------------------------

HOSTILE = "x_dys_01_411;drop table qzdata.victim;select*from qzdata.a"
LEFT_OUT_TABLE = "表名不是合法标识符, 已跳过: %r"
LEFT_OUT_ID = "ID不是合法数字或标识符, 已跳过: %r"


@pytest.fixture
def hostile_table(pg_tables, pg_execute):
    """A table whose name carries statements, beside everything those
    statements need to run (the victim, and the tables read around the drop);
    all of them gone again after the test."""
    pg_tables.create("victim", [("id", "integer")], [(1,)])
    for name in ("x_dys_01_411", "a"):  # empty, with the columns of a minute table
        pg_tables.create(name, pgdb.DATA_TABLES["QZ_DYS_01_411"][0])
    pg_execute(f'CREATE TABLE qzdata."{HOSTILE}" (id integer)')
    yield HOSTILE.upper()
    pg_execute(f'DROP TABLE IF EXISTS qzdata."{HOSTILE}"')


def test_a_table_name_holding_statements_is_left_out_with_a_warning(pg_conn, hostile_table, statements, fetch_log):
    got = fetching_data(pg_conn, *WEEK, "水位", "全部", "分钟值", "原始库")
    [read] = [s for s in statements if "SELECT * FROM" in s.text]
    assert pd.read_sql("SELECT * FROM QZDATA.VICTIM", con=pg_conn)["id"].tolist() == [1]
    assert_same(got, expected(["QZ_DYS_01_411"], 60))
    assert fetch_log(logging.WARNING) == [LEFT_OUT_TABLE % hostile_table]
    well_formed = pd.DataFrame({"table_name": ["QZ_DYS_01_411", "X_DYS_01_411"]})
    assert read.text == QueryBuilder.build_data_query(well_formed, *WEEK)


def test_ids_from_the_dictionary_that_are_not_plain_are_left_out(pg_conn, pg_execute, fetch_log):
    """A station id holding a condition would widen the read to every
    station; it is left out and the other ids of the name still count."""
    pg_execute("INSERT INTO qzdata.qz_dict_stations VALUES ('1 OR 1=1', '北京坏', 116.0, 40.0)")
    try:
        got = fetching_data(pg_conn, "2024-01-02", "20240105", "流体", "北京", "小时值", "原始库")
    finally:
        pg_execute("DELETE FROM qzdata.qz_dict_stations WHERE stationid = '1 OR 1=1'")
    want = expected(["QZ_DYS_60_411", "QZ_DYS_60_413"], 3600, start="20240102", end="20240105",
                    stations=station_ids("北京"))
    assert len(want) > 0
    assert_same(got, want)
    assert fetch_log(logging.WARNING) == [LEFT_OUT_ID % "1 OR 1=1"]


def test_a_station_id_shaped_like_a_column_name_is_left_out(pg_conn, strange_ids, fetch_log):
    """Unquoted, STATIONID=STATIONID would hold for every row: the read would
    give every station's data. The id is left out; the name's other ids count."""
    got = fetching_data(pg_conn, "2024-01-02", "20240105", "流体", "北京", "小时值", "原始库")
    want = expected(["QZ_DYS_60_411", "QZ_DYS_60_413"], 3600, start="20240102", end="20240105",
                    stations=station_ids("北京"))
    assert 0 < len(want) < len(expected(["QZ_DYS_60_411", "QZ_DYS_60_413"], 3600, start="20240102",
                                        end="20240105"))
    assert_same(got, want)
    assert fetch_log(logging.WARNING) == [LEFT_OUT_ID % "STATIONID"]


# --- names that resolve to no id ------------------------------------------------------------

@pytest.mark.parametrize("split", [True, False], ids=["split", "records"])
@pytest.mark.parametrize("station, item, warnings", NAMES_WITHOUT_IDS)
def test_a_name_without_a_usable_id_reads_like_a_station_without_data(pg_conn, statements, fetch_log, strange_ids,
                                                                      station, item, warnings, split):
    """The read runs and finds nothing: the answer is the empty table that a
    station without data in the range gives, and the warning names what was
    not found (or the id left out)."""
    got = fetching_data(pg_conn, *WEEK, "水位", station, "分钟值", "原始库", item, my_split_lines=split)
    assert fetch_log() == ["开始获取数据...", *warnings, "查询结果为空!"]
    assert fetch_log(logging.WARNING) == warnings
    without_data = DataFetcher.fetch_data(pg_conn, *WEEK, "水位", WITHOUT_DATA, "分钟值", "原始库", "全部", False,
                                          split)
    assert len(without_data) == 0
    pd.testing.assert_frame_equal(got, without_data, check_exact=True)
    reads = [s.text for s in statements if "SELECT * FROM" in s.text]
    assert len(reads) == 2 and all("()" not in text for text in reads)
