"""Loading velmora.fetching in a fresh interpreter: the optional driver, the
required export module and the thick-mode flag at load."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

# Runs in the child before anything else: a finder that makes the import of
# one module fail with the given error.
BLOCK = textwrap.dedent("""
    import json, sys

    class Block:
        def find_spec(self, fullname, path=None, target=None):
            if fullname == {name!r}:
                raise {error}
            return None

    sys.meta_path.insert(0, Block())
""")

REPORT_FAILURE = textwrap.dedent("""
    import json
    try:
        import velmora.fetching
    except BaseException as exc:
        chain = []
        while exc is not None:
            chain.append([type(exc).__name__, str(exc)])
            exc = exc.__cause__ or exc.__context__
        print(json.dumps(chain))
    else:
        print(json.dumps("loaded"))
""")


def run(tmp_path, body, block=None, error=None):
    prelude = BLOCK.format(name=block, error=error) if block else ""
    env = dict(os.environ, HOME=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(body)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1]), done.stderr


def test_fresh_load(tmp_path):
    report, stderr = run(tmp_path, """
        import json, oracledb, velmora.fetching as f
        print(json.dumps([f._ORACLE_THICK_MODE_READY, f.oracledb is oracledb]))
    """)
    assert report == [False, True]
    assert stderr == ""


def test_missing_driver_loads_and_every_connection_reports_it(tmp_path):
    (tmp_path / "default.conf").write_text(
        "[qzdb]\nHOST = h\nPORT = 1\nUSERNAME = u\nPASSWORD = p\nTNSNAME = t\n", encoding="utf-8")
    report, stderr = run(tmp_path, """
        import json, sys, velmora.fetching as f
        loaded_quietly = f.oracledb is None
        print("--- loaded", file=sys.stderr, flush=True)
        print(json.dumps([loaded_quietly, f.conn_to_Oracle("qzdb"), f.conn_to_Oracle("qzdb")]))
    """, block="oracledb", error="ModuleNotFoundError(\"No module named 'oracledb'\", name='oracledb')")
    assert report == [True, None, None]
    before, after = stderr.split("--- loaded\n")
    assert before == ""
    lines = after.splitlines()
    assert len(lines) == 2
    assert all(line.endswith(" - fetching - ERROR - 数据库连接错误: oracledb is not installed") for line in lines)


def test_other_driver_errors_fail_the_load(tmp_path):
    report, _ = run(tmp_path, REPORT_FAILURE, block="oracledb", error="RuntimeError('driver broke')")
    assert report[0] == ["RuntimeError", "driver broke"]


def test_load_fails_without_the_export_module(tmp_path):
    report, _ = run(tmp_path, REPORT_FAILURE, block="velmora.export",
                    error="ModuleNotFoundError(\"No module named 'velmora.export'\", name='velmora.export')")
    assert report[0] == ["ModuleNotFoundError", "No module named 'velmora.export'"]
