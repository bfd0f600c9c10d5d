"""The HTTP API of `jwtlens serve`, against a server started here on a free port:
python3 api_test.py <jwtlens tool> <libjwtlens.so> <tests/data> <work dir> <few_threads.so>

Each happy path must answer the very text the library gives for the same
arguments (called here through ctypes); each refusal its status and message.
"""
import base64
import ctypes
import hashlib
import hmac
import http.client
import json
import multiprocessing
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import serve_harness  # noqa: E402

tool, library, data, workdir, few_threads = sys.argv[1], sys.argv[2], Path(sys.argv[3]), \
    sys.argv[4], sys.argv[5]
lib = ctypes.CDLL(library)
for name in ["jwt_decode", "jwt_verify", "jwt_encode", "jwt_key_inspect", "jwt_example",
             "jwt_version"]:
    getattr(lib, name).restype = ctypes.c_char_p


def arg(text):
    return None if text is None else text.encode()


def lib_text(name, *args):
    extra = (None,) if name in ("jwt_verify", "jwt_key_inspect") else ()
    return getattr(lib, name)(*[arg(a) for a in args], *extra).decode()


def key(name):
    return (data / "keys" / name).read_text().strip()


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


EXAMPLE = json.loads(lib_text("jwt_example"))
TOKEN, SECRET = EXAMPLE["token"], EXAMPLE["secret"]
ED_TOKEN = json.loads(lib_text("jwt_encode", '{"alg":"EdDSA"}', '{"sub":"ed"}',
                               key("ed25519.pkcs8.pem"), None))["token"]
B64_SECRET = b64url(b"raw secret bytes \x00\x01\x02")
B64_TOKEN = json.loads(lib_text("jwt_encode", '{"alg":"HS256"}', '{"a":1}', B64_SECRET,
                                '{"kind":"b64url"}'))["token"]

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


# (what, method, path, body, the library call whose text must be the answer)
HAPPY = [
    ("decode", "POST", "/api/decode", {"token": TOKEN}, ("jwt_decode", TOKEN)),
    ("decode of an unreadable token", "POST", "/api/decode", {"token": "abc"},
     ("jwt_decode", "abc")),
    ("verify, secret", "POST", "/api/verify", {"token": TOKEN, "key": SECRET},
     ("jwt_verify", TOKEN, SECRET, None)),
    ("verify, wrong secret", "POST", "/api/verify", {"token": TOKEN, "key": "nope"},
     ("jwt_verify", TOKEN, "nope", None)),
    ("verify, no key", "POST", "/api/verify", {"token": TOKEN},
     ("jwt_verify", TOKEN, None, None)),
    ("verify, descriptor object", "POST", "/api/verify",
     {"token": B64_TOKEN, "key": B64_SECRET, "descriptor": {"kind": "b64url"}},
     ("jwt_verify", B64_TOKEN, B64_SECRET, '{"kind":"b64url"}')),
    ("verify, descriptor text", "POST", "/api/verify",
     {"token": TOKEN, "key": SECRET, "descriptor": '{"alg_override":"HS512"}'},
     ("jwt_verify", TOKEN, SECRET, '{"alg_override":"HS512"}')),
    ("verify, EdDSA and PEM", "POST", "/api/verify",
     {"token": ED_TOKEN, "key": key("ed25519.pub.pem")},
     ("jwt_verify", ED_TOKEN, key("ed25519.pub.pem"), None)),
    ("encode, objects (member order kept)", "POST", "/api/encode",
     {"header": {"typ": "JWT", "alg": "HS256"}, "payload": {"z": 1, "a": [True, None]},
      "key": SECRET},
     ("jwt_encode", '{"typ":"JWT","alg":"HS256"}', '{"z":1,"a":[true,null]}', SECRET, None)),
    ("encode, JSON texts", "POST", "/api/encode",
     {"header": '{ "alg": "HS384" }', "payload": '{"n": 10}', "key": SECRET},
     ("jwt_encode", '{ "alg": "HS384" }', '{"n": 10}', SECRET, None)),
    ("encode, EdDSA seed with descriptor", "POST", "/api/encode",
     {"header": {"alg": "EdDSA"}, "payload": {"sub": "x"}, "key": key("ed25519.pkcs8.pem"),
      "descriptor": {"kind": "pem_private"}},
     ("jwt_encode", '{"alg":"EdDSA"}', '{"sub":"x"}', key("ed25519.pkcs8.pem"),
      '{"kind":"pem_private"}')),
    ("encode, refused by the library", "POST", "/api/encode",
     {"header": {"alg": "HS999"}, "payload": {}, "key": "k"},
     ("jwt_encode", '{"alg":"HS999"}', "{}", "k", None)),
    ("inspect", "POST", "/api/inspect", {"key": key("rsa4096.pub.pem")},
     ("jwt_key_inspect", key("rsa4096.pub.pem"))),
    ("inspect, a secret", "POST", "/api/inspect", {"key": SECRET},
     ("jwt_key_inspect", SECRET)),
    ("example", "GET", "/api/example", None, ("jwt_example",)),
]

