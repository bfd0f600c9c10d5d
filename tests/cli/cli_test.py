"""Drives the jwtlens tool: python3 cli_test.py <jwtlens binary> <tests/data>.

Each row is a command line, its standard input, the exit status wanted,
texts that standard output and standard error must hold (or, for "", be
empty), and optionally variables for its environment. Tables after the rows
check what a row cannot: claim values against Python's own clock and
calendar, failing output, size limits, colour on a terminal, completion.
Scratch files live in a folder beside the tool, inside the build tree.
"""
import atexit
import base64
import datetime
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

tool, data = sys.argv[1], Path(sys.argv[2])
keys = data / "keys"
K = lambda name: str(keys / name)  # noqa: E731
J = lambda name: str(data / "jwk" / name)  # noqa: E731
C = lambda name: str(data / "certs" / name)  # noqa: E731
# Signed by openssl for the key of certs/ed25519.self.cert.pem.
CERT_TOKEN = (data / "certs" / "tokens.txt").read_text().split()[0].split("|")[1]

EXAMPLE = subprocess.run([tool, "example"], capture_output=True, text=True).stdout.strip()
SECRET = "demo-hmac-key-needs-thirty-two-bytes-x"
NONE_TOKEN = "eyJhbGciOiJub25lIn0.eyJleHAiOjB9."
ED_TOKEN = subprocess.run([tool, "encode", "--alg", "EdDSA", "--claim", "sub=ed",
                           "--key", K("ed25519.pkcs8.pem")], capture_output=True, text=True
                          ).stdout.strip()

work = Path(tempfile.mkdtemp(prefix="cli-", dir=Path(tool).parent))
atexit.register(shutil.rmtree, work, True)


def b64(obj):
    raw = json.dumps(obj, separators=(",", ":")).encode()
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def scratch(name, text):
    path = work / name
    path.write_text(text)
    return str(path)


TOKEN_FILE = scratch("token.txt", EXAMPLE + "\n")
SECRET_FILE = scratch("secret.txt", SECRET + "\n")
# Five parts: a direct-key encrypted token (empty key part).
JWE = ".".join([b64({"alg": "dir", "enc": "A128GCM"}), "", "AxY8DCtDaGlsbGljb3RoZQ",
                "KDlTtXchhZTGufMYmOYGS4HffxPSUrfmqCHXaI9wOGY", "Mz-VPPyU4RlcuYv1IwIvzw"])
OTHER_CLAIMS = "eyJhbGciOiJub25lIn0." + b64(
    {"aud": ["api", "web"], "roles": {"admin": True}, "n": None, "pi": 3.25}) + "."
ISSUED = scratch("issued.txt", subprocess.run(
    [tool, "encode", "--alg", "HS256", "--iss", "I", "--sub", "S", "--aud", "A", "--exp", "1h",
     "--secret", SECRET], capture_output=True, text=True).stdout)

# JWKs: joserfc's tokens, private keys and public set (tests/data/jwk).
JOSE_TOKENS = json.loads(Path(J("tokens.json")).read_text())
ES384_KID = next(t["token"] for t in JOSE_TOKENS if t["key"] == "ec384" and t["kid"])
ES256_JWK = scratch("ec256.jwk", json.dumps(json.loads(Path(J("private.json")).read_text())["ec256"]))


def painted(token):
    """The token as a terminal shows it: its parts in the colours of the
    header, payload and signature sections, the dots plain."""
    return ".".join(f"\x1b[{sgr}m{part}\x1b[0m"
                    for sgr, part in zip(("31", "35", "36"), token.split(".")))


