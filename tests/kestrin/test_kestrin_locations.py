"""Where the metadata cache lives: the class, namespaces and directories."""
import inspect
import logging
import os
import pathlib
import types

import pytest

from velmora import kestrin
from velmora.kestrin import Kestrin

OPERATIONS = [
    "default_cache_dir", "safe_namespace", "infer_namespace", "resolve_cache_dir", "cache_path",
    "ensure_cache_dir", "normalize_columns", "save_table", "load_table", "fetch_and_cache_table",
    "refresh_cache", "get_table", "get_timeseries_info",
]


@pytest.fixture
def cwd(tmp_path, monkeypatch):
    work = tmp_path / "w"
    work.mkdir()
    monkeypatch.chdir(work)
    return work


def test_class_shape():
    assert Kestrin.__bases__ == (object,)
    assert Kestrin.__doc__ == "时间序列元数据的本地缓存仓库。"
    members = [name for name in vars(Kestrin) if not name.startswith("__")]
    assert members == ["TABLE_SPECS"] + OPERATIONS
    for name in OPERATIONS:
        kind = staticmethod if name == "normalize_columns" else classmethod
        assert isinstance(inspect.getattr_static(Kestrin, name), kind), name
    assert list(Kestrin.TABLE_SPECS) == ["methods", "stations", "points", "items", "stationitems"]
    assert Kestrin.TABLE_SPECS["points"] == {
        "filename": "points.parquet",
        "sql": "SELECT STATIONID, POINTID, POINTNAME FROM QZDATA.QZ_DICT_STATIONPOINTS",
    }
    assert kestrin.logger is logging.getLogger("kestrin")
    assert not kestrin.logger.handlers


def test_signatures():
    signature = lambda name: str(inspect.signature(getattr(Kestrin, name)))  # noqa: E731
    assert signature("cache_path") == "(table_name, cache_dir=None, namespace=None)"
    assert signature("save_table") == "(table_name, df, cache_dir=None, namespace=None)"
    assert signature("refresh_cache") == "(conn, cache_dir=None, tables=None, namespace=None)"
    assert signature("get_table") == "(table_name, conn=None, cache_dir=None, refresh=False, namespace=None)"
    assert signature("get_timeseries_info") == "(conn=None, cache_dir=None, refresh=False, namespace=None)"


class Text(str):
    pass


def _type_error(name, value):
    return f"Argument '{name}' has incorrect type (expected str, got {type(value).__name__})"


@pytest.mark.parametrize("value", [Text("x"), pathlib.PurePosixPath("/tmp/x"), 5, b"x"],
                         ids=["str-subclass", "path", "int", "bytes"])
@pytest.mark.parametrize("call, name", [
    (lambda v: Kestrin.safe_namespace(v), "namespace"),
    (lambda v: Kestrin.resolve_cache_dir(v), "cache_dir"),
    (lambda v: Kestrin.resolve_cache_dir(None, v), "namespace"),
    (lambda v: Kestrin.cache_path(v), "table_name"),
    (lambda v: Kestrin.cache_path("stations", v), "cache_dir"),
    (lambda v: Kestrin.ensure_cache_dir(namespace=v), "namespace"),
    (lambda v: Kestrin.load_table("stations", v), "cache_dir"),
    (lambda v: Kestrin.save_table(v, None), "table_name"),
    (lambda v: Kestrin.fetch_and_cache_table(None, "stations", None, v), "namespace"),
    (lambda v: Kestrin.refresh_cache(None, v), "cache_dir"),
    (lambda v: Kestrin.get_table(v), "table_name"),
    (lambda v: Kestrin.get_timeseries_info(namespace=v), "namespace"),
])
def test_text_parameters_take_exact_str(call, name, value):
    with pytest.raises(TypeError) as caught:
        call(value)
    assert str(caught.value) == _type_error(name, value)


