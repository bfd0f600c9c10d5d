"""PS256/384/512 and ES256K, which a call must name in its "algorithms":
tokens signed here are verified by `cryptography`, the openssl tool, PyJWT
and joserfc, and theirs are verified here; then the hostile rows (other salt
lengths and MGF1 digests, PSS and PKCS#1 v1.5 swapped, keys on the other
curve, r or s out of range), the JWK "alg" binding, the key forms and
inspection, and the old answers of a call that does not name them.

PyJWT and joserfc are each checked when this Python has them, and must be
there when JWTLENS_REQUIRE_PYJWT or JWTLENS_REQUIRE_JOSERFC is set.
JWTLENS_BACKEND=mbedtls asks for deterministic ES256K signatures.
Usage: pss_es256k_test.py <libjwtlens.so> <tests/data>
"""
import base64
import json
import os
import pathlib
import subprocess
import sys
import tempfile

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization as ser
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.hazmat.primitives.asymmetric.utils import (decode_dss_signature,
                                                              encode_dss_signature)

from replay import ORDER, ec_key, ecdsa_sign, finish
from test_util import Checks, b64u, binding


def optional(module, env):
    try:
        return __import__(module, fromlist=["_"])
    except ImportError:
        if os.environ.get(env):
            raise
        print(f"note: {module} not found in this Python, its rows are left out")
        return None


pyjwt = optional("jwt", "JWTLENS_REQUIRE_PYJWT")
joserfc_jwt = optional("joserfc.jwt", "JWTLENS_REQUIRE_JOSERFC")
joserfc_jwk = optional("joserfc.jwk", "JWTLENS_REQUIRE_JOSERFC") if joserfc_jwt else None

jwtlens = binding(sys.argv[1])
keys = pathlib.Path(sys.argv[2]) / "keys"
# Tokens joserfc signed (tests/data/jwk/make_pss_es256k.py): its side of the
# check where this Python has no joserfc.
JOSERFC = json.loads((pathlib.Path(sys.argv[2]) / "jwk" / "pss_es256k.json").read_text())
check = Checks()

HASH = {"256": hashes.SHA256, "384": hashes.SHA384, "512": hashes.SHA512}
PS = ["PS256", "PS384", "PS512"]
N_K256 = ORDER["secp256k1"]


def text(name):
    return (keys / name).read_text()


def pem_of(key):
    if hasattr(key, "private_bytes"):
        return key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.PKCS8,
                                 ser.NoEncryption()).decode()
    return key.public_bytes(ser.Encoding.PEM, ser.PublicFormat.SubjectPublicKeyInfo).decode()