# (arguments, stdin, exit status, stdout must contain, stderr must contain[, environment])
ROWS = [
    (["version"], None, 0, "jwtlens 1.0.0\n", ""),
    (["--help"], None, 0, "commands:", ""),
    ([], None, 2, "", "usage: jwtlens"),
    (["frobnicate"], None, 2, "", "unknown command 'frobnicate'"),
    (["decode", "--help"], None, 0, "usage: jwtlens decode", ""),
    (["verify", "--help"], None, 0, "usage: jwtlens verify", ""),
    (["encode", "--help"], None, 0, "usage: jwtlens encode", ""),
    (["inspect", "--help"], None, 0, "usage: jwtlens inspect", ""),
    (["example", "--help"], None, 0, "usage: jwtlens example", ""),
    (["decode", EXAMPLE], None, 0, '"name": "John Doe"', ""),
    (["decode", EXAMPLE], None, 0, "Thu Jan 18 2018 01:30:22 GMT (issued ", ""),
    (["decode", "-"], EXAMPLE + "\n", 0, "  sub          \"1234567890\"", ""),
    (["decode"], EXAMPLE + "\r\n", 0, "  admin        true", ""),
    (["decode", "--json", "e30.e30."], None, 0,
     '{"header":{},"header_raw":"e30","payload":{},"payload_raw":"e30","signature_b64":"",'
     '"claims":[],"valid":1', ""),
    (["decode", NONE_TOKEN], None, 0, 'alg is "none"', ""),
    (["decode", NONE_TOKEN], None, 0, "expired (exp is in the past)", ""),
    (["decode", "abc"], None, 1, "", "Invalid token. Not enough parts."),
    (["decode", "--frob", "abc"], None, 2, "", "unknown option '--frob'"),
    (["verify", EXAMPLE, "--secret", SECRET], None, 0, "verified (HS256)", ""),
    (["verify", EXAMPLE, "--secret", "wrong-secret-of-thirty-two-bytes"], None, 1,
     "not verified: signature_mismatch: HMAC mismatch", ""),
    (["verify", EXAMPLE, "--secret", "wrong-secret"], None, 1,
     "not verified: signature_mismatch: HMAC mismatch",
     "warning: the HMAC secret has 12 bytes; use at least 32"),
    (["verify", "-", "--secret", SECRET], EXAMPLE + "\n", 0, "verified (HS256)", ""),
    (["verify", EXAMPLE, "--key", K("rsa2048.pub.pem")], None, 1,
     "not verified: unsupported_alg: algorithm not allowed: HS256", ""),
    (["verify", EXAMPLE, "--secret", SECRET, "--alg", "HS512"], None, 1,
     "signature length does not match algorithm", ""),
    (["verify", ED_TOKEN, "--key", K("ed25519.pub.pem")], None, 0, "verified (EdDSA)", ""),
    (["verify", ED_TOKEN, "--key", K("ed25519.pub.der.b64url"), "--kind", "der_b64url"], None,
     0, "verified (EdDSA)", ""),
    (["verify", ED_TOKEN, "--json", "--key", K("ed25519.pub.hex")], None, 0,
     '{"verified":1,"reason":"ok","alg":"EdDSA","detail":""}', ""),
    (["verify", EXAMPLE], None, 2, "", "needs --secret, --secret-file or --key"),
    (["verify", EXAMPLE, "--key", "/nonexistent/key.pem"], None, 2, "",
     "cannot open the file given to --key: No such file or directory"),
    (["verify", EXAMPLE, "--secret", "s3cr3t-value", "--secret", "x"], None, 2, "",
     "give only one of"),
    (["encode", "--alg", "HS256", "--claim", "sub=alice", "--secret", "k"], None, 0,
     re.compile(r"^eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{43}\n$"),
     "warning: the HMAC secret has 1 bytes"),
    (["encode", "--alg", "HS256", "--secret", "YWJj", "--kind", "b64url"], None, 0,
     re.compile(r"^eyJ"), "warning: the HMAC secret has 3 bytes"),
    (["encode", "--header", '{"alg":"none"}', "--payload", '{"a":1}'], None, 0,
     "eyJhbGciOiJub25lIn0.eyJhIjoxfQ.\n", ""),
    (["encode", "--header", '{"alg":"HS256"}', "--payload", "[1]", "--secret", "k"], None, 1,
     "", "payload must be a JSON object"),
    (["encode", "--alg", "RS256", "--key", K("rsa2048.pub.pem")], None, 1, "",
     "private key parse failed"),
    (["encode", "--alg", "HS256", "--exp", "soon", "--secret", "k"], None, 2, "",
     "--exp takes a duration"),
    (["encode", "--secret", "k"], None, 2, "", "encode needs --header or --alg"),
    (["encode", "--json", "--header", '{"alg":"HS999"}', "--secret", "k"], None, 1,
     '{"ok":0,"error":"unsupported algorithm"}\n', ""),
    (["encode", "--alg", "HS256", "stray"], None, 2, "", "unexpected argument 'stray'"),
    (["decode", "e30.e30.", "e30.e30."], None, 2, "", "decode takes one token"),
    (["inspect", K("rsa4096.pub.pem")], None, 0, "type: rsa_public\nbits: 4096\nalg:  RS256", ""),
    (["inspect", "-"], Path(K("ed25519.pkcs8.pem")).read_text(), 0, "type: ed25519_private", ""),
    (["inspect", "--json", K("ec256.sec1.pem")], None, 0,
     '{"ok":1,"type":"secret","alg_hint":"HS256"}', ""),
    (["inspect"], None, 2, "", "inspect needs a key file"),
    (["example"], None, 0, re.compile(r"^eyJ[^.]+\.eyJ[^.]+\.[A-Za-z0-9_-]{43}\n$"),
     re.compile("^secret: " + SECRET + r" .*\nhint: .*jwtlens verify .*\n$")),
    (["example", "--json"], None, 0, '"secret":"' + SECRET + '"', ""),
    # Habits of other JWT tools.
    (["decode", TOKEN_FILE], None, 0, '"name": "John Doe"', ""),
    (["verify", TOKEN_FILE, "--secret", SECRET], None, 0, "verified (HS256)", ""),
    (["decode", " Bearer " + EXAMPLE + " "], None, 0, '"name": "John Doe"',
     'dropped the "Bearer " prefix'),
    (["verify", "-", "--secret", SECRET], "bearer  " + EXAMPLE + "\n", 0, "verified (HS256)",
     'dropped the "Bearer " prefix'),
    (["decode", JWE], None, 1, "",
     "this is an encrypted token (JWE, five parts); jwtlens reads signed tokens (JWS)"),
    (["decode", "--json", JWE], None, 1, '"valid":0', "encrypted token (JWE"),
    (["verify", JWE, "--secret", SECRET], None, 1, "", "encrypted token (JWE"),
    (["decode", OTHER_CLAIMS], None, 0, re.compile(
        r'\n  aud +\["api","web"\]\n  roles +\{"admin":true\}\n  n +null\n  pi +3\.25\n'), ""),
    (["--version"], None, 0, "jwtlens 1.0.0\n", ""),
    (["help", "decode"], None, 0, "usage: jwtlens decode", ""),
    (["help", "frobnicate"], None, 2, "", "unknown command 'frobnicate'"),
    (["encode", "--iat=5", "--alg", "none"], None, 2, "", "option --iat takes no value"),
    (["verify", EXAMPLE, "--secret=" + SECRET, "--alg=HS256"], None, 0, "verified (HS256)", ""),
    (["encode", "--alg", "none", "--exp", "1h30"], None, 2, "", "--exp takes a duration"),
    (["encode", "--alg", "none", "--exp", "2027-02-29T00:00:00Z"], None, 2, "",
     "--exp takes a duration"),
    (["decode", "--color=always", EXAMPLE], None, 0, re.compile(
        r"^\x1b\[31mHeader:\x1b\[0m\n\x1b\[31m\{(.|\n)*\x1b\[35mPayload:(.|\n)*"
        r"\x1b\[36mSignature:"), ""),
    (["decode", "--color=always", NONE_TOKEN], None, 0,
     "\x1b[1;31mexpired (exp is in the past)\x1b[0m", ""),
    (["decode", "--color", "never", EXAMPLE], None, 0, "Header:\n{", ""),
    (["decode", "--color=always", EXAMPLE], None, 0, "\nToken:\n" + painted(EXAMPLE) + "\n", ""),
    (["decode", "--color=always", "e30.e30.a.b"], None, 0, "\nToken:\ne30.e30.a.b\n", ""),
    (["decode", "--color=always", "e30.e30.\x1b[2J\u00e9"], None, 0,
     "\x1b[36m\\x1b[2J\\xc3\\xa9\x1b[0m\n", ""),
    (["decode", "--color=sometimes", EXAMPLE], None, 2, "", "--color takes auto, always or never"),
    (["decode", "--date", "local", EXAMPLE], None, 0,
     "  iat          1516239022  Thu Jan 18 2018 03:30:22 GMT+0200 (issued ", "",
     {"TZ": "UTC-2"}),
    (["decode", "--date=utc", EXAMPLE], None, 0, "Thu Jan 18 2018 01:30:22 GMT (issued ", "",
     {"TZ": "UTC-2"}),
    (["completion", "bash"], None, 0, "complete -o filenames -F _jwtlens jwtlens\n", ""),
    # Secrets off the command line, and never echoed.
    (["verify", "--help"], None, 0, "visible to other local users", ""),
    (["verify", EXAMPLE, "--secret-env", "JWT_SECRET"], None, 0, "verified (HS256)", "",
     {"JWT_SECRET": SECRET}),
    (["verify", EXAMPLE, "--secret-env", "JWT_UNSET"], None, 2, "",
     "environment variable 'JWT_UNSET' is not set"),
    (["verify", EXAMPLE, "--secret-file", "-"], SECRET + "\n", 0, "verified (HS256)", ""),
    (["verify", EXAMPLE, "--secret-file", SECRET_FILE], None, 0, "verified (HS256)", ""),
    (["verify", "--secret-file", "-"], SECRET, 2, "", "standard input was already read"),
    (["verify", EXAMPLE, "--secret-file", "s3cr3t-value"], None, 2, "",
     "cannot open the file given to --secret-file"),
    (["verify", EXAMPLE, "--secrte=s3cr3t-value"], None, 2, "", "unknown option '--secrte'"),
    (["verify", EXAMPLE, "--secret-env", "JWT_SECRET", "--key", K("ec256.pub.pem")], None, 2, "",
     "give only one of", {"JWT_SECRET": "s3cr3t-value"}),
    # The verify checks go into the key descriptor; a token that meets them verifies.
    (["verify", ISSUED, "--secret", SECRET, "--iss", "I", "--sub", "S", "--aud", "A",
      "--leeway", "30s", "--require", "exp,iss", "--require=sub"], None, 0, "verified (HS256)", ""),
    (["verify", ISSUED, "--secret", SECRET, "--iss", "I" * 1000], None, 2, "",
     "longer than 1023 bytes"),
    (["verify", ISSUED, "--secret", SECRET, "--leeway", "-5"], None, 2, "",
     "--leeway cannot be negative"),
    (["verify", ISSUED, "--secret", SECRET, "--aud", "A", "--aud", "B"], None, 2, "",
     "give --aud once"),
    # JWKs, JWK Sets and certificates.
    (["verify", ES384_KID, "--jwks", J("public_set.json")], None, 0,
     "verified (ES384, kid ec384)\n", ""),
    (["verify", ES384_KID, "--key", J("public_set.json"), "--json"], None, 0, '"kid":"ec384"}', ""),
    (["verify", ES384_KID, "--key", ES256_JWK], None, 1,
     "not verified: key_error: key does not match algorithm", ""),
    (["verify", ES384_KID, "--jwks", J("ec384.cert.pem")], None, 2, "", "--jwks takes a JWK Set"),
    (["inspect", J("public_set.json")], None, 0,
     "type: jwk_set\nkey 1, kid rsa2048:\n  type: rsa_public\n  bits: 2048\n  alg:  RS256\n"
     "key 2, kid rsa4096:\n", ""),
    (["inspect", J("rsa.cert.pem")], None, 0, "type: rsa_public\nbits: 2048\nalg:  RS256", ""),
    (["verify", CERT_TOKEN, "--key", C("ed25519.self.cert.pem")], None, 0, "verified (EdDSA)", ""),
    (["verify", CERT_TOKEN, "--key", C("ed25519.by-rsa.cert.pem")], None, 1,
     "not verified: signature_mismatch: Ed25519 verify failed", ""),
    (["inspect", C("ed25519.by-rsa.cert.pem")], None, 0,
     "type: ed25519_public\nbits: 256\nalg:  EdDSA", ""),
    (["inspect", ES256_JWK], None, 0, "type: ec_private\nbits: 256\nalg:  ES256", ""),
]


