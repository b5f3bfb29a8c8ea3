"""The cached table files: shaping, writing and reading them."""
import errno
import os
import re
import signal
import stat
import subprocess
import sys

import pandas as pd
import pytest

from velmora.kestrin import Kestrin


def stations(names=("北京白家疃", "河北怀来")):
    return pd.DataFrame({
        "stationid": ["11001", "13001"][:len(names)],
        "stationname": list(names),
        "longitude": [116.25, 115.52][:len(names)],
        "latitude": [40.02, 40.41][:len(names)],
    })


def test_normalize_columns_returns_an_upper_cased_copy():
    df = pd.DataFrame({"stationid": ["1"], "StationName": ["a"]}, index=pd.Index([7], name="id"))
    normalized = Kestrin.normalize_columns(df)
    assert list(normalized.columns) == ["STATIONID", "STATIONNAME"]
    assert normalized.index.name == "ID"
    assert list(df.columns) == ["stationid", "StationName"] and df.index.name == "id"
    normalized.iloc[0, 0] = "changed"
    assert df.iloc[0, 0] == "1"


@pytest.mark.parametrize("df, columns, index_name", [
    (pd.DataFrame({"a": [1]}), ["A"], None),
    (pd.DataFrame({0: [1], "b": [2]}), [0, "B"], None),
    (pd.DataFrame([[1, 2]]), [0, 1], None),
    (pd.DataFrame({"a": [1]}, index=pd.Index([0], name="")), ["A"], ""),
    (pd.DataFrame(columns=["x", "y"]), ["X", "Y"], None),
])
def test_normalize_columns_edge_cases(df, columns, index_name):
    normalized = Kestrin.normalize_columns(df)
    assert list(normalized.columns) == columns
    assert normalized.index.name == index_name


def test_save_and_load_in_the_default_directory(home):
    df = stations()
    path = Kestrin.save_table("stations", df)
    assert path == str(home / ".velmor" / "kestrin" / "stations.parquet")
    assert list(df.columns) == ["stationid", "stationname", "longitude", "latitude"]
    assert list(pd.read_parquet(path).columns) == ["STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"]
    loaded = Kestrin.load_table("stations")
    pd.testing.assert_frame_equal(loaded, Kestrin.normalize_columns(df), check_dtype=False)
    assert os.listdir(home / ".velmor" / "kestrin") == ["stations.parquet"]


def test_the_index_is_not_stored(tmp_path):
    df = stations().set_index(pd.Index([10, 20], name="id"))
    Kestrin.save_table("stations", df, str(tmp_path))
    loaded = Kestrin.load_table("stations", str(tmp_path))
    assert list(loaded.index) == [0, 1] and loaded.index.name is None
    assert "ID" not in loaded.columns


def test_save_again_replaces_and_namespaces_separate(tmp_path):
    root = str(tmp_path)
    Kestrin.save_table("items", pd.DataFrame({"itemid": ["4112"], "itemname": ["水位"], "unit": ["m"]}),
                       root, "db 2")
    Kestrin.save_table("items", pd.DataFrame({"itemid": ["3121"], "itemname": ["地电阻率NS"], "unit": ["Ω·m"]}),
                       root, "db 2")
    Kestrin.save_table("items", pd.DataFrame({"itemid": ["2121"], "itemname": ["垂直摆倾斜NS"], "unit": ["ms"]}),
                       root, "other")
    assert (tmp_path / "db_2" / "items.parquet").is_file()
    assert Kestrin.load_table("items", root, "db 2")["ITEMNAME"].tolist() == ["地电阻率NS"]
    assert Kestrin.load_table("items", root, "other")["ITEMNAME"].tolist() == ["垂直摆倾斜NS"]
    assert sorted(os.listdir(tmp_path / "db_2")) == ["items.parquet"]


def test_a_file_with_lower_case_labels_loads_upper_cased(tmp_path):
    stations().to_parquet(tmp_path / "stations.parquet", index=False)
    assert list(Kestrin.load_table("stations", str(tmp_path)).columns) == [
        "STATIONID", "STATIONNAME", "LONGITUDE", "LATITUDE"]


def test_unknown_keys(tmp_path):
    root = tmp_path / "c"
    with pytest.raises(KeyError) as caught:
        Kestrin.save_table("nosuch", stations(), str(root))
    assert caught.value.args == ("Unsupported metadata table: nosuch",)
    assert root.is_dir() and os.listdir(root) == []
    with pytest.raises(KeyError, match="Unsupported metadata table: nosuch"):
        Kestrin.load_table("nosuch", str(tmp_path / "d"))
    assert not (tmp_path / "d").exists()


def test_load_of_a_missing_file(tmp_path):
    root = tmp_path / "empty"
    with pytest.raises(FileNotFoundError) as caught:
        Kestrin.load_table("stations", str(root))
    assert caught.value.args == (str(root / "stations.parquet"),)
    assert str(caught.value) == str(root / "stations.parquet")
    assert not root.exists()


def test_a_new_file_gets_the_ordinary_permissions(tmp_path):
    old = os.umask(0o027)
    try:
        path = Kestrin.save_table("methods", pd.DataFrame({"methodid": ["412"], "methodname": ["水温"]}),
                                  str(tmp_path))
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640


# --- failed writes never leave a partial file ------------------------------------