def test_validation_runs_in_parameter_order_before_any_work(tmp_path):
    touched = []

    class Spy:
        def __getattribute__(self, name):
            touched.append(name)
            raise AssertionError("the connection was used")

    with pytest.raises(TypeError, match="'table_name'"):
        Kestrin.cache_path(5, pathlib.Path("x"), 5)
    with pytest.raises(TypeError, match="'cache_dir'"):
        Kestrin.get_table("stations", Spy(), pathlib.Path("x"), False, 5)
    with pytest.raises(TypeError, match="'namespace'"):
        Kestrin.fetch_and_cache_table(Spy(), "stations", str(tmp_path / "c"), Text("n"))
    with pytest.raises(TypeError, match="'namespace'"):
        Kestrin.save_table("stations", None, str(tmp_path / "c"), Text("n"))
    assert touched == []
    assert not (tmp_path / "c").exists()


def test_default_cache_dir_follows_home_and_creates_nothing(home):
    assert Kestrin.default_cache_dir() == str(home / ".velmor" / "kestrin")
    assert list(home.iterdir()) == []


def test_default_cache_dir_without_any_home(cwd, monkeypatch):
    monkeypatch.setattr(os.path, "expanduser", lambda path: path)
    assert Kestrin.default_cache_dir() == str(cwd / ".velmor" / "kestrin")


@pytest.mark.parametrize("given, expected", [
    (None, None), ("", None), ("   ", None), ("\u3000\t", None),
    ("qz-db.01", "qz-db.01"), (" qz-db.01 ", "qz-db.01"),
    ("my db/host", "my_db_host"), ("a  / b", "a_b"), ("测试 库/a", "_a"), ("(qz)", "_qz_"),
    (".", None), ("..", None), ("...", None), ("../..", ".._.."), ("/", "_"),
    (".cache", ".cache"), ("a..b", "a..b"), ("10.0.0.5", "10.0.0.5"),
])
def test_safe_namespace(given, expected):
    assert Kestrin.safe_namespace(given) == expected
    if expected is not None:
        assert Kestrin.safe_namespace(expected) == expected


def _conn(info=None, **attributes):
    conn = types.SimpleNamespace(**attributes)
    if info is not None:
        conn.info = info
    return conn


class InfoDict(dict):
    pass


@pytest.mark.parametrize("conn, expected", [
    (None, None),
    (_conn({"velmora_cache_namespace": "qz-db.01", "velmora_db_alias": "qz"}), "qz-db.01"),
    (_conn({"velmora_cache_namespace": "", "velmora_db_alias": "qz"}), "qz"),
    (_conn({"velmora_db_alias": "qz main"}), "qz_main"),
    (_conn(InfoDict(velmora_cache_namespace="10.1.2.3")), "10.1.2.3"),
    # a host of blanks ends the search: the alias is not consulted
    (_conn({"velmora_cache_namespace": "  ", "velmora_db_alias": "qz"}, _velmora_db_alias="x"), None),
    (_conn(_velmora_cache_namespace="lab 1"), "lab_1"),
    (_conn(["not", "a", "dict"], _velmora_cache_namespace="lab 1"), "lab_1"),
    (_conn({}, _velmora_cache_namespace="", _velmora_db_alias="alias"), "alias"),
    (_conn({}), None),
    (object(), None),
])
def test_infer_namespace(conn, expected):
    assert Kestrin.infer_namespace(conn) == expected


@pytest.mark.parametrize("conn", [
    _conn({"velmora_cache_namespace": 5}),
    _conn(_velmora_db_alias=7),
])
def test_infer_namespace_refuses_a_tag_that_is_not_text(conn):
    with pytest.raises(TypeError, match=r"^Argument 'namespace' has incorrect type \(expected str, got int\)$"):
        Kestrin.infer_namespace(conn)


def test_infer_namespace_passes_on_errors_other_than_a_missing_attribute():
    class Broken:
        @property
        def info(self):
            raise ValueError("boom")

    with pytest.raises(ValueError, match="boom"):
        Kestrin.infer_namespace(Broken())


class Unanswering:
    """A connection whose info mapping cannot be read any more, as a
    database connection that has lost its server."""

    def __init__(self, **tags):
        vars(self).update(tags)

    @property
    def info(self):
        raise RuntimeError("Can't reconnect until invalid transaction is rolled back")


