#!/usr/bin/env bash
# Sets velmora up (scripts/setup.sh) and runs the main job on sample data.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
exec .venv/bin/python scripts/demo.py
