"""Random data for the Python tests, all drawn from one seed.

A test takes its random bytes, keys and ECDSA nonces from `rng` and the
helpers below, and ends with `finish(failed)`: a failed run prints its seed,
and JWTLENS_TEST_SEED=<seed> draws the same data again. (What OpenSSL draws
inside `cryptography` itself, such as the salt of an encrypted PEM, stays its
own: no verdict here depends on it.)
"""

import os
import random
import sys

from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives import hashes

_text = os.environ.get("JWTLENS_TEST_SEED", "").strip()
SEED = int(_text) if _text else int.from_bytes(os.urandom(8), "little")
rng = random.Random(SEED)


def note():
    return f"random seed {SEED}: replay with JWTLENS_TEST_SEED={SEED}"


def finish(failed):
    """Exits 1 after printing the seed when `failed`, else 0."""
    if failed:
        print(note(), file=sys.stderr, flush=True)
    sys.exit(1 if failed else 0)


_hook = sys.excepthook


def _crashed(kind, value, tb):
    _hook(kind, value, tb)
    print(note(), file=sys.stderr, flush=True)


sys.excepthook = _crashed  # a test that dies on an exception names its seed too


def ed25519_key():
    return ed25519.Ed25519PrivateKey.from_private_bytes(rng.randbytes(32))


# Group orders of the NIST curves the library signs with.
ORDER = {
    "secp256r1": 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551,
    "secp384r1": int("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF"
                     "581A0DB248B0A77AECEC196ACCC52973", 16),
    "secp521r1": int("01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                     "fa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409", 16),
    "secp256k1": 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141,
    "brainpoolP384r1": int("8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7"
                           "CF3AB6AF6B7FC3103B883202E9046565", 16),
}


def ec_key(curve):
    return ec.derive_private_key(rng.randrange(1, ORDER[curve.name]), curve)


def ecdsa_sign(key, data, hash_cls):
    """(r, s) of an ECDSA signature with a nonce from `rng`, checked by
    `cryptography` before it is returned."""
    n = ORDER[key.curve.name]
    h = hashes.Hash(hash_cls())
    h.update(data)
    digest = h.finalize()
    z = int.from_bytes(digest, "big") >> max(0, 8 * len(digest) - n.bit_length())
    d = key.private_numbers().private_value
    while True:
        k = rng.randrange(1, n)
        r = ec.derive_private_key(k, key.curve).public_key().public_numbers().x % n
        s = pow(k, -1, n) * (z + r * d) % n
        if r and s:
            break
    key.public_key().verify(encode_dss_signature(r, s), data, ec.ECDSA(hash_cls()))
    return r, s


_SMALL_PRIMES = [p for p in range(3, 2000) if all(p % q for q in range(3, int(p**0.5) + 1, 2))]


def _probable_prime(n, rounds=24):
    if any(n % p == 0 for p in _SMALL_PRIMES):
        return n in _SMALL_PRIMES
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def _prime(bits, e):
    # The top two bits set, so that the product of two has exactly 2 * bits.
    while True:
        p = rng.getrandbits(bits) | (3 << (bits - 2)) | 1
        if (p - 1) % e != 0 and _probable_prime(p):
            return p


def rsa_key(bits, e=65537):
    """An RSA key of an even number of bits whose primes come from `rng`."""
    p = _prime(bits // 2, e)
    q = _prime(bits // 2, e)
    while q == p:
        q = _prime(bits // 2, e)
    d = pow(e, -1, (p - 1) * (q - 1))
    numbers = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                                    rsa.rsa_crt_iqmp(p, q), rsa.RSAPublicNumbers(e, p * q))
    return numbers.private_key()
