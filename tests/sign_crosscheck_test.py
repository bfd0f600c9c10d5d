"""Tokens made by jwt_encode, checked by Python's `cryptography` and `hmac`.

Usage: sign_crosscheck_test.py <libjwtlens.so> <tests/data>
"""
import base64
import hashlib
import hmac
import json
import os
import sys
import unittest

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from replay import finish, rsa_key
from test_util import binding

LIB = binding(sys.argv[1]).lib
KEYS = os.path.join(sys.argv[2], "keys")

HASHES = {"256": hashes.SHA256, "384": hashes.SHA384, "512": hashes.SHA512}
HASHLIB = {"256": hashlib.sha256, "384": hashlib.sha384, "512": hashlib.sha512}
PAYLOAD = '{"sub":"alice","iat":1516239022,"name":"Ali\u00e7e/\u00f8"}'


def key_text(name):
    with open(os.path.join(KEYS, name), "rb") as f:
        return f.read()


def public_key(name):
    data = key_text(name)
    if name.endswith(".hex"):
        return ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(data.decode()))
    return serialization.load_pem_public_key(data)


def raw_public(pub):
    return pub.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def b64d(part):
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def encode(header, payload, key, descriptor=None):
    out = LIB.jwt_encode(header.encode() if header is not None else None,
                         payload.encode() if payload is not None else None,
                         key, descriptor.encode() if descriptor else None)
    return json.loads(out.decode())


def check_signature(alg, pub, signing_input, sig):
    """Raises InvalidSignature unless sig is alg's signature under pub."""
    family, bits = alg[:2].upper(), alg[-3:]
    if family == "RS":
        pub.verify(sig, signing_input, padding.PKCS1v15(), HASHES[bits]())
    elif family == "ES":
        n = len(sig) // 2
        der = encode_dss_signature(int.from_bytes(sig[:n], "big"), int.from_bytes(sig[n:], "big"))
        pub.verify(der, signing_input, ec.ECDSA(HASHES[bits]()))
    elif alg.lower() == "eddsa":
        pub.verify(sig, signing_input)
    else:
        raise AssertionError("no check for " + alg)