BIG = b'{"token":"' + b"a" * ((1 << 20) - 12) + b'"}'  # exactly 1 MiB
assert len(BIG) == 1 << 20


def refusals(port):
    own = f"127.0.0.1:{port}"
    json_type = {"Content-Type": "application/json"}
    body = json.dumps({"token": TOKEN}).encode()
    # (what, method, path, body, headers, status wanted, error text wanted)
    return [
        ("foreign Host", "POST", "/api/decode", body, {**json_type, "Host": f"evil.test:{port}"},
         403, "Host"),
        ("own name, other port", "POST", "/api/decode", body,
         {**json_type, "Host": f"127.0.0.1:{port + 1}"}, 403, "Host"),
        ("foreign Host for the page", "GET", "/", None, {"Host": f"rebound.test:{port}"}, 403,
         "Host"),
        ("foreign Origin", "POST", "/api/decode", body,
         {**json_type, "Origin": "http://evil.test"}, 403, "cross-origin"),
        ("Origin of another port", "POST", "/api/verify", body,
         {**json_type, "Origin": f"http://127.0.0.1:{port + 1}"}, 403, "cross-origin"),
        ("opaque Origin", "GET", "/api/example", None, {"Origin": "null"}, 403, "cross-origin"),
        ("text/plain", "POST", "/api/decode", body, {"Content-Type": "text/plain"}, 415,
         "application/json"),
        ("no content type", "POST", "/api/verify", body, {}, 415, "application/json"),
        ("form", "POST", "/api/encode", b"header=x",
         {"Content-Type": "application/x-www-form-urlencoded"}, 415, "application/json"),
        ("over 1 MiB", "POST", "/api/decode", BIG + b" ", json_type, 413, "1 MiB"),
        ("malformed JSON", "POST", "/api/decode", b'{"token":', json_type, 400,
         "malformed JSON"),
        ("not an object", "POST", "/api/inspect", b'["k"]', json_type, 400, "JSON object"),
        ("token not a string", "POST", "/api/decode", b'{"token":5}', json_type, 400,
         '"token" must be a string'),
        ("header neither object nor text", "POST", "/api/encode", b'{"header":[1]}', json_type,
         400, '"header" must be a JSON object or JSON text'),
        ("key with a NUL", "POST", "/api/inspect", b'{"key":"a\\u0000b"}', json_type, 400,
         "NUL"),
        ("unknown path", "GET", "/api/nothing", None, {}, 404, "not found"),
        # Positive controls: what the refusals must not catch.
        ("own Origin", "POST", "/api/decode", body, {**json_type, "Origin": f"http://{own}"},
         200, None),
        ("localhost by name", "POST", "/api/decode", body,
         {**json_type, "Host": f"localhost:{port}"}, 200, None),
        ("type with charset", "POST", "/api/decode", body,
         {"Content-Type": "Application/JSON; charset=utf-8"}, 200, None),
        ("exactly 1 MiB", "POST", "/api/decode", BIG, json_type, 200, None),
    ]


