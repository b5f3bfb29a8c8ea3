"""velmora.export: the QZAD table of a fetched frame and its metadata record."""
import datetime
import json
import subprocess
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from velmora.export import to_qzad


def observation_table():
    # As fetched: sample times without a declared frequency.
    times = pd.date_range("2024-03-01 00:00", periods=6, freq="min").to_numpy()
    index = pd.DatetimeIndex(times, name="STARTDATE")
    return pd.DataFrame({
        "STATIONID": ["11001"] * 3 + ["62004"] * 3,
        "POINTID": ["1"] * 6,
        "ITEMID": ["4112"] * 3 + ["3121"] * 3,
        "OBSVALUE": np.array([1.5, np.nan, 2.25, 80.0, 81.5, 82.0], dtype="float32"),
    }, index=index)


RECORD = {
    "station_info": [
        {"STATIONID": "11001", "STATIONNAME": "白家疃", "LONGITUDE": 116.3, "LATITUDE": 40.1},
        {"STATIONID": "62004", "STATIONNAME": "天水", "LONGITUDE": 105.7, "LATITUDE": 34.6},
    ],
    "item_info": [{"ITEMID": "4112", "ITEMNAME": "水位", "UNIT": "m"},
                  {"ITEMID": "3121", "ITEMNAME": "地电阻率NS", "UNIT": "Ω·m"}],
    "sampling_rate": "分钟值",
    "export_time": "2024-03-02T10:15:30.123456",
}


def stored_record(table_or_schema):
    schema = getattr(table_or_schema, "schema", table_or_schema)
    return json.loads(schema.metadata[b"qzad.metadata"].decode("utf-8"))


def test_table_holds_the_frame_index_and_record():
    df = observation_table()
    table = to_qzad(df, metadata=RECORD)
    assert isinstance(table, pa.Table)
    assert table.column_names == ["STATIONID", "POINTID", "ITEMID", "OBSVALUE", "STARTDATE"]
    assert table.num_rows == 6
    assert table.schema.field("OBSVALUE").type == pa.float32()
    assert pa.types.is_timestamp(table.schema.field("STARTDATE").type)
    assert table.column("STARTDATE").to_pandas().tolist() == df.index.tolist()
    assert stored_record(table) == RECORD
    assert table.schema.metadata[b"qzad.version"] == b"1"
    assert "白家疃" in table.schema.metadata[b"qzad.metadata"].decode("utf-8")  # text kept as written


@pytest.mark.parametrize("frame", [
    pytest.param(observation_table, id="time index"),
    pytest.param(lambda: observation_table().reset_index(drop=True), id="range index"),
    pytest.param(lambda: observation_table().reset_index(), id="time as a column"),
])
def test_written_file_reads_back_the_same(tmp_path, frame):
    df = frame()
    path = tmp_path / "export.qzad"
    pq.write_table(to_qzad(df, metadata=RECORD), path)
    pd.testing.assert_frame_equal(pd.read_parquet(path), df)
    assert stored_record(pq.read_table(path)) == RECORD
    assert stored_record(pq.read_schema(path)) == RECORD


@pytest.mark.parametrize("df", [
    pytest.param(None, id="none"),
    pytest.param(observation_table().iloc[:0], id="columns without rows"),
    pytest.param(pd.DataFrame(index=pd.RangeIndex(3)), id="rows without columns"),
])
def test_nothing_to_export_gives_none(df):
    assert to_qzad(df, metadata=RECORD) is None


def test_record_values_numpy_and_dates_become_json():
    record = {
        "sampling_rate": np.int64(60),
        "scale": np.float32(0.5),
        "flag": np.bool_(True),
        "first": pd.Timestamp("2024-03-01 00:00:00"),
        "day": datetime.date(2024, 3, 1),
        "nested": [{"LONGITUDE": np.float64(116.3)}],
    }
    assert stored_record(to_qzad(observation_table(), record)) == {
        "sampling_rate": 60, "scale": 0.5, "flag": True, "first": "2024-03-01T00:00:00",
        "day": "2024-03-01", "nested": [{"LONGITUDE": 116.3}],
    }


def test_record_value_without_json_form_raises():
    with pytest.raises(TypeError, match="Object of type set is not JSON serializable"):
        to_qzad(observation_table(), metadata={"ids": {"11001"}})


def test_record_defaults_to_none():
    assert stored_record(to_qzad(observation_table())) is None


def test_pyarrow_is_loaded_only_when_a_table_is_built():
    code = "import sys, velmora.export; print('pyarrow' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "False", done.stderr
