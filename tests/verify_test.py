"""jwt_verify against tokens signed here, in every run afresh, by Python's
cryptography: random payloads, random secrets, fresh Ed25519 keys and fresh
ECDSA nonces (so r and s of every length and top bit come by). Each token
verifies, and the same token with one signature byte changed does not. All of
it comes from one seed (tests/replay.py): a failed run prints it, and
JWTLENS_TEST_SEED replays it."""

import base64
import json
import pathlib
import sys

from cryptography.hazmat.primitives import hashes, hmac, serialization as ser
from cryptography.hazmat.primitives.asymmetric import padding

from replay import ecdsa_sign, ed25519_key, finish, rng, rsa_key

from test_util import binding

lib = binding(sys.argv[1]).lib
keys = pathlib.Path(sys.argv[2]) / "keys"
HASH = {"256": hashes.SHA256, "384": hashes.SHA384, "512": hashes.SHA512}
MESSAGE = {"HS": "HMAC mismatch", "RS": "RSA verify failed", "ES": "ECDSA verify failed",
           "Ed": "Ed25519 verify failed"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def load(name):
    return ser.load_pem_private_key((keys / name).read_bytes(), None)


def sign_es(key, alg):
    def sign(data):
        n = (key.curve.key_size + 7) // 8
        r, s = ecdsa_sign(key, data, HASH[alg[2:]])
        return r.to_bytes(n, "big") + s.to_bytes(n, "big")
    return sign


def sign_hs(secret, alg):
    def sign(data):
        h = hmac.HMAC(secret, HASH[alg[2:]]())
        h.update(data)
        return h.finalize()
    return sign


def make_token(alg, sign):
    claims = {"sub": "u%d" % rng.randrange(10**9), "pad": "x" * rng.randrange(200)}
    head = b64url(json.dumps({"alg": alg, "typ": "JWT"}).encode())
    body = b64url(json.dumps(claims).encode())
    signing_input = (head + "." + body).encode()
    return signing_input.decode() + "." + b64url(sign(signing_input))


def changed(token):
    head, body, sig = token.split(".")
    raw = bytearray(base64.urlsafe_b64decode(sig + "=" * (-len(sig) % 4)))
    raw[rng.randrange(len(raw))] ^= 1 << rng.randrange(8)
    return head + "." + body + "." + b64url(bytes(raw))


failures = 0


def check(alg, token, key, descriptor=None):
    global failures
    d = descriptor.encode() if descriptor else None
    for tok, want in ((token, (1, "ok", "")), (changed(token), (0, "signature_mismatch",
                                                                MESSAGE[alg[:2]]))):
        got = json.loads(lib.jwt_verify(tok.encode(), key, d, None))
        if (got["verified"], got["reason"], got["detail"]) != want or got["alg"] != alg:
            failures += 1
            print("FAIL", alg, got, tok)


cases = []
for size in ("256", "384", "512"):
    alg = "HS" + size
    for _ in range(20):
        secret = rng.randbytes(rng.choice([1, 31, 64, 65, 128, 129, 300]))
        cases.append((alg, sign_hs(secret, alg), b64url(secret).encode(), '{"kind":"b64url"}'))

rsa_keys = [(load("rsa2048.pkcs8.pem"), "rsa2048.pub.pem"),
            (load("rsa4096.pkcs8.pem"), "rsa4096.pub.pem")]
odd = rsa_key(2056)  # a 257-byte modulus
for key, pub in rsa_keys + [(odd, None)]:
    pem = (keys / pub).read_bytes() if pub else odd.public_key().public_bytes(
        ser.Encoding.PEM, ser.PublicFormat.SubjectPublicKeyInfo)
    for size in ("256", "384", "512"):
        alg = "RS" + size
        for _ in range(3):
            sign = lambda d, k=key, a=alg: k.sign(d, padding.PKCS1v15(), HASH[a[2:]]())
            cases.append((alg, sign, pem, None))

for size, name in (("256", "ec256"), ("384", "ec384"), ("512", "ec521")):
    alg, key = "ES" + size, load(name + ".pkcs8.pem")
    pem = (keys / (name + ".pub.pem")).read_bytes()
    for _ in range(60):
        cases.append((alg, sign_es(key, alg), pem, None))

for _ in range(30):
    key = ed25519_key()
    raw = key.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw)
    form = rng.choice(["hex", "HEX", "b64url", "pem"])
    text = {"hex": raw.hex(), "HEX": raw.hex().upper(), "b64url": b64url(raw)}.get(form)
    text = text.encode() if text else key.public_key().public_bytes(
        ser.Encoding.PEM, ser.PublicFormat.SubjectPublicKeyInfo)
    cases.append(("EdDSA", key.sign, text, None))

for alg, sign, key, descriptor in cases:
    check(alg, make_token(alg, sign), key, descriptor)

print("%d tokens, %d failures" % (2 * len(cases), failures))
finish(failures)
