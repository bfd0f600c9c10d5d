"""pip installs the Python module offline into a fresh virtual environment,
from the checkout and from an installed prefix, and the module finds the
library each documented way: an explicit path, JWTLENS_LIBRARY, pkg-config.

Run as: pip_test.py BUILD_DIR SOURCE_DIR (with the Python to test, which
needs venv and setuptools: Debian's python3-venv and python3-setuptools).
The token it verifies is signed here with Python's hmac, not by the library.
"""
import base64
import hashlib
import hmac
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

build, source = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
library = str(build / "libjwtlens.so")
tmp = Path(tempfile.mkdtemp(prefix="jwtlens-pip-"))
failures = []


def run(*args, env=None, cwd=None):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300,
                       env=env, cwd=cwd)
    if r.returncode != 0:
        raise SystemExit(f"FAIL {' '.join(map(str, args))}: {r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout


def b64(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


SECRET = b"pip-test-secret-of-thirty-two-bytes!"
signing_input = b64(b'{"alg":"HS256"}') + "." + b64(b'{"sub":"pip"}')
TOKEN = signing_input + "." + b64(hmac.new(SECRET, signing_input.encode(), hashlib.sha256).digest())

# What the installed module does, run from outside the checkout: the module
# is the environment's, the library the one expected, and the token verifies.
HOST = """
import json, os, sys
import jwtlens
how, want, token, secret = sys.argv[1:5]
if how == "explicit":
    jwtlens.load_library(want)
got = {"module": jwtlens.__file__,
       "verified": jwtlens.verify(token, secret, algorithms=["HS256"])["verified"],
       "inspect": jwtlens.inspect(secret)["type"], "alias": jwtlens.key_inspect is jwtlens.inspect}
with open("/proc/self/maps") as maps:
    got["loaded"] = sorted({os.path.realpath(line.split()[-1]) for line in maps
                            if "libjwtlens.so" in line})
print(json.dumps(got))
"""

try:
    # A copy of the package, so that the build it makes stays out of the checkout.
    package = tmp / "package"
    shutil.copytree(source / "bindings" / "python", package,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = tmp / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    pip = [venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index", "--quiet"]
    run(*pip, package)

    prefix = tmp / "prefix"
    run("cmake", "--install", build, "--prefix", prefix)
    pkgconfig = next(prefix.rglob("jwtlens.pc")).parent
    prefix_library = os.path.realpath(next(prefix.rglob("libjwtlens.so.1")))
    base = {k: v for k, v in os.environ.items()
            if k not in ("JWTLENS_LIBRARY", "PKG_CONFIG_PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    host = tmp / "host.py"
    host.write_text(HOST)

    def check(what, how, want, env):
        out = run(venv / "bin" / "python", host, how, want, TOKEN, SECRET.decode(), env=env,
                  cwd=tmp)
        got = json.loads(out)
        site = str(venv / "lib")
        if (not got["module"].startswith(site) or got["verified"] != 1 or
                got["inspect"] != "secret" or not got["alias"] or
                got["loaded"] != [os.path.realpath(want)]):
            failures.append(f"{what}: {got}")

    check("explicit path", "explicit", library, base)
    check("JWTLENS_LIBRARY", "env", library, {**base, "JWTLENS_LIBRARY": library})
    check("pkg-config", "pkg-config", prefix_library, {**base, "PKG_CONFIG_PATH": str(pkgconfig)})

    # The prefix's own copy of the package installs the same way.
    run(*pip, "--force-reinstall", "--no-deps", prefix / "share" / "jwtlens" / "python")
    check("the prefix's package", "pkg-config", prefix_library,
          {**base, "PKG_CONFIG_PATH": str(pkgconfig)})
finally:
    shutil.rmtree(tmp, ignore_errors=True)

for f in failures:
    print("FAIL", f)
print(f"pip install: {4 - len(failures)} of 4 ways found the library and verified")
sys.exit(1 if failures else 0)
