"""The native kernels built and checked on their own, as plain C++ programs."""
import pathlib
import subprocess

import pytest

from velmora_support.cmake_build import cmake_build

HERE = pathlib.Path(__file__).resolve().parent

PROGRAMS = ["catalogue_kernels.cpp", "cleaning_kernels.cpp", "fetching_kernels.cpp", "rolling_kernels.cpp"]


@pytest.fixture(scope="module")
def programs(tmp_path_factory):
    """The check programs, built from tests/kernels/CMakeLists.txt."""
    build = tmp_path_factory.mktemp("kernels")
    cmake_build(HERE, build)
    return build


@pytest.mark.parametrize("program", PROGRAMS)
def test_kernel_program(program, programs):
    binary = programs / program.replace(".cpp", "")
    done = subprocess.run([str(binary)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
