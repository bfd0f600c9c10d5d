"""The Python host (bindings/python/jwtlens.py) against the built library.

Run as: python3 python_binding_test.py <libjwtlens.so> <tests/data>
"""
import sys
from pathlib import Path

from test_util import binding  # noqa: E402

jwtlens = binding(sys.argv[1])

from cryptography.hazmat.primitives import serialization  # noqa: E402

from replay import ed25519_key, finish  # noqa: E402

keys = Path(sys.argv[2]) / "keys"
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


check("version", jwtlens.version(), "1.0.0")

ex = jwtlens.example()
check("example members", list(ex), ["alg", "token", "secret", "header_alg", "header_typ",
                                    "payload_name", "header_raw", "payload_raw"])
dec = jwtlens.decode(ex["token"])
check("decode valid", dec["valid"], 1)
check("decode payload", dec["payload"]["name"], "John Doe")
check("verify example", jwtlens.verify(ex["token"], ex["secret"], algorithms=["HS256"])["reason"],
      "ok")
check("verify wrong secret", jwtlens.verify(ex["token"], "wrong", algorithms=["HS256"])["detail"],
      "HMAC mismatch")

enc = jwtlens.encode({"alg": "EdDSA"}, {"sub": "py"},
                     (keys / "ed25519.seed.hex").read_text().strip())
check("encode ok", enc["ok"], 1)
check("verify eddsa", jwtlens.verify(enc["token"], (keys / "ed25519.pub.pem").read_text(),
                                     algorithms=["EdDSA"])["verified"], 1)
check("override", jwtlens.verify(enc["token"], "x", alg_override="HS256",
                                 algorithms=None)["reason"], "signature_mismatch")

# The claim checks reach the descriptor; wrong types never reach the library.
claims = jwtlens.encode({"alg": "HS256"}, {"iss": "me", "aud": ["api"], "exp": 1}, "k")["token"]
late = {"leeway": 2 ** 40}  # the token expired at 1
for kwargs, want in (({"iss": "me", "aud": "api", **late}, ("ok", "")),
                     ({"iss": "me"}, ("expired", "Token expired (exp claim in the past)")),
                     ({"sub": "me", **late}, ("missing_claim", "missing claim: sub")),
                     ({"aud": "web", **late}, ("claim_mismatch", "aud does not match")),
                     ({"require": ["jti"], **late}, ("missing_claim", "missing claim: jti"))):
    got = jwtlens.verify(claims, "k", algorithms=["HS256"], **kwargs)
    check(f"claims {kwargs}", (got["reason"], got["detail"]), want)
for kwargs, error in (({"algorithms": "HS256"}, TypeError),
                      ({"algorithms": ["HS256"], "leeway": -1}, TypeError),
                      ({"algorithms": ["HS256"], "iss": "x" * 1100}, ValueError)):
    try:
        jwtlens.verify(claims, "k", **kwargs)
        failures.append(f"accepted {kwargs}"[:80])
    except error:
        pass

# PS256 as any other name, once the list names it.
ps = jwtlens.encode({"alg": "PS256"}, {"sub": "py"}, (keys / "rsa2048.pkcs8.pem").read_text(),
                    algorithms=["PS256"])
rsa_pub = (keys / "rsa2048.pub.pem").read_text()
check("encode PS256", ps["ok"], 1)
check("verify PS256", jwtlens.verify(ps["token"], rsa_pub, algorithms=["PS256"])["reason"], "ok")
check("verify PS256 unnamed", jwtlens.verify(ps["token"], rsa_pub, algorithms=None)["reason"],
      "unsupported_alg")
check("encode PS256 unnamed",
      jwtlens.encode({"alg": "PS256"}, {}, (keys / "rsa2048.pkcs8.pem").read_text()),
      {"ok": 0, "error": "key does not match algorithm"})
check("inspect", jwtlens.key_inspect((keys / "ec384.pub.pem").read_text()),
      {"ok": 1, "type": "ec_public", "bits": 384, "alg_hint": "ES256"})
check("inspect secret", jwtlens.key_inspect(None)["type"], "secret")

# Raw Ed25519 against an independent implementation.
sk = ed25519_key()
seed = sk.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                        serialization.NoEncryption())
pk = sk.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
check("public key", jwtlens.ed25519_public_key(seed), pk)
check("signature", jwtlens.ed25519_sign(seed, b"message"), sk.sign(b"message"))
check("verify", jwtlens.ed25519_verify(pk, b"", sk.sign(b"")), True)
check("verify bad", jwtlens.ed25519_verify(pk, b"x", sk.sign(b"y")), False)
try:
    jwtlens.ed25519_sign(b"short", b"")
    failures.append("short seed accepted")
except ValueError:
    pass

for f in failures:
    print("FAIL", f)
print(f"python binding: {'ok' if not failures else str(len(failures)) + ' failures'}")
finish(failures)