def unb64u(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def hash_of(alg):
    return HASH[alg[2:5]]()


def pss(alg, salt=None, mgf=None):
    h = hash_of(alg)
    return padding.PSS(padding.MGF1(mgf or h), h.digest_size if salt is None else salt)


def listed(*algs, **extra):
    return json.dumps({"algorithms": list(algs), **extra})


def encode(alg, key, descriptor="", header=None):
    h = json.dumps(header or {"alg": alg})
    desc = listed(alg) if descriptor == "" else descriptor
    return jwtlens._doc(jwtlens.lib.jwt_encode(h.encode(), b'{"sub":"here"}', key.encode(),
                                                desc.encode() if desc else None))


def signed_here(alg, key, descriptor=""):
    got = encode(alg, key, descriptor)
    if got.get("ok") != 1:
        check(f"{alg} signs here", got, {"ok": 1})
        return None
    return got["token"]


def verify(token, key, descriptor=""):
    desc = listed(token_alg(token)) if descriptor == "" else descriptor
    return jwtlens._doc(jwtlens.lib.jwt_verify(token.encode(), key.encode(),
                                                desc.encode() if desc else None, None))


def verdict(token, key, descriptor=""):
    got = verify(token, key, descriptor)
    return got["reason"], got["detail"]


OK = ("ok", "")


def token_alg(token):
    return json.loads(unb64u(token.split(".")[0]))["alg"]


def token_with(alg, sign, header=None):
    """A token whose signature `sign` makes over its signing input."""
    head = b64u(json.dumps(header or {"alg": alg}).encode())
    body = b64u(b'{"sub":"there"}')
    return f"{head}.{body}.{b64u(sign((head + '.' + body).encode()))}"


def raw_of(der, n=32):
    r, s = decode_dss_signature(der)
    return r.to_bytes(n, "big") + s.to_bytes(n, "big")


def crypto_verifies(pub, token):
    head, body, sig = token.split(".")
    alg, data, raw = token_alg(token), f"{head}.{body}".encode(), unb64u(sig)
    try:
        if alg.startswith("PS"):
            pub.verify(raw, data, pss(alg), hash_of(alg))
        else:
            r, s = int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")
            pub.verify(encode_dss_signature(r, s), data, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


rsa_keys = {"rsa2048": ser.load_pem_private_key(text("rsa2048.pkcs8.pem").encode(), None),
            "rsa3072": ser.load_pem_private_key(text("rsa3072.pkcs8.pem").encode(), None)}
k256_keys = {"k256 file": ser.load_pem_private_key(text("ec256k1.pkcs8.pem").encode(), None),
             "k256 fresh": ec_key(ec.SECP256K1())}


def rsa_sign(key, alg, pad=None):
    return lambda data: key.sign(data, pad or pss(alg), hash_of(alg))


def k256_sign(key):
    return lambda data: raw_of(key.sign(data, ec.ECDSA(hashes.SHA256())))


def rs_raw(r, s):
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def rs_with(r, s):
    return lambda data: rs_raw(r, s)


# ---------------------------------------------------------------- cryptography, both ways

for name, key in rsa_keys.items():
    for alg in PS:
        ours = signed_here(alg, pem_of(key))
        check(f"{alg} {name} signed here verifies under cryptography",
              ours and crypto_verifies(key.public_key(), ours), True)
        check(f"{alg} {name} signed here verifies here", ours and verdict(ours, pem_of(
            key.public_key())), OK)
        theirs = token_with(alg, rsa_sign(key, alg))
        check(f"{alg} {name} signed by cryptography verifies here",
              verdict(theirs, pem_of(key.public_key())), OK)

for name, key in k256_keys.items():
    ours = signed_here("ES256K", pem_of(key))
    check(f"ES256K {name} signed here verifies under cryptography",
          ours and crypto_verifies(key.public_key(), ours), True)
    theirs = token_with("ES256K", k256_sign(key))
    check(f"ES256K {name} signed by cryptography verifies here",
          verdict(theirs, pem_of(key.public_key())), OK)
    # r and s of every length and top bit, from nonces of the seed.
    for i in range(8):
        t = token_with("ES256K", lambda data: rs_raw(*ecdsa_sign(key, data, hashes.SHA256)))
        check(f"ES256K {name} seeded nonce {i} verifies here",
              verdict(t, pem_of(key.public_key())), OK)

# Mbed TLS signs ES names deterministically (RFC 6979): the same token twice,
# and where `cryptography` can, the very signature it makes.
if os.environ.get("JWTLENS_BACKEND") == "mbedtls":
    key = k256_keys["k256 file"]
    first, second = signed_here("ES256K", pem_of(key)), signed_here("ES256K", pem_of(key))
    check("ES256K signs deterministically", first == second, True)
    try:
        det = ec.ECDSA(hashes.SHA256(), deterministic_signing=True)
    except TypeError:
        det = None
    if det and first:
        head, body, sig = first.split(".")
        want = raw_of(key.sign(f"{head}.{body}".encode(), det))
        check("ES256K signature is RFC 6979's", unb64u(sig), want)

# ---------------------------------------------------------------- the openssl tool, both ways

def openssl(*args, data=b""):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=False)


with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    pss_opts = ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"]
    cases = [(alg, "rsa2048", rsa_keys["rsa2048"], pss_opts) for alg in PS]
    cases.append(("ES256K", "k256 file", k256_keys["k256 file"], []))
    for alg, name, key, opts in cases:
        (tmp / "key.pem").write_text(pem_of(key))
        (tmp / "pub.pem").write_text(pem_of(key.public_key()))
        dgst = "-sha" + alg[2:5]

        def their_sign(data):
            out = openssl("dgst", dgst, "-sign", str(tmp / "key.pem"), *opts, data=data)
            return out.stdout if alg.startswith("PS") else raw_of(out.stdout)

        theirs = token_with(alg, their_sign)
        check(f"{alg} signed by openssl verifies here", verdict(theirs, pem_of(key.public_key())),
              OK)
        ours = signed_here(alg, pem_of(key))
        if not ours:
            continue
        head, body, sig = ours.split(".")
        raw = unb64u(sig)
        if not alg.startswith("PS"):
            raw = encode_dss_signature(int.from_bytes(raw[:32], "big"),
                                       int.from_bytes(raw[32:], "big"))
        (tmp / "sig").write_bytes(raw)
        out = openssl("dgst", dgst, "-verify", str(tmp / "pub.pem"), *opts, "-signature",
                      str(tmp / "sig"), data=f"{head}.{body}".encode())
        check(f"{alg} signed here verifies under openssl", out.stdout.strip(), b"Verified OK")

# ---------------------------------------------------------------- PyJWT and joserfc, both ways

pairs = [(alg, rsa_keys["rsa2048"]) for alg in PS] + [("ES256K", k256_keys["k256 fresh"])]
if pyjwt:
    for alg, key in pairs:
        theirs = pyjwt.encode({"sub": "pyjwt"}, pem_of(key), algorithm=alg)
        check(f"{alg} signed by PyJWT verifies here", verdict(theirs, pem_of(key.public_key())),
              OK)
        ours = signed_here(alg, pem_of(key))
        check(f"{alg} signed here verifies under PyJWT",
              ours and pyjwt.decode(ours, pem_of(key.public_key()), algorithms=[alg]),
              {"sub": "here"})
for t in JOSERFC["tokens"]:
    jwk_text = json.dumps(JOSERFC["keys"][t["key"]])
    check(f"{t['alg']} signed by joserfc (fixture) verifies here", verdict(t["token"], jwk_text), OK)
    head, body, sig = t["token"].split(".")
    flipped = f"{head}.{body}.{b64u(bytes([unb64u(sig)[0] ^ 1]) + unb64u(sig)[1:])}"
    check(f"{t['alg']} of joserfc, one bit flipped", verdict(flipped, jwk_text)[0],
          "signature_mismatch")
if joserfc_jwt:
    for alg, key in pairs:
        jkey = joserfc_jwk.import_key(pem_of(key))
        theirs = joserfc_jwt.encode({"alg": alg}, {"sub": "joserfc"}, jkey, algorithms=[alg])
        check(f"{alg} signed by joserfc verifies here", verdict(theirs, pem_of(key.public_key())),
              OK)
        ours = signed_here(alg, pem_of(key))
        pub = joserfc_jwk.import_key(pem_of(key.public_key()))
        check(f"{alg} signed here verifies under joserfc",
              ours and joserfc_jwt.decode(ours, pub, algorithms=[alg]).claims, {"sub": "here"})

# ---------------------------------------------------------------- hostile rows

rsa = rsa_keys["rsa2048"]
rsa_pub = pem_of(rsa.public_key())
p256 = ec_key(ec.SECP256R1())
k256 = k256_keys["k256 fresh"]
k256_pub = pem_of(k256.public_key())
PSS_BAD = ("signature_mismatch", "RSA-PSS verify failed")
KEY_MISMATCH = ("key_error", "key does not match algorithm")


good_r, good_s = decode_dss_signature(k256.sign(b"-", ec.ECDSA(hashes.SHA256())))
hostile = [
    ("PS256 salt 0", token_with("PS256", rsa_sign(rsa, "PS256", pss("PS256", salt=0))),
     rsa_pub, PSS_BAD),
    ("PS256 salt 20", token_with("PS256", rsa_sign(rsa, "PS256", pss("PS256", salt=20))),
     rsa_pub, PSS_BAD),
    ("PS256 longest salt", token_with("PS256", rsa_sign(rsa, "PS256", padding.PSS(
        padding.MGF1(hashes.SHA256()), padding.PSS.MAX_LENGTH))), rsa_pub, PSS_BAD),
    ("PS512 salt 32", token_with("PS512", rsa_sign(rsa, "PS512", pss("PS512", salt=32))),
     rsa_pub, PSS_BAD),
    ("PS256 MGF1 SHA-1", token_with("PS256", rsa_sign(rsa, "PS256", pss(
        "PS256", mgf=hashes.SHA1()))), rsa_pub, PSS_BAD),
    ("PS384 MGF1 SHA-256", token_with("PS384", rsa_sign(rsa, "PS384", pss(
        "PS384", mgf=hashes.SHA256()))), rsa_pub, PSS_BAD),
    ("PKCS#1 v1.5 under PS256", token_with("PS256", rsa_sign(rsa, "PS256", padding.PKCS1v15())),
     rsa_pub, PSS_BAD),
    ("PSS under RS256", token_with("RS256", rsa_sign(rsa, "RS256", pss("PS256"))), rsa_pub,
     ("signature_mismatch", "RSA verify failed")),
    ("PS256 under a P-256 key", token_with("PS256", lambda d: bytes(256)), pem_of(
        p256.public_key()), PSS_BAD),
    ("PS256 under a 1024-bit key", token_with("PS256", lambda d: bytes(256)), pem_of(
        ser.load_pem_private_key(text("rsa1024.pkcs8.pem").encode(), None).public_key()),
     ("signature_mismatch", "signature length does not match algorithm")),
    ("secp256k1 key under ES256", token_with("ES256", k256_sign(k256)), k256_pub, KEY_MISMATCH),
    ("P-256 key under ES256K", token_with("ES256K", k256_sign(p256)), pem_of(p256.public_key()),
     KEY_MISMATCH),
    # An RSA key simply fails under every ES name.
    ("RSA key under ES256K", token_with("ES256K", k256_sign(k256)), rsa_pub, None),
    ("ES256K r = 0", token_with("ES256K", rs_with(0, good_s)), k256_pub, None),
    ("ES256K s = 0", token_with("ES256K", rs_with(good_r, 0)), k256_pub, None),
    ("ES256K r = n", token_with("ES256K", rs_with(N_K256, good_s)), k256_pub, None),
    ("ES256K s = n", token_with("ES256K", rs_with(good_r, N_K256)), k256_pub, None),
    ("ES256K s = n + 1", token_with("ES256K", rs_with(good_r, N_K256 + 1)), k256_pub, None),
    ("ES256K r = 2^256 - 1", token_with("ES256K", rs_with(2**256 - 1, good_s)), k256_pub, None),
]
for label, token, key, want in hostile:
    check(label, verdict(token, key), want or ("signature_mismatch", "ECDSA verify failed"))

MISMATCH = "key does not match algorithm"
signing = [
    ("PS256 with a 1024-bit key", "PS256", text("rsa1024.pkcs8.pem"), MISMATCH),
    ("PS256 with a P-256 key", "PS256", pem_of(p256), MISMATCH),
    ("ES256K with a P-256 key", "ES256K", pem_of(p256), MISMATCH),
    ("ES256 with a secp256k1 key", "ES256", pem_of(k256), MISMATCH),
    ("ES256K with an RSA key", "ES256K", pem_of(rsa), "ECDSA DER decode failed"),
]
for label, alg, key, error in signing:
    check(f"signing: {label}", encode(alg, key), {"ok": 0, "error": error})

# ---------------------------------------------------------------- without a list naming them

ps_token = token_with("PS256", rsa_sign(rsa, "PS256"))
k_token = token_with("ES256K", k256_sign(k256))
old = [
    ("PS256, no list", ps_token, rsa_pub, None, ("unsupported_alg", "PS256")),
    ("PS256, no list, key unreadable", ps_token, "-----BEGIN PUBLIC KEY-----\nAA==\n"
     "-----END PUBLIC KEY-----\n", None, ("key_error", "key parse failed")),
    ("ps256 as override, no list", token_with("RS256", rsa_sign(rsa, "PS256")), rsa_pub,
     json.dumps({"alg_override": "ps256"}),
     ("unsupported_alg", "ps256")),
    ("ES256K, no list", k_token, k256_pub, None, ("unsupported_alg", "ES256K")),
    ("PS256, other list", ps_token, rsa_pub, listed("RS256"),
     ("unsupported_alg", "algorithm not allowed: PS256")),
    ("ES256K, other list", k_token, k256_pub, listed("ES256"),
     ("unsupported_alg", "algorithm not allowed: ES256K")),
    ("PS256 listed in small letters", ps_token, rsa_pub, listed("ps256"), OK),
    ("es256k as override, listed", token_with("ES256", k256_sign(k256)), k256_pub,
     listed("ES256K", alg_override="es256k"), OK),
]
for label, token, key, desc, want in old:
    check(label, verdict(token, key, desc), want)
for alg, key, error in [("PS256", pem_of(rsa), "key does not match algorithm"),
                        ("PS512", "garbage", "private key parse failed"),
                        ("ES256K", pem_of(k256), "unsupported algorithm")]:
    check(f"signing {alg} without a list", encode(alg, key, None), {"ok": 0, "error": error})
    check(f"signing {alg} with another list", encode(alg, key, listed("RS256")),
          {"ok": 0, "error": "unsupported algorithm"})

# ---------------------------------------------------------------- key forms and inspection


def der_b64u(key, private):
    if private:
        der = key.private_bytes(ser.Encoding.DER, ser.PrivateFormat.PKCS8, ser.NoEncryption())
    else:
        der = key.public_bytes(ser.Encoding.DER, ser.PublicFormat.SubjectPublicKeyInfo)
    return b64u(der)


def jwk_of(key, **extra):
    pub = key.public_key() if hasattr(key, "public_key") else key
    if isinstance(pub, ec.EllipticCurvePublicKey):
        n = pub.public_numbers()
        d = {"kty": "EC", "crv": "secp256k1", "x": b64u(n.x.to_bytes(32, "big")),
             "y": b64u(n.y.to_bytes(32, "big"))}
        if key is not pub:
            d["d"] = b64u(key.private_numbers().private_value.to_bytes(32, "big"))
    else:
        n = pub.public_numbers()
        d = {"kty": "RSA", "n": b64u(n.n.to_bytes((n.n.bit_length() + 7) // 8, "big")),
             "e": b64u(n.e.to_bytes(3, "big"))}
        if key is not pub:
            pn = key.private_numbers()
            for m, v in (("d", pn.d), ("p", pn.p), ("q", pn.q), ("dp", pn.dmp1),
                         ("dq", pn.dmq1), ("qi", pn.iqmp)):
                d[m] = b64u(v.to_bytes((v.bit_length() + 7) // 8, "big"))
    d.update(extra)
    return json.dumps(d)


key = k256_keys["k256 file"]
forms = [  # (form, signing key text, its kind, public key text, its kind)
    ("PEM PKCS#8 / SPKI", text("ec256k1.pkcs8.pem"), None, text("ec256k1.pub.pem"), None),
    ("PEM SEC 1", text("ec256k1.sec1.pem"), None, text("ec256k1.pub.pem"), None),
    ("DER", text("ec256k1.pkcs8.der.b64url"), "private_der_b64url", text("ec256k1.pub.der.b64url"),
     "der_b64url"),
    ("JWK", jwk_of(key), None, jwk_of(key.public_key()), None),
]
for form, priv, priv_kind, pub, pub_kind in forms:
    kinded = lambda kind: listed("ES256K", **({"kind": kind} if kind else {}))
    got = encode("ES256K", priv, kinded(priv_kind))
    check(f"ES256K signs with a {form} key", got.get("ok"), 1)
    if got.get("ok") == 1:
        check(f"ES256K {form} verifies under cryptography",
              crypto_verifies(key.public_key(), got["token"]), True)
        check(f"ES256K {form} verifies here", verdict(got["token"], pub, kinded(pub_kind)), OK)
        check(f"ES256 refuses the {form} key", verdict(
            got["token"], pub, listed("ES256", alg_override="ES256", **(
                {"kind": pub_kind} if pub_kind else {}))), KEY_MISMATCH)
for label, key_text in [("PEM public", text("ec256k1.pub.pem")),
                        ("PEM private", text("ec256k1.pkcs8.pem")),
                        ("JWK", jwk_of(key.public_key())), ("JWK private", jwk_of(key))]:
    check(f"secp256k1 {label} hinted ES256K", jwtlens.key_inspect(key_text)["alg_hint"],
          "ES256K")
check("RSA still hinted RS256", jwtlens.key_inspect(text("rsa2048.pub.pem"))["alg_hint"], "RS256")

# JWK "alg" binds an RSA key to one scheme.
jwk_rows = [
    ("RS256 JWK under PS256", ps_token, jwk_of(rsa.public_key(), alg="RS256"),
     ("key_error", 'JWK alg "RS256" does not match algorithm')),
    ("PS256 JWK under RS256", token_with("RS256", rsa_sign(rsa, "RS256", padding.PKCS1v15())),
     jwk_of(rsa.public_key(), alg="PS256"),
     ("key_error", 'JWK alg "PS256" does not match algorithm')),
    ("PS256 JWK under PS256", ps_token, jwk_of(rsa.public_key(), alg="PS256"), OK),
    ("ES256K JWK", k_token, jwk_of(k256.public_key(), alg="ES256K"), OK),
    ("secp256k1 JWK under ES256", token_with("ES256", k256_sign(k256)),
     jwk_of(k256.public_key()), KEY_MISMATCH),
]
for label, token, key_text, want in jwk_rows:
    check(label, verdict(token, key_text), want)
pair = json.dumps({"keys": [json.loads(jwk_of(rsa.public_key(), alg="RS256", kid="rs")),
                            json.loads(jwk_of(rsa.public_key(), alg="PS256", kid="ps"))]})
check("set without kid: PS256 finds the PS256 key", verify(ps_token, pair).get("kid"), "ps")
got = encode("PS256", jwk_of(rsa, alg="RS256"))
check("RS256 JWK does not sign PS256", got,
      {"ok": 0, "error": 'JWK alg "RS256" does not match algorithm'})
got = encode("PS256", jwk_of(rsa, alg="PS256"))
check("PS256 JWK signs PS256", got.get("ok") == 1 and crypto_verifies(rsa.public_key(),
                                                                       got["token"]), True)

finish(check.failures)
