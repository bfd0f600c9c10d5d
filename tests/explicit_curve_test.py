"""EC keys that spell their curve out in full (explicit parameters written by
the openssl command line) through the public calls, on the four curves an ES
name takes: an ES token signed by `cryptography` verifies under the explicit
public key and fails when changed, jwt_encode signs with the explicit private
key a token `cryptography` verifies, the curve rules of named keys hold, a
domain changed in one part is refused everywhere, and the same domain written
without seed and cofactor is still the curve. (Inspection of these
keys is compared with `cryptography` in key_classify_test.py.) Keys come from
one seed (tests/replay.py)."""

import base64
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

import explicit_ec as xec
from replay import ec_key, ecdsa_sign, finish, rng
from test_util import Checks, b64u, binding

lib = binding(sys.argv[1]).lib
check = Checks()

CURVES = {"ES256": (ec.SECP256R1, hashes.SHA256), "ES384": (ec.SECP384R1, hashes.SHA384),
          "ES512": (ec.SECP521R1, hashes.SHA512), "ES256K": (ec.SECP256K1, hashes.SHA256)}
INVALID = {"ok": 0, "type": "invalid", "alg_hint": "HS256"}


def listed(alg):
    return json.dumps({"algorithms": [alg]}).encode()


def token(alg, key):
    head = b64u(json.dumps({"alg": alg}).encode())
    body = b64u(json.dumps({"sub": "u%d" % rng.randrange(10**9)}).encode())
    n = (key.curve.key_size + 7) // 8
    r, s = ecdsa_sign(key, f"{head}.{body}".encode(), CURVES[alg][1])
    return f"{head}.{body}.{b64u(r.to_bytes(n, 'big') + s.to_bytes(n, 'big'))}"


def changed(tok):
    head, body, sig = tok.split(".")
    raw = bytearray(base64.urlsafe_b64decode(sig + "=" * (-len(sig) % 4)))
    raw[rng.randrange(len(raw))] ^= 1 << rng.randrange(8)
    return f"{head}.{body}.{b64u(bytes(raw))}"


def verify(tok, key_text, alg):
    got = json.loads(lib.jwt_verify(tok.encode(), key_text, listed(alg), None))
    return got["reason"], got["detail"]


def verifies_with_cryptography(tok, key, alg):
    head, body, sig = tok.split(".")
    raw = base64.urlsafe_b64decode(sig + "=" * (-len(sig) % 4))
    n = len(raw) // 2
    der = encode_dss_signature(int.from_bytes(raw[:n], "big"), int.from_bytes(raw[n:], "big"))
    try:
        key.public_key().verify(der, f"{head}.{body}".encode(), ec.ECDSA(CURVES[alg][1]()))
        return True
    except InvalidSignature:
        return False


keys = {alg: ec_key(curve()) for alg, (curve, _) in CURVES.items()}
for alg, key in keys.items():
    tok = token(alg, key)
    for point in ("uncompressed", "compressed"):
        forms = xec.explicit_forms(key, point)
        name = f"{alg} {point}"
        check(f"{name}: verifies", verify(tok, forms["spki"], alg), ("ok", ""))
        check(f"{name}: changed token", verify(changed(tok), forms["spki"], alg)[0],
              "signature_mismatch")
        for form in ("sec1", "pkcs8"):
            out = json.loads(lib.jwt_encode(json.dumps({"alg": alg}).encode(), b'{"sub":"x"}',
                                            forms[form], listed(alg)))
            check(f"{name} {form}: signs", out.get("ok"), 1)
            if out.get("ok") == 1:
                check(f"{name} {form}: cryptography verifies",
                      verifies_with_cryptography(out["token"], key, alg), True)

# A key spelt out is its curve in every rule: an ES name takes its own.
p384 = xec.explicit_forms(keys["ES384"])
check("ES256 token under explicit P-384", verify(token("ES256", keys["ES256"]), p384["spki"],
                                                  "ES256"),
      ("key_error", "key does not match algorithm"))
out = json.loads(lib.jwt_encode(b'{"alg":"ES256"}', b"{}", p384["pkcs8"], listed("ES256")))
check("ES256 signing with explicit P-384", out, {"ok": 0, "error": "key does not match algorithm"})

# A domain changed in one part is no curve the library knows; the same
# domain written otherwise is the curve.
for alg in ("ES256", "ES256K"):
    spki = xec.pem_der(xec.explicit_forms(keys[alg])["spki"])
    tok = token(alg, keys[alg])
    domain = xec.domain_of(spki)
    for name, changed_domain in xec.changed_domains(domain).items():
        text = xec.pem("PUBLIC KEY", xec.with_domain(spki, changed_domain))
        check(f"{alg} {name}: inspected", json.loads(lib.jwt_key_inspect(text, None)), INVALID)
        check(f"{alg} {name}: verify", verify(tok, text, alg)[0], "key_error")
    for name, alike in xec.alike_domains(domain).items():
        text = xec.pem("PUBLIC KEY", xec.with_domain(spki, alike))
        check(f"{alg} {name}: verify", verify(tok, text, alg), ("ok", ""))

print(f"{check.failures} failures")
finish(check.failures)
