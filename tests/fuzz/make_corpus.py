#!/usr/bin/python3
"""Writes the seed corpora and dictionaries of the fuzz targets.

Tokens are signed here with Python's `cryptography` and the openssl-made keys
of tests/data/keys, so every algorithm and key form the library reads has a
real, valid seed. Texts that one target takes together (token, key text,
descriptor; or header, payload, key text, descriptor) are joined by NUL bytes.
Run from anywhere; it replaces corpus/ and dict/ next to this file.
"""
import base64
import hashlib
import hmac
import json
import pathlib
import shutil
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

HERE = pathlib.Path(__file__).resolve().parent
KEYS = HERE.parent / "data" / "keys"
SECRET = b"fuzz-secret-of-thirty-two-bytes!"
NOW = int(time.time())


def b64u(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def key(name: str) -> str:
    return (KEYS / name).read_text()


def private(name: str):
    return serialization.load_pem_private_key(key(name).encode(), password=None)


DIGESTS = {"256": hashes.SHA256, "384": hashes.SHA384, "512": hashes.SHA512}
EC_BYTES = {"256": 32, "384": 48, "512": 66}


def sign(alg: str, signing_input: bytes, signer) -> bytes:
    family, bits = alg[:2].upper(), alg[-3:]
    if family == "HS":
        return hmac.new(signer, signing_input, getattr(hashlib, "sha" + bits)).digest()
    if family == "RS":
        return signer.sign(signing_input, padding.PKCS1v15(), DIGESTS[bits]())
    if family == "PS":
        pss = padding.PSS(mgf=padding.MGF1(DIGESTS[bits]()), salt_length=32)
        return signer.sign(signing_input, pss, DIGESTS[bits]())
    if family == "ES":
        r, s = decode_dss_signature(signer.sign(signing_input, ec.ECDSA(DIGESTS[bits]())))
        n = EC_BYTES[bits]
        return r.to_bytes(n, "big") + s.to_bytes(n, "big")
    if alg == "EdDSA":
        return signer.sign(signing_input)
    return b""


def token(header: dict, payload: dict, signer=None, as_alg=None) -> str:
    """The compact token, signed as `as_alg` (default: the header's "alg")."""
    alg = as_alg or header.get("alg", "")
    signing_input = (b64u(json.dumps(header).encode()) + "." +
                     b64u(json.dumps(payload).encode()))
    return signing_input + "." + b64u(sign(alg, signing_input.encode(), signer))


PAYLOAD = {"sub": "1234567890", "name": "John Doe", "admin": True, "iat": 1516239022}
TIMED = {"sub": "x", "iat": NOW, "exp": NOW + 3600, "nbf": NOW - 60, "pi": 3.14,
         "n": None, "list": [1, "two"], "obj": {"k": "v"}, "big": 1e19, "neg": -1.9}
EXPIRED = {"exp": NOW - 10}
EARLY = {"nbf": NOW + 3600}
REAL_TIMES = {"exp": NOW + 7.5, "nbf": NOW - 0.5, "iat": -1.9}

RSA = private("rsa2048.pkcs8.pem")
ED = private("ed25519.pkcs8.pem")
EC = {"256": private("ec256.pkcs8.pem"), "384": private("ec384.pkcs8.pem"),
      "512": private("ec521.pkcs8.pem")}


def signer_of(alg: str):
    if alg.startswith("HS"):
        return SECRET
    if alg.startswith(("RS", "PS")):
        return RSA
    if alg.startswith("ES"):
        return EC[alg[-3:]]
    return ED


def join(*texts) -> bytes:
    return b"\0".join(t.encode() if isinstance(t, str) else t for t in texts)


def kind(k: str) -> str:
    return json.dumps({"kind": k})


# ---------------------------------------------------------------- corpora

def decode_seeds():
    algs = ["HS256", "RS256", "ES256", "ES512", "EdDSA", "PS256"]
    seeds = [token({"alg": a, "typ": "JWT"}, PAYLOAD, signer_of(a)) for a in algs]
    seeds += [
        token({"alg": "none"}, TIMED),
        token({"alg": "NONE", "kid": "k\u00e9y", "alg2": [1, {"x": None}]}, EXPIRED),
        token({"alg": "HS256"}, EARLY, SECRET),
        "e30.e30.",
        "e30=!!.e30.sig.with.dots",
        "..",
        "eyJhbGciOiJub25lIn0.WzFd.",
        b64u(b'{"a":1,"a":2}') + "." + b64u('{"\\u0000x":"\\u00e9\\ud83d\\ude00"}'.encode()) + ".",
    ]
    return seeds


def verify_seeds():
    seeds = []
    for a in ["HS256", "HS384", "HS512"]:
        seeds.append(join(token({"alg": a}, PAYLOAD, SECRET), SECRET))
    seeds.append(join(token({"alg": "HS256"}, TIMED, SECRET), SECRET, kind("b64url")))
    seeds.append(join(token({"alg": "HS256"}, TIMED, SECRET), b64u(SECRET), kind("b64url")))
    seeds.append(join(token({"alg": "HS256"}, EXPIRED, SECRET), SECRET))
    seeds.append(join(token({"alg": "HS256"}, EARLY, SECRET), SECRET))
    seeds.append(join(token({"alg": "HS512"}, REAL_TIMES, SECRET), SECRET))
    seeds.append(join(token({"alg": "RS256"}, PAYLOAD, SECRET, "HS256"), SECRET,
                      json.dumps({"alg_override": "HS256"})))
    for a in ["RS256", "RS384", "RS512"]:
        seeds.append(join(token({"alg": a}, PAYLOAD, RSA), key("rsa2048.pub.pem")))
    t = token({"alg": "RS256"}, TIMED, RSA)
    seeds.append(join(t, key("rsa2048.pkcs8.pem"), kind("pem_private")))
    seeds.append(join(t, key("rsa2048.pub.der.b64url"), kind("der_b64url")))
    seeds.append(join(t, key("rsa2048.pkcs1.pub.pem")))
    seeds.append(join(token({"alg": "PS256"}, PAYLOAD, RSA), key("rsa2048.pub.pem")))
    for bits, name in [("256", "ec256"), ("384", "ec384"), ("512", "ec521")]:
        seeds.append(join(token({"alg": "ES" + bits}, PAYLOAD, EC[bits]), key(name + ".pub.pem")))
    seeds.append(join(token({"alg": "ES256"}, TIMED, EC["256"]), key("ec256.pub.der.b64url"),
                      kind("der_b64url")))
    t = token({"alg": "EdDSA"}, TIMED, ED)
    seeds.append(join(t, key("ed25519.pub.pem")))
    seeds.append(join(t, key("ed25519.pub.hex")))
    seeds.append(join(t, key("ed25519.pub.b64url")))
    seeds.append(join(t, key("ed25519.pub.der.b64url"), kind("der_b64url")))
    seeds.append(join(t, key("ed25519.pkcs8.pem"), kind("ed25519_private")))
    seeds.append(join(token({"alg": "none"}, PAYLOAD), SECRET))
    seeds.append(join(token({"alg": "ES256"}, PAYLOAD, EC["256"]), key("ed25519.pub.pem")))
    # The verification tests' own tokens: alg|key file|kind|token.
    signed = HERE.parent / "data" / "tokens" / "signed.txt"
    for line in signed.read_text().splitlines()[::3]:
        _, key_file, k, tok = line.split("|")
        key_text = (HERE.parent / "data" / key_file).read_bytes()
        seeds.append(join(tok, key_text, kind(k) if k != "-" else b""))
    return seeds


def encode_seeds():
    h = lambda a: json.dumps({"alg": a, "typ": "JWT"})
    p = json.dumps(PAYLOAD)
    t = json.dumps(TIMED)
    seeds = [join(h(a), p, SECRET) for a in ["HS256", "HS384", "HS512"]]
    seeds.append(join(h("hs256"), t, b64u(SECRET), kind("b64url")))
    seeds.append(join(h("HS256"), t, "", kind("hs_secret")))
    seeds.append(join(h("RS256"), p, key("rsa2048.pkcs8.pem")))
    seeds.append(join(h("RS512"), t, key("rsa2048.pkcs1.pem")))
    seeds.append(join(h("RS384"), p, key("rsa2048.pkcs8.der.b64url"), kind("private_der_b64url")))
    seeds.append(join(h("RS256"), p, key("rsa2048.pub.pem"), kind("pem_public")))
    seeds.append(join(h("PS256"), p, key("rsa2048.pkcs8.pem")))
    seeds.append(join(h("ES256"), p, key("ec256.pkcs8.pem")))
    seeds.append(join(h("ES384"), t, key("ec384.sec1.pem")))
    seeds.append(join(h("ES512"), p, key("ec521.pkcs8.pem")))
    seeds.append(join(h("ES256"), p, key("ec256.pkcs8.der.b64url"), kind("private_der_b64url")))
    seeds.append(join(h("ES256"), p, key("ec256.sec1.nopub.pem")))
    seeds.append(join(h("EdDSA"), p, key("ed25519.seed.hex")))
    seeds.append(join(h("EdDSA"), t, key("ed25519.seed.b64url")))
    seeds.append(join(h("EdDSA"), p, key("ed25519.pkcs8.pem")))
    seeds.append(join(h("none"), t))
    seeds.append(join('{"alg":"HS256","alg":"RS256"}', "{}", SECRET))
    seeds.append(join(' { "alg" : "EdDSA" ,\n "kid":"\\u00e9" } ', '{"a":[1,2.5,{"b":null}]}',
                      key("ed25519.seed.hex"), json.dumps({"kind": "x", "alg_override": "HS256"})))
    return seeds


def inspect_seeds():
    names = sorted(f.name for f in KEYS.iterdir() if f.suffix in (".pem", ".b64url", ".hex"))
    seeds = [key(n) for n in names]
    seeds.append(key("ed25519.pub.pem") + key("ec256.pkcs8.pem"))
    seeds.append(SECRET.decode())
    return seeds


def ed25519_seeds():
    seeds = []
    for seed, msg in [(bytes(32), b""), (bytes(range(32)), b"r"),
                      (hashlib.sha256(b"x").digest(), b"abc" * 40)]:
        k = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
        pub = k.public_key().public_bytes(serialization.Encoding.Raw,
                                          serialization.PublicFormat.Raw)
        seeds.append(pub + k.sign(msg) + msg)
    # The raw key of the test files with a signature of a token's signing input.
    pub = bytes.fromhex(key("ed25519.pub.hex"))
    msg = b"eyJhbGciOiJFZERTQSJ9.e30"
    seeds.append(pub + ED.sign(msg) + msg)
    return seeds


def b64url_seeds():
    return [bytes([sel]) + text for sel, text in [
        (0, b"YWJj"), (1, b"YWI="), (2, b"YWI=junk!"), (3, b"YR"), (0, b"Y"),
        (4, b"YW+/"), (3, b"-w__8_-"), (0, b"")]] + [
        bytes([3]) + b64u(bytes(range(256))).encode()]


# ---------------------------------------------------------------- dictionaries

JSON_WORDS = ['"alg"', '"typ"', '"kid"', '"exp"', '"nbf"', '"iat"', '"EXP"', '"sub"', "none",
              "NONE", "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384",
              "ES512", "PS256", "EdDSA", "JWT", "true", "false", "null", "1e19", "-1.9",
              "9223372036854775808", "1516239022", "\\u0000", "\\ud83d\\ude00", "\\u00e9", "{}",
              "[]", '":', '","']
KEY_WORDS = ["-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----",
             "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----",
             "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----",
             "-----BEGIN RSA PUBLIC KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----",
             "BEGIN", "MCowBQYDK2VwAyEA", "MC4CAQAwBQYDK2VwBCIEI", '"kind"', '"alg_override"',
             "b64url", "der_b64url", "private", "pem_private", "pem_public",
             "private_der_b64url", "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----",
             "\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00"]
TOKEN_WORDS = [".", "=", "eyJ", "eyJhbGciOi", "e30", "IiwiZXhwIjo", "fQ"]
B64URL_WORDS = ["=", "-", "_", "+", "/", "==", "YWJj"]


def dict_text(words):
    def esc(w):
        return "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else
                       "".join(f"\\x{b:02x}" for b in c.encode()) for c in w)
    return "".join(f'"{esc(w)}"\n' for w in words)


