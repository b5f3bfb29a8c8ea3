"""The built extension modules: what they link against and what they show."""
import importlib.util
import pathlib
import subprocess

import pytest

ALLOWED_LIBRARIES = {"libc.so.6", "libpthread.so.0", "libm.so.6", "ld-linux-x86-64.so.2",
                     "ld-linux-aarch64.so.1", "ld-linux.so.2"}


def built_modules():
    # An editable install keeps the built modules apart from the package's sources.
    jarnell = pathlib.Path(importlib.util.find_spec("velmora.jarnell").origin)
    return sorted(jarnell.parent.glob("*.so"))


MODULES = built_modules()


def tool_output(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("path", MODULES, ids=lambda p: p.name.split(".")[0])
def test_needs_only_the_c_library(path):
    needed = [line.split("[", 1)[1].rstrip("]") for line in tool_output("readelf", "-d", str(path)).splitlines()
              if "(NEEDED)" in line]
    assert set(needed) <= ALLOWED_LIBRARIES, needed


@pytest.mark.parametrize("path", MODULES, ids=lambda p: p.name.split(".")[0])
def test_exports_only_its_init_function(path):
    name = path.name.split(".")[0]
    symbols = [line.split()[-1] for line in tool_output("nm", "-D", "--defined-only", str(path)).splitlines()
               if line.strip()]
    assert symbols == [f"PyInit_{name}"]


@pytest.mark.parametrize("path", MODULES, ids=lambda p: p.name.split(".")[0])
def test_keeps_pybind11_internals_of_its_own(path):
    name = path.name.split(".")[0]
    assert f"_velmora_{name}".encode() in path.read_bytes()


def test_every_module_is_built():
    names = {p.name.split(".")[0] for p in MODULES}
    assert {"jarnell", "cleaning"} <= names