def matches(want, text):
    if want == "":
        return text == ""
    if isinstance(want, re.Pattern):
        return want.search(text) is not None
    return want in text


failures = 0


def fail(what, *details):
    global failures
    failures += 1
    print("FAIL", what, *details)


for args, stdin, code, out_want, err_want, *env in ROWS:
    r = subprocess.run([tool] + args, input=stdin, capture_output=True, text=True, timeout=30,
                       env={**os.environ, **env[0]} if env else None)
    problems = []
    if r.returncode != code:
        problems.append(f"exit {r.returncode}, want {code}")
    if not matches(out_want, r.stdout):
        problems.append(f"stdout {r.stdout!r}")
    if not matches(err_want, r.stderr):
        problems.append(f"stderr {r.stderr!r}")
    if "s3cr3t-value" in r.stdout + r.stderr:
        problems.append("a secret was echoed")
    if "\x1b" in r.stdout and "always" not in str(args):
        problems.append("colour on a pipe")
    if problems:
        fail(args, "; ".join(problems))

# The pipe a user types: sign, then verify what came out.
enc = subprocess.Popen([tool, "encode", "--alg", "ES256", "--claim", "admin=true", "--exp", "1h",
                        "--key", K("ec256.pkcs8.pem")], stdout=subprocess.PIPE)
