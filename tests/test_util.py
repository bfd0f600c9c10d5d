"""Shared scaffolding of the Python tests: the binding of bindings/python,
loaded on the library named by the first argument, and the checks' tally."""

import base64
import os
import sys
from pathlib import Path


def binding(library_path):
    """The jwtlens module, on the library at library_path."""
    os.environ["JWTLENS_LIBRARY"] = library_path
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bindings" / "python"))
    import jwtlens
    return jwtlens


def b64u(raw):
    """Unpadded base64url of bytes, as JOSE writes them."""
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


class Checks:
    """check(name, got, want) prints each mismatch and counts it."""

    def __init__(self):
        self.failures = 0

    def __call__(self, name, got, want):
        if got != want:
            self.failures += 1
            print(f"FAIL {name}: got {got!r}, want {want!r}")
