"""The main job of the README runs the road on its own sample database."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_the_demo_fetches_filters_and_summarises(tmp_path, pg_server):
    # pg_server: the demo needs what the test database needs (the PostgreSQL binaries)
    env = dict(os.environ, HOME=str(tmp_path))
    result = subprocess.run([sys.executable, str(ROOT / "scripts" / "demo.py")], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "metadata cache refreshed: methods (13), stations (51)" in lines[1]
    assert (tmp_path / ".velmor" / "kestrin" / "velmora-sample-db" / "stations.parquet").exists()
    assert "10,080 samples from 2024-01-01 00:00:00 to 2024-01-07 23:59:00" in lines[2]
    assert lines[3].split() == ["samples", "missing", "outliers", "mean", "min", "max"]
    assert lines[4].startswith("4112 水位") and lines[4].split()[2] == "10080"
    assert any(line.startswith("annual comparison chart: figures/") for line in lines)
    assert (tmp_path / "figures" / "Annual_Comparison_water_level.png").is_file()
