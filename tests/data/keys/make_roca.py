#!/usr/bin/python3
"""Writes roca2048.pkcs8.pem and roca2048.pub.pem: a 2048-bit RSA key whose
primes have the structure of the weak generator of CVE-2017-15361,
p = k * M + (65537^a mod M) with M the product of the first 126 primes, so
that the modulus carries its fingerprint. Fixed seeds: each run writes the
same key. Test data; it guards nothing.
"""

import os
import random
import subprocess

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

HERE = os.path.dirname(os.path.abspath(__file__))
E = 65537


def first_primes(count):
    found, n = [], 2
    while len(found) < count:
        if all(n % p for p in found):
            found.append(n)
        n += 1
    return found


def probably_prime(n):
    """openssl's own test, so that no primality test is written here."""
    r = subprocess.run(["openssl", "prime", str(n)], capture_output=True, text=True, check=True)
    return r.stdout.rstrip().endswith("is prime")


def weak_prime(rng, m, bits):
    """A prime of `bits` bits of the form k * M + (65537^a mod M)."""
    while True:
        k = rng.getrandbits(bits - m.bit_length())
        p = k * m + pow(E, rng.getrandbits(60), m)
        if p.bit_length() == bits and (p - 1) % E and probably_prime(p):
            return p


def main():
    rng = random.Random(15361)
    m = 1
    for p in first_primes(126):
        m *= p
    p = weak_prime(rng, m, 1024)
    q = weak_prime(rng, m, 1024)
    while (p * q).bit_length() != 2048:
        q = weak_prime(rng, m, 1024)
    n = p * q
    d = pow(E, -1, (p - 1) * (q - 1))
    key = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p),
                                rsa.RSAPublicNumbers(E, n)).private_key()
    with open(os.path.join(HERE, "roca2048.pkcs8.pem"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(os.path.join(HERE, "roca2048.pub.pem"), "wb") as f:
        f.write(key.public_key().public_bytes(serialization.Encoding.PEM,
                                              serialization.PublicFormat.SubjectPublicKeyInfo))


if __name__ == "__main__":
    main()
