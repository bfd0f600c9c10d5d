"""A Python host of an installed prefix: `import jwtlens` must give the
prefix's module, and that module the prefix's library.

Run as: python_host.py PREFIX (from outside the checkout)."""
import os
import sys

prefix = os.path.realpath(sys.argv[1])
import jwtlens  # noqa: E402

failures = []
if not os.path.realpath(jwtlens.__file__).startswith(prefix + os.sep):
    failures.append(f"module from {jwtlens.__file__}, not from {prefix}")
ex = jwtlens.example()  # the library is loaded at the first call
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libjwtlens.so" in line}
if not loaded or any(not os.path.realpath(p).startswith(prefix + os.sep) for p in loaded):
    failures.append(f"library loaded from {sorted(loaded)}, not from {prefix}")
if jwtlens.verify(ex["token"], ex["secret"], algorithms=["HS256"])["verified"] != 1:
    failures.append("the example token does not verify")
for f in failures:
    print("FAIL", f)
print(f"python host: {jwtlens.version()} {'ok' if not failures else 'failed'}")
sys.exit(1 if failures else 0)
