"""Helpers shared by the test modules."""
import json
import os
import subprocess
import sys
import textwrap


def run_python(code, *, env=None, cwd=None, check=True):
    """Runs `code` in a fresh interpreter (import-time behaviour needs one).

    Returns the completed process; its stdout is whatever the code printed.
    """
    full_env = dict(os.environ)
    full_env.update(env or {})
    for key, value in list(full_env.items()):
        if value is None:
            del full_env[key]
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        cwd=cwd,
        timeout=120,
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"subprocess failed ({proc.returncode}):\n{proc.stderr}")
    return proc


def run_python_json(code, **kwargs):
    """Runs `code`, which prints one JSON document as its last line, and decodes it."""
    proc = run_python(code, **kwargs)
    return json.loads(proc.stdout.strip().splitlines()[-1])


ADDRESS_LIMIT = """
import resource


def limit_address_space(headroom):
    \"\"\"From now on the process may map at most `headroom` bytes more than it has mapped.\"\"\"
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (mapped + headroom, resource.RLIM_INFINITY))
"""


def run_python_limited(code, **kwargs):
    """Runs `code` like run_python, with `limit_address_space(headroom)` at its disposal."""
    return run_python(ADDRESS_LIMIT + textwrap.dedent(code), **kwargs)
