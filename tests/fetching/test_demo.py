"""The main job of the README runs the road on its own sample database."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_the_demo_fetches_filters_summarises_and_draws(tmp_path, pg_server):
    # pg_server: the demo needs what the test database needs (the PostgreSQL binaries)
    env = dict(os.environ, HOME=str(tmp_path))
    result = subprocess.run([sys.executable, str(ROOT / "scripts" / "demo.py")], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "metadata cache refreshed: methods (13), stations (51)" in lines[1]
    assert (tmp_path / ".velmor" / "kestrin" / "velmora-sample-db" / "stations.parquet").exists()
    [summary] = [n for n, line in enumerate(lines) if "water level minute values" in line]
    assert "10,080 samples from 2024-01-01 00:00:00 to 2024-01-07 23:59:00" in lines[summary]
    assert lines[summary + 1].split() == ["samples", "missing", "outliers", "mean", "min", "max"]
    assert lines[summary + 2].startswith("4112 水位") and lines[summary + 2].split()[2] == "10080"
    # the charts of the week: by item with a generated Kp table (no network), by station with rainfall
    assert any(line.startswith("Kp panel: no network here, so the charts get a generated Kp table") for line in lines)
    assert any(line.startswith("charts by item: figures/demo_4112_1.png (3 stations'") for line in lines)
    assert "charts by item without the Kp panel: figures/demo_without_kp_4112_1.png" in lines
    assert any(line.startswith("charts by station: figures/demo_12004_1.png") for line in lines)
    assert {"demo_4112_1.png", "demo_without_kp_4112_1.png", "demo_12004_1.png"} <= {
        p.name for p in (tmp_path / "figures").iterdir()}
    assert any(line.startswith("annual comparison chart: figures/") for line in lines)
    assert (tmp_path / "figures" / "Annual_Comparison_water_level.png").is_file()