ver = subprocess.run([tool, "verify", "-", "--key", K("ec256.pub.pem")], stdin=enc.stdout,
                     capture_output=True, text=True)
enc.wait()
if ver.returncode != 0 or ver.stdout != "verified (ES256)\n":
    fail("pipe encode | verify:", ver.returncode, ver.stdout, ver.stderr)
checks = len(ROWS) + 1

def token_parts(token):
    def text(part):
        return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)).decode()
    header, payload, _ = token.strip().split(".")
    return text(header), text(payload)


def encode(args):
    r = subprocess.run([tool, "encode"] + args, capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        fail("encode", args, r.returncode, r.stderr)
        return None, None
    return token_parts(r.stdout)


# Claim and header options replace a member of their name, in place.
NONE_HEADER = '{"alg":"none","typ":"JWT"}'
BUILT = [  # (encode arguments, header wanted, payload wanted)
    (["--alg", "none", "--claim", "exp=5", "--exp", "@7"], NONE_HEADER, '{"exp":7}'),
    (["--alg", "none", "--payload", '{"sub":"a","x":1}', "--claim", "sub=b"], NONE_HEADER,
     '{"sub":"b","x":1}'),
    (["--alg", "none", "--payload", '{"sub":"a","x":1,"sub":"c"}', "--sub", "b"], NONE_HEADER,
     '{"sub":"b","x":1}'),
    (["--alg", "none", "--kid", "K", "--iss", "I", "--sub", "S", "--aud", "A", "--jti", "J"],
     '{"alg":"none","typ":"JWT","kid":"K"}', '{"iss":"I","sub":"S","aud":"A","jti":"J"}'),
    (["--alg=none", "--aud", "A", "--iss=I", "--aud=B", "--claim=n=[1,{}]"], NONE_HEADER,
     '{"aud":["A","B"],"iss":"I","n":[1,{}]}'),
    (["--header", '{"alg":"none","kid":"old"}', "--kid", "new"], '{"alg":"none","kid":"new"}',
     "{}"),
    # A JWK's "kid" joins a header that has none.
    (["--alg", "ES256", "--key", ES256_JWK], '{"alg":"ES256","typ":"JWT","kid":"ec256"}', "{}"),
    (["--alg", "ES256", "--key", ES256_JWK, "--kid", "mine"],
     '{"alg":"ES256","typ":"JWT","kid":"mine"}', "{}"),
    (["--header", '{"alg":"ES256","kid":"given"}', "--key", ES256_JWK],
     '{"alg":"ES256","kid":"given"}', "{}"),
]
for args, header_want, payload_want in BUILT:
    header, payload = encode(args)
    if header is not None and (header, payload) != (header_want, payload_want):
        fail("encode", args, header, payload)
checks += len(BUILT)

# Times against Python's clock arithmetic and calendar; "iat" is the tool's now.
utc = datetime.timezone.utc
Y2027 = int(datetime.datetime(2027, 1, 1, tzinfo=utc).timestamp())
TIMES = [  # (option, value, the claim wanted from iat)
    ("--exp", "1h30m", lambda iat: iat + 5400),
    ("--exp=+1h", None, lambda iat: iat + 3600),
    ("--nbf", "-5m", lambda iat: iat - 300),
    ("--exp", "1w2d3s", lambda iat: iat + 9 * 86400 + 3),
    ("--exp", "90", lambda iat: iat + 90),
    ("--exp", "2027-01-01T00:00:00Z", lambda iat: Y2027),
    ("--exp", "2027-01-01T01:30:00.75+01:30", lambda iat: Y2027),
    ("--nbf", "2026-12-31t19:00:00-05:00", lambda iat: Y2027),
    ("--exp", "2027-01-01", lambda iat: Y2027),
    ("--exp", "2028-02-29T12:00:00Z",
     lambda iat: int(datetime.datetime(2028, 2, 29, 12, tzinfo=utc).timestamp())),
    ("--exp", "@1798082964", lambda iat: 1798082964),
    ("--nbf", "@-1", lambda iat: -1),
]
for opt, value, want in TIMES:
    _, payload = encode(["--alg", "none", "--iat", opt] + ([value] if value else []))
    if payload is None:
        continue
    claims = json.loads(payload)
    name = opt[2:5]
    if claims.get(name) != want(claims["iat"]):
        fail("time", opt, value, payload)
checks += len(TIMES)

jtis = [encode(["--alg", "none", "--jti", "random"])[1] for _ in range(2)]
jtis = [json.loads(p).get("jti", "") if p else "" for p in jtis]
if not all(re.fullmatch(r"[0-9a-f]{32}", j) for j in jtis) or jtis[0] == jtis[1]:
    fail("--jti random", jtis)
checks += 1

# Every write is checked: a full device and a closed standard output.
with open("/dev/full", "w") as full:
    for args in (["decode", EXAMPLE], ["example"]):
        r = subprocess.run([tool] + args, stdout=full, stderr=subprocess.PIPE, text=True)
        if r.returncode != 2 or "cannot write to standard output" not in r.stderr:
            fail("write to /dev/full", args, r.returncode, r.stderr)
r = subprocess.run(["sh", "-c", 'exec "$0" version >&-', tool], capture_output=True, text=True)
if r.returncode != 2 or "cannot write to standard output" not in r.stderr:
    fail("closed standard output", r.returncode, r.stderr)
checks += 3

# Inputs are bounded at 1 MiB: exactly that is read, one byte more refused.
MIB = 1 << 20
LIMITS = [  # (arguments, stdin, exit status, stderr must contain)
    (["decode"], "a" * MIB, 1, "Not enough parts"),
    (["decode"], "a" * (MIB + 1), 2, "standard input is larger than 1 MiB"),
    (["decode", scratch("big.txt", "a" * (MIB + 1))], None, 2, "big.txt' is larger than 1 MiB"),
    (["inspect", scratch("big.pem", "k" * (MIB + 1))], None, 2, "is larger than 1 MiB"),
    (["verify", EXAMPLE, "--secret-file", scratch("big.secret", "s" * (MIB + 1))], None, 2,
     "the file given to --secret-file is larger than 1 MiB"),
]
for args, stdin, code, err_want in LIMITS:
    r = subprocess.run([tool] + args, input=stdin, capture_output=True, text=True, timeout=30)
    if r.returncode != code or err_want not in r.stderr:
        fail("limit", args[:1], r.returncode, r.stderr)
checks += len(LIMITS)


# Colour by itself only on a terminal, and not with NO_COLOR.
def on_terminal(args, env):
    master, slave = pty.openpty()
    subprocess.run([tool] + args, stdout=slave, stderr=subprocess.DEVNULL, timeout=30,
                   env={k: v for k, v in {**os.environ, **env}.items() if v is not None})
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return out


for env, coloured in (({"NO_COLOR": None, "TERM": "xterm"}, True),
                      ({"NO_COLOR": "1", "TERM": "xterm"}, False)):
    out = on_terminal(["decode", EXAMPLE], env)
    if (b"\x1b[31mHeader:" in out) != coloured or b"Payload:" not in out:
        fail("colour on a terminal", env, out[:80])
    if (painted(EXAMPLE).encode() in out) != coloured or (b"\x1b" in out) != coloured:
        fail("the token's colours on a terminal", env, out[-300:])
checks += 4

# The bash completion script completes commands, options and their words.
script = subprocess.run([tool, "completion", "bash"], capture_output=True, text=True).stdout
COMPLETIONS = [
    (["jwtlens", "ver"], ["verify", "version"]),
    (["jwtlens", "decode", "--co"], ["--color"]),
    (["jwtlens", "decode", "--color", ""], ["auto", "always", "never"]),
    (["jwtlens", "verify", "--secret-"], ["--secret-file", "--secret-env"]),
    (["jwtlens", "help", "enc"], ["encode"]),
    (["jwtlens", "verify", "--alg", "Ed"], ["EdDSA", "Ed25519"]),
]
for words, want in COMPLETIONS:
    prog = (script + "\nCOMP_WORDS=(" + " ".join(f"'{w}'" for w in words) + f"); "
            f"COMP_CWORD={len(words) - 1}; _jwtlens; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    got = subprocess.run(["bash", "-c", prog], capture_output=True, text=True).stdout.split()
    if got != want:
        fail("completion", words, got)
checks += len(COMPLETIONS)

print(f"{checks - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
