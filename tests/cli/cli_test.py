"""Drives the jwtlens tool: python3 cli_test.py <jwtlens binary> <tests/data>.

Each row is a command line, its standard input, the exit status wanted, and
texts that standard output and standard error must hold (or, for "", be empty).
"""
import re
import subprocess
import sys
from pathlib import Path

tool, data = sys.argv[1], Path(sys.argv[2])
keys = data / "keys"
K = lambda name: str(keys / name)  # noqa: E731

EXAMPLE = subprocess.run([tool, "example"], capture_output=True, text=True).stdout.strip()
SECRET = "demo-hmac-key-needs-thirty-two-bytes-x"
NONE_TOKEN = "eyJhbGciOiJub25lIn0.eyJleHAiOjB9."
ED_TOKEN = subprocess.run([tool, "encode", "--alg", "EdDSA", "--claim", "sub=ed",
                           "--key", K("ed25519.pkcs8.pem")], capture_output=True, text=True
                          ).stdout.strip()

# (arguments, stdin, exit status, stdout must contain, stderr must contain)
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
    (["verify", EXAMPLE, "--secret", "wrong-secret"], None, 1,
     "not verified: signature_mismatch: HMAC mismatch", ""),
    (["verify", "-", "--secret", SECRET], EXAMPLE + "\n", 0, "verified (HS256)", ""),
    (["verify", EXAMPLE, "--key", K("rsa2048.pub.pem")], None, 1,
     "not verified: key_error: key does not match algorithm", ""),
    (["verify", EXAMPLE, "--secret", SECRET, "--alg", "HS512"], None, 1,
     "signature length does not match algorithm", ""),
    (["verify", ED_TOKEN, "--key", K("ed25519.pub.pem")], None, 0, "verified (EdDSA)", ""),
    (["verify", ED_TOKEN, "--key", K("ed25519.pub.der.b64url"), "--kind", "der_b64url"], None,
     0, "verified (EdDSA)", ""),
    (["verify", ED_TOKEN, "--json", "--key", K("ed25519.pub.hex")], None, 0,
     '{"verified":1,"reason":"ok","alg":"EdDSA","detail":""}', ""),
    (["verify", EXAMPLE], None, 2, "", "needs --secret, --secret-file or --key"),
    (["verify", EXAMPLE, "--key", "/nonexistent/key.pem"], None, 2, "",
     "cannot open key file '/nonexistent/key.pem'"),
    (["verify", EXAMPLE, "--secret", "s3cr3t-value", "--secret", "x"], None, 2, "",
     "give only one of"),
    (["encode", "--alg", "HS256", "--claim", "sub=alice", "--secret", "k"], None, 0,
     re.compile(r"^eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{43}\n$"),
     ""),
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
    (["example"], None, 0, re.compile(r"^eyJ[^.]+\.eyJ[^.]+\.[A-Za-z0-9_-]{43}\n$"), ""),
    (["example", "--json"], None, 0, '"secret":"' + SECRET + '"', ""),
]


def matches(want, text):
    if want == "":
        return text == ""
    if isinstance(want, re.Pattern):
        return want.search(text) is not None
    return want in text


failures = 0
for args, stdin, code, out_want, err_want in ROWS:
    r = subprocess.run([tool] + args, input=stdin, capture_output=True, text=True, timeout=30)
    problems = []
    if r.returncode != code:
        problems.append(f"exit {r.returncode}, want {code}")
    if not matches(out_want, r.stdout):
        problems.append(f"stdout {r.stdout!r}")
    if not matches(err_want, r.stderr):
        problems.append(f"stderr {r.stderr!r}")
    if "s3cr3t-value" in r.stdout + r.stderr:
        problems.append("a secret was echoed")
    if problems:
        failures += 1
        print("FAIL", args, "; ".join(problems))

# The pipe a user types: sign, then verify what came out.
enc = subprocess.Popen([tool, "encode", "--alg", "ES256", "--claim", "admin=true", "--exp", "1h",
                        "--key", K("ec256.pkcs8.pem")], stdout=subprocess.PIPE)
ver = subprocess.run([tool, "verify", "-", "--key", K("ec256.pub.pem")], stdin=enc.stdout,
                     capture_output=True, text=True)
enc.wait()
if ver.returncode != 0 or ver.stdout != "verified (ES256)\n":
    failures += 1
    print("FAIL pipe encode | verify:", ver.returncode, ver.stdout, ver.stderr)

print(f"{len(ROWS) + 1 - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
