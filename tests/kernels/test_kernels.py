"""The native kernels built and checked on their own, as plain C++ programs."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = pathlib.Path(__file__).resolve().parent

PROGRAMS = {
    "cleaning_kernels.cpp": ["src/cleaning/records.cpp", "src/cleaning/numbers.cpp", "src/cleaning/repeat.cpp"],
    "fetching_kernels.cpp": ["src/fetching/records_kernel.cpp", "-ldeflate", "-lz"],
    "rolling_kernels.cpp": ["src/postprocessing/rolling.cpp"],
    "catalogue_kernels.cpp": ["src/EQT/catalogue.cpp", "src/postprocessing/dates.cpp"],
}


@pytest.mark.parametrize("program", sorted(PROGRAMS))
def test_kernel_program(program, tmp_path):
    compiler = shutil.which("g++") or shutil.which("c++")
    assert compiler, "a C++ compiler is needed to build the kernel checks"
    binary = tmp_path / program.replace(".cpp", "")
    sources = [str(HERE / program)] + [s if s.startswith("-l") else str(ROOT / s) for s in PROGRAMS[program]]
    subprocess.run([compiler, "-std=c++20", "-O1", "-g", "-fsanitize=address,undefined", "-pthread",
                    f"-I{ROOT / 'src'}", *sources, "-o", str(binary)], check=True)
    done = subprocess.run([str(binary)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