@pytest.mark.parametrize("tags, expected", [
    ({"_velmora_cache_namespace": "lab 1", "_velmora_db_alias": "qz"}, "lab_1"),
    ({"_velmora_cache_namespace": "", "_velmora_db_alias": "qz"}, "qz"),
    ({"_velmora_db_alias": "qz main"}, "qz_main"),
    ({"_velmora_cache_namespace": "  ", "_velmora_db_alias": "qz"}, None),
    ({"_velmora_cache_namespace": None}, None),
])
def test_infer_namespace_falls_back_on_the_tags_of_a_connection_whose_info_fails(tags, expected):
    assert Kestrin.infer_namespace(Unanswering(**tags)) == expected


@pytest.mark.parametrize("args, expected", [
    ((), "{home}/.velmor/kestrin"),
    (("", "x"), "{home}/.velmor/kestrin/x"),
    ((None, "my db"), "{home}/.velmor/kestrin/my_db"),
    (("rel/./c//d/", None), "{cwd}/rel/c/d"),
    (("~/c",), "{cwd}/~/c"),
    (("a/../b",), "{cwd}/b"),
    (("/data/cache", ".."), "/data/cache"),
    (("/data/cache", "../x"), "/data/cache/.._x"),
    (("/data/cache/", "  "), "/data/cache"),
])
def test_resolve_cache_dir(home, cwd, args, expected):
    assert Kestrin.resolve_cache_dir(*args) == expected.format(home=home, cwd=cwd)


def test_resolve_cache_dir_does_not_resolve_links(tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "real")
    assert Kestrin.resolve_cache_dir(str(tmp_path / "link" / "."), "n") == str(tmp_path / "link" / "n")


def test_cache_path(home, tmp_path):
    assert Kestrin.cache_path("stations") == str(home / ".velmor" / "kestrin" / "stations.parquet")
    assert Kestrin.cache_path("stations", "/data/cache", "db 2") == "/data/cache/db_2/stations.parquet"
    assert Kestrin.cache_path("stationitems", cache_dir=str(tmp_path)) == str(tmp_path / "stationitems.parquet")
    with pytest.raises(KeyError) as caught:
        Kestrin.cache_path("nosuch", str(tmp_path / "c"))
    assert caught.value.args == ("Unsupported metadata table: nosuch",)
    assert not (tmp_path / "c").exists()
    assert list(home.iterdir()) == []


def test_ensure_cache_dir(tmp_path, home):
    target = tmp_path / "a" / "b" / "c"
    assert Kestrin.ensure_cache_dir(str(target)) == str(target)
    assert target.is_dir()
    assert Kestrin.ensure_cache_dir(str(target)) == str(target)
    assert Kestrin.ensure_cache_dir(None, "db 2") == str(home / ".velmor" / "kestrin" / "db_2")
    assert (home / ".velmor" / "kestrin" / "db_2").is_dir()


def test_ensure_cache_dir_passes_on_os_errors(tmp_path):
    (tmp_path / "file").write_text("x")
    with pytest.raises(FileExistsError):
        Kestrin.ensure_cache_dir(str(tmp_path / "file"))
    with pytest.raises(NotADirectoryError):
        Kestrin.ensure_cache_dir(str(tmp_path / "file"), "ns")


def test_subclass_overrides_reach_every_operation(tmp_path):
    class Relocated(Kestrin):
        @classmethod
        def default_cache_dir(cls):
            return str(tmp_path / "elsewhere")

        @classmethod
        def safe_namespace(cls, namespace=None):
            return None if namespace is None else "fixed"

        TABLE_SPECS = {"extra": {"filename": "extra.parquet", "sql": "SELECT 1 AS one"}}

    assert Relocated.resolve_cache_dir() == str(tmp_path / "elsewhere")
    assert Relocated.cache_path("extra", None, "anything") == str(tmp_path / "elsewhere" / "fixed" / "extra.parquet")
    assert Relocated.infer_namespace(_conn({"velmora_db_alias": "qz"})) == "fixed"
    with pytest.raises(KeyError, match="Unsupported metadata table: stations"):
        Relocated.cache_path("stations")
    with pytest.raises(KeyError, match="Unsupported metadata table: extra"):
        Kestrin.cache_path("extra")
