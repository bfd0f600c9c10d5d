"""Hostile tokens and keys, each through jwt_verify (or jwt_encode and
jwt_key_inspect), the Python host and the jwtlens tool, with the reason every
door must answer:
python3 hostile_test.py <jwtlens binary> <libjwtlens.so> <tests/data>.

Tokens are made here with Python's hmac and `cryptography`, never with the
library; keys of ordinary strength come fresh from `openssl`. Then the tool's
messages, which must never repeat a key text given in the wrong place.
"""
import base64
import hashlib
import hmac
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from test_util import Checks, b64u, binding  # noqa: E402

tool, data = sys.argv[1], Path(sys.argv[3])
jwtlens = binding(sys.argv[2])
keys = data / "keys"
check = Checks()
work = Path(tempfile.mkdtemp(prefix="hostile-", dir=Path(tool).parent))

SECRET = b"a secret of the hostile table, thirty-two bytes or more"
ROCA_PEM = (keys / "roca2048.pkcs8.pem").read_bytes()
ROCA = serialization.load_pem_private_key(ROCA_PEM, None)
ROCA_PUB = (keys / "roca2048.pub.pem").read_text()
EC_KEY = ec.generate_private_key(ec.SECP256R1())


def raw_part(text):
    return b64u(text.encode())


def token(header, payload, sign):
    """header and payload as the exact JSON texts given (repeated names kept)."""
    signing_input = raw_part(header) + "." + raw_part(payload)
    return signing_input + "." + b64u(sign(signing_input.encode()))


def hs(secret, alg="HS256"):
    digest = {"HS256": hashlib.sha256, "HS384": hashlib.sha384}[alg]
    return lambda data: hmac.new(secret, data, digest).digest()


def rs256(key):
    return lambda data: key.sign(data, padding.PKCS1v15(), hashes.SHA256())


def hs256(payload, header='{"alg":"HS256"}', secret=SECRET):
    return token(header, payload, hs(secret))