def _truncating_writer(error):
    def to_parquet(self, path, *args, **kwargs):
        with open(path, "wb") as handle:
            handle.write(b"PAR1\x15\x00")  # the start of a parquet file, then the failure
        raise error
    return to_parquet


@pytest.mark.parametrize("error", [
    OSError(errno.ENOSPC, "No space left on device"),
    KeyboardInterrupt(),
], ids=["disk-full", "interrupted"])
@pytest.mark.parametrize("earlier_file", [True, False], ids=["replacing", "new"])
def test_a_failing_write_keeps_the_earlier_file_and_leaves_nothing_else(
        tmp_path, monkeypatch, error, earlier_file):
    good = stations(("北京白家疃",))
    if earlier_file:
        Kestrin.save_table("stations", good, str(tmp_path))
    monkeypatch.setattr(pd.DataFrame, "to_parquet", _truncating_writer(error))
    with pytest.raises(type(error)):
        Kestrin.save_table("stations", stations(("云南昆明", "四川姑咱")), str(tmp_path))
    monkeypatch.undo()
    if earlier_file:
        assert os.listdir(tmp_path) == ["stations.parquet"]
        assert Kestrin.load_table("stations", str(tmp_path))["STATIONNAME"].tolist() == ["北京白家疃"]
    else:
        assert os.listdir(tmp_path) == []


def test_a_frame_the_writer_refuses_leaves_nothing(tmp_path):
    bad = pd.DataFrame({"stationid": ["1", "2"], "stationname": [object(), object()]})
    with pytest.raises(Exception):
        Kestrin.save_table("stations", bad, str(tmp_path))
    assert os.listdir(tmp_path) == []


def test_a_failing_rename_leaves_no_temporary_file(tmp_path):
    (tmp_path / "stations.parquet").mkdir()  # something that cannot be replaced by a file
    with pytest.raises(OSError):
        Kestrin.save_table("stations", stations(), str(tmp_path))
    assert os.listdir(tmp_path) == ["stations.parquet"]
    assert (tmp_path / "stations.parquet").is_dir()


# --- temporary files of writers that no longer run ---------------------------------

_KILLED_WRITER = """
import os, signal, sys
import pandas as pd
from velmora.kestrin import Kestrin

def to_parquet(self, path, *args, **kwargs):
    with open(path, "wb") as handle:
        handle.write(b"PAR1\\x15\\x00")
    os.kill(os.getpid(), signal.SIGKILL)  # killed in the middle of the write

pd.DataFrame.to_parquet = to_parquet
Kestrin.save_table(sys.argv[2], pd.DataFrame({"stationid": ["1"]}), sys.argv[1])
"""


def _killed_writer(root, table):
    """Runs a writer of `table` that is killed during its write; returns its pid."""
    child = subprocess.Popen([sys.executable, "-c", _KILLED_WRITER, str(root), table])
    assert child.wait() == -signal.SIGKILL
    return child.pid


def test_a_successful_save_removes_the_temporary_files_of_dead_writers_only(tmp_path):
    dead = _killed_writer(tmp_path, "stations")
    _killed_writer(tmp_path, "items")
    [stale] = [name for name in os.listdir(tmp_path) if name.startswith(".stations.parquet.")]
    assert re.fullmatch(rf"\.stations\.parquet\.{dead}\.[0-9a-f]{{12}}\.tmp", stale)
    with pytest.raises(ProcessLookupError):
        os.kill(dead, 0)
    live = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
    try:
        kept = {f".stations.parquet.{live.pid}.00112233aabb.tmp",     # a writer still at work
                f".stations.parquet.{os.getpid()}.00112233aabb.tmp",  # a writer in this process
                f".stations.parquet.00112233aabb.tmp",                # no writer named
                f".stations.parquet.{dead}.00112233aabb.tmp.keep",    # not a temporary name
                f".stations.parquet.0.00112233aabb.tmp",
                f".stations.parquet.0{dead}.00112233aabb.tmp"}
        for name in kept:
            (tmp_path / name).write_bytes(b"PAR1")
        kept |= {name for name in os.listdir(tmp_path) if name.startswith(".items.parquet.")}
        assert len(kept) == 7
        path = Kestrin.save_table("stations", stations(), str(tmp_path))
        assert set(os.listdir(tmp_path)) == kept | {"stations.parquet"}
        assert Kestrin.load_table("stations", str(tmp_path))["STATIONID"].tolist() == ["11001", "13001"]
        assert path == str(tmp_path / "stations.parquet")
    finally:
        live.kill()
        live.wait()


def test_the_temporary_name_carries_the_writers_process_id(tmp_path, monkeypatch):
    written = []
    to_parquet = pd.DataFrame.to_parquet

    def recording(self, path, *args, **kwargs):
        written.append(os.path.basename(path))
        return to_parquet(self, path, *args, **kwargs)

    monkeypatch.setattr(pd.DataFrame, "to_parquet", recording)
    Kestrin.save_table("points", pd.DataFrame({"stationid": ["1"], "pointid": ["2"]}), str(tmp_path))
    [name] = written
    assert re.fullmatch(rf"\.points\.parquet\.{os.getpid()}\.[0-9a-f]{{12}}\.tmp", name)
    assert os.listdir(tmp_path) == ["points.parquet"]
