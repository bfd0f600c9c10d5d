"""Our Ed25519 against independent implementations: Python's cryptography for
a few hundred random seeds and messages (public key and signature equal,
signatures verify both ways, a flipped bit is refused by both), the openssl
command line for a handful, and libsodium (when its library is installed)
on keys and R values of small order or not canonical, where we must answer
as libsodium does and accept nothing OpenSSL refuses. Pass a seed as the
third argument (or JWTLENS_TEST_SEED) to replay a run."""

import ctypes
import ctypes.util
import os
import random
import shutil
import subprocess
import sys
import tempfile

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization as ser
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

from test_util import binding

jwtlens = binding(sys.argv[1])


def our_public_key(seed: bytes) -> bytes:
    return jwtlens.ed25519_public_key(seed)


def our_sign(seed: bytes, msg: bytes) -> bytes:
    return jwtlens.ed25519_sign(seed, msg)


def our_verify(pk: bytes, msg: bytes, sig: bytes) -> int:
    return int(jwtlens.ed25519_verify(pk, msg, sig))


def their_verify(pk: bytes, msg: bytes, sig: bytes) -> int:
    try:
        Ed25519PublicKey.from_public_bytes(pk).verify(sig, msg)
        return 1
    except InvalidSignature:
        return 0


def flip(b: bytes, bit: int) -> bytes:
    out = bytearray(b)
    out[bit // 8] ^= 1 << (bit % 8)
    return bytes(out)


if len(sys.argv) > 3:
    run_seed = int(sys.argv[3])
elif os.environ.get("JWTLENS_TEST_SEED"):
    run_seed = int(os.environ["JWTLENS_TEST_SEED"])
else:
    run_seed = int.from_bytes(os.urandom(4), "little")
rng = random.Random(run_seed)
failures = []


def check(ok: bool, what: str) -> None:
    if not ok:
        failures.append(what)


# Lengths around the SHA-512 block (128 bytes), then random ones up to 4 KiB.
lengths = [0, 1, 2, 3, 31, 32, 33, 63, 64, 65, 111, 112, 127, 128, 129, 255, 256, 4096]
lengths += [rng.randrange(0, 4097) for _ in range(300 - len(lengths))]
for i, n in enumerate(lengths):
    seed, msg = rng.randbytes(32), rng.randbytes(n)
    key = Ed25519PrivateKey.from_private_bytes(seed)
    pk = key.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw)
    sig = key.sign(msg)
    tag = f"case {i} (seed {seed.hex()}, {n}-byte message)"

    check(our_public_key(seed) == pk, f"{tag}: public key")
    ours = our_sign(seed, msg)
    check(ours == sig, f"{tag}: signature")
    check(our_verify(pk, msg, sig) == 1, f"{tag}: their signature refused")
    check(their_verify(pk, msg, ours) == 1, f"{tag}: our signature refused by them")

    # One flipped bit of the signature, the message or the key: both refuse.
    where = rng.choice(["sig", "msg", "pk"] if n else ["sig", "pk"])
    if where == "sig":
        bad = (pk, msg, flip(sig, rng.randrange(512)))
    elif where == "msg":
        bad = (pk, flip(msg, rng.randrange(8 * n)), sig)
    else:
        bad = (flip(pk, rng.randrange(256)), msg, sig)
    check(our_verify(*bad) == 0 and their_verify(*bad) == 0, f"{tag}: flipped {where} accepted")