def rsa_jwk(key, **extra):
    n = key.public_key().public_numbers()
    return dict(kty="RSA", n=b64u(n.n.to_bytes((n.n.bit_length() + 7) // 8, "big")),
                e=b64u(n.e.to_bytes(3, "big")), **extra)


def ec_jwk(key, **extra):
    n = key.public_key().public_numbers()
    return dict(kty="EC", crv="P-256", x=b64u(n.x.to_bytes(32, "big")),
                y=b64u(n.y.to_bytes(32, "big")), **extra)


def oct_jwk(secret, **extra):
    return dict(kty="oct", k=b64u(secret), **extra)


def set_of(*entries):
    return json.dumps({"keys": list(entries)})


# ---------------------------------------------------------------- verification

MALFORMED = "malformed"
KEY_ERROR = "key_error"
FORGED_HS = hs256('{"sub":"admin"}')
MANY = "{" + ",".join(f'"c{i}":{i}' for i in range(200)) + "}"  # past the pairwise count

# (name, token, key text, alg, extra checks, (reason, detail)). The extra
# checks are what the descriptor adds to "algorithms": the tool and the
# Python host take them as options.
VERIFY_ROWS = [
    ("exp given twice: a last-wins reader sees 1", hs256('{"exp":9999999999,"exp":1}'), SECRET,
     "HS256", {}, (MALFORMED, 'duplicate member "exp"')),
    ("iss given twice", hs256('{"iss":"good","iss":"evil"}'), SECRET, "HS256", {"iss": "good"},
     (MALFORMED, 'duplicate member "iss"')),
    ("alg given twice", hs256("{}", '{"alg":"HS256","alg":"none"}'), SECRET, "HS256", {},
     (MALFORMED, 'duplicate member "alg"')),
    ("names repeated after unescaping", hs256('{"sub":"a","s\\u0075b":"b"}'), SECRET, "HS256",
     {}, (MALFORMED, 'duplicate member "sub"')),
    ("a name repeated among many", hs256(MANY[:-1] + ',"c7":0}'), SECRET, "HS256", {},
     (MALFORMED, 'duplicate member "c7"')),
    ("many names, none repeated", hs256(MANY), SECRET, "HS256", {}, ("ok", "")),
    ("exp a string", hs256('{"exp":"1500000000"}'), SECRET, "HS256", {},
     (MALFORMED, "exp is not a number")),
    ("exp null, exp required", hs256('{"exp":null}'), SECRET, "HS256", {"require": ["exp"]},
     (MALFORMED, "exp is not a number")),
    ("exp true", hs256('{"exp":true}'), SECRET, "HS256", {}, (MALFORMED, "exp is not a number")),
    ("nbf a string", hs256('{"nbf":"4000000000"}'), SECRET, "HS256", {},
     (MALFORMED, "nbf is not a number")),
    ("a number past the double range", hs256('{"exp":-1e400}'), SECRET, "HS256", {},
     (MALFORMED, "payload is not valid JSON")),
    ("an object cut short", hs256('{"sub":"admin"'), SECRET, "HS256", {},
     (MALFORMED, "payload is not valid JSON")),
    ("crit names an extension", hs256("{}", '{"alg":"HS256","crit":["exp2"],"exp2":1}'),
     SECRET, "HS256", {}, (MALFORMED, "unsupported critical header: exp2")),
    ("crit empty", hs256("{}", '{"alg":"HS256","crit":[]}'), SECRET, "HS256", {},
     (MALFORMED, 'bad "crit" header')),
    ("crit not a list", hs256("{}", '{"alg":"HS256","crit":"exp2"}'), SECRET, "HS256", {},
     (MALFORMED, 'bad "crit" header')),
    ("unencoded payload", hs256("{}", '{"alg":"HS256","b64":false,"crit":["b64"]}'), SECRET,
     "HS256", {}, (MALFORMED, "unencoded payload (b64) is not supported")),
    ("payload of other bytes verifies on its signature", hs256("not JSON at all"), SECRET,
     "HS256", {}, ("ok", "")),
    ("payload array verifies", hs256("[1,2]"), SECRET, "HS256", {}, ("ok", "")),
    ("empty secret", hs256("{}", secret=b""), b"", "HS256", {}, (KEY_ERROR, "empty HMAC secret")),
    ("oct key of one byte", hs256("{}", secret=b"k"), json.dumps(oct_jwk(b"k")), "HS256", {},
     (KEY_ERROR, 'JWK "oct" key shorter than the hash')),
    ("oct key shorter than HS384's hash", token('{"alg":"HS384"}', "{}", hs(SECRET[:40], "HS384")),
     json.dumps(oct_jwk(SECRET[:40])), "HS384", {},
     (KEY_ERROR, 'JWK "oct" key shorter than the hash')),
    ("two keys of the token's kid", hs256("{}", '{"alg":"HS256","kid":"k1"}'),
     set_of(oct_jwk(SECRET, kid="k1"), oct_jwk(SECRET[::-1], kid="k1")), "HS256", {},
     (KEY_ERROR, 'JWK Set has two keys with kid "k1"')),
    ("a secret beside public keys", hs256("{}", '{"alg":"HS256","kid":"k1"}'),
     set_of(ec_jwk(EC_KEY, kid="e1"), oct_jwk(SECRET, kid="k1")), "HS256", {},
     (KEY_ERROR, "JWK Set mixes secret and public keys")),
    ("ROCA key, PEM", token('{"alg":"RS256"}', "{}", rs256(ROCA)), ROCA_PUB, "RS256", {},
     (KEY_ERROR, "RSA key has the ROCA weakness")),
    ("ROCA key, JWK", token('{"alg":"RS256"}', "{}", rs256(ROCA)), json.dumps(rsa_jwk(ROCA)),
     "RS256", {}, (KEY_ERROR, "RSA key has the ROCA weakness")),
    ("ROCA key in a set", token('{"alg":"RS256","kid":"r"}', "{}", rs256(ROCA)),
     set_of(rsa_jwk(ROCA, kid="r")), "RS256", {}, (KEY_ERROR, "RSA key has the ROCA weakness")),
]


def c_verify(tok, key, descriptor):
    raw = jwtlens.lib.jwt_verify(tok.encode(), key if isinstance(key, bytes) else key.encode(),
                                 descriptor.encode() if descriptor is not None else None, None)
    doc = json.loads(raw.decode())
    return doc["reason"], doc["detail"]


def tool_verify(tok, key, alg, extra):
    key_file = work / "key.txt"
    key_file.write_bytes(key if isinstance(key, bytes) else key.encode())
    text = key if isinstance(key, str) else ""
    option = "--jwks" if text.startswith('{"keys"') else "--key" if text else "--secret-file"
    args = [tool, "verify", tok, option, str(key_file), "--alg", alg, "--json"]
    for name, value in extra.items():
        args += [f"--{name}", ",".join(value) if isinstance(value, list) else value]
    r = subprocess.run(args, capture_output=True, text=True)
    try:
        doc = json.loads(r.stdout)
        return doc["reason"], doc["detail"]
    except ValueError:
        return r.returncode, r.stderr


for name, tok, key, alg, extra, want in VERIFY_ROWS:
    descriptor = json.dumps(dict({"algorithms": [alg]}, **extra))
    check(f"{name}: C call", c_verify(tok, key, descriptor), want)
    got = jwtlens.verify(tok, key, algorithms=[alg], **extra)
    check(f"{name}: Python host", (got["reason"], got["detail"]), want)
    check(f"{name}: tool", tool_verify(tok, key, alg, extra), want)

# Descriptors are the C caller's own text: what cannot be read refuses.
pub_hex = (keys / "ed25519.pub.hex").read_text().strip()
forged = token('{"alg":"HS256"}', '{"iss":"evil"}', hs(pub_hex.encode()))
bad = (KEY_ERROR, "bad descriptor")
for descriptor, want in [
        ('{"algorithms":["EdDSA"],}', bad),  # a trailing comma drops no policy
        ('{"algorithms":["HS256"],"iss":"good",}', bad),
        ("[]", bad), ('"EdDSA"', bad), ("{", bad), ("{} x", bad),
        ('{"algorithms":["EdDSA"]}' + " " * 1000, bad),  # over 1023 bytes
        ('{"algorithms":["EdDSA"]}' + " " * 999, ("unsupported_alg",
                                                  "algorithm not allowed: HS256")),
        (" \t\r\n", ("ok", "")), ("", ("ok", "")), (None, ("ok", "")),  # none: the header picks
        ('{"typ":"at+jwt"}', ("claim_mismatch", "typ does not match"))]:
    check(f"descriptor {descriptor!r:.40}", c_verify(forged, pub_hex, descriptor), want)
check("bad descriptor before a NULL token",
      json.loads(jwtlens.lib.jwt_verify(None, b"k", b"[]", None))["detail"], "bad descriptor")

# "typ" compares as a media type: case and "application/" aside.
for typ, want in [("at+jwt", "ok"), ("AT+JWT", "ok"), ("application/at+jwt", "ok"),
                  ("Application/At+Jwt", "ok"), ("jwt", "claim_mismatch"),
                  ("application/jwt", "claim_mismatch"), (5, "claim_mismatch"),
                  (None, "claim_mismatch")]:
    header = {"alg": "HS256"} if typ is None else {"alg": "HS256", "typ": typ}
    tok = hs256("{}", json.dumps(header))
    for wanted in ("at+jwt", "application/AT+JWT"):
        check(f"typ {typ!r} against {wanted}: C call",
              c_verify(tok, SECRET, json.dumps({"algorithms": ["HS256"], "typ": wanted}))[0], want)
        check(f"typ {typ!r} against {wanted}: Python host",
              jwtlens.verify(tok, SECRET, algorithms=["HS256"], typ=wanted)["reason"], want)
        check(f"typ {typ!r} against {wanted}: tool",
              tool_verify(tok, SECRET, "HS256", {"typ": wanted})[0], want)
check("typ of another type", c_verify(hs256("{}"), SECRET, '{"typ":1}'),
      (KEY_ERROR, "bad descriptor member: typ"))

# ---------------------------------------------------------------- signing and inspection


def c_encode(header, key, descriptor=None):
    raw = jwtlens.lib.jwt_encode(header.encode(), b"{}", key, descriptor)
    return json.loads(raw.decode()).get("error", "signed")


def tool_encode(header, key):
    key_file = work / "signing.txt"
    key_file.write_bytes(key)
    r = subprocess.run([tool, "encode", "--header", header, "--key", str(key_file), "--json"],
                       capture_output=True, text=True)
    return json.loads(r.stdout).get("error", "signed")


ENCODE_ROWS = [
    ("empty secret", '{"alg":"HS256"}', b"", "HMAC signing failed"),
    ("oct key of one byte", '{"alg":"HS256"}', json.dumps(oct_jwk(b"k")).encode(),
     'JWK "oct" key shorter than the hash'),
    ("two keys of the header's kid", '{"alg":"HS256","kid":"k1"}',
     set_of(oct_jwk(SECRET, kid="k1"), oct_jwk(SECRET[::-1], kid="k1")).encode(),
     'JWK Set has two keys with kid "k1"'),
    ("a secret beside public keys", '{"alg":"HS256","kid":"k1"}',
     set_of(ec_jwk(EC_KEY, kid="e1"), oct_jwk(SECRET, kid="k1")).encode(),
     "JWK Set mixes secret and public keys"),
    ("ROCA key", '{"alg":"RS256"}', ROCA_PEM, "RSA key has the ROCA weakness"),
]
for name, header, key, want in ENCODE_ROWS:
    check(f"sign, {name}: C call", c_encode(header, key), want)
    got = jwtlens.encode(json.loads(header), {}, key.decode())
    check(f"sign, {name}: Python host", got.get("error", "signed"), want)
    if key:  # the tool takes no empty key file
        check(f"sign, {name}: tool", tool_encode(header, key), want)
for descriptor in (b'{"kind":"b64url",}', b"[]", b"{" + b" " * 1023 + b"}"):
    check(f"sign, descriptor {descriptor[:20]!r}", c_encode('{"alg":"HS256"}', SECRET, descriptor),
          "bad descriptor")

mixed = set_of(ec_jwk(EC_KEY, kid="e1"), oct_jwk(SECRET, kid="k1"))
for door, got in (("C call", json.loads(jwtlens.lib.jwt_key_inspect(mixed.encode(), None))),
                  ("Python host", jwtlens.key_inspect(mixed))):
    check(f"inspect a mixed set: {door}", (got["ok"], got["error"]),
          (0, "JWK Set mixes secret and public keys"))
set_file = work / "mixed.json"
set_file.write_text(mixed)
r = subprocess.run([tool, "inspect", str(set_file)], capture_output=True, text=True)
check("inspect a mixed set: tool", (r.returncode, r.stderr.strip()),
      (1, "jwtlens: JWK Set mixes secret and public keys"))

# ---------------------------------------------------------------- the ROCA fingerprint

# The published test, written here on its own: the modulus's residues modulo
# the small primes lie in the subgroup that 65537 generates.
PRIMES = [p for p in range(3, 168) if all(p % q for q in range(2, p))]


def roca_fingerprint(n):
    for p in PRIMES:
        group, r = set(), 1
        while r not in group:
            group.add(r)
            r = r * 65537 % p
        if n % p not in group:
            return False
    return True


check("the fixture has the fingerprint", roca_fingerprint(ROCA.public_key().public_numbers().n),
      True)
for i in range(3):  # ordinary keys from openssl: none is refused
    pem_file = work / f"fresh{i}.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:2048", "-out", str(pem_file)], check=True,
                   capture_output=True)
    fresh = serialization.load_pem_private_key(pem_file.read_bytes(), None)
    pub = fresh.public_key().public_bytes(serialization.Encoding.PEM,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    check(f"openssl key {i}: no fingerprint", roca_fingerprint(fresh.public_key().public_numbers().n),
          False)
    tok = token('{"alg":"RS256"}', "{}", rs256(fresh))
    check(f"openssl key {i}: verifies", c_verify(tok, pub.decode(), '{"algorithms":["RS256"]}'),
          ("ok", ""))
    check(f"openssl key {i}: signs", c_encode('{"alg":"RS256"}', pem_file.read_bytes()), "signed")

# ---------------------------------------------------------------- the tool's messages

# Key texts given where a file name, a name or an option belongs: whatever
# the tool answers, it repeats none of them.
seed_hex = (keys / "ed25519.seed.hex").read_text().strip()
private_pem = (keys / "ec256.pkcs8.pem").read_text()
jwk_private = json.dumps({"kty": "oct", "k": b64u(SECRET)})
example = subprocess.run([tool, "example"], capture_output=True, text=True).stdout.strip()
for label, text in (("PEM private key", private_pem), ("hex seed", seed_hex),
                    ("private JWK", jwk_private), ("secret", SECRET.decode())):
    for args in (["verify", example, "--key", text], ["verify", example, "--jwks", text],
                 ["verify", example, "--secret-file", text],
                 ["verify", example, "--secret-env", text], ["verify", example, text],
                 ["verify", example, "--secret", "x", text], ["verify", example, "--" + text],
                 ["verify", example, "--key=" + text], ["encode", "--alg", "HS256", "--key", text],
                 ["encode", "--alg", "HS256", text], ["inspect", text], ["inspect", "k", text],
                 [text], ["help", text]):
        r = subprocess.run([tool] + args, capture_output=True, text=True)
        said = r.stdout + r.stderr
        lines = [line for line in text.splitlines() if len(line) >= 16]
        leaked = any(piece in said for piece in lines + [text[:16], text[-16:]])
        where = " ".join(a[:12] for a in args if a not in (text, example))
        check(f"{label} given to '{where}': not repeated", leaked, False)

shutil.rmtree(work, True)
print(f"hostile: {'ok' if not check.failures else str(check.failures) + ' failures'}")
sys.exit(1 if check.failures else 0)