TARGETS = {
    "fuzz_decode": (decode_seeds, JSON_WORDS + TOKEN_WORDS),
    "fuzz_verify": (verify_seeds, JSON_WORDS + KEY_WORDS + TOKEN_WORDS),
    "fuzz_encode": (encode_seeds, JSON_WORDS + KEY_WORDS),
    "fuzz_key_classify": (inspect_seeds, KEY_WORDS),
    "fuzz_ed25519_verify": (ed25519_seeds, None),
    "fuzz_b64url": (b64url_seeds, B64URL_WORDS),
}


JWK = HERE.parent / "data" / "jwk"


def jwk_seeds():
    """Seeds of the JSON key forms and certificates, from the fixtures of
    tests/data/jwk as they stand (made by joserfc and openssl), so that they
    come out the same on every run: target -> seeds."""
    private = json.loads((JWK / "private.json").read_text())
    public_set = (JWK / "public_set.json").read_text()
    tokens = json.loads((JWK / "tokens.json").read_text())
    certs = [(JWK / n).read_text() for n in ("rsa.cert.pem", "ec384.cert.pem")]
    verify = [join(t["token"], json.dumps(private[t["key"]])) for t in tokens if t["kid"]]
    verify += [join(t["token"], public_set) for t in tokens if t["key"] == "ec256"]
    encode = [join(json.dumps({"alg": t["alg"], "kid": t["key"]}), "{}",
                   json.dumps({"keys": list(private.values())})) for t in tokens if t["kid"]]
    return {"fuzz_verify": verify, "fuzz_encode": encode,
            "fuzz_key_classify": [json.dumps(k) for k in private.values()] + [public_set] + certs}


