"""Importing velmora.jarnell configures the process log once."""
import re

import pytest

from tests.helpers import run_python, run_python_json

LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - (\w+) - (\w+) - (.*)$")


def test_posix_log_directory_file_handlers_and_format(tmp_path):
    home = tmp_path / "home"
    proc = run_python(
        """
        import json, logging, pathlib
        import velmora.jarnell as j
        root = logging.getLogger()
        fh, sh = root.handlers
        print(json.dumps({
            "log_dir": str(j.log_dir), "log_file": str(j.log_file),
            "path_types": [isinstance(j.log_dir, pathlib.Path), isinstance(j.log_file, pathlib.Path)],
            "handlers": [type(fh).__name__, type(sh).__name__],
            "file_mode": fh.mode, "stream": sh.stream.name,
            "handler_levels": [fh.level, sh.level], "same_formatter": fh.formatter is sh.formatter,
            "datefmt": fh.formatter.datefmt, "root_level": root.level,
            "levels": [j.plotting_logger.level, j.fetching_logger.level, j.cleaning_logger.level],
            "names": [j.plotting_logger.name, j.fetching_logger.name, j.cleaning_logger.name],
            "propagate": [j.plotting_logger.propagate, bool(j.fetching_logger.handlers)],
        }))
        j.fetching_logger.error("未选择数据类型!")
        j.cleaning_logger.debug("Splitting data...")
        logging.getLogger("kestrin").warning("inherits the root configuration")
        """,
        env={"HOME": str(home)},
    )
    info = __import__("json").loads(proc.stdout.strip().splitlines()[-1])
    log_dir = home / ".local" / "share" / "velmora" / "logs"
    assert info["log_dir"] == str(log_dir)
    assert info["log_file"] == str(log_dir / "app.log")
    assert info["path_types"] == [True, True]
    assert info["handlers"] == ["FileHandler", "StreamHandler"]
    assert info["file_mode"] == "a" and info["stream"] == "<stderr>"
    assert info["handler_levels"] == [0, 0] and info["same_formatter"]
    assert info["datefmt"] == "%Y-%m-%d %H:%M:%S"
    assert info["root_level"] == 20 and info["levels"] == [20, 20, 20]
    assert info["names"] == ["plotting", "fetching", "cleaning"]
    assert info["propagate"] == [True, False]

    written = (log_dir / "app.log").read_text().splitlines()
    assert [LINE.match(line).groups() for line in written] == [
        ("fetching", "ERROR", "未选择数据类型!"),
        ("kestrin", "WARNING", "inherits the root configuration"),
    ]
    assert [LINE.match(line).groups() for line in proc.stderr.splitlines()] == [
        ("fetching", "ERROR", "未选择数据类型!"),
        ("kestrin", "WARNING", "inherits the root configuration"),
    ]


def test_existing_log_is_appended_to(tmp_path):
    log_dir = tmp_path / ".local" / "share" / "velmora" / "logs"
    log_dir.mkdir(parents=True)
    (log_dir / "app.log").write_text("an earlier line\n")
    run_python(
        "import velmora.jarnell as j; j.plotting_logger.info('saved')",
        env={"HOME": str(tmp_path)},
    )
    lines = (log_dir / "app.log").read_text().splitlines()
    assert lines[0] == "an earlier line"
    assert LINE.match(lines[1]).groups() == ("plotting", "INFO", "saved")


def test_configuration_made_first_is_kept(tmp_path):
    info = run_python_json(
        """
        import json, logging, sys
        mine = logging.StreamHandler(sys.stdout)
        logging.basicConfig(level=logging.WARNING, handlers=[mine])
        import velmora.jarnell as j
        root = logging.getLogger()
        print(json.dumps({"kept": root.handlers == [mine], "root_level": root.level,
                          "file": j.log_file.exists(),
                          "levels": [j.plotting_logger.level, j.fetching_logger.level,
                                     j.cleaning_logger.level]}))
        """,
        env={"HOME": str(tmp_path)},
    )
    assert info == {"kept": True, "root_level": 30, "file": True, "levels": [20, 20, 20]}


def test_importing_cleaning_configures_the_same(tmp_path):
    info = run_python_json(
        """
        import json, logging, sys
        import velmora.cleaning
        root = logging.getLogger()
        print(json.dumps({"handlers": [type(h).__name__ for h in root.handlers],
                          "jarnell": "velmora.jarnell" in sys.modules,
                          "logger": velmora.cleaning.logger is logging.getLogger("cleaning")}))
        """,
        env={"HOME": str(tmp_path)},
    )
    assert info == {"handlers": ["FileHandler", "StreamHandler"], "jarnell": True, "logger": True}
    assert (tmp_path / ".local/share/velmora/logs/app.log").exists()


WINDOWS = """
    import json, os, pathlib
    os.name = "nt"
    pathlib.Path = pathlib.PosixPath  # a Windows path class cannot be made here
    import velmora.jarnell as j
    print(json.dumps(str(j.log_file)))
"""


@pytest.mark.parametrize(
    "local_app_data, expected",
    [
        ("{tmp}/appdata", "{tmp}/appdata/velmora/logs/app.log"),
        (None, "{tmp}/home/AppData/Local/velmora/logs/app.log"),
        ("", "velmora/logs/app.log"),
    ],
    ids=["variable set", "variable unset", "variable empty"],
)
def test_windows_log_directory(tmp_path, local_app_data, expected):
    work = tmp_path / "work"
    work.mkdir()
    env = {"HOME": str(tmp_path / "home"), "LOCALAPPDATA": None}
    if local_app_data is not None:
        env["LOCALAPPDATA"] = local_app_data.format(tmp=tmp_path)
    log_file = run_python_json(WINDOWS, env=env, cwd=work)
    assert log_file == expected.format(tmp=tmp_path)
    assert (work / log_file).exists()


def test_posix_ignores_local_app_data(tmp_path):
    log_file = run_python_json(
        "import json, velmora.jarnell as j; print(json.dumps(str(j.log_file)))",
        env={"HOME": str(tmp_path), "LOCALAPPDATA": str(tmp_path / "elsewhere")},
    )
    assert log_file == str(tmp_path / ".local/share/velmora/logs/app.log")


@pytest.mark.parametrize("module", ["velmora.jarnell", "velmora.cleaning"])
def test_unusable_log_directory_fails_the_import(tmp_path, module):
    (tmp_path / ".local").write_text("a file where a directory is needed")
    proc = run_python(f"import {module}", env={"HOME": str(tmp_path)}, check=False)
    assert proc.returncode != 0
    # the platform's own error, not one wrapped by the import machinery
    assert proc.stderr.strip().splitlines()[-1].startswith("NotADirectoryError: ")
