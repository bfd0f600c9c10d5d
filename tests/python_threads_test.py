"""The Python host called from several threads at once, with no lock.

A forged token is verified in every thread at the same time as genuine tokens
(signed by Python's cryptography) and a decode whose result is about 20 KB:
a forged token must never come back verified, a genuine one always, and every
result must be whole and equal to the one the same call gives alone.

Run as: python3 python_threads_test.py <libjwtlens.so> <tests/data>
"""
import base64
import json
import os
import sys
import threading
from pathlib import Path

os.environ["JWTLENS_LIBRARY"] = sys.argv[1]
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bindings" / "python"))
import jwtlens  # noqa: E402

from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding  # noqa: E402

data = Path(sys.argv[2])
THREADS = 6
ROUNDS = 25


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def rs256_token(payload):
    key = serialization.load_pem_private_key((data / "keys/rsa2048.pkcs8.pem").read_bytes(), None)
    head = b64url(json.dumps({"alg": "RS256", "typ": "JWT"}).encode())
    body = b64url(json.dumps(payload).encode())
    sig = key.sign(f"{head}.{body}".encode(), padding.PKCS1v15(), hashes.SHA256())
    return f"{head}.{body}.{b64url(sig)}"


rsa_pub = (data / "keys/rsa2048.pub.pem").read_text()
genuine = rs256_token({"sub": "alice", "admin": False})
# The same signature over a payload that claims more.
forged = rs256_token({"sub": "alice", "admin": True}).rsplit(".", 1)[0] + "." + \
    genuine.rsplit(".", 1)[1]
big = rs256_token({"sub": "bob", "blob": "x" * 5800})

calls = {
    "forged": lambda: jwtlens.verify(forged, rsa_pub, algorithms=["RS256"]),
    "genuine": lambda: jwtlens.verify(genuine, rsa_pub, algorithms=["RS256"]),
    "big decode": lambda: jwtlens.decode(big),
    "secret": lambda: jwtlens.verify(genuine, "not the key", alg_override="HS256",
                                     algorithms=None),
}
alone = {name: call() for name, call in calls.items()}
failures = []
if alone["forged"]["verified"] != 0 or alone["genuine"]["verified"] != 1:
    failures.append(f"alone: forged {alone['forged']}, genuine {alone['genuine']}")
if alone["big decode"]["payload"]["blob"] != "x" * 5800:
    failures.append("alone: the big payload is not whole")

lock = threading.Lock()
start = threading.Barrier(THREADS)


def worker(t):
    names = list(calls)
    start.wait()
    for r in range(ROUNDS):
        name = names[(t + r) % len(names)]
        try:
            got = calls[name]()  # a cut or mixed text fails to parse here
        except ValueError as e:
            got = f"unreadable: {e}"
        if got != alone[name]:
            with lock:
                failures.append(f"thread {t}, {name}: {str(got)[:160]}")


threads = [threading.Thread(target=worker, args=(t,)) for t in range(THREADS)]
for th in threads:
    th.start()
for th in threads:
    th.join()

for f in failures:
    print("FAIL:", f)
print(f"{THREADS * ROUNDS - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
