"""What velmora's tests, demo and benchmarks share; not part of velmora.

sampledb: the sample observation database (a throw-away PostgreSQL server with
generated data); cjk_fonts: the demo's choice of an installed CJK family for
the charts' Chinese text; reference: the plain pandas/Python roads the modules
are checked against and timed beside; cmake_build: the kernel checks and the
benchmarks' native floors built with cmake.

scripts/setup.sh installs this folder's distribution (support/) into .venv,
editable, so the modules import from any working directory.
"""
