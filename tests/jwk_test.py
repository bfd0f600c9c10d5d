"""JWKs, JWK Sets and certificates against independent implementations.

Keys come from Python's `cryptography` (made here from one seed, tests/replay.py)
and from joserfc (the fixtures of tests/data/jwk, made by make_jwks.py there),
certificates from `openssl req -x509` (make_certs.sh). Tokens they sign verify
here; tokens signed here with a JWK verify under `cryptography` (and under
joserfc when this Python has it). Then one row per rule of reading a JWK or a
set, the choice by "kid", and the algorithm-confusion cases."""

import base64
import copy
import hashlib
import hmac
import json
import os
import pathlib
import sys

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization as ser
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import (decode_dss_signature,
                                                              encode_dss_signature)

from replay import ec_key, ecdsa_sign, ed25519_key, finish, rng, rsa_key
from test_util import Checks, b64u, binding

jwtlens = binding(sys.argv[1])
data = pathlib.Path(sys.argv[2]) / "jwk"
try:
    import warnings

    import joserfc.jwt  # not in Debian: the fixtures carry its side then
    import joserfc.jwk
    warnings.simplefilter("ignore")  # its notes on "EdDSA" being deprecated
except ImportError:
    if os.environ.get("JWTLENS_REQUIRE_JOSERFC"):
        raise
    joserfc = None

check = Checks()


