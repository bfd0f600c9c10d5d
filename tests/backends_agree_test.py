"""The two crypto backends give the same answers: one corpus of calls goes
through the Mbed TLS build and the OpenSSL build of the library, loaded side
by side, and every document must be byte for byte the same. ECDSA and PSS
signatures are random on the OpenSSL side (PSS on both), so those tokens are
compared without their signature, which `cryptography` verifies instead and
the other build must accept. The names a call must ask for (PS256/384/512,
ES256K) go through both with and without an "algorithms" list naming them.

The corpus: every file of tests/data (keys under every kind, the token
tables), keys made afresh by `cryptography` and the openssl tool in every
form the library reads, and damaged or doubtful variants of them (broken
PEM, trailing bytes, RSA numbers and EC scalars Mbed TLS refuses, curves it
does not know, ECDSA DER in lax encodings).

Usage: backends_agree_test.py <one libjwtlens.so> <the other> <tests/data>
"""
import base64
import ctypes
import datetime
import functools
import json
import os
import random
import subprocess
import sys
import tempfile

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import (dsa, ec, ed448, ed25519, padding, rsa,
                                                       x448, x25519)
from cryptography.hazmat.primitives.asymmetric.utils import (decode_dss_signature,
                                                         encode_dss_signature)
from cryptography.x509.oid import NameOID

SEED = int(os.environ.get("JWTLENS_TEST_SEED", random.randrange(1 << 32)))
RNG = random.Random(SEED)

PAYLOAD = '{"sub":"alice","iat":1516239022,"exp":4102444800,"n":[1,2,3]}'
ALGS = ["HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384", "ES512",
        "PS256", "PS384", "PS512", "ES256K", "EdDSA"]
OPT_IN = ("PS256", "PS384", "PS512", "ES256K")
# Without a list naming them, PS384 and PS512 take PS256's path.
UNASKED = [a for a in ALGS if a not in ("PS384", "PS512")]
KINDS = [None, "", "pem_private", "pem_public", "der_b64url", "private_der_b64url", "b64url"]


class Lib:
    def __init__(self, path):
        self.path = path
        self.c = ctypes.CDLL(path)
        t = ctypes.c_char_p
        for name, args in {"jwt_decode": [t], "jwt_verify": [t, t, t, ctypes.c_void_p],
                           "jwt_encode": [t, t, t, t],
                           "jwt_key_inspect": [t, ctypes.c_void_p]}.items():
            getattr(self.c, name).argtypes = args
            getattr(self.c, name).restype = t

    def call(self, op, *args):
        enc = [a.encode() if isinstance(a, str) else a for a in args]
        if op == "verify":
            return self.c.jwt_verify(*enc, None)
        if op == "encode":
            return self.c.jwt_encode(*enc)
        if op == "inspect":
            return self.c.jwt_key_inspect(*enc, None)
        return self.c.jwt_decode(*enc)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def pem(label, der, width=64):
    body = base64.b64encode(der).decode()
    lines = [body[i:i + width] for i in range(0, len(body), width)]
    return "-----BEGIN %s-----\n%s\n-----END %s-----\n" % (label, "\n".join(lines), label)


# ---- a little DER, for keys no library would write

def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def der_int(v):
    b = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
    return tlv(0x02, b)


def seq(*parts):
    return tlv(0x30, b"".join(parts))


RSA_ALG = seq(bytes.fromhex("06092a864886f70d010101"), bytes.fromhex("0500"))
EC_OID = bytes.fromhex("06072a8648ce3d0201")
P256_OID = bytes.fromhex("06082a8648ce3d030107")
P256_ORDER = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551


def rsa_spki(n, e):
    return seq(RSA_ALG, tlv(0x03, b"\x00" + seq(der_int(n), der_int(e))))


def sec1(d, point=None, width=32):
    parts = [der_int(1), tlv(0x04, d.to_bytes(width, "big")), tlv(0xa0, P256_OID)]
    if point is not None:
        parts.append(tlv(0xa1, tlv(0x03, b"\x00" + point)))
    return seq(*parts)


# ---- keys

