"""The native kernels built and checked on their own, as plain C++ programs."""
import pathlib
import shutil
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent

PROGRAMS = ["catalogue_kernels.cpp", "cleaning_kernels.cpp", "fetching_kernels.cpp", "rolling_kernels.cpp"]


def tool(name):
    """A build tool of the environment the tests run in, else of the system."""
    beside = pathlib.Path(sys.executable).parent / name
    return str(beside) if beside.exists() else shutil.which(name)


@pytest.fixture(scope="module")
def programs(tmp_path_factory):
    """The check programs, configured and built with cmake (tests/kernels/CMakeLists.txt)."""
    cmake, ninja = tool("cmake"), tool("ninja")
    assert cmake and ninja, "cmake and ninja are needed to build the kernel checks"
    build = tmp_path_factory.mktemp("kernels")
    subprocess.run([cmake, "-S", str(HERE), "-B", str(build), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"],
                   check=True)
    subprocess.run([cmake, "--build", str(build)], check=True)
    return build


@pytest.mark.parametrize("program", PROGRAMS)
def test_kernel_program(program, programs):
    binary = programs / program.replace(".cpp", "")
    done = subprocess.run([str(binary)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
