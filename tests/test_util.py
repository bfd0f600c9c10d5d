"""Shared scaffolding of the Python tests: the binding of bindings/python,
loaded on the library named by the first argument."""

import os
import sys
from pathlib import Path


def binding(library_path):
    """The jwtlens module, on the library at library_path."""
    os.environ["JWTLENS_LIBRARY"] = library_path
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bindings" / "python"))
    import jwtlens
    return jwtlens
