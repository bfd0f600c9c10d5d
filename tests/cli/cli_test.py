"""Drives the jwtlens tool: python3 cli_test.py <jwtlens binary> <tests/data>.

Each row is a command line, its standard input, the exit status wanted,
texts that standard output and standard error must hold (or, for "", be
empty), and optionally variables for its environment. Tables after the rows
check what a row cannot: claim values against Python's own clock and
calendar, failing output, size limits, colour on a terminal, completion in
bash, zsh and fish, and the command table against the help and the parser.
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
# PS and ES256K, which the tool names in the descriptor's "algorithms".
PS_TOKEN, K256_TOKEN = (subprocess.run(
    [tool, "encode", *args], capture_output=True, text=True).stdout.strip() for args in (
    ["--header", '{"alg":"PS384"}', "--key", K("rsa2048.pkcs8.pem")],
    ["--alg", "ES256K", "--key", K("ec256k1.sec1.pem")]))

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
AUDS = subprocess.run([tool, "encode", "--alg", "HS256", "--aud", "a", "--aud", "b", "--secret",
                       SECRET], capture_output=True, text=True).stdout.strip()
ISSUED = scratch("issued.txt", subprocess.run(
    [tool, "encode", "--alg", "HS256", "--iss", "I", "--sub", "S", "--aud", "A", "--exp", "1h",
     "--secret", SECRET], capture_output=True, text=True).stdout)

# JWKs: joserfc's tokens, private keys and public set (tests/data/jwk).
JOSE_TOKENS = json.loads(Path(J("tokens.json")).read_text())
ES384_KID = next(t["token"] for t in JOSE_TOKENS if t["key"] == "ec384" and t["kid"])
ES256_JWK = scratch("ec256.jwk", json.dumps(json.loads(Path(J("private.json")).read_text())["ec256"]))
PRIVATE_SET = scratch("private_set.json", json.dumps(
    {"keys": [json.loads(Path(J("private.json")).read_text())[k] for k in ("ec256", "ed25519")]}))

# Binary DER key files, written by `cryptography` from the PEM fixtures, and
# the traditional forms openssl wrote (the .der.b64url fixtures).
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import serialization as ser  # noqa: E402


def der_file(name, pem_name, public=False):
    key = (ser.load_pem_public_key if public else
           lambda b: ser.load_pem_private_key(b, None))(Path(K(pem_name)).read_bytes())
    raw = (key.public_bytes(ser.Encoding.DER, ser.PublicFormat.SubjectPublicKeyInfo) if public
           else key.private_bytes(ser.Encoding.DER, ser.PrivateFormat.PKCS8, ser.NoEncryption()))
    path = work / name
    path.write_bytes(raw)
    return str(path)


def b64url_der_file(name, fixture):
    text = Path(K(fixture)).read_text().strip()
    path = work / name
    path.write_bytes(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))
    return str(path)


RSA_DER = der_file("rsa.p8.der", "rsa2048.pkcs8.pem")
RSA_PUB_DER = der_file("rsa.pub.der", "rsa2048.pub.pem", public=True)
EC_DER = der_file("ec.p8.der", "ec256.pkcs8.pem")
ED_DER = der_file("ed.p8.der", "ed25519.pkcs8.pem")
RSA_PKCS1_DER = b64url_der_file("rsa.pkcs1.der", "rsa2048.pkcs8.der.b64url")
EC_SEC1_DER = b64url_der_file("ec.sec1.der", "ec256.pkcs8.der.b64url")
def binary(name, raw):
    path = work / name
    path.write_bytes(raw)
    return str(path)


NUL_FILE = binary("nul.bin", b"not\0a key")
CUT_DER = binary("cut.der", Path(RSA_DER).read_bytes()[:-1])
CERT_DER = binary("cert.der", x509.load_pem_x509_certificate(
    Path(J("rsa.cert.pem")).read_bytes()).public_bytes(ser.Encoding.DER))


def signed(*args):
    return subprocess.run([tool, "encode", "--sub", "s", *args], capture_output=True, text=True
                          ).stdout.strip()


RS_TOKEN = signed("--alg", "RS256", "--key", K("rsa2048.pkcs8.pem"))
ES_TOKEN = signed("--alg", "ES256", "--key", K("ec256.pkcs8.pem"))
PEM = lambda name: Path(K(name)).read_text()  # noqa: E731


def sized(header_chars, payload_chars):
    """A token whose header and payload parts have these many characters."""
    def part(chars, member):
        n = chars * 3 // 4  # the JSON bytes that encode to `chars` characters
        return b64({member: "x" * (n - len(member) - 7)})
    return part(header_chars, "h") + "." + part(payload_chars, "p") + "."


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
    (["decode", "-"], "abc", 1, "", "Invalid token. Not enough parts."),
    # An operand is a file or a token; neither is said so.
    (["decode", "abc"], None, 2, "",
     "no such file (the argument of 3 characters, not shown), and not a token either"),
    (["verify", "s3cr3t-value", "--secret", SECRET], None, 2, "", "no such file (the argument"),
    (["decode", "s3cr3t-value.with." + "x" * 30], None, 1, "",
     "No file is named (the argument of 48 characters, not shown) either."),
    (["decode", "nosuch.jwt"], None, 2, "", "no such file 'nosuch.jwt', and not a token"),
    (["decode", "my.token.jwt"], None, 1, "", re.compile(r"Invalid token\..* No file is named 'my\.token\.jwt' either\.\n")),
    (["decode", TOKEN_FILE + ".x"], None, 2, "", "no such file"),
    (["verify", "dir/nosuch.a.b", "--secret", SECRET], None, 2, "", "no such file 'dir/nosuch"),
    (["decode", str(data)], None, 2, "", "is a folder, and not a token either"),
    (["decode", "Authorization: Bearer " + EXAMPLE], None, 0, '"name": "John Doe"',
     'note: dropped the "Authorization: Bearer " prefix\n'),
    (["verify", "-", "--secret", SECRET], "authorization:bearer " + EXAMPLE + "\n", 0,
     "verified (HS256)", '"Authorization: Bearer " prefix'),
    (["decode", "--frob", "abc"], None, 2, "", "unknown option '--frob'"),
    (["verify", EXAMPLE, "--secret", SECRET], None, 0,
     "verified (HS256)\nClaims:\n  sub          \"1234567890\"\n", ""),
    (["verify", EXAMPLE, "--secret", SECRET, "--quiet"], None, 0, re.compile(r"^verified \(HS256\)\n$"),
     ""),
    (["verify", "--quiet", EXAMPLE, "--date=local", "--secret", SECRET], None, 0,
     re.compile(r"^verified \(HS256\)\n$"), ""),
    (["verify", EXAMPLE, "--date", "local", "--secret", SECRET], None, 0,
     "  iat          1516239022  Thu Jan 18 2018 03:30:22 GMT+0200 (issued ", "", {"TZ": "UTC-2"}),
    (["verify", EXAMPLE, "--secret", "wrong-secret"], None, 1,
     "not verified: signature_mismatch: HMAC mismatch", "the HMAC secret is 12 bytes long"),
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
    (["verify", PS_TOKEN, "--key", K("rsa2048.pub.pem")], None, 0, "verified (PS384)", ""),
    (["verify", PS_TOKEN, "--key", K("rsa2048.pub.pem"), "--alg", "PS384"], None, 0,
     "verified (PS384)", ""),
    (["verify", PS_TOKEN, "--key", K("rsa2048.pub.pem"), "--alg", "RS384"], None, 1,
     "not verified: signature_mismatch: RSA verify failed", ""),
    (["verify", K256_TOKEN, "--key", K("ec256k1.pub.pem")], None, 0, "verified (ES256K)", ""),
    (["verify", K256_TOKEN, "--key", K("ec256k1.pub.pem"), "--alg", "ES256"], None, 1,
     "not verified: key_error: key does not match algorithm", ""),
    (["verify", PS_TOKEN, "--secret", SECRET], None, 1,
     "not verified: unsupported_alg: algorithm not allowed: PS384", ""),
    (["encode", "--alg", "ES256K", "--key", K("ec256.pkcs8.pem")], None, 1, "",
     "key does not match algorithm"),
    (["inspect", K("ec256k1.pub.pem")], None, 0, "type: ec_public\nbits: 256\nalg:  ES256K", ""),
    (["verify", EXAMPLE], None, 2, "", "needs --secret, --secret-file or --key"),
    (["verify", EXAMPLE, "--key", "/nonexistent/key.pem"], None, 2, "",
     "cannot open key file '/nonexistent/key.pem'"),
    (["verify", EXAMPLE, "--secret", "s3cr3t-value", "--secret", "x"], None, 2, "",
     "give only one of"),
    (["encode", "--alg", "HS256", "--claim", "sub=alice", "--secret", "k"], None, 0,
     re.compile(r"^eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{43}\n$"),
     "warning: the HMAC secret is 1 byte long; use at least 32 random bytes"),
    (["encode", "--alg", "HS256", "--secret", "s3cr3t-value"], None, 0, "eyJ",
     "the HMAC secret is 12 bytes long"),
    (["encode", "--alg", "HS256", "--secret", "x" * 31 + "y"], None, 0, "eyJ", ""),
    # verifying warns of a short secret too, and still answers on the token
    (["verify", "eyJhbGciOiJIUzI1NiJ9.e30.XmNK3GpH3Ys_7wsYBfq4C3M6goz71I7dTgUkuIa5lyQ",
      "--secret", "secret", "--quiet"], None, 0, "verified (HS256)\n",
     "the HMAC secret is 6 bytes long"),
    (["encode", "--alg", "none", "--secret", "k"], None, 0, "eyJ", ""),  # no HMAC, no warning
    (["encode", "--alg", "HS999", "--secret", "k"], None, 1, "",
     re.compile(r"^jwtlens: unsupported algorithm\n$")),
    (["encode", "--alg", "HS256", "--kind", "b64url", "--secret", "A" * 42], None, 0, "eyJ",
     "is 31 bytes long"),
    (["encode", "--alg", "HS256", "--kind", "b64url", "--secret", "A" * 43], None, 0, "eyJ", ""),
    (["encode", "--header", '{"alg":"none"}', "--payload", '{"a":1}'], None, 0,
     "eyJhbGciOiJub25lIn0.eyJhIjoxfQ.\n", ""),
    (["encode", "--header", '{"alg":"HS256"}', "--payload", "[1]", "--secret", "k"], None, 1,
     "", "payload must be a JSON object"),
    (["encode", "--alg", "RS256", "--key", K("rsa2048.pub.pem")], None, 1, "",
     "private key parse failed"),
    (["encode", "--alg", "HS256", "--exp", "soon", "--secret", "k"], None, 2, "",
     "--exp takes a duration"),
    (["encode", "--sub", "x"], None, 2, "", "encode needs --header or --alg"),
    (["encode", "--secret", SECRET], None, 2, "",
     "an HMAC secret does not tell its algorithm: give --alg HS256"),
    (["encode", "--key", K("ed25519.seed.hex")], None, 2, "", "give --alg"),
    (["encode", "--key", PRIVATE_SET], None, 2, "", "with a JWK Set, give --kid"),
    (["encode", "--json", "--header", '{"alg":"HS999"}', "--secret", SECRET], None, 1,
     '{"ok":0,"error":"unsupported algorithm"}\n', ""),
    (["encode", "--alg", "HS256", "stray"], None, 2, "", "unexpected argument 'stray'"),
    (["decode", "e30.e30.", "e30.e30."], None, 2, "", "decode takes one token"),
    (["inspect", K("rsa4096.pub.pem")], None, 0, "type: rsa_public\nbits: 4096\nalg:  RS256", ""),
    (["inspect", "-"], Path(K("ed25519.pkcs8.pem")).read_text(), 0, "type: ed25519_private", ""),
    (["inspect", "--json", K("ec256.sec1.pem")], None, 0,
     '{"ok":1,"type":"ec_private","bits":256,"alg_hint":"ES256"}', ""),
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
    (["completion", "zsh"], None, 0, re.compile(r"^#compdef jwtlens\n"), ""),
    (["completion", "fish"], None, 0, "complete -c jwtlens -f\n", ""),
    (["completion"], None, 2, "", "completion needs a shell: bash, zsh or fish"),
    (["completion", "tcsh"], None, 2, "", "completion knows the shells bash, zsh and fish"),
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
    (["verify", EXAMPLE, "--secrte=s3cr3t-value"], None, 2, "",
     "unknown option '--secrte'; did you mean '--secret'?"),
    # Typos get the likeliest name, unrelated words none.
    (["decod", EXAMPLE], None, 2, "", "unknown command 'decod'; did you mean 'decode'?"),
    (["help", "verfy"], None, 2, "", "unknown command 'verfy'; did you mean 'verify'?"),
    (["frobnicate"], None, 2, "", re.compile(r"unknown command 'frobnicate' \(see")),
    (["decode", "--jsn", EXAMPLE], None, 2, "", "unknown option '--jsn'; did you mean '--json'?"),
    (["encode", "--alg", "none", "--payloda", "{}"], None, 2, "", "did you mean '--payload'?"),
    (["verify", EXAMPLE, "--requier", "exp", "--secret", SECRET], None, 2, "",
     "did you mean '--require'?"),
    (["verify", EXAMPLE, "--zzz"], None, 2, "", re.compile(r"unknown option '--zzz'\n")),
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
    # A mismatch names what was asked for and what the token holds.
    (["verify", ISSUED, "--secret", SECRET, "--aud", "B"], None, 1,
     'not verified: claim_mismatch: aud does not match: expected "B", the token has "A"\n', ""),
    (["verify", ISSUED, "--secret", SECRET, "--iss", "https://x", "--sub", "S"], None, 1,
     'iss does not match: expected "https://x", the token has "I"\n', ""),
    (["verify", AUDS, "--secret", SECRET, "--aud", "c"], None, 1,
     'aud does not match: expected "c", the token has ["a","b"]\n', ""),
    (["verify", ISSUED, "--secret", SECRET, "--sub", "T", "--json"], None, 1,
     '"detail":"sub does not match"}', ""),
    # Keys given inline, never repeated; private keys verify through their public half.
    (["verify", ED_TOKEN, "--key", PEM("ed25519.pub.pem")], None, 0, "verified (EdDSA)", ""),
    (["verify", ES384_KID, "--jwks", Path(J("public_set.json")).read_text()], None, 0,
     "verified (ES384, kid ec384)", ""),
    (["verify", ES384_KID, "--key", ' {"kty":"oct","k":"s3cr3t-value"}'], None, 1, "not verified",
     ""),
    (["verify", ES384_KID, "--jwks", "-----BEGIN s3cr3t-value"], None, 2, "",
     "--jwks takes a JWK Set"),
    (["verify", ES_TOKEN, "--key", "-----BEGIN PUBLIC KEY-----\ns3cr3t-value\n"], None, 1,
     "not verified: key_error", ""),
    (["verify", ED_TOKEN, "--key", K("ed25519.pkcs8.pem")], None, 0, "verified (EdDSA)",
     "note: the key is a private key; verifying with its public half"),
    (["verify", ED_TOKEN, "--key", PEM("ed25519.pkcs8.pem")], None, 0, "verified (EdDSA)",
     "verifying with its public half"),
    (["verify", RS_TOKEN, "--key", K("rsa2048.pkcs8.pem")], None, 0, "verified (RS256)",
     "verifying with its public half"),
    (["verify", ES_TOKEN, "--key", K("ec256.pkcs8.pem")], None, 0, "verified (ES256)",
     "verifying with its public half"),
    (["verify", signed("--key", ES256_JWK), "--key", ES256_JWK], None, 0, "verified (ES256)", ""),
    (["verify", ED_TOKEN, "--key", K("ec256.pkcs8.pem")], None, 1, "not verified", "public half"),
    # Binary DER key files.
    (["verify", RS_TOKEN, "--key", RSA_PUB_DER], None, 0, "verified (RS256)", ""),
    (["verify", RS_TOKEN, "--key", RSA_DER], None, 0, "verified (RS256)", "public half"),
    (["verify", RS_TOKEN, "--key", RSA_PKCS1_DER], None, 0, "verified (RS256)", "public half"),
    (["verify", ES_TOKEN, "--key", EC_DER], None, 0, "verified (ES256)", "public half"),
    (["verify", ES_TOKEN, "--key", EC_SEC1_DER], None, 0, "verified (ES256)", "public half"),
    (["verify", ED_TOKEN, "--key", ED_DER], None, 0, "verified (EdDSA)", "public half"),
    (["verify", ES_TOKEN, "--key", RSA_PUB_DER], None, 1, "not verified", ""),
    (["inspect", RSA_DER], None, 0, "type: rsa_private\nbits: 2048\nalg:  RS256", ""),
    (["inspect", "--json", ED_DER], None, 0, '"type":"ed25519_private"', ""),
    (["inspect", NUL_FILE], None, 2, "", "nul.bin' is binary but not a DER key or certificate"),
    (["verify", RS_TOKEN, "--key", CUT_DER], None, 2, "", "is binary but not a DER key"),
    (["verify", signed("--alg", "RS256", "--key", J("rsa.cert.key.pem")), "--key", CERT_DER], None,
     0, "verified (RS256)", ""),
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
if ver.returncode != 0 or not ver.stdout.startswith("verified (ES256)\nClaims:\n  admin        true\n"):
    fail("pipe encode | verify:", ver.returncode, ver.stdout, ver.stderr)
checks = len(ROWS) + 1

def token_parts(token):
    def text(part):
        return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)).decode()
    header, payload, _ = token.strip().split(".")
    return text(header), text(payload)


def encode(args, keep=None):
    r = subprocess.run([tool, "encode"] + args, capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        fail("encode", args, r.returncode, r.stderr)
        return None, None
    if keep is not None:
        keep.append(r.stdout.strip())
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
    # Without --alg, a JWK decides; a JWK Set's key is the one --kid names.
    (["--key", ES256_JWK], '{"alg":"ES256","typ":"JWT","kid":"ec256"}', "{}"),
    (["--key", PRIVATE_SET, "--kid", "ed25519"], '{"alg":"EdDSA","typ":"JWT","kid":"ed25519"}',
     "{}"),
]
for args, header_want, payload_want in BUILT:
    header, payload = encode(args)
    if header is not None and (header, payload) != (header_want, payload_want):
        fail("encode", args, header, payload)
checks += len(BUILT)

# What the keys picked signed, checked by `cryptography` with the public keys.
from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils  # noqa: E402


def independent_verify(token, pub_pem):
    head, body, sig = token.split(".")
    raw = base64.urlsafe_b64decode(sig + "=" * (-len(sig) % 4))
    pub = ser.load_pem_public_key(Path(K(pub_pem)).read_bytes())
    alg = json.loads(token_parts(token)[0])["alg"]
    data = (head + "." + body).encode()
    try:
        if alg == "RS256":
            pub.verify(raw, data, padding.PKCS1v15(), hashes.SHA256())
        elif alg.startswith("ES"):
            n = len(raw) // 2
            digest = {"ES256": hashes.SHA256(), "ES384": hashes.SHA384(), "ES512": hashes.SHA512(),
                      "ES256K": hashes.SHA256()}
            pub.verify(utils.encode_dss_signature(int.from_bytes(raw[:n], "big"),
                                                  int.from_bytes(raw[n:], "big")),
                       data, ec.ECDSA(digest[alg]))
        else:
            pub.verify(raw, data)
        return True
    except Exception:  # noqa: BLE001 (any refusal)
        return False


# Without --alg the key decides, and what it signed verifies under its public
# key.
KEY_PICKS = [  # (signing key, the algorithm wanted, public key)
    (K("rsa2048.pkcs8.pem"), "RS256", "rsa2048.pub.pem"),
    (K("ec256.pkcs8.pem"), "ES256", "ec256.pub.pem"),
    (K("ec384.pkcs8.pem"), "ES384", "ec384.pub.pem"),
    (K("ec521.pkcs8.pem"), "ES512", "ec521.pub.pem"),
    (K("ec256k1.pkcs8.pem"), "ES256K", "ec256k1.pub.pem"),  # a 256-bit curve, not P-256
    (K("ed25519.pkcs8.pem"), "EdDSA", "ed25519.pub.pem"),
    (ED_DER, "EdDSA", "ed25519.pub.pem"),
    (RSA_DER, "RS256", "rsa2048.pub.pem"),
]
for key, alg, pub_pem in KEY_PICKS:
    made = []
    header, _ = encode(["--key", key], made)
    if header is None:
        continue
    if json.loads(header) != {"alg": alg, "typ": "JWT"} or not independent_verify(made[0], pub_pem):
        fail("encode with the key's algorithm", key, header)
checks += len(KEY_PICKS)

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
    # The library's part limits, said as such; the longest parts are read.
    (["decode", scratch("long.jwt", sized(4095, 8191))], None, 0, ""),
    (["decode", scratch("long-payload.jwt", sized(100, 8192))], None, 1,
     "token too large: its payload part has 8192 characters, more than the 8191"),
    (["decode", "--json", scratch("long-header.jwt", sized(4096, 100))], None, 1,
     "its header part has 4096 characters, more than the 4095"),
    (["verify", scratch("long-sig.jwt", sized(10, 10) + "A" * 8192), "--secret", SECRET], None, 1,
     "its signature part has 8192 characters"),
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
    (["jwtlens", "encode", "--alg", "PS"], ["PS256", "PS384", "PS512"]),
    (["jwtlens", "verify", "--alg", "ES256"], ["ES256", "ES256K"]),
    (["jwtlens", "verify", "--qu"], ["--quiet"]),
    (["jwtlens", "encode", "--kind", "d"], ["der_b64url"]),
    (["jwtlens", "completion", ""], ["bash", "zsh", "fish"]),
    (["jwtlens", "verify", "--secret", ""], []),  # a secret is not completed
]
for words, want in COMPLETIONS:
    prog = (script + "\nCOMP_WORDS=(" + " ".join(f"'{w}'" for w in words) + f"); "
            f"COMP_CWORD={len(words) - 1}; _jwtlens; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    got = subprocess.run(["bash", "-c", prog], capture_output=True, text=True).stdout.split()
    if got != want:
        fail("bash completion", words, got)
checks += len(COMPLETIONS)

# fish completes the same from its script; zsh loads its script and registers it.
fish = shutil.which("fish")
for shell in ("fish", "zsh"):
    if not shutil.which(shell):
        print(f"SKIP the {shell} completion checks: no {shell} (Debian: apt-get install {shell})")
fish_script = scratch("jwtlens.fish", subprocess.run([tool, "completion", "fish"],
                                                     capture_output=True, text=True).stdout)
for words, want in COMPLETIONS if fish else []:
    line = " ".join(words[:-1]) + " " + words[-1]
    r = subprocess.run([fish, "--no-config", "-c", f"source {fish_script}; complete -C {line!r}"],
                       capture_output=True, text=True, timeout=30)
    got = sorted(row.split("\t")[0] for row in r.stdout.splitlines())
    if got != sorted(want) or r.stderr:
        fail("fish completion", words, got, r.stderr)
# zsh completes on a line typed into an interactive zsh on a pseudo-terminal;
# a key bound to a widget writes the line as completion left it.
ZSH_LINES = [  # (typed before Tab, the line after it)
    ("jwtlens dec", "jwtlens decode "),
    ("jwtlens decode --co", "jwtlens decode --color="),
    ("jwtlens decode --color=al", "jwtlens decode --color=always "),
    ("jwtlens verify --qu", "jwtlens verify --quiet "),
    ("jwtlens verify --alg EdD", "jwtlens verify --alg EdDSA "),
    ("jwtlens encode --ki", "jwtlens encode --ki"),  # --kid or --kind
    ("jwtlens completion f", "jwtlens completion fish "),
    ("jwtlens help enc", "jwtlens help encode "),
]
if shutil.which("zsh"):
    functions = work.resolve() / "zsh"
    functions.mkdir()
    (functions / "_jwtlens").write_text(subprocess.run([tool, "completion", "zsh"],
                                                        capture_output=True, text=True).stdout)
    lines = work.resolve() / "zsh-lines"
    driver = scratch("complete.zsh", f"""
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "fpath=({functions} \\$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "path=({Path(tool).resolve().parent} \\$path)"
zpty -w z "dump() {{ print -r -- \\"\\$BUFFER\\" >> {lines}; BUFFER= }}; zle -N dump; bindkey '^X' dump"
for line in "$@"; do zpty -w -n z "$line"$'\\t\\x18'; done
for i in {{1..100}}; do [[ -f {lines} && $(wc -l < {lines}) -ge $# ]] && break; sleep 0.1; done
zpty -d z
""")
    subprocess.run(["zsh", "-f", driver] + [typed for typed, _ in ZSH_LINES], timeout=60)
    got = lines.read_text().splitlines() if lines.exists() else []
    if got != [want for _, want in ZSH_LINES]:
        fail("zsh completion", got)
checks += len(COMPLETIONS) + 1


# The one command table: each command's help names only options its
# completion offers, and the command takes every option offered.
def offered(command):
    flag = f"'__fish_seen_subcommand_from {command}' -l "
    lines = Path(fish_script).read_text().splitlines()
    return {"--" + line.split(flag)[1].split()[0]: "-x" in line or "-r" in line
            for line in lines if flag in line}


for command in ("decode", "verify", "encode", "inspect", "example", "serve", "version", "help",
                "completion"):
    options = offered(command)
    help_text = subprocess.run([tool, "help", command], capture_output=True, text=True).stdout
    prose = {"--option", "--version", "--install"}  # "--option=value", "jwtlens --version"
    for named in set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", help_text)) - set(options) - prose:
        fail(command, "--help names", named, "which completion does not offer")
    for option, valued in options.items():
        if option == "--help" or command == "serve":
            continue  # serve would start serving
        r = subprocess.run([tool, command, option] + (["1"] if valued else []), input="",
                           capture_output=True, text=True, timeout=30)
        if "unknown option" in r.stderr or "takes no value" in r.stderr:
            fail(command, option, "is offered but refused:", r.stderr)
checks += 9


print(f"{checks - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
