#!/usr/bin/python3
"""Signs the verification test tokens with Python's `cryptography`, using the
keys of ../keys. Run from any folder; it overwrites the files of this folder:

  signed.txt      alg|key file|kind|token   each token verifies under that key
                                            ("-" is the empty kind)
  cases.txt       label|key file|token      tokens for single cases (time
                                            claims, header forms, r || s forms)
  ecdsa_der.txt   raw r||s hex|DER hex      DER made by `cryptography`
  hs.secret, hs.b64url.secret, short.secret, ed25519_zero.pub.hex

ECDSA signatures are randomised, so each run writes other ES tokens. Key files
are named relative to tests/data.
"""

import base64
import hashlib
import json
import os
import random

from cryptography.hazmat.primitives import hashes, hmac, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding
from cryptography.hazmat.primitives.asymmetric.utils import (decode_dss_signature,
                                                             encode_dss_signature)

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)
NOW = 1700000000  # the fixed clock of the time cases

HASHES = {"256": hashes.SHA256, "384": hashes.SHA384, "512": hashes.SHA512}
EC_FIELD = {"256": 32, "384": 48, "512": 66}
EC_KEY = {"256": "ec256", "384": "ec384", "512": "ec521"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def compact(obj):
    return json.dumps(obj, separators=(",", ":")).encode()


def read(rel):
    with open(os.path.join(DATA, rel), "rb") as f:
        return f.read()


def write(name, text):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(text)


def private_key(name):
    return serialization.load_pem_private_key(read("keys/%s.pkcs8.pem" % name), None)


# ---------------------------------------------------------------- signers


def sign_hs(alg, secret, data):
    h = hmac.HMAC(secret, HASHES[alg[2:]]())
    h.update(data)
    return h.finalize()


def sign_rs(alg, key, data):
    return key.sign(data, padding.PKCS1v15(), HASHES[alg[2:]]())


def es_raw(alg, key, data, accept=lambda r, s: True):
    """Raw r || s; signs again until `accept` likes r and s."""
    n = EC_FIELD[alg[2:]]
    while True:
        r, s = decode_dss_signature(key.sign(data, ec.ECDSA(HASHES[alg[2:]]())))
        if accept(r, s):
            return r.to_bytes(n, "big") + s.to_bytes(n, "big")


def token(header, payload_segment, sign):
    """header is a dict or raw bytes; payload_segment is the encoded text."""
    h = header if isinstance(header, bytes) else compact(header)
    signing_input = (b64url(h) + "." + payload_segment).encode()
    return signing_input.decode() + "." + b64url(sign(signing_input))


def payload(obj):
    return b64url(obj if isinstance(obj, bytes) else compact(obj))


TYPICAL = payload({"sub": "user-42", "name": "Ada Lovelace", "admin": True, "iat": NOW})


def typical(alg, sign):
    return token({"alg": alg, "typ": "JWT"}, TYPICAL, sign)


# ---------------------------------------------------------------- secrets

HS_SECRET = b"a shared secret of the verify tests"
HS_B64_SECRET = hashlib.sha256(b"jwtlens verify tests").digest()  # not text


def write_secrets():
    write("hs.secret", HS_SECRET.decode())
    write("hs.b64url.secret", b64url(HS_B64_SECRET))
    write("short.secret", "x")  # any non-empty text is a secret


def ed25519_key_with_zero_byte():
    """A key whose public key holds a 0x00 byte, for the hex-pair rule."""
    i = 0
    while True:
        seed = hashlib.sha256(b"zero byte key %d" % i).digest()
        key = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
        pub = key.public_key().public_bytes(serialization.Encoding.Raw,
                                            serialization.PublicFormat.Raw)
        if 0 in pub:
            write("ed25519_zero.pub.hex", pub.hex())
            return key
        i += 1


# ---------------------------------------------------------------- signed.txt


def signed_rows():
    rows = []
    for alg in ("HS256", "HS384", "HS512"):
        rows.append((alg, "tokens/hs.secret", "-",
                     typical(alg, lambda d, a=alg: sign_hs(a, HS_SECRET, d))))
    rows.append(("HS256", "tokens/hs.b64url.secret", "b64url",
                 typical("HS256", lambda d: sign_hs("HS256", HS_B64_SECRET, d))))
    rows.append(("HS256", "tokens/short.secret", "-",
                 typical("HS256", lambda d: sign_hs("HS256", b"x", d))))

    for bits in (2048, 3072, 4096):
        key = private_key("rsa%d" % bits)
        for alg in ("RS256", "RS384", "RS512"):
            t = typical(alg, lambda d, a=alg: sign_rs(a, key, d))
            rows.append((alg, "keys/rsa%d.pub.pem" % bits, "-", t))
            if alg == "RS256":
                rows.append((alg, "keys/rsa%d.pkcs8.pem" % bits, "private", t))
                if bits == 2048:
                    rows += [(alg, "keys/rsa2048.pkcs1.pem", "pem_private", t),
                             (alg, "keys/rsa2048.pub.der.b64url", "der_b64url", t),
                             (alg, "keys/rsa2048.pkcs8.der.b64url", "private_der_b64url", t)]
                if bits == 4096:
                    rows += [(alg, "keys/rsa4096.pkcs1.pem", "rsa_private", t),
                             (alg, "keys/rsa4096.pkcs1.pub.pem", "-", t)]

    for size in ("256", "384", "512"):
        alg, name = "ES" + size, EC_KEY[size]
        t = typical(alg, lambda d, a=alg, k=private_key(name): es_raw(a, k, d))
        rows += [(alg, "keys/%s.pub.pem" % name, "-", t),
                 (alg, "keys/%s.sec1.pem" % name, "private", t)]
        if size == "256":
            rows += [(alg, "keys/ec256.pkcs8.pem", "pem_private", t),
                     (alg, "keys/ec256.pub.der.b64url", "der_b64url", t),
                     (alg, "keys/ec256.pkcs8.der.b64url", "private_der_b64url", t)]

    ed = private_key("ed25519")
    t = typical("EdDSA", ed.sign)
    rows += [("EdDSA", "keys/ed25519.pub.pem", "-", t),
             ("EdDSA", "keys/ed25519.pub.der.b64url", "der_b64url", t),
             ("EdDSA", "keys/ed25519.pub.hex", "-", t),
             ("EdDSA", "keys/ed25519.pub.b64url", "-", t)]
    return rows


# ---------------------------------------------------------------- cases.txt


def case_rows():
    hs = lambda d: sign_hs("HS256", HS_SECRET, d)
    hs_key = "tokens/hs.secret"
    hs_header = {"alg": "HS256", "typ": "JWT"}
    rows = []

    def hs_case(label, body, header=hs_header):
        rows.append((label, hs_key, token(header, payload(body), hs)))

    # Time claims, checked at NOW.
    hs_case("exp_now", {"exp": NOW})
    hs_case("exp_past", {"exp": NOW - 1})
    hs_case("nbf_future", {"nbf": NOW + 1})
    hs_case("nbf_now", {"nbf": NOW})
    hs_case("exp_past_nbf_future", {"exp": NOW - 1, "nbf": NOW + 1})
    hs_case("exp_string", {"exp": "1"})
    hs_case("exp_fraction", {"exp": 100.9})
    hs_case("exp_twice_first_string", b'{"exp":"soon","exp":1}')
    hs_case("exp_twice", b'{"exp":%d,"exp":1}' % NOW)
    hs_case("exp_huge", b'{"exp":1e19}')
    hs_case("nbf_huge", b'{"nbf":1e19}')
    hs_case("payload_empty_object", {})
    hs_case("payload_not_json", b"not json")
    hs_case("payload_array", [{"exp": 1}])
    rows.append(("payload_not_base64url", hs_key, token(hs_header, "e30*", hs)))

    # Header forms.
    hs_case("alg_lower_case", {"sub": "x"}, {"alg": "hs256"})
    hs_case("alg_long", {"sub": "x"}, {"alg": "X" * 40})
    hs_case("alg_cut_in_character", {"sub": "x"}, {"alg": "A" * 30 + "\u00e9"})
    rsa = private_key("rsa2048")
    rows.append(("header_hs256_signed_rs256", "keys/rsa2048.pub.pem",
                 token(hs_header, TYPICAL, lambda d: sign_rs("RS256", rsa, d))))
    ed = ed25519_key_with_zero_byte()
    rows.append(("eddsa_zero_byte_key", "tokens/ed25519_zero.pub.hex",
                 token({"alg": "EdDSA"}, TYPICAL, ed.sign)))

    # Signatures whose r or s begins with zero bytes: the DER INTEGER drops them.
    n256, n512 = EC_FIELD["256"], EC_FIELD["512"]
    ec256, ec521 = private_key("ec256"), private_key("ec521")
    es = lambda label, alg, key, name, accept: rows.append(
        (label, "keys/%s.pub.pem" % name,
         token({"alg": alg}, TYPICAL, lambda d: es_raw(alg, key, d, accept))))
    es("es256_r_leading_zero", "ES256", ec256, "ec256",
       lambda r, s: r < 1 << (8 * n256 - 8) and r >= 1 << (8 * n256 - 9))
    es("es256_s_leading_zero", "ES256", ec256, "ec256",
       lambda r, s: s < 1 << (8 * n256 - 8))
    es("es512_r_two_zero_bytes", "ES512", ec521, "ec521",
       lambda r, s: r < 1 << (8 * n512 - 16))
    return rows


# ---------------------------------------------------------------- ecdsa_der.txt


def der_rows():
    rng = random.Random(20240601)
    rows = []
    for n in (32, 48, 66):
        top = 1 << (8 * n)
        fixed = [
            (int.from_bytes(b"\x00\x00\x85" + bytes(n - 3), "big") | 7, top - 1),
            (0, 1),
            (0, 0),
            (1, top >> 1),
            (top - 1, top - 1),
            ((top >> 1) - 1, 0x80),
        ]
        randoms = []
        for _ in range(12):
            zeros = rng.randrange(0, 4)
            randoms.append(tuple(rng.randrange(1, top >> (8 * zeros)) for _ in range(2)))
        for r, s in fixed + randoms:
            raw = r.to_bytes(n, "big") + s.to_bytes(n, "big")
            rows.append((raw.hex(), encode_dss_signature(r, s).hex()))
    return rows


def main():
    write_secrets()
    write("signed.txt", "".join("|".join(r) + "\n" for r in signed_rows()))
    write("cases.txt", "".join("|".join(r) + "\n" for r in case_rows()))
    write("ecdsa_der.txt", "".join("|".join(r) + "\n" for r in der_rows()))


if __name__ == "__main__":
    main()