def key_texts(key):
    """Every text the library may be handed for `key`, with a name."""
    out = {}
    pub = key.public_key() if hasattr(key, "public_key") else key
    spki = pub.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.SubjectPublicKeyInfo)
    out["spki.pem"] = pem("PUBLIC KEY", spki)
    out["spki.der"] = b64url(spki)
    if isinstance(pub, rsa.RSAPublicKey):
        pkcs1 = pub.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
        out["pkcs1pub.pem"] = pem("RSA PUBLIC KEY", pkcs1)
        out["pkcs1pub.der"] = b64url(pkcs1)
    if pub is key:
        return out
    pkcs8 = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())
    out["pkcs8.pem"] = pem("PRIVATE KEY", pkcs8)
    out["pkcs8.der"] = b64url(pkcs8)
    if isinstance(key, (rsa.RSAPrivateKey, ec.EllipticCurvePrivateKey)):
        trad = key.private_bytes(serialization.Encoding.DER,
                                 serialization.PrivateFormat.TraditionalOpenSSL,
                                 serialization.NoEncryption())
        label = "RSA PRIVATE KEY" if isinstance(key, rsa.RSAPrivateKey) else "EC PRIVATE KEY"
        out["trad.pem"] = pem(label, trad)
        out["trad.der"] = b64url(trad)
        enc = key.private_bytes(serialization.Encoding.PEM,
                                serialization.PrivateFormat.TraditionalOpenSSL,
                                serialization.BestAvailableEncryption(b"pw")).decode()
        out["trad.encrypted.pem"] = enc
    return out


def fresh_keys():
    keys = {
        "rsa2048": rsa.generate_private_key(65537, 2048),
        "rsa1024e3": rsa.generate_private_key(3, 1024),
        "p256": ec.generate_private_key(ec.SECP256R1()),
        "p384": ec.generate_private_key(ec.SECP384R1()),
        "p521": ec.generate_private_key(ec.SECP521R1()),
        "secp256k1": ec.generate_private_key(ec.SECP256K1()),
        "secp224r1": ec.generate_private_key(ec.SECP224R1()),
        "secp192r1": ec.generate_private_key(ec.SECP192R1()),
        "brainpoolP256r1": ec.generate_private_key(ec.BrainpoolP256R1()),
        "brainpoolP512r1": ec.generate_private_key(ec.BrainpoolP512R1()),
        "ed25519": ed25519.Ed25519PrivateKey.generate(),
        "ed448": ed448.Ed448PrivateKey.generate(),
        "x25519": x25519.X25519PrivateKey.generate(),
        "x448": x448.X448PrivateKey.generate(),
        "dsa": dsa.generate_private_key(1024),
    }
    return keys


def openssl_texts(tmp):
    """Forms only the openssl tool writes: RSA-PSS keys, compressed and
    explicit-curve EC keys, a SEC 1 key without its public point."""
    out = {}
    def run(*args):
        return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout

    pss = os.path.join(tmp, "pss.pem")
    run("genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048", "-out", pss)
    out["rsapss.pkcs8.pem"] = open(pss).read()
    out["rsapss.spki.pem"] = run("pkey", "-in", pss, "-pubout").decode()
    ecp = os.path.join(tmp, "ec.pem")
    run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ecp)
    out["p256.compressed.spki.pem"] = run("ec", "-in", ecp, "-pubout", "-conv_form",
                                          "compressed").decode()
    out["p256.compressed.sec1.pem"] = run("ec", "-in", ecp, "-conv_form", "compressed").decode()
    out["p256.explicit.spki.pem"] = run("ec", "-in", ecp, "-pubout", "-param_enc",
                                        "explicit").decode()
    out["p256.explicit.sec1.pem"] = run("ec", "-in", ecp, "-param_enc", "explicit").decode()
    out["p256.nopub.sec1.pem"] = run("ec", "-in", ecp, "-no_public").decode()
    for curve in ("sect233k1", "secp160r1", "brainpoolP256t1", "secp256k1"):
        path = os.path.join(tmp, curve + ".pem")
        run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve, "-out", path)
        out[curve + ".pkcs8.pem"] = open(path).read()
        out[curve + ".spki.pem"] = run("pkey", "-in", path, "-pubout").decode()
    out["p256.encrypted.pkcs8.pem"] = run("pkcs8", "-topk8", "-in", ecp, "-passout",
                                          "pass:x").decode()
    return out