def write_jwk_seeds():
    for target, seeds in jwk_seeds().items():
        for i, seed in enumerate(seeds):
            (HERE / "corpus" / target / f"jwk-{i:02d}").write_bytes(seed.encode()
                                                                    if isinstance(seed, str)
                                                                    else seed)


CERTS = HERE.parent / "data" / "certs"


def write_cert_seeds():
    """An Ed25519 certificate of tests/data/certs (openssl's), as PEM for
    inspection and as bare DER for the certificate reader."""
    text = (CERTS / "ed25519.by-rsa.cert.pem").read_text()
    body = "".join(text.strip().split("\n")[1:-1])
    out = HERE / "corpus" / "fuzz_key_classify"
    (out / "cert-00").write_text(text)
    (out / "cert-01").write_bytes(base64.b64decode(body))


def main():
    for sub in ("corpus", "dict"):
        shutil.rmtree(HERE / sub, ignore_errors=True)
        (HERE / sub).mkdir()
    for target, (seeds, words) in TARGETS.items():
        out = HERE / "corpus" / target
        out.mkdir()
        for i, seed in enumerate(seeds()):
            data = seed.encode() if isinstance(seed, str) else seed
            (out / f"seed-{i:02d}").write_bytes(data)
        if words:
            (HERE / "dict" / f"{target}.dict").write_text(dict_text(words))
    write_jwk_seeds()
    write_cert_seeds()


if __name__ == "__main__":
    main()