def worker_token(i):
    return f"e30.{b64url(json.dumps({'worker': i}).encode())}.{'A' * (i + 1)}"


def hammer_worker(args):
    """One process's share: its own token, over one kept-alive connection."""
    port, i, rounds = args
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    body = json.dumps({"token": worker_token(i)}).encode()  # one send with the headers
    answers = []
    for _ in range(rounds):
        conn.request("POST", "/api/decode", body, {"Content-Type": "application/json"})
        answers.append(conn.getresponse().read().decode())
    conn.close()
    return answers


def hammer(server, workers=8, rounds=400):
    """Several processes decode their own tokens at once: each answer must be
    its own call's document, never another's (the server calls the library
    from several threads at once, each with its own result buffer)."""
    with multiprocessing.Pool(workers) as pool:
        results = pool.map(hammer_worker, [(server.port, i, rounds) for i in range(workers)])
    wrong = sum(a != lib_text("jwt_decode", worker_token(i))
                for i, answers in enumerate(results) for a in answers)
    check("concurrent calls", wrong == 0, f"{wrong} answers were another call's")


def command_lines(port_in_use):
    """`jwtlens serve` refusing what it cannot do, before it serves anything."""
    # (arguments, exit status, text on standard output or error)
    rows = [
        (["serve", "--help"], 0, "usage: jwtlens serve [--port N]"),
        (["--help"], 0, "  serve "),
        (["serve", "--port", "http"], 2, "--port takes a port number from 0 to 65535"),
        (["serve", "--port", "65536"], 2, "--port takes a port number from 0 to 65535"),
        (["serve", "--port"], 2, "--port takes a port number"),
        (["serve", "--host", ""], 2, "--host takes an address"),
        (["serve", "--frob"], 2, "unknown argument '--frob'"),
        (["serve", "--port", str(port_in_use)], 2,
         f"cannot listen on 127.0.0.1 port {port_in_use}"),
    ]
    for args, want_code, want_text in rows:
        try:
            run = subprocess.run([tool, *args], capture_output=True, text=True, timeout=10,
                                 stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            check(" ".join(args), False, "still running after 10 s")
            continue
        check(" ".join(args), run.returncode == want_code and want_text in run.stdout + run.stderr,
              f"exit {run.returncode}: {run.stdout + run.stderr!r}")


with serve_harness.Server(tool, workdir) as server:
    command_lines(server.port)
    for what, method, path, body, call in HAPPY:
        status, res, got = server.request(method, path, body)
        want = lib_text(*call)
        check(what, status == 200 and res.text == want, f"{status} {res.text!r}\n   want {want!r}")
        check(what + ": type", res.getheader("Content-Type") == "application/json",
              res.getheader("Content-Type"))

    status, _, got = server.request("GET", "/api/version")
    check("version", status == 200 and got == {"version": lib.jwt_version().decode()}, got)

    # Independent of our code: the HS256 token the API signs carries Python's HMAC.
    _, _, enc = server.request("POST", "/api/encode",
                               {"header": {"alg": "HS256"}, "payload": {"sub": "py"},
                                "key": "api-secret"})
    h, p, s = enc["token"].split(".")
    mac = hmac.new(b"api-secret", f"{h}.{p}".encode(), hashlib.sha256).digest()
    check("encode signs with HMAC-SHA-256", s == b64url(mac), enc)

    for what, method, path, body, headers, want_status, want_text in refusals(server.port):
        status, res, got = server.request(method, path, body, headers)
        check(what, status == want_status, f"status {status}, want {want_status}: {got}")
        if want_text:
            check(what + ": message", isinstance(got, dict) and want_text in got.get("error", ""),
                  got)

    status, res, page = server.request("GET", "/")
    check("page", status == 200 and '<script src="/app.js"' in page, status)
    check("page type", res.getheader("Content-Type", "").startswith("text/html"), "")
    check("CSP", "default-src 'self'" in res.getheader("Content-Security-Policy", ""), "")
    # Nothing the policy would block, and nothing from another origin.
    check("no inline script or style", not re.search(
        r"<script(?![^>]*\ssrc=)|<style|\son[a-z]+\s*=|\sstyle\s*=", page), "")
    links = re.findall(r'\s(?:src|href)="([^"]*)"', page)
    check("page links stay on this origin",
          links and all(u.startswith(("/", "#")) and not u.startswith("//") for u in links), links)
    # A bare scheme is no origin: the page compares a token's "iss" with it.
    for path in ["/app.js", "/style.css"]:
        status, _, text = server.request("GET", path)
        check(f"{path} names no other origin",
              status == 200 and not re.search(r"https?://\w|//[a-z]|url\(|@import", text), path)
    for path in ["/app.js", "/style.css", "/", "/api/example"]:
        _, res, _ = server.request("GET", path,
                                   headers={"Origin": f"http://127.0.0.1:{server.port}"})
        check(f"no CORS header on {path}",
              not any(h.lower().startswith("access-control-") for h, _ in res.getheaders()), "")

    hammer(server)
    log = server.output()

# --open hands the page's address to xdg-open, here a stand-in that notes it.
bin_dir = Path(workdir) / "fake-desktop"
bin_dir.mkdir(exist_ok=True)
opened = bin_dir / "opened"
opened.unlink(missing_ok=True)
fake = bin_dir / "xdg-open"
# Written aside and renamed, so the file never exists half written.
fake.write_text(f'#!/bin/sh\nprintf "%s" "$*" > "{opened}.new" && mv "{opened}.new" "{opened}"\n')
fake.chmod(0o755)
with serve_harness.Server(tool, workdir, ["--open"], f"{bin_dir}:/usr/bin:/bin") as server:
    deadline = time.monotonic() + 30  # only a hang ends the wait
    while not opened.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    check("--open", opened.exists() and opened.read_text() == server.url,
          opened.read_text() if opened.exists() else "xdg-open was not run")


def with_threads(n):
    """The server's environment when only `n` threads may start."""
    # The preloaded object comes before a sanitizer runtime in the list.
    return {"LD_PRELOAD": few_threads, "JWTLENS_TEST_THREADS": str(n),
            "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=1"}


# No thread at all: the server says so and ends; with the listening thread
# alone, or a few workers, it still answers.
run = subprocess.run([tool, "serve", "--port", "0"], capture_output=True, text=True, timeout=30,
                     stdin=subprocess.DEVNULL, env=os.environ | with_threads(0))
check("serve without threads", run.returncode == 2 and
      "cannot start the server's thread: Resource temporarily unavailable" in run.stderr and
      "the debugger page is at" not in run.stdout, f"exit {run.returncode}: {run.stderr!r}")
for n in [1, 3]:
    with serve_harness.Server(tool, workdir, env=with_threads(n)) as server:
        for i in range(4):
            status, res, _ = server.request("POST", "/api/decode", {"token": worker_token(i)})
            check(f"serve with {n} threads", status == 200 and
                  res.text == lib_text("jwt_decode", worker_token(i)), f"{status} {res.text!r}")

# Method, path, status, time only: no token, no secret, no body.
for secret in [SECRET, TOKEN, B64_SECRET, "api-secret", key("ed25519.pkcs8.pem").splitlines()[1]]:
    check("log keeps no secret or token", secret not in log, secret[:20])
check("log has the requests", "POST /api/verify 200" in log and "POST /api/decode 413" in log,
      log[-400:])

if failures:
    print("\n".join(failures))
    print(f"api_test: {len(failures)} failed")
    sys.exit(1)
print("api_test: all passed")