# The openssl command line as a third opinion (its one-shot signing wants a
# non-empty message).
openssl = shutil.which("openssl")
openssl_cases = 0
if openssl:
    with tempfile.TemporaryDirectory() as tmp:
        key_pem, pub_pem = os.path.join(tmp, "k.pem"), os.path.join(tmp, "p.pem")
        msg_bin, sig_bin = os.path.join(tmp, "m.bin"), os.path.join(tmp, "s.bin")
        for n in (1, 100, 3000):
            seed, msg = rng.randbytes(32), rng.randbytes(n)
            key = Ed25519PrivateKey.from_private_bytes(seed)
            with open(key_pem, "wb") as f:
                f.write(key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.PKCS8,
                                          ser.NoEncryption()))
            with open(msg_bin, "wb") as f:
                f.write(msg)
            der = subprocess.run([openssl, "pkey", "-in", key_pem, "-pubout", "-outform", "DER"],
                                 check=True, capture_output=True).stdout
            subprocess.run([openssl, "pkey", "-in", key_pem, "-pubout", "-out", pub_pem],
                           check=True, capture_output=True)
            sig = subprocess.run([openssl, "pkeyutl", "-sign", "-inkey", key_pem, "-rawin",
                                  "-in", msg_bin], check=True, capture_output=True).stdout
            tag = f"openssl (seed {seed.hex()}, {n}-byte message)"
            check(our_public_key(seed) == der[-32:], f"{tag}: public key")
            ours = our_sign(seed, msg)
            check(ours == sig, f"{tag}: signature")
            check(our_verify(der[-32:], msg, sig) == 1, f"{tag}: its signature refused")
            with open(sig_bin, "wb") as f:
                f.write(ours)
            verified = subprocess.run([openssl, "pkeyutl", "-verify", "-pubin", "-inkey", pub_pem,
                                       "-rawin", "-in", msg_bin, "-sigfile", sig_bin],
                                      capture_output=True)
            check(verified.returncode == 0, f"{tag}: our signature refused by openssl")
            openssl_cases += 1

# Small-order and non-canonical points as A and as R, S = 0 (R = -k A is
# then the whole equation), against libsodium's crypto_sign_verify_detached.
FF = "ff" * 30
ODD_POINTS = [
    "01" + "00" * 31, "ec" + FF + "7f", "00" * 32, "00" * 31 + "80",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "ee" + FF + "7f", "ed" + FF + "7f", "ed" + FF + "ff", "01" + "00" * 30 + "80",
    "ee" + FF + "ff", "ec" + FF + "ff", "f0" + FF + "7f", "ff" + FF + "7f",
]
sodium_name = ctypes.util.find_library("sodium")
sodium = ctypes.CDLL(sodium_name) if sodium_name else None
sodium_cases = 0
if sodium is not None and sodium.sodium_init() >= 0:
    def sodium_verify(pk: bytes, msg: bytes, sig: bytes) -> int:
        return int(sodium.crypto_sign_verify_detached(sig, msg, ctypes.c_ulonglong(len(msg)),
                                                       pk) == 0)

    good_seed = rng.randbytes(32)
    good_pk = our_public_key(good_seed)
    for a in ODD_POINTS + [good_pk.hex()]:
        for r in ODD_POINTS:
            for n in range(4):
                pk, msg, sig = bytes.fromhex(a), bytes([n]) * n, bytes.fromhex(r) + bytes(32)
                ours, theirs = our_verify(pk, msg, sig), sodium_verify(pk, msg, sig)
                tag = f"A {a}, R {r}, {n}-byte message"
                check(ours == theirs, f"{tag}: ours {ours}, libsodium {theirs}")
                check(not ours or their_verify(pk, msg, sig), f"{tag}: OpenSSL refuses, we accept")
                sodium_cases += 1
    # The genuine signatures of random keys: the same verdict.
    for n in range(50):
        seed, msg = rng.randbytes(32), rng.randbytes(n)
        pk, sig = our_public_key(seed), our_sign(seed, msg)
        check(sodium_verify(pk, msg, sig) == 1, f"libsodium refuses our signature (seed {seed.hex()})")
        sodium_cases += 1
else:
    print("libsodium not installed: its cross-check skipped")

for f in failures[:20]:
    print("FAIL", f)
print(f"ed25519 cross-check (seed {run_seed}): {len(lengths)} cases against cryptography, "
      f"{openssl_cases} against openssl, {sodium_cases} against libsodium, "
      f"{len(failures)} mismatches")
sys.exit(1 if failures else 0)
