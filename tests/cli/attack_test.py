"""Attacks on verification, each through jwt_verify, the jwtlens tool and the
Python host: python3 attack_test.py <jwtlens binary> <libjwtlens.so> <tests/data>.

Forged tokens are made here with Python's own hmac and base64, never with the
library. Each row names an attack and what every door must answer.
"""
import base64
import hashlib
import hmac
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from test_util import binding  # noqa: E402

tool, data = sys.argv[1], Path(sys.argv[3])
jwtlens = binding(sys.argv[2])
keys = data / "keys"
failures = []


def b64(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def part(obj):
    return b64(json.dumps(obj, separators=(",", ":")).encode())


def hs256(secret, payload):
    signing_input = part({"alg": "HS256", "typ": "JWT"}) + "." + part(payload)
    mac = hmac.new(secret.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + b64(mac)


def small_order_forgery():
    """An EdDSA token whose signature (R the neutral point, S = 0) holds under
    the all-zero key encoding, a point of order 4, when our engine accepts it;
    about one payload in four does. Any EdDSA token when no payload does."""
    sig = b64(b"\x01" + bytes(63))
    token = ""
    for n in range(64):
        token = part({"alg": "EdDSA"}) + "." + part({"sub": "admin", "n": n}) + "." + sig
        if jwtlens.verify(token, "00" * 32, algorithms=None)["verified"] == 1:
            break
    return token


def c_verify(token, key, descriptor=None):
    raw = jwtlens.lib.jwt_verify(token.encode(), key.encode(),
                                 descriptor.encode() if descriptor else None, None)
    return json.loads(raw.decode())


work = Path(tempfile.mkdtemp(prefix="attack-", dir=Path(tool).parent))


def tool_verify(token, key_text):
    key_file = work / "key.txt"
    key_file.write_text(key_text + "\n")
    r = subprocess.run([tool, "verify", token, "--key", str(key_file)], capture_output=True,
                       text=True)
    return r.returncode, r.stdout + r.stderr


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


pub_hex = (keys / "ed25519.pub.hex").read_text().strip()
pub_b64 = (keys / "ed25519.pub.b64url").read_text().strip()
not_allowed = ("unsupported_alg", "algorithm not allowed: HS256")
unparsed = ("key_error", "Ed25519 key could not be parsed")

# The public key's text as an HMAC secret: a forgery wherever the token may
# choose its algorithm, refused wherever the caller names them.
for form, pub in (("hex", pub_hex), ("base64url", pub_b64)):
    forged = hs256(pub, {"sub": "admin"})
    expect(f"{form}: bare C call (documented)", c_verify(forged, pub)["verified"], 1)
    got = c_verify(forged, pub, '{"algorithms":["EdDSA"]}')
    expect(f"{form}: C call with an allow-list", (got["reason"], got["detail"]), not_allowed)
    got = jwtlens.verify(forged, pub, algorithms=["EdDSA"])
    expect(f"{form}: Python host", (got["reason"], got["detail"]), not_allowed)
    status, out = tool_verify(forged, pub)
    expect(f"{form}: tool --key", (status, not_allowed[1] in out), (1, True))

try:
    jwtlens.verify(hs256(pub_hex, {}), pub_hex)
    failures.append("Python host: verify() without algorithms= was accepted")
except TypeError:
    pass

# 64 characters that are not all hexadecimal digits are no raw key.
forged = small_order_forgery()
for key in ("Z" * 64, "zz" * 32):
    got = c_verify(forged, key)
    expect(f"{key[:4]}..: bare C call", (got["reason"], got["detail"]), unparsed)
    got = jwtlens.verify(forged, key, algorithms=["EdDSA"])
    expect(f"{key[:4]}..: Python host", (got["reason"], got["detail"]), unparsed)
    status, out = tool_verify(forged, key)
    expect(f"{key[:4]}..: tool --key", (status, unparsed[1] in out), (1, True))

# A NUL inside a text would cut it where the library reads it.
for what, args in (("key", (hs256("secret", {}), "secret\0tail")),
                   ("token", (hs256("secret", {}) + "\0x", "secret"))):
    try:
        jwtlens.verify(*args, algorithms=["HS256"])
        failures.append(f"Python host: a NUL in the {what} was accepted")
    except ValueError:
        pass

shutil.rmtree(work, True)
for f in failures:
    print("FAIL", f)
print(f"attacks: {'ok' if not failures else str(len(failures)) + ' failures'}")
sys.exit(1 if failures else 0)
