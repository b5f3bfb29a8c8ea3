#!/usr/bin/env bash
# Sets velmora up on this machine: CPython 3.13, the environment .venv in the
# project root with the pinned dependencies, the PostgreSQL server the tests
# and the sample database use, the support package of the tests, the demo and
# the benchmarks (support/), and the package built into .venv.
# Safe to run again: it installs only what is missing and rebuilds only what
# changed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

say() { printf '[setup] %s\n' "$*" >&2; }

apt_updated=0
apt_install() {
    if [ "$apt_updated" = 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        apt_updated=1
    fi
    say "installing $*"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

usable_python() {
    [ -n "$1" ] && [ -x "$1" ] || return 1
    "$1" - <<'PY' 2>/dev/null
import os, sys, sysconfig, venv
assert sys.version_info[:2] == (3, 13)
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
PY
}

find_python() {
    local candidate
    for candidate in "${VELMORA_PYTHON:-}" "$HOME"/.pyenv/versions/3.13*/bin/python3.13 \
        /usr/bin/python3.13 /usr/local/bin/python3.13; do
        if usable_python "$candidate"; then
            echo "$candidate"
            return 0
        fi
    done
    return 1
}

python=$(find_python) || {
    apt_install python3.13 python3.13-venv python3.13-dev
    python=$(find_python) || { say "no CPython 3.13 could be found or installed"; exit 1; }
}

command -v g++ >/dev/null || apt_install g++
# zlib's header and library: the kernel checks write their gzip data with it
{ [ -f /usr/include/zlib.h ] && compgen -G '/usr/lib/*/libz.a' >/dev/null; } || apt_install zlib1g-dev
# GeographicLib's static library and headers, linked into velmora.EQT
{ [ -f /usr/include/GeographicLib/Geodesic.hpp ] && compgen -G '/usr/lib/*/libGeographicLib.a' >/dev/null; } ||
    apt_install libgeographiclib-dev
# libdeflate's static library and header, linked into velmora.fetching
{ [ -f /usr/include/libdeflate.h ] && compgen -G '/usr/lib/*/libdeflate.a' >/dev/null; } || apt_install libdeflate-dev
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || apt_install postgresql

if ! usable_python .venv/bin/python; then
    say "creating .venv with $python"
    rm -rf .venv
    "$python" -m venv .venv
fi

stamp=.venv/.velmora-dependencies
wanted=$(cat constraints.txt requirements-dev.txt | sha256sum | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    say "installing the pinned dependencies"
    .venv/bin/python -m pip install -q --upgrade pip
    .venv/bin/python -m pip install -q -c constraints.txt -r requirements-dev.txt
    echo "$wanted" >"$stamp"
fi

# velmora_support (support/): the sample database, the demo's CJK fonts and the
# plain roads, shared by the tests, the demo and the benchmarks. Installed
# editable, so changes there need no reinstall; installed once.
support=$(realpath support/velmora_support/__init__.py)
installed=$(.venv/bin/python -I -c 'import os, velmora_support; print(os.path.realpath(velmora_support.__file__))' \
    2>/dev/null) || true
if [ "$installed" != "$support" ]; then
    say "installing velmora_support"
    .venv/bin/python -m pip install -q --no-build-isolation --no-deps -c constraints.txt -e support
fi

say "building velmora"
.venv/bin/python -m pip install -q --no-build-isolation --no-deps -c constraints.txt \
    --config-settings=build.verbose=false -e .
