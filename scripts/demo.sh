#!/usr/bin/env bash
# Sets velmora up (scripts/setup.sh) and runs the main job on sample data.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
# The charts' Chinese text needs a CJK font. Debian ships none of the families
# the chart style names, so the demo brings Noto CJK when no usable family is
# installed (velmora_support.cjk_fonts then selects it).
if ! .venv/bin/python -m velmora_support.cjk_fonts --check; then
    echo "[demo] installing fonts-noto-cjk for the charts' Chinese text" >&2
    { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq fonts-noto-cjk >/dev/null; } ||
        echo "[demo] fonts-noto-cjk could not be installed: Chinese chart text will show as boxes" >&2
fi
exec .venv/bin/python scripts/demo.py