class Crosscheck(unittest.TestCase):
    def sign_and_check(self, alg, key, pub, sig_chars=None, descriptor=None, payload=PAYLOAD):
        header = '{"alg":"%s","typ":"JWT"}' % alg
        answer = encode(header, payload, key, descriptor)
        self.assertEqual(list(answer), ["ok", "token", "alg"], answer)
        self.assertEqual(answer["ok"], 1)
        self.assertEqual(answer["alg"], alg)
        h, p, s = answer["token"].split(".")
        self.assertEqual(b64d(h).decode(), header)
        self.assertEqual(b64d(p).decode(), payload)
        self.assertNotIn("=", answer["token"])
        if sig_chars is not None:
            self.assertEqual(len(s), sig_chars)
        signing_input = (h + "." + p).encode()
        sig = b64d(s)
        check_signature(alg, pub, signing_input, sig)
        # One flipped bit must fail, so the check above is not vacuous.
        bad = bytes([sig[0] ^ 1]) + sig[1:]
        with self.assertRaises(InvalidSignature):
            check_signature(alg, pub, signing_input, bad)
        return signing_input, sig

    def test_rsa(self):
        rows = [
            ("RS256", "rsa2048.pkcs8.pem", "rsa2048.pub.pem", 342),
            ("RS384", "rsa2048.pkcs1.pem", "rsa2048.pub.pem", 342),
            ("RS512", "rsa4096.pkcs8.pem", "rsa4096.pub.pem", 683),
            ("RS256", "rsa4096.pkcs1.pem", "rsa4096.pub.pem", 683),
            ("rs384", "rsa3072.pkcs8.pem", "rsa3072.pub.pem", 512),
        ]
        for alg, priv, pub, chars in rows:
            with self.subTest(alg=alg, key=priv):
                self.sign_and_check(alg, key_text(priv), public_key(pub), chars)
        with self.subTest(form="der_b64url"):
            self.sign_and_check("RS256", key_text("rsa2048.pkcs8.der.b64url"),
                                public_key("rsa2048.pub.pem"), 342,
                                '{"kind":"private_der_b64url"}')

    def test_ecdsa(self):
        # Deterministic or not, every signature must verify; nothing else is asserted.
        rows = [
            ("ES256", "ec256.pkcs8.pem", "ec256.pub.pem", 86),
            ("ES256", "ec256.sec1.pem", "ec256.pub.pem", 86),
            ("ES384", "ec384.pkcs8.pem", "ec384.pub.pem", 128),
            ("ES384", "ec384.sec1.pem", "ec384.pub.pem", 128),
            ("ES512", "ec521.pkcs8.pem", "ec521.pub.pem", 176),
            ("es512", "ec521.sec1.pem", "ec521.pub.pem", 176),
        ]
        for alg, priv, pub, chars in rows:
            with self.subTest(alg=alg, key=priv):
                for i in range(8):  # r and s of varying widths
                    self.sign_and_check(alg, key_text(priv), public_key(pub), chars,
                                        payload='{"i":%d}' % i)
        with self.subTest(form="der_b64url"):
            self.sign_and_check("ES256", key_text("ec256.pkcs8.der.b64url"),
                                public_key("ec256.pub.pem"), 86, '{"kind":"private_der_b64url"}')

    def test_eddsa(self):
        pub = public_key("ed25519.pub.hex")
        self.assertEqual(raw_public(pub), raw_public(public_key("ed25519.pub.pem")))
        seed = bytes.fromhex(key_text("ed25519.seed.hex").decode())
        expected_pub = ed25519.Ed25519PrivateKey.from_private_bytes(seed).public_key()
        self.assertEqual(raw_public(expected_pub), raw_public(pub))
        forms = [key_text("ed25519.seed.hex"), key_text("ed25519.seed.hex").upper(),
                 key_text("ed25519.seed.b64url"), key_text("ed25519.pkcs8.pem")]
        for form in forms:
            with self.subTest(form=form[:16]):
                signing_input, sig = self.sign_and_check("EdDSA", form, pub, 86)
                # Ed25519 is deterministic: the independent signer gives the same bytes.
                priv = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
                self.assertEqual(priv.sign(signing_input), sig)

    def test_hmac(self):
        secret = b"a secret of thirty-two bytes ..."
        b64 = base64.urlsafe_b64encode(secret).rstrip(b"=")
        rows = [("HS256", secret, None), ("HS384", secret, None), ("HS512", secret, None),
                ("hs256", secret, None), ("HS256", b"k", None),
                ("HS384", b64, '{"kind":"b64url"}'), ("HS512", b64, '{"kind":"der_b64url"}')]
        for alg, key, descriptor in rows:
            with self.subTest(alg=alg, descriptor=descriptor):
                header = '{"alg":"%s"}' % alg
                answer = encode(header, PAYLOAD, key, descriptor)
                self.assertEqual(answer["ok"], 1, answer)
                h, p, s = answer["token"].split(".")
                bits = alg[-3:]
                mac = hmac.new(secret if descriptor else key, (h + "." + p).encode(),
                               HASHLIB[bits]).digest()
                self.assertTrue(hmac.compare_digest(b64d(s), mac))
                self.assertEqual(len(s), {"256": 43, "384": 64, "512": 86}[bits])

    def test_two_alg_members_sign_with_the_first(self):
        header = '{"alg":"HS256","alg":"RS256"}'
        answer = encode(header, "{}", b"k")
        h, p, s = answer["token"].split(".")
        self.assertEqual(b64d(h).decode(), header)
        self.assertEqual(b64d(s), hmac.new(b"k", (h + "." + p).encode(), hashlib.sha256).digest())

    def test_rsa_key_above_4096_bits_fails(self):
        big = rsa_key(4160)
        pem = big.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
        self.assertEqual(encode('{"alg":"RS256"}', "{}", pem),
                         {"ok": 0, "error": "RSA sign failed"})

    def test_example(self):
        doc = json.loads(LIB.jwt_example().decode())
        h, p, s = doc["token"].split(".")
        self.assertEqual(b64d(h), b'{"alg":"HS256","typ":"JWT"}')
        self.assertEqual(b64d(p), b'{"sub":"1234567890","name":"John Doe","admin":true,'
                                  b'"iat":1516239022}')
        self.assertEqual((h, p), (doc["header_raw"], doc["payload_raw"]))
        mac = hmac.new(doc["secret"].encode(), (h + "." + p).encode(), hashlib.sha256).digest()
        self.assertEqual(b64d(s), mac)


if __name__ == "__main__":
    finish(not unittest.main(argv=sys.argv[:1], exit=False).result.wasSuccessful())
