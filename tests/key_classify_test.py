"""jwt_key_inspect against Python's cryptography: every key file of
tests/data/keys, and keys made here in every PEM form cryptography writes
(on the ES names' curves and two others), and those on the ES names' curves
with their curve spelt out in full (written by openssl), are classified as
the loaded key says. Runs in a fresh process, so nothing
has set up Mbed TLS beforehand. The keys made here come from one seed
(tests/replay.py), printed when the run fails."""

import json
import re
import pathlib
import sys

from cryptography.exceptions import UnsupportedAlgorithm
from cryptography.hazmat.primitives import serialization as ser
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

from explicit_ec import explicit_forms, openssl
from replay import ec_key, ed25519_key, finish, rsa_key
from test_util import binding

lib = binding(sys.argv[1]).lib


INVALID = {"ok": 0, "type": "invalid", "alg_hint": "HS256"}
NAMED = (ec.SECP256R1, ec.SECP384R1, ec.SECP521R1)  # the curves the ES names take


def expected(text: bytes) -> dict:
    """PEM armour of any label is a key: read as cryptography reads it,
    private when the text holds a private-key block; anything else is a
    secret."""
    if b"-----BEGIN " not in text:
        return {"ok": 1, "type": "secret", "alg_hint": "HS256"}
    priv = re.search(rb"-----BEGIN [A-Z ]*PRIVATE KEY-----", text) is not None
    try:
        key = ser.load_pem_private_key(text, password=None) if priv else ser.load_pem_public_key(text)
    except (TypeError, ValueError, UnsupportedAlgorithm):
        return INVALID
    suffix = "_private" if priv else "_public"
    if not isinstance(key, (ed25519.Ed25519PrivateKey, ed25519.Ed25519PublicKey, rsa.RSAPrivateKey,
                            rsa.RSAPublicKey, ec.EllipticCurvePrivateKey,
                            ec.EllipticCurvePublicKey)):
        return INVALID  # X25519, X448: no signing key
    if isinstance(key, (ed25519.Ed25519PrivateKey, ed25519.Ed25519PublicKey)):
        return {"ok": 1, "type": "ed25519" + suffix, "bits": 256, "alg_hint": "EdDSA"}
    if isinstance(key, (rsa.RSAPrivateKey, rsa.RSAPublicKey)):
        return {"ok": 1, "type": "rsa" + suffix, "bits": key.key_size, "alg_hint": "RS256"}
    hint = ("ES256K" if isinstance(key.curve, ec.SECP256K1) else
            "ES256" if isinstance(key.curve, NAMED) else "")
    return {"ok": 1, "type": "ec" + suffix, "bits": key.curve.key_size, "alg_hint": hint}


def forms(key):
    """Every PEM text cryptography writes for a private key and its public key."""
    none = ser.NoEncryption()
    yield key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.PKCS8, none)
    yield key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.PKCS8,
                            ser.BestAvailableEncryption(b"pw"))
    pub = key.public_key()
    yield pub.public_bytes(ser.Encoding.PEM, ser.PublicFormat.SubjectPublicKeyInfo)
    if not isinstance(key, ed25519.Ed25519PrivateKey):
        yield key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.TraditionalOpenSSL, none)
    if isinstance(key, rsa.RSAPrivateKey):
        yield pub.public_bytes(ser.Encoding.PEM, ser.PublicFormat.PKCS1)
    # OpenSSH's own armour: a PEM block no reader takes.
    if not isinstance(key, ec.EllipticCurvePrivateKey) or isinstance(key.curve, NAMED):
        yield key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.OpenSSH, none)




def named_twin(text):
    """The named-curve text openssl turns an explicit-curve key into, which
    cryptography reads (this cryptography reads no explicit curves)."""
    public = [] if b"PRIVATE KEY" in text else ["-pubin", "-pubout"]
    return openssl("ec", *public, "-param_enc", "named_curve", data=text)


texts = {p.name: p.read_bytes() for p in sorted((pathlib.Path(sys.argv[2]) / "keys").iterdir())
         if p.suffix in (".pem", ".b64url", ".hex")}
judge = {text: named_twin(text) for name, text in texts.items() if ".explicit." in name}
made = [rsa_key(2048), ed25519_key()]
made += [ec_key(c()) for c in (ec.SECP256R1, ec.SECP384R1, ec.SECP521R1, ec.SECP256K1,
                               ec.BrainpoolP384R1)]
for i, key in enumerate(made):  # the index keeps keys of one type apart
    for j, text in enumerate(forms(key)):
        texts[f"made {i} {type(key).__name__} form {j}"] = text
    # The curve spelt out in full, as openssl writes it on request.
    if isinstance(key, ec.EllipticCurvePrivateKey) and key.curve.name != "brainpoolP384r1":
        for point in ("uncompressed", "compressed"):
            for form, text in explicit_forms(key, point).items():
                texts[f"made {i} explicit {point} {form}"] = text
                judge[text] = named_twin(text)

failures = 0
for name, text in texts.items():
    got = json.loads(lib.jwt_key_inspect(text, None))
    want = expected(judge.get(text, text))
    if got != want or list(got) != list(want):
        failures += 1
        print(f"FAIL {name}: got {got}, want {want}")
print(f"{len(texts)} key texts, {failures} failures")
finish(failures)
