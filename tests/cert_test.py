"""Ed25519 certificates as verification keys, against openssl and `cryptography`.

The certificates of tests/data/certs come from the openssl command line
(make_certs.py there): one self-signed, one signed by an RSA CA. Tokens signed
by `openssl pkeyutl -sign -rawin` and by `cryptography` with the matching
private key verify under the certificate, forgeries do not, and every answer
equals the one for the SubjectPublicKeyInfo PEM that `cryptography` reads out
of the certificate. Damaged certificates answer as any unreadable key."""

import base64
import hashlib
import hmac
import json
import pathlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization as ser
from cryptography.hazmat.primitives.asymmetric import padding

from test_util import Checks, b64u, binding

jwtlens = binding(sys.argv[1])
certs = pathlib.Path(sys.argv[2]) / "certs"
check = Checks()


def text(name):
    return (certs / name).read_text()


def private(name):
    return ser.load_pem_private_key((certs / name).read_bytes(), password=None)


def spki_pem(cert_text):
    """The certificate's subject key as `cryptography` reads and writes it."""
    key = x509.load_pem_x509_certificate(cert_text.encode()).public_key()
    return key.public_bytes(ser.Encoding.PEM, ser.PublicFormat.SubjectPublicKeyInfo).decode()


def make_token(header, payload, sign):
    head = b64u(json.dumps(header, separators=(",", ":")).encode())
    body = b64u(json.dumps(payload, separators=(",", ":")).encode())
    return f"{head}.{body}." + b64u(sign(f"{head}.{body}".encode()))


def verify(token, key):
    alg = json.loads(base64.urlsafe_b64decode(token.split(".")[0] + "=="))["alg"]
    return jwtlens.verify(token, key, algorithms=[alg])


def answer(verified, reason, alg, detail):
    return {"verified": verified, "reason": reason, "alg": alg, "detail": detail}


SELF = text("ed25519.self.cert.pem")
LEAF = text("ed25519.by-rsa.cert.pem")
CA = text("rsa-ca.cert.pem")
CERTS = {"ed25519.self.cert.pem": SELF, "ed25519.by-rsa.cert.pem": LEAF}
ED_PUBLIC = {"ok": 1, "type": "ed25519_public", "bits": 256, "alg_hint": "EdDSA"}
UNREADABLE = {"EdDSA": answer(0, "key_error", "EdDSA", "Ed25519 key could not be parsed"),
              "RS256": answer(0, "key_error", "RS256", "key parse failed")}

# ---------------------------------------------------------------- openssl's tokens

for line in text("tokens.txt").split():
    name, token = line.split("|")
    alg = json.loads(base64.urlsafe_b64decode(token.split(".")[0] + "=="))["alg"]
    head, body, sig = token.split(".")
    # The fixture itself, read by cryptography: the certificate's key signed it.
    x509.load_pem_x509_certificate(CERTS[name].encode()).public_key().verify(
        base64.urlsafe_b64decode(sig + "=="), f"{head}.{body}".encode())
    check(f"{alg} token by openssl pkeyutl under {name}", verify(token, CERTS[name]),
          answer(1, "ok", alg, ""))
    other = SELF if CERTS[name] is LEAF else LEAF
    check(f"{alg} token by openssl pkeyutl under the other certificate", verify(token, other),
          answer(0, "signature_mismatch", alg, "Ed25519 verify failed"))

# ---------------------------------------------------------------- cryptography's tokens

ca_key = private("rsa-ca.key.pem")
rs256 = make_token({"alg": "RS256"}, {"sub": "ca"},
                   lambda d: ca_key.sign(d, padding.PKCS1v15(), hashes.SHA256()))
keys = (("self-signed", SELF, private("ed25519.self.key.pem")),
        ("signed by an RSA CA", LEAF, private("ed25519.by-rsa.key.pem")),
        ("first of a chain with its CA", LEAF + CA, private("ed25519.by-rsa.key.pem")))
for what, cert, key in keys:
    spki = spki_pem(cert)
    for alg in ("EdDSA", "Ed25519"):
        token = make_token({"alg": alg}, {"sub": what}, key.sign)
        head, body, sig = token.split(".")
        other = make_token({"alg": alg}, {"sub": "other"}, key.sign).split(".")[2]
        flipped = bytearray(base64.urlsafe_b64decode(sig + "=="))
        flipped[5] ^= 0x01
        rows = (("valid", token, answer(1, "ok", alg, "")),
                ("another payload's signature", f"{head}.{body}.{other}",
                 answer(0, "signature_mismatch", alg, "Ed25519 verify failed")),
                ("one signature bit flipped", f"{head}.{body}.{b64u(bytes(flipped))}",
                 answer(0, "signature_mismatch", alg, "Ed25519 verify failed")))
        for row, tok, want in rows:
            check(f"{alg}, certificate {what}: {row}", verify(tok, cert), want)
            check(f"{alg}, certificate {what}: {row}, as its SubjectPublicKeyInfo",
                  verify(tok, cert), verify(tok, spki))
    # Other families under an Ed25519 key: as under its SubjectPublicKeyInfo.
    hs256 = make_token({"alg": "HS256"}, {}, lambda d: hmac.new(cert.encode(), d,
                                                                hashlib.sha256).digest())
    check(f"RS256 under a certificate {what}", verify(rs256, cert),
          answer(0, "key_error", "RS256", "key is Ed25519, expected RSA/EC"))
    check(f"HS256 under a certificate {what}", verify(hs256, cert),
          answer(0, "key_error", "HS256", "key does not match algorithm"))
    for tok in (rs256, hs256):
        check(f"{tok[:20]} under a certificate {what}, as its SubjectPublicKeyInfo",
              verify(tok, cert), verify(tok, spki))
    check(f"certificate {what} inspected", jwtlens.key_inspect(cert), ED_PUBLIC)
    check(f"certificate {what} inspected as its SubjectPublicKeyInfo", jwtlens.key_inspect(cert),
          jwtlens.key_inspect(spki))

# The CA first: its RSA key, and the Ed25519 certificate after it must read.
chain = CA + LEAF
check("RS256 under the CA followed by its Ed25519 leaf", verify(rs256, chain),
      answer(1, "ok", "RS256", ""))
check("EdDSA under the CA followed by its Ed25519 leaf",
      verify(make_token({"alg": "EdDSA"}, {}, private("ed25519.by-rsa.key.pem").sign), chain),
      UNREADABLE["EdDSA"])
check("the CA followed by its Ed25519 leaf inspected", jwtlens.key_inspect(chain),
      {"ok": 1, "type": "rsa_public", "bits": 2048, "alg_hint": "RS256"})

# ---------------------------------------------------------------- damaged certificates

self_key = private("ed25519.self.key.pem")
eddsa = make_token({"alg": "EdDSA"}, {}, self_key.sign)
damaged = {name: text(f"damaged.{name}.cert.pem")
           for name in ("truncated", "past-container", "key31", "params")}
damaged["good, then truncated"] = SELF + damaged["truncated"]
damaged["CA, then a 31-byte key"] = CA + damaged["key31"]
for name, cert in damaged.items():
    check(f"EdDSA under a damaged certificate ({name})", verify(eddsa, cert), UNREADABLE["EdDSA"])
    check(f"RS256 under a damaged certificate ({name})", verify(rs256, cert), UNREADABLE["RS256"])
    check(f"damaged certificate ({name}) inspected", jwtlens.key_inspect(cert),
          {"ok": 0, "type": "invalid", "alg_hint": "HS256"})

print(f"{check.failures} failures")
sys.exit(1 if check.failures else 0)