def unb64u(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def uint(n, size=None):
    return b64u(n.to_bytes(size or max(1, (n.bit_length() + 7) // 8), "big"))


HASH = {"256": hashes.SHA256, "384": hashes.SHA384, "512": hashes.SHA512}
FIELD = {"ES256": 32, "ES384": 48, "ES512": 66}
CURVE = {"secp256r1": "P-256", "secp384r1": "P-384", "secp521r1": "P-521"}


# ---------------------------------------------------------------- cryptography's side

def jwk_of(key, private, **extra):
    """The JWK of a `cryptography` key, written from its numbers."""
    if isinstance(key, ed25519.Ed25519PrivateKey):
        raw = ser.Encoding.Raw
        d = {"kty": "OKP", "crv": "Ed25519",
             "x": b64u(key.public_key().public_bytes(raw, ser.PublicFormat.Raw))}
        if private:
            d["d"] = b64u(key.private_bytes(raw, ser.PrivateFormat.Raw, ser.NoEncryption()))
    elif isinstance(key, rsa.RSAPrivateKey):
        pn = key.private_numbers()
        d = {"kty": "RSA", "n": uint(pn.public_numbers.n), "e": uint(pn.public_numbers.e)}
        if private:
            d.update(d=uint(pn.d), p=uint(pn.p), q=uint(pn.q), dp=uint(pn.dmp1),
                     dq=uint(pn.dmq1), qi=uint(pn.iqmp))
    else:
        size = (key.curve.key_size + 7) // 8
        pub = key.public_key().public_numbers()
        d = {"kty": "EC", "crv": CURVE[key.curve.name], "x": uint(pub.x, size),
             "y": uint(pub.y, size)}
        if private:
            d["d"] = uint(key.private_numbers().private_value, size)
    d.update(extra)
    return d


def crypto_sign(key, alg, data):
    """The token-form signature `cryptography` makes (ECDSA nonces from rng)."""
    if alg.startswith("HS"):
        return hmac.new(key, data, getattr(hashlib, "sha" + alg[2:])).digest()
    if alg in ("EdDSA", "Ed25519"):
        return key.sign(data)
    if alg.startswith("RS"):
        return key.sign(data, padding.PKCS1v15(), HASH[alg[2:]]())
    r, s = ecdsa_sign(key, data, HASH[alg[2:]])
    return r.to_bytes(FIELD[alg], "big") + s.to_bytes(FIELD[alg], "big")


def crypto_verifies(pub, alg, token):
    """True when `cryptography` accepts the token's signature under `pub`."""
    head, body, sig = token.split(".")
    data, sig = f"{head}.{body}".encode(), unb64u(sig)
    try:
        if alg.startswith("HS"):
            return hmac.compare_digest(crypto_sign(pub, alg, data), sig)
        if alg in ("EdDSA", "Ed25519"):
            pub.verify(sig, data)
        elif alg.startswith("RS"):
            pub.verify(sig, data, padding.PKCS1v15(), HASH[alg[2:]]())
        else:
            n = FIELD[alg]
            if len(sig) != 2 * n:
                return False
            der = encode_dss_signature(int.from_bytes(sig[:n], "big"),
                                       int.from_bytes(sig[n:], "big"))
            pub.verify(der, data, ec.ECDSA(HASH[alg[2:]]()))
        return True
    except InvalidSignature:
        return False


def public_from_jwk(d):
    """A `cryptography` public key (or HMAC secret) read from a JWK's numbers."""
    num = lambda name: int.from_bytes(unb64u(d[name]), "big")
    if d["kty"] == "oct":
        return unb64u(d["k"])
    if d["kty"] == "OKP":
        return ed25519.Ed25519PublicKey.from_public_bytes(unb64u(d["x"]))
    if d["kty"] == "RSA":
        return rsa.RSAPublicNumbers(num("e"), num("n")).public_key()
    curve = {"P-256": ec.SECP256R1, "P-384": ec.SECP384R1, "P-521": ec.SECP521R1}[d["crv"]]
    return ec.EllipticCurvePublicNumbers(num("x"), num("y"), curve()).public_key()


def make_token(header, payload, sign):
    head = b64u(json.dumps(header, separators=(",", ":")).encode())
    body = b64u(json.dumps(payload, separators=(",", ":")).encode())
    return f"{head}.{body}." + b64u(sign(f"{head}.{body}".encode()))


def answer(verified, reason, alg, detail, **kid):
    return {"verified": verified, "reason": reason, "alg": alg, "detail": detail, **kid}


def key_error(alg, detail, **kid):
    return answer(0, "key_error", alg, detail, **kid)


def verify(token, key):
    """jwtlens.verify allowing the algorithm the token's header names."""
    try:
        alg = json.loads(unb64u(token.split(".")[0]))["alg"]
    except (ValueError, KeyError, IndexError):
        alg = None
    return jwtlens.verify(token, key, algorithms=[alg] if alg else None)


def sign_here(header, key_text, payload=None):
    doc = jwtlens.encode(header, payload or {"sub": "here"}, key_text)
    return doc.get("token") or doc["error"]


def js(d):
    return json.dumps(d)


# ---------------------------------------------------------------- keys of cryptography

made = {
    "RS256": rsa_key(2048), "RS512": rsa_key(2048), "ES256": ec_key(ec.SECP256R1()),
    "ES384": ec_key(ec.SECP384R1()), "ES512": ec_key(ec.SECP521R1()),
    "EdDSA": ed25519_key(), "Ed25519": ed25519_key(), "HS384": rng.randbytes(48),
}
for alg, key in made.items():
    if alg.startswith("HS"):
        priv = pub = {"kty": "oct", "k": b64u(key), "kid": alg}
        verifier, bits = key, 8 * len(key)
    else:
        priv, pub = jwk_of(key, True, kid=alg), jwk_of(key, False, kid=alg)
        verifier = key.public_key()
        bits = 256 if alg in ("EdDSA", "Ed25519") else key.key_size
    theirs = make_token({"alg": alg, "kid": alg}, {"sub": alg},
                        lambda data: crypto_sign(key, alg, data))
    for label, text in (("private", priv), ("public", pub)):
        check(f"{alg} made by cryptography, {label} JWK", verify(theirs, js(text)),
              answer(1, "ok", alg, ""))
    if alg.startswith("HS"):  # a set of secrets holds no public key
        others = [{"kty": "oct", "k": b64u(rng.randbytes(48)), "kid": "other0"}]
    else:
        others = [jwk_of(k, False, kid=f"other{i}")
                  for i, k in enumerate(v for a, v in made.items()
                                        if a != alg and not a.startswith("HS"))]
    sets = {"keys": others + [pub]}
    check(f"{alg} through a set, by kid", verify(theirs, js(sets)),
          answer(1, "ok", alg, "", kid=alg))
    ours = sign_here({"alg": alg}, js(priv))
    check(f"{alg} signed here with a JWK verifies under cryptography",
          crypto_verifies(verifier, alg, ours), True)
    got = jwtlens.key_inspect(js(priv))
    check(f"{alg} JWK inspected", (got["ok"], got["bits"]), (1, bits))

# ---------------------------------------------------------------- keys of joserfc

private = json.loads((data / "private.json").read_text())
public_set = (data / "public_set.json").read_text()
tokens = json.loads((data / "tokens.json").read_text())
HASH_BYTES = {"HS256": 32, "HS384": 48, "HS512": 64}
for t in tokens:
    alg, name, key = t["alg"], t["key"], private[t["key"]]
    label = f"joserfc {alg} {name}{' with kid' if t['kid'] else ''}"
    if name == "oct" and len(unb64u(key["k"])) < HASH_BYTES[alg]:
        # RFC 7518 3.2: an HMAC key at least as long as the hash.
        short = 'JWK "oct" key shorter than the hash'
        check(label + ", key shorter than the hash", verify(t["token"], js(key)),
              key_error(alg, short))
        check(label + ", not signed here", sign_here({"alg": alg}, js(key)), short)
        continue
    check(label + ", private JWK", verify(t["token"], js(key)), answer(1, "ok", alg, ""))
    if name != "oct":
        check(label + ", public set", verify(t["token"], public_set),
              answer(1, "ok", alg, "", kid=name))
    head, body, sig = t["token"].split(".")
    tampered = f"{head}.{body}.{b64u(bytes([unb64u(sig)[0] ^ 1]) + unb64u(sig)[1:])}"
    check(label + ", tampered", verify(tampered, js(key))["reason"], "signature_mismatch")

    ours = sign_here({"alg": alg, "kid": name}, js(key))
    check(f"{alg} signed here with joserfc's {name} verifies under cryptography",
          crypto_verifies(public_from_jwk(key), alg, ours), True)
    if joserfc:
        jkey = joserfc.jwk.import_key(key)
        check(f"{alg} signed here verifies under joserfc",
              joserfc.jwt.decode(ours, jkey, algorithms=[alg]).claims, {"sub": "here"})

# ---------------------------------------------------------------- malformed JWKs and sets

def token_for(alg, kid=None):
    return next(t["token"] for t in tokens if t["alg"] == alg and t["kid"] == (kid is not None))


def mutated(name, **changes):
    d = copy.deepcopy(private[name])
    for k, v in changes.items():
        if v is None:
            d.pop(k, None)
        else:
            d[k] = v
    return js(d)


ec256, rsa2048, okp = private["ec256"], private["rsa2048"], private["ed25519"]
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
bad_x = uint((int.from_bytes(unb64u(ec256["x"]), "big") + 1) % 2**256, 32)
malformed = [
    # (what, alg, key text, detail)
    ("unsupported kty", "ES256", js({"kty": "X"}), 'unsupported JWK kty "X"'),
    ("kty not a string", "ES256", js({"kty": 1}), 'JWK member "kty" not a string'),
    ("n missing", "RS256", mutated("rsa2048", n=None), 'JWK member "n" missing'),
    ("e missing", "RS256", mutated("rsa2048", e=None, d=None, p=None, q=None, dp=None,
                                   dq=None, qi=None), 'JWK member "e" missing'),
    ("n padded", "RS256", mutated("rsa2048", n=rsa2048["n"] + "="),
     'JWK member "n" not base64url'),
    ("n in base64, not base64url", "RS256",
     mutated("rsa2048", n=rsa2048["n"].replace("-", "+").replace("_", "/")),
     'JWK member "n" not base64url'),
    ("n with a leading zero", "RS256", mutated("rsa2048", n=b64u(b"\0" + unb64u(rsa2048["n"]))),
     'JWK member "n" has a leading zero'),
    ("n of 1024 bits", "RS256", mutated("rsa2048", n=b64u(unb64u(rsa2048["n"])[:128])),
     'JWK member "n" has the wrong length'),
    ("RSA private part not of the key", "RS256",
     mutated("rsa2048", d=b64u(unb64u(private["rsa4096"]["d"])[:256])), "JWK RSA numbers do not make a valid key"),
    ("RSA CRT number wrong", "RS256",
     mutated("rsa2048", qi=uint(int.from_bytes(unb64u(rsa2048["qi"]), "big") + 2)),
     "JWK RSA numbers do not make a valid key"),
    ("RSA p without d", "RS256", mutated("rsa2048", d=None), 'JWK member "d" missing'),
    ("RSA p without q", "RS256", mutated("rsa2048", q=None), 'JWK member "q" missing'),
    ("RSA d alone: the primes are derived", "RS256",
     mutated("rsa2048", p=None, q=None, dp=None, dq=None, qi=None), ""),
    ("RSA multi-prime", "RS256", mutated("rsa2048", oth=[]), 'JWK member "oth" unsupported'),
    ("EC crv missing", "ES256", mutated("ec256", crv=None), 'JWK member "crv" missing'),
    ("EC crv unknown", "ES256", mutated("ec256", crv="P-192"), 'unsupported JWK crv "P-192"'),
    ("EC x short", "ES256", mutated("ec256", x=b64u(unb64u(ec256["x"])[:31])), 'JWK member "x" has the wrong length'),
    ("EC y missing", "ES256", mutated("ec256", y=None), 'JWK member "y" missing'),
    ("EC point not on curve", "ES256", mutated("ec256", x=bad_x, d=None), "JWK EC point not on curve"),
    ("EC d of another key", "ES256", mutated("ec256", d=b64u(rng.randbytes(31) + b"\1")),
     'JWK EC "d" does not match the point'),
    ("EC x with stray trailing bits", "ES256", mutated("ec256", x=ec256["x"][:-1] + ALPHABET[
        ALPHABET.index(ec256["x"][-1]) ^ 1]), 'JWK member "x" not base64url'),
    ("OKP X25519", "EdDSA", mutated("ed25519", crv="X25519"), 'unsupported JWK crv "X25519"'),
    ("OKP x not of d", "EdDSA", mutated("ed25519", x=private["ec256"]["x"]),
     'JWK Ed25519 "x" does not match "d"'),
    ("oct k empty", "HS256", mutated("oct", k=""), 'JWK member "k" has the wrong length'),
    ("kid not a string", "ES256", mutated("ec256", kid=7), 'JWK member "kid" not a string'),
    ("member repeated", "ES256", js(private["ec256"])[:-1] + ', "x": "AA"}',
     'JWK member "x" repeated'),
    ("key_ops not strings", "ES256", mutated("ec256", key_ops=[1]),
     'JWK member "key_ops" not an array of strings'),
    # binding to the algorithm
    ("alg of another algorithm", "ES256", mutated("ec256", alg="ES384"),
     'JWK alg "ES384" does not match algorithm'),
    ("use enc", "ES256", mutated("ec256", use="enc"), 'JWK use "enc" is not "sig"'),
    ("key_ops without verify", "ES256", mutated("ec256", key_ops=["sign"]),
     'JWK key_ops lacks "verify"'),
    ("P-384 key under ES256", "ES256", js(private["ec384"]), "key does not match algorithm"),
    ("EC key under RS256", "RS256", js(ec256), "key does not match algorithm"),
    ("oct key under ES256", "ES256", js(private["oct"]), "key does not match algorithm"),
    ("RSA JWK under HS256", "HS256", js(rsa2048), "key does not match algorithm"),
    ("EC JWK under HS256", "HS256", js(ec256), "key does not match algorithm"),
    ("OKP JWK under HS256", "HS256", js(okp), "key does not match algorithm"),
    # neither a JWK nor a set: the text keeps its older meaning, a key that
    # does not load
    ("keys not an array", "ES256", js({"keys": {}}), "key parse failed"),
    ("a set entry not an object", "ES256", js({"keys": [ec256, "x"]}), "key parse failed"),
    # a text beginning with "{" that is not JSON is no key under any name
    ("not JSON", "ES256", '{"kty":"EC",}', "key text is not valid JSON"),
    ("not JSON, HMAC", "HS256", ' {"kty":"oct"', "key text is not valid JSON"),
    ("not JSON, EdDSA", "EdDSA", '\t{', "key text is not valid JSON"),
]
for what, alg, text, detail in malformed:
    want = key_error(alg, detail) if detail else answer(1, "ok", alg, "")
    check(f"malformed: {what}", verify(token_for(alg), text), want)
check("a set without the header's kid", verify(token_for("ES256", kid="x").replace(
    token_for("ES256", kid="x").split(".")[0], b64u(b'{"alg":"ES256","kid":"nobody"}')),
    public_set), key_error("ES256", 'no key with kid "nobody"', kid=""))
check("a set with no key that fits", verify(token_for("HS256"), public_set),
      key_error("HS256", "no key of the set fits the algorithm", kid=""))

# Signing refuses what verification refuses, and a public key.
check("signing with a public JWK", sign_here({"alg": "ES256"}, js(jwk_of(made["ES256"], False))),
      'JWK member "d" missing')
check("signing against key_ops", sign_here({"alg": "ES256"}, mutated("ec256", key_ops=["verify"])),
      'JWK key_ops lacks "sign"')

# ---------------------------------------------------------------- choice by kid

rs_a, rs_b = rsa_key(2048), rsa_key(2048)
signed_b = make_token({"alg": "RS256", "kid": "b"}, {}, lambda d: crypto_sign(rs_b, "RS256", d))
signed_b_nokid = make_token({"alg": "RS256"}, {}, lambda d: crypto_sign(rs_b, "RS256", d))
ja, jb = jwk_of(rs_a, False, kid="a"), jwk_of(rs_b, False, kid="b")
kid_rows = [
    ("kid names the second key", signed_b, {"keys": [ja, jb]}, answer(1, "ok", "RS256", "", kid="b")),
    ("two keys of one kid that fit: refused", signed_b, {"keys": [dict(ja, kid="b"), jb]},
     key_error("RS256", 'JWK Set has two keys with kid "b"', kid="")),
    ("two keys of one kid, the one that fits decides", signed_b,
     {"keys": [jwk_of(made["ES256"], False, kid="b"), jb]}, answer(1, "ok", "RS256", "", kid="b")),
    ("one key of the kid that does not fit: its own refusal", signed_b,
     {"keys": [jwk_of(made["ES256"], False, kid="b"), ja]},
     key_error("RS256", "key does not match algorithm", kid="b")),
    ("no kid: the keys that fit are tried in order", signed_b_nokid,
     {"keys": [jwk_of(made["ES256"], False, kid="e"), ja, jb]}, answer(1, "ok", "RS256", "", kid="b")),
    ("no kid, a key without one verifies", signed_b_nokid, {"keys": [ja, dict(jb, kid=None)]},
     answer(1, "ok", "RS256", "", kid="")),
    ("no kid, none verifies", signed_b_nokid, {"keys": [ja]},
     answer(0, "signature_mismatch", "RS256", "RSA verify failed", kid="")),
    ("unknown kid", signed_b, {"keys": [ja]}, key_error("RS256", 'no key with kid "b"', kid="")),
    ("the kid names a broken key", signed_b, {"keys": [dict(jb, n="!")]},
     key_error("RS256", 'JWK member "n" not base64url', kid="b")),
]
for what, token, keyset, want in kid_rows:
    for entry in keyset["keys"]:
        if entry.get("kid", 0) is None:
            del entry["kid"]
    check(f"kid: {what}", verify(token, js(keyset)), want)

both = {"keys": [jwk_of(rs_a, True, kid="a"), jwk_of(rs_b, True, kid="b")]}
check("a set signs with the header's kid",
      crypto_verifies(rs_b.public_key(), "RS256", sign_here({"alg": "RS256", "kid": "b"}, js(both))),
      True)
check("a set does not sign without a kid", sign_here({"alg": "RS256"}, js(both)),
      'a JWK Set signs only for a header "kid"')
check("a set does not sign for an unknown kid", sign_here({"alg": "RS256", "kid": "c"}, js(both)),
      'no key with kid "c"')

# ---------------------------------------------------------------- algorithm confusion

# A token an attacker signed with HMAC under the public key's own text.
for name in ("rsa2048", "ec256", "ed25519"):
    pub_jwk = {k: v for k, v in private[name].items() if k not in ("d", "p", "q", "dp", "dq", "qi")}
    pub_text = js(pub_jwk)
    forged = make_token({"alg": "HS256"}, {"admin": True},
                        lambda d: hmac.new(pub_text.encode(), d, hashlib.sha256).digest())
    check(f"HS256 forged with the {name} JWK text as secret", verify(forged, pub_text),
          key_error("HS256", "key does not match algorithm"))
    member = pub_jwk["x" if name != "rsa2048" else "n"]
    forged = make_token({"alg": "HS256"}, {}, lambda d: hmac.new(member.encode(), d,
                                                                 hashlib.sha256).digest())
    check(f"HS256 forged with a {name} member as secret, verified under the set",
          verify(forged, public_set)["reason"], "key_error")

# ---------------------------------------------------------------- certificates

for name, alg in (("rsa", "RS256"), ("ec384", "ES384")):
    cert_text = (data / f"{name}.cert.pem").read_text()
    key = ser.load_pem_private_key((data / f"{name}.cert.key.pem").read_bytes(), password=None)
    token = make_token({"alg": alg}, {"sub": name}, lambda d: crypto_sign(key, alg, d))
    check(f"{alg} under an openssl certificate", verify(token, cert_text),
          answer(1, "ok", alg, ""))
    head, body, _ = token.split(".")
    other = make_token({"alg": alg}, {"sub": "other"}, lambda d: crypto_sign(key, alg, d))
    check(f"{alg} under a certificate, signature of another payload",
          verify(f"{head}.{body}.{other.split('.')[2]}", cert_text)["reason"],
          "signature_mismatch")
    subject = x509.load_pem_x509_certificate(cert_text.encode()).public_key()
    kind = "rsa" if isinstance(subject, rsa.RSAPublicKey) else "ec"
    check(f"{name} certificate inspected", jwtlens.key_inspect(cert_text),
          {"ok": 1, "type": kind + "_public", "bits": subject.key_size,
           "alg_hint": "RS256" if kind == "rsa" else "ES256"})

# ---------------------------------------------------------------- inspection

check("a set inspected key by key", jwtlens.key_inspect(js({"keys": [
    dict(private["oct"], alg="HS512"), jwk_of(made["ES384"], False), {"kty": "Q"}]})),
    {"ok": 0, "type": "jwk_set", "error": "JWK Set mixes secret and public keys", "keys": [
        {"ok": 1, "type": "secret", "bits": 256, "alg_hint": "HS512", "kid": "oct"},
        {"ok": 1, "type": "ec_public", "bits": 384, "alg_hint": "ES256", "kid": ""},
        {"ok": 0, "type": "invalid", "alg_hint": "HS256", "kid": ""}]})
check("text beginning with { but no JWK", jwtlens.key_inspect('{"a":1}'),
      {"ok": 0, "type": "invalid", "alg_hint": "HS256"})
check("blanks, then { but no JWK: still a secret", jwtlens.key_inspect(' {"a":1}'),
      {"ok": 1, "type": "secret", "alg_hint": "HS256"})
secret = ' {"a":1}'
hs = make_token({"alg": "HS256"}, {}, lambda d: hmac.new(secret.encode(), d, hashlib.sha256).digest())
check("blanks, then JSON but no JWK: still an HMAC secret", verify(hs, secret),
      answer(1, "ok", "HS256", ""))
check("blanks, then { but not JSON: never a secret", verify(hs, ' {not json'),
      answer(0, "key_error", "HS256", "key text is not valid JSON"))
check("not JSON, inspected", jwtlens.key_inspect(' {not json'),
      {"ok": 0, "type": "invalid", "alg_hint": "HS256"})
# A byte-order mark before a JSON key counts as a blank.
es = made["ES256"]
bom_token = make_token({"alg": "ES256"}, {}, lambda d: crypto_sign(es, "ES256", d))
check("a set after a byte-order mark", verify(bom_token, "\ufeff" + js({"keys": [jwk_of(es, False)]})),
      dict(answer(1, "ok", "ES256", ""), kid=""))

# The binding takes a dict as a key.
ed = made["Ed25519"]
ed_token = make_token({"alg": "Ed25519"}, {}, lambda d: ed.sign(d))
check("a dict as a key", verify(ed_token, jwk_of(ed, False)), answer(1, "ok", "Ed25519", ""))

print(f"{check.failures} failures")
finish(check.failures)