def certificate(key, issuer=None):
    """A certificate of key, signed by issuer (default: itself)."""
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "jwtlens test")])
    now = datetime.datetime(2024, 1, 1)
    signer = issuer or key
    digest = None if isinstance(signer, (ed25519.Ed25519PrivateKey,
                                         ed448.Ed448PrivateKey)) else hashes.SHA256()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(1).not_valid_before(now)
            .not_valid_after(now + datetime.timedelta(days=1)).sign(signer, digest))
    return cert.public_bytes(serialization.Encoding.PEM).decode()


def jwk(key):
    num = lambda v: b64url(v.to_bytes((v.bit_length() + 7) // 8, "big"))
    if isinstance(key, rsa.RSAPrivateKey):
        p = key.private_numbers()
        return json.dumps({"kty": "RSA", "n": num(p.public_numbers.n),
                           "e": num(p.public_numbers.e), "d": num(p.d)})
    if isinstance(key, ec.EllipticCurvePrivateKey):
        p = key.private_numbers()
        return json.dumps({"kty": "EC", "crv": "P-256", "x": num(p.public_numbers.x),
                           "y": num(p.public_numbers.y), "d": num(p.private_value)})
    raise ValueError("no JWK for this key")


def jwk_texts(folder):
    """The JWK fixtures, public and private, their sets and certificates, and
    numbers that make no key: CRT values, primes or d that disagree, EC points
    off the curve or not matching d, scalars out of range."""
    out = {}
    keys = json.load(open(os.path.join(folder, "private.json")))
    num = lambda v: b64url(v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big"))
    val = lambda t: int.from_bytes(base64.urlsafe_b64decode(t + "=" * (-len(t) % 4)), "big")
    for name, k in keys.items():
        out[name + ".private"] = json.dumps(k)
        pub = {m: v for m, v in k.items() if m not in ("d", "p", "q", "dp", "dq", "qi", "k")}
        out[name + ".public"] = json.dumps(pub)
        if k["kty"] == "RSA":
            out[name + ".n_e_d"] = json.dumps({m: k[m] for m in ("kty", "n", "e", "d")})
            out[name + ".dp_wrong"] = json.dumps(dict(k, dp=num(val(k["dp"]) + 2)))
            out[name + ".qi_wrong"] = json.dumps(dict(k, qi=num(val(k["qi"]) + 1)))
            out[name + ".d_wrong"] = json.dumps(dict(k, d=num(val(k["d"]) + 2)))
            out[name + ".swapped"] = json.dumps(dict(k, p=k["q"], q=k["p"]))
            out[name + ".n_e_d_wrong"] = json.dumps(
                {"kty": "RSA", "n": k["n"], "e": k["e"], "d": num(val(k["d"]) + 2)})
            out[name + ".no_crt"] = json.dumps({m: k[m] for m in ("kty", "n", "e", "d", "p", "q")})
        if k["kty"] == "EC":
            width = len(base64.urlsafe_b64decode(k["x"] + "=" * (-len(k["x"]) % 4)))
            fixed = lambda v: b64url(v.to_bytes(width, "big"))
            out[name + ".off_curve"] = json.dumps(dict(k, y=fixed(val(k["y"]) ^ 1)))
            out[name + ".d_plus_one"] = json.dumps(dict(k, d=fixed(val(k["d"]) + 1)))
            out[name + ".d_zero"] = json.dumps(dict(k, d=fixed(0)))
            out[name + ".x_all_ones"] = json.dumps(dict(pub, x=fixed((1 << (8 * width)) - 1)))
    for f in sorted(os.listdir(folder)):
        if f.endswith((".pem", ".json")) and f not in ("private.json", "tokens.json"):
            out[f] = open(os.path.join(folder, f)).read()
    certs = [out[f] for f in sorted(out) if f.endswith(".cert.pem")]
    if len(certs) > 1:
        out["cert_chain"] = certs[0] + certs[1]
        out["cert_chain_damaged"] = certs[0] + certs[1][:60] + "*" + certs[1][61:]
        out["cert_then_key"] = certs[0] + out.get("rsa.cert.key.pem", "")
    return out


def pem_damage(text):
    """Variants of one PEM text that PEM readers tend to disagree on."""
    lines = text.rstrip("\n").split("\n")
    body = lines[1:-1]
    flat = "".join(body)
    v = {
        "crlf": text.replace("\n", "\r\n"),
        "one_line_body": "\n".join([lines[0], flat, lines[-1]]) + "\n",
        "no_final_newline": text.rstrip("\n"),
        "blank_after_begin": text.replace("-----\n", "----- \n", 1),
        "tab_after_begin": text.replace("-----\n", "-----\t\n", 1),
        "trailing_blanks": "\n".join([lines[0]] + [b + "  " for b in body] + [lines[-1]]) + "\n",
        "leading_blank": "\n".join([lines[0]] + [" " + b for b in body] + [lines[-1]]) + "\n",
        "blank_line_inside": "\n".join([lines[0], body[0], ""] + body[1:] + [lines[-1]]) + "\n",
        "no_padding": "\n".join([lines[0], flat.rstrip("=")] + [lines[-1]]) + "\n",
        "extra_padding": "\n".join([lines[0], flat + "=="] + [lines[-1]]) + "\n",
        "junk_around": "junk before\n" + text + "junk after\n",
        "junk_same_line": "x" + text,
        "end_missing": "\n".join(lines[:-1]) + "\n",
        "end_first": lines[-1] + "\n" + text,
        "empty_body": lines[0] + "\n" + lines[-1] + "\n",
        "truncated_body": "\n".join([lines[0]] + body[:-2] + [lines[-1]]) + "\n",
        "twice": text + text,
        "bad_character": text[:40] + "*" + text[41:],
        "bit_flip": text[:60] + ("A" if text[60] != "A" else "B") + text[61:],
        "lower_case_marker": text.replace("BEGIN", "begin", 1),
        "proc_type": text.replace("-----\n", "-----\nProc-Type: 4,ENCRYPTED\n", 1),
    }
    return v


def der_damage(der):
    return {
        "trailing_zero": der + b"\x00",
        "trailing_junk": der + b"\x30\x00",
        "truncated": der[:-1],
        "long_length": b"\x30\x84" + len(der[2 + (der[1] & 0x7f if der[1] & 0x80 else 0):])
        .to_bytes(4, "big") + der[2 + (der[1] & 0x7f if der[1] & 0x80 else 0):],
    }


def doubtful_keys():
    """Keys Mbed TLS refuses (or might) though OpenSSL decodes them."""
    k = rsa.generate_private_key(65537, 1024).private_numbers()
    n, e = k.public_numbers.n, k.public_numbers.e
    big = RNG.getrandbits(8200) | (1 << 8199) | 1
    small = RNG.getrandbits(96) | (1 << 95) | 1
    rows = {
        "rsa_e1": rsa_spki(n, 1), "rsa_e2": rsa_spki(n, 2), "rsa_e_even": rsa_spki(n, 65538),
        "rsa_e_above_n": rsa_spki(n, n + 2), "rsa_n_even": rsa_spki(n + 1, e),
        "rsa_8200_bits": rsa_spki(big, e), "rsa_96_bits": rsa_spki(small, e),
        "rsa_8192_bits": rsa_spki(RNG.getrandbits(8192) | (1 << 8191) | 1, e),
        "rsa_127_bits": rsa_spki(RNG.getrandbits(127) | (1 << 126) | 1, e),
        "rsa_128_bits": rsa_spki(RNG.getrandbits(128) | (1 << 127) | 1, e),
    }
    p = ec.generate_private_key(ec.SECP256R1())
    pt = p.public_key().public_bytes(serialization.Encoding.X962,
                                     serialization.PublicFormat.UncompressedPoint)
    off_curve = pt[:-1] + bytes([pt[-1] ^ 1])
    ec_alg = seq(EC_OID, P256_OID)
    rows["ec_off_curve"] = seq(ec_alg, tlv(0x03, b"\x00" + off_curve))
    rows["ec_infinity"] = seq(ec_alg, tlv(0x03, b"\x00\x00"))
    d = p.private_numbers().private_value
    priv = {"ec_d_zero": sec1(0, pt), "ec_d_order": sec1(P256_ORDER, pt),
            "ec_d_above_order": sec1(P256_ORDER + 5, pt), "ec_d_one": sec1(1),
            "ec_point_mismatch": sec1(d, ec.generate_private_key(ec.SECP256R1()).public_key()
                                      .public_bytes(serialization.Encoding.X962,
                                                    serialization.PublicFormat.UncompressedPoint)),
            "ec_d_short": sec1(d >> 16, width=30),
            "ec_nopub": sec1(d)}
    # RSA private keys whose numbers disagree, or whose encoding is unusual.
    r = rsa.generate_private_key(65537, 1024).private_numbers()
    pn = r.public_numbers
    def rsa_priv(version=0, n=pn.n, e=pn.e, d=r.d, p=r.p, q=r.q, dp=r.dmp1, dq=r.dmq1,
                 qi=r.iqmp, extra=b""):
        return seq(der_int(version), *[der_int(v) for v in (n, e, d, p, q, dp, dq, qi)],
                   extra)
    for name, der in {"rsa_priv_dp_wrong": rsa_priv(dp=r.dmp1 + 2),
                      "rsa_priv_qi_wrong": rsa_priv(qi=r.iqmp + 1),
                      "rsa_priv_d_wrong": rsa_priv(d=r.d + 2),
                      "rsa_priv_p_wrong": rsa_priv(p=r.p + 2),
                      "rsa_priv_version1": rsa_priv(version=1),
                      "rsa_priv_extra_field": rsa_priv(extra=der_int(7)),
                      "rsa_priv_e_even": rsa_priv(e=65538)}.items():
        priv[name] = der
    pkcs8 = lambda alg, key, extra=b"": seq(der_int(0), alg, tlv(0x04, key), extra)
    rsa_key = rsa_priv()
    priv["pkcs8_attributes"] = pkcs8(RSA_ALG, rsa_key, tlv(0xa0, b""))
    priv["pkcs8_version1"] = seq(der_int(1), RSA_ALG, tlv(0x04, rsa_key))
    priv["pkcs8_ec_curve_mismatch"] = pkcs8(
        seq(EC_OID, bytes.fromhex("06052b81040022")), sec1(d, pt))  # P-384 outside, P-256 in
    priv["sec1_version2"] = seq(der_int(2), tlv(0x04, d.to_bytes(32, "big")),
                                tlv(0xa0, P256_OID))
    priv["sec1_no_curve"] = seq(der_int(1), tlv(0x04, d.to_bytes(32, "big")))
    # Encodings at the edges of what either library reads.
    ecdh = bytes.fromhex("06052b8104010c")
    rows["spki_ecdh"] = seq(seq(ecdh, P256_OID), tlv(0x03, b"\x00" + pt))
    rows["spki_rsa_no_params"] = seq(seq(bytes.fromhex("06092a864886f70d010101")),
                                     tlv(0x03, b"\x00" + seq(der_int(n), der_int(e))))
    hybrid = bytes([6 + (pt[-1] & 1)]) + pt[1:]
    rows["spki_hybrid_point"] = seq(ec_alg, tlv(0x03, b"\x00" + hybrid))
    priv["sec1_hybrid_point"] = sec1(d, hybrid)
    priv["pkcs8_ecdh"] = pkcs8(seq(ecdh, P256_OID), sec1(d, pt))
    priv["pkcs8_ec_no_params"] = pkcs8(seq(EC_OID), sec1(d, pt))
    priv["pkcs8_rsa_no_params"] = pkcs8(seq(bytes.fromhex("06092a864886f70d010101")), rsa_key)
    priv["rsa_priv_dq_zero"] = rsa_priv(dq=0)
    priv["rsa_priv_qi_zero"] = rsa_priv(qi=0)
    priv["rsa_priv_negative_n"] = seq(der_int(0), tlv(0x02, (pn.n).to_bytes(128, "big")),
                                      *[der_int(v) for v in (pn.e, r.d, r.p, r.q, r.dmp1,
                                                              r.dmq1, r.iqmp)])
    return rows, priv


# ---- the calls

class Runner:
    def __init__(self, a, b):
        self.a, self.b = a, b
        self.calls = 0
        self.failures = []
        self.signed = []  # (alg, key text, descriptor, token from a, token from b)

    def same(self, op, *args):
        self.calls += 1
        ra, rb = self.a.call(op, *args), self.b.call(op, *args)
        if op == "encode" and ra != rb:
            ja, jb = json.loads(ra), json.loads(rb)
            alg = json.loads(args[0]).get("alg", "")
            if (ja.get("ok") == 1 and jb.get("ok") == 1 and alg.upper().startswith(("ES", "PS"))
                    and ja["token"].rsplit(".", 1)[0] == jb["token"].rsplit(".", 1)[0]
                    and len(ja["token"]) == len(jb["token"])):
                self.signed.append((alg, args[2], args[3], ja["token"], jb["token"]))
                return ra
        if ra != rb:
            self.failures.append((op, args, ra, rb))
        return ra

    def check_random(self):
        """Random ECDSA and PSS tokens: each side's token gets the same answer
        from both builds (the signing key read as a private key), and that
        answer is what `cryptography` says of the signature."""
        for alg, key_text, desc, ta, tb in self.signed:
            kind = json.loads(desc).get("kind", "") if desc else ""
            if "private" not in kind:
                kind = "private_der_b64url" if "der_b64url" in kind else "pem_private"
            for token in (ta, tb):
                self.same("verify", token, key_text, descriptor(kind, alg))
                got = json.loads(self.a.call("verify", token, key_text, descriptor(kind, alg)))
                valid = cryptography_verifies(token, key_text, kind)
                if valid is not None and (got.get("verified") == 1) != valid:
                    self.failures.append(("random-cryptography", (alg, token, key_text), got,
                                          valid))


@functools.lru_cache(maxsize=None)
def private_key(key_text, der):
    """`cryptography`'s reading of a private key text, once per text."""
    if der:
        return serialization.load_der_private_key(
            base64.urlsafe_b64decode(key_text + "=" * (-len(key_text) % 4)), None)
    return serialization.load_pem_private_key(key_text.encode(), None)


def cryptography_verifies(token, key_text, kind):
    """Whether `cryptography` verifies the token under the key; None when it
    cannot read a text that only the PEM rules of the library accept."""
    try:
        key = private_key(key_text, "der_b64url" in kind)
    except ValueError:
        return None
    head, payload, sig = token.split(".")
    raw = base64.urlsafe_b64decode(sig + "=" * (-len(sig) % 4))
    alg = json.loads(base64.urlsafe_b64decode(head + "=" * (-len(head) % 4)))["alg"]
    h = {"256": hashes.SHA256(), "384": hashes.SHA384(), "512": hashes.SHA512()}[alg[2:5]]
    signed = (head + "." + payload).encode()
    try:
        if alg.upper().startswith("PS"):
            if not isinstance(key, rsa.RSAPrivateKey):
                return None  # the library read another block of the text
            key.public_key().verify(raw, signed, padding.PSS(padding.MGF1(h), h.digest_size), h)
            return True
        if not isinstance(key, ec.EllipticCurvePrivateKey):
            return None
        n = len(raw) // 2
        r, s = int.from_bytes(raw[:n], "big"), int.from_bytes(raw[n:], "big")
        key.public_key().verify(encode_dss_signature(r, s), signed, ec.ECDSA(h))
        return True
    except InvalidSignature:
        return False


def descriptor(kind, algs=None):
    """The descriptor of a kind, with "algorithms" when `algs` (a name or a
    list) holds a name a call must ask for."""
    names = [algs] if isinstance(algs, str) else algs or []
    if not any(n.upper() in OPT_IN for n in names):
        return None if kind is None else json.dumps({"kind": kind})
    d = {"algorithms": names}
    if kind is not None:
        d["kind"] = kind
    return json.dumps(d)


def header(alg):
    return json.dumps({"alg": alg, "typ": "JWT"})


def lax_ecdsa_tokens(key, alg_header, hash_alg, size):
    """Tokens under `alg_header` whose signature is a valid ECDSA signature in
    `size` bytes of lax DER: r behind leading zeros, then the same followed
    by a zero byte, and r with its high bit read as unsigned."""
    head = b64url(json.dumps({"alg": alg_header}).encode())
    body = b64url(PAYLOAD.encode())
    r, s = decode_dss_signature(key.sign((head + "." + body).encode(), ec.ECDSA(hash_alg)))
    out = []
    for width in range(32, size):
        der = seq(tlv(0x02, r.to_bytes(width, "big")), der_int(s))
        if len(der) == size:
            out += [der, der + b"\x00"]
            break
    rb = r.to_bytes(32, "big")
    if rb[0] & 0x80:
        out.append(seq(tlv(0x02, rb), der_int(s)))
    return [head + "." + body + "." + b64url(v) for v in out]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    a, b = Lib(sys.argv[1]), Lib(sys.argv[2])
    data = sys.argv[3]
    run = Runner(a, b)

    texts = {}  # name -> key text
    keys_dir = os.path.join(data, "keys")
    for f in sorted(os.listdir(keys_dir)):
        if f.endswith((".pem", ".b64url", ".hex")):
            texts["file:" + f] = open(os.path.join(keys_dir, f)).read().strip("\n") + (
                "\n" if f.endswith(".pem") else "")
    fresh = fresh_keys()
    for name, key in fresh.items():
        for form, t in key_texts(key).items():
            texts["fresh:%s.%s" % (name, form)] = t
    texts["cert:rsa"] = certificate(fresh["rsa2048"])
    texts["cert:p256"] = certificate(fresh["p256"])
    texts["cert:ed25519"] = certificate(fresh["ed25519"])
    texts["cert:ed25519_by_rsa"] = certificate(fresh["ed25519"], fresh["rsa2048"])
    texts["cert:ed448"] = certificate(fresh["ed448"])
    texts["cert:ed25519_then_rsa"] = texts["cert:ed25519"] + texts["cert:rsa"]
    texts["cert:rsa_then_ed25519"] = texts["cert:rsa"] + texts["cert:ed25519"]
    texts["cert:ed25519_then_ed448"] = texts["cert:ed25519"] + texts["cert:ed448"]
    texts["cert:rsa_then_ed448"] = texts["cert:rsa"] + texts["cert:ed448"]
    certs_dir = os.path.join(data, "certs")
    for f in sorted(os.listdir(certs_dir)):
        if f.endswith(".pem"):
            texts["certs:" + f] = open(os.path.join(certs_dir, f)).read()
    for f in ("damaged.key31.cert.pem", "ed25519.by-rsa.cert.pem"):
        texts["certs:rsa-ca_then_" + f] = texts["certs:rsa-ca.cert.pem"] + texts["certs:" + f]
    texts["jwk:rsa"] = jwk(fresh["rsa2048"])
    texts["jwk:p256"] = jwk(fresh["p256"])
    with tempfile.TemporaryDirectory() as tmp:
        for form, t in openssl_texts(tmp).items():
            texts["openssl:" + form] = t
    for name, t in jwk_texts(os.path.join(data, "jwk")).items():
        texts["jwk:" + name] = t
    pub_rows, priv_rows = doubtful_keys()
    for name, der in pub_rows.items():
        texts["doubt:%s.pem" % name] = pem("PUBLIC KEY", der)
        texts["doubt:%s.der" % name] = b64url(der)
    for name, der in priv_rows.items():
        label = ("RSA PRIVATE KEY" if name.startswith("rsa") else
                 "PRIVATE KEY" if name.startswith("pkcs8") else "EC PRIVATE KEY")
        texts["doubt:%s.pem" % name] = pem(label, der)
        texts["doubt:%s.der" % name] = b64url(der)
    # Several blocks: the first label in Mbed TLS's order decides.
    texts["blocks:pkcs8_then_rsa"] = texts["fresh:p256.pkcs8.pem"] + texts["fresh:rsa2048.trad.pem"]
    texts["blocks:ec_then_pkcs8"] = texts["fresh:p384.trad.pem"] + texts["fresh:rsa2048.pkcs8.pem"]
    texts["blocks:spki_then_pkcs1pub"] = (texts["fresh:p256.spki.pem"] +
                                          texts["fresh:rsa2048.pkcs1pub.pem"])
    for base in ("fresh:rsa2048.spki.pem", "fresh:p256.pkcs8.pem", "fresh:p384.trad.pem",
                 "fresh:rsa2048.pkcs1pub.pem", "fresh:ed25519.spki.pem", "cert:ed25519"):
        for name, t in pem_damage(texts[base]).items():
            texts["damaged:%s.%s" % (base, name)] = t
    for base in ("fresh:rsa2048.spki.der", "fresh:p256.pkcs8.der", "fresh:p256.trad.der",
                 "fresh:rsa2048.pkcs1pub.der", "fresh:rsa2048.trad.der", "fresh:rsa2048.pkcs8.der"):
        der = base64.urlsafe_b64decode(texts[base] + "=" * (-len(texts[base]) % 4))
        for name, d in der_damage(der).items():
            texts["damaged:%s.%s" % (base, name)] = b64url(d)

    # Every key text: inspected; used to sign and to verify each algorithm
    # under each kind.
    tokens = {}
    hs = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln"
    for name, t in texts.items():
        run.same("inspect", t)
        for kind in KINDS:
            for alg in ALGS:
                descs = [descriptor(kind)] if alg in UNASKED else []
                descs += [descriptor(kind, alg)] if alg in OPT_IN else []
                for desc in descs:
                    got = json.loads(run.same("encode", header(alg), PAYLOAD, t, desc))
                    if got.get("ok") == 1:
                        tokens.setdefault(alg, []).append(got["token"])
    # Every token made above, and forged ones, verified under every key.
    forged = []  # (alg, token)
    for alg, toks in tokens.items():
        t = toks[0]
        forged += [(alg, t), (alg, t[:-2] + ("AA" if t[-2:] != "AA" else "BB"))]
    for alg in UNASKED:
        head = b64url(json.dumps({"alg": alg}).encode()) + "." + b64url(PAYLOAD.encode())
        for size in (64, 96, 132, 256, 384, 512):
            sig = b64url(bytes(RNG.getrandbits(8) for _ in range(size)))
            forged.append((alg, head + "." + sig))
    p256 = fresh["p256"]
    for size in (256, 300):
        forged += [("RS256", t) for t in lax_ecdsa_tokens(p256, "RS256", hashes.SHA256(), size)]
    for name, t in texts.items():
        for kind in (None, "der_b64url", "pem_private", "private_der_b64url"):
            for alg, token in forged:
                if alg in UNASKED:
                    run.same("verify", token, t, descriptor(kind))
                if alg in OPT_IN:
                    run.same("verify", token, t, descriptor(kind, alg))
    # The JWK tokens, with every JWK text.
    for row in json.load(open(os.path.join(data, "jwk", "tokens.json"))):
        run.same("decode", row["token"])
        for name, t in texts.items():
            if name.startswith("jwk:"):
                run.same("verify", row["token"], t, None)
    # The token tables of tests/data, with their keys.
    for table in ("cases.txt", "signed.txt"):
        for line in open(os.path.join(data, "tokens", table)):
            fields = line.rstrip("\n").split("|")
            if len(fields) < 3:
                continue
            key = open(os.path.join(data, fields[1])).read().strip("\n")
            if fields[1].endswith(".pem"):
                key += "\n"
            kind = fields[2] if table == "signed.txt" and fields[2] != "-" else None
            token = fields[-1]
            run.same("decode", token)
            run.same("verify", token, key, descriptor(kind))
    # The Ed25519 certificates' tokens (openssl's), under every key text.
    for line in open(os.path.join(data, "certs", "tokens.txt")):
        token = line.rstrip("\n").split("|")[1]
        for t in texts.values():
            run.same("verify", token, t, None)
    run.check_random()

    print("%d calls through both builds, %d random-signature tokens cross-verified" %
          (run.calls, len(run.signed)))
    names = {t: n for n, t in texts.items()}
    for f in run.failures[:40]:
        key = [names[x] for x in f[1] if x in names]
        print("DIFFERENT:", f[0], key[0] if key else "", repr(f[1])[:200])
        print("   ", f[2])
        print("   ", f[3])
    by_key = {}
    for f in run.failures:
        key = [names[x] for x in f[1] if x in names]
        by_key[key[0] if key else f[0]] = by_key.get(key[0] if key else f[0], 0) + 1
    for k, n in sorted(by_key.items()):
        print("  %5d different answers with %s" % (n, k))
    if run.failures:
        print("%d calls answered differently (JWTLENS_TEST_SEED=%d)" % (len(run.failures), SEED))
    passed = run.calls - len(run.failures)
    print("%d passed, %d failed" % (passed, len(run.failures)))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
