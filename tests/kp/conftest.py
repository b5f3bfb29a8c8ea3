"""The Kp tests talk to a Kp service of their own on 127.0.0.1 (kpserver.py)."""
from tests.kp.kpserver import kp_service, unreachable_kp_service  # noqa: F401
