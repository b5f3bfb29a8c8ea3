"""Building the plain C++ programs beside the modules (the kernel checks of
tests/kernels, the parse floor of bench/) with cmake, from the one list of
kernel sources and flags in cmake/kernels.cmake."""
import pathlib
import shutil
import subprocess
import sys


def cmake_build(source, build, *options, target=None, quiet=False):
    """Configures the CMake project in `source` into `build` and builds it (or
    its `target`), with the cmake and ninja of the environment running this
    (the system's when it has none); FileNotFoundError without them."""
    tools = []
    for name in ("cmake", "ninja"):
        beside = pathlib.Path(sys.executable).parent / name
        tools.append(str(beside) if beside.exists() else shutil.which(name))
    cmake, ninja = tools
    if not (cmake and ninja):
        raise FileNotFoundError(f"cmake and ninja are needed to build {source}")
    output = subprocess.DEVNULL if quiet else None
    subprocess.run([cmake, "-S", str(source), "-B", str(build), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}",
                    *options], check=True, stdout=output)
    subprocess.run([cmake, "--build", str(build), *(["--target", target] if target else [])], check=True,
                   stdout=output)
