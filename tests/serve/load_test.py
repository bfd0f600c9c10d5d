"""`jwtlens serve` under clients that misbehave, on loopback addresses only:
python3 load_test.py <jwtlens tool> <libjwtlens.so> <work dir>

Slow clients hold a connection for at most the request deadline and never
stop others being served; connections are capped per client address and in
all; keep-alive ends; a request body is cut at 1 MiB whatever its transfer
coding; a body no route reads is never taken for a request; a stop does
not wait for kept connections.
"""
import ctypes
import json
import socket
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import serve_harness  # noqa: E402

tool, library, workdir = sys.argv[1], sys.argv[2], sys.argv[3]
lib = ctypes.CDLL(library)
lib.jwt_decode.restype = ctypes.c_char_p
TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJsb2FkIn0.c2ln"
WANT = lib.jwt_decode(TOKEN.encode()).decode()
MIB = 1 << 20
REQUEST_DEADLINE = 5  # seconds the server gives a request's header and body

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


def connect(port, source="127.0.0.1", timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def head(port, length=None, chunked=False):
    lines = ["POST /api/decode HTTP/1.1", f"Host: 127.0.0.1:{port}",
             "Content-Type: application/json"]
    if chunked:
        lines.append("Transfer-Encoding: chunked")
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_reply(s):
    """(status, headers as lower-case dict, body) of one answer; status 0 when
    the server closed without one."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            got = s.recv(65536)
            if not got:
                return 0, {}, b""
            data += got
        top, _, body = data.partition(b"\r\n\r\n")
        lines = top.decode().split("\r\n")
        headers = dict((k.lower(), v.strip()) for k, _, v in (x.partition(":") for x in lines[1:]))
        length = int(headers.get("content-length", "0"))
        while len(body) < length:
            got = s.recv(65536)
            if not got:
                break
            body += got
        return int(lines[0].split()[1]), headers, body
    except (ConnectionResetError, socket.timeout):
        return 0, {}, b""


def decode_request(port, source="127.0.0.1"):
    """One ordinary request on a fresh connection: (status, body, seconds)."""
    started = time.monotonic()
    body = json.dumps({"token": TOKEN}).encode()
    s = connect(port, source)
    try:
        s.sendall(head(port, len(body)) + body)
        status, _, got = read_reply(s)
    finally:
        s.close()
    return status, got.decode(), time.monotonic() - started


def closed_by_server(s, within):
    """Seconds until the server closes `s` (reading what it sends), or None."""
    started = time.monotonic()
    s.settimeout(within)
    try:
        while s.recv(65536):
            pass
    except socket.timeout:
        return None
    except ConnectionResetError:
        pass
    return time.monotonic() - started


def slow_clients(server):
    """50 connections trickle their header lines, a byte every 0.2 s; all the
    while ordinary requests are answered within a second, and the server ends
    each trickler at its deadline."""
    stop = threading.Event()
    socks = [connect(server.port) for _ in range(50)]
    line = head(server.port, 2)
    ended = []

    def trickle():
        for i in range(len(line)):
            if stop.is_set():
                return
            for s in socks:
                try:
                    s.send(line[i:i + 1])
                except OSError:
                    ended.append(s)
            time.sleep(0.2)

    started = time.monotonic()
    t = threading.Thread(target=trickle)
    t.start()
    try:
        time.sleep(0.5)  # every trickler has begun its request
        slowest = 0.0
        while time.monotonic() - started < 3:
            status, got, took = decode_request(server.port)
            check("answer among slow clients", status == 200 and got == WANT, f"{status} {got!r}")
            slowest = max(slowest, took)
            time.sleep(0.1)
        check("answered within 1 s among 50 slow clients", slowest < 1, f"{slowest:.2f} s")
        # A trickler's request began about `started`; the server ends it at
        # the deadline, well before its header would be complete.
        first = socks[0]
        took = closed_by_server(first, REQUEST_DEADLINE + 3)
        check("a trickler is cut at the deadline", took is not None and
              REQUEST_DEADLINE - 1 < time.monotonic() - started < REQUEST_DEADLINE + 2.5,
              f"closed after {time.monotonic() - started:.1f} s" if took else "never closed")
    finally:
        stop.set()
        t.join()
        for s in socks:
            s.close()


def connection_caps(server):
    """64 open connections from one address: a 65th from it is turned away
    with 503 while another address is served; 128 in all and anyone is
    turned away."""
    held = [connect(server.port, "127.0.0.2") for _ in range(64)]
    try:
        time.sleep(0.3)  # each is admitted and waits for its request
        s = connect(server.port, "127.0.0.2")
        status, _, body = read_reply(s)
        s.close()
        check("65th connection from one address", status == 503 and
              b"too many connections from this address" in body, f"{status} {body!r}")
        status, got, _ = decode_request(server.port, "127.0.0.3")
        check("another address meanwhile", status == 200 and got == WANT, f"{status} {got!r}")
        held += [connect(server.port, "127.0.0.3") for _ in range(64)]
        time.sleep(0.3)
        status, _, body = read_reply(connect(server.port, "127.0.0.4"))
        check("connection beyond 128 in all", status == 503 and b"too many connections" in body,
              f"{status} {body!r}")
    finally:
        for s in held:
            s.close()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        status, got, _ = decode_request(server.port, "127.0.0.2")
        if status == 200:
            break
        time.sleep(0.2)
    check("served again once they closed", status == 200 and got == WANT, f"{status} {got!r}")


def keep_alive(server):
    """A kept connection serves 100 requests, says so on the last and closes;
    an idle one is closed after its wait."""
    body = json.dumps({"token": TOKEN}).encode()
    s = connect(server.port)
    answers = []
    for _ in range(101):
        try:
            s.sendall(head(server.port, len(body)) + body)
        except OSError:
            break
        status, headers, got = read_reply(s)
        if status == 0:
            break
        answers.append((status, headers.get("connection", ""), got.decode()))
    s.close()
    check("100 requests on one connection", len(answers) == 100 and
          all(a[0] == 200 and a[2] == WANT for a in answers), f"{len(answers)} answered")
    check("the last says close", answers and answers[-1][1].lower() == "close", answers[-1][:2])
    s = connect(server.port)
    s.sendall(head(server.port, len(body)) + body)
    read_reply(s)
    took = closed_by_server(s, 10)
    check("idle kept connection closed", took is not None and took < 7, took)
    s.close()


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def chunked(server):
    """Chunked bodies: one under the limit is read and answered; one of 60 MB
    is answered 413 and never held."""
    body = json.dumps({"token": TOKEN}).encode()
    s = connect(server.port)
    pieces = [body[i:i + 7] for i in range(0, len(body), 7)]
    s.sendall(head(server.port, chunked=True) +
              b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n")
    status, _, got = read_reply(s)
    s.close()
    check("chunked body", status == 200 and got.decode() == WANT, f"{status} {got!r}")

    before = rss_kib(server.proc.pid)
    s = connect(server.port)
    s.sendall(head(server.port, chunked=True))
    chunk = b"%x\r\n%s\r\n" % (MIB, b'{"token":"' + b"a" * (MIB - 10))
    sent = 0
    try:
        for _ in range(60):
            s.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass  # the server stopped reading: what it said comes next
    status, _, got = read_reply(s)
    s.close()
    grown = rss_kib(server.proc.pid) - before
    check("60 MB chunked body", status == 413 and b"1 MiB" in got, f"{status} {got!r}")
    check("the server did not hold it", grown < 16 * 1024, f"grew {grown} KiB, {sent} bytes sent")

    # Chunk framing counts too: a body of a million one-byte chunks is cut.
    s = connect(server.port)
    s.sendall(head(server.port, chunked=True))
    try:
        for _ in range(64):
            s.sendall(b"1\r\na\r\n" * 16384)
    except OSError:
        pass
    status, _, got = read_reply(s)
    s.close()
    check("a body of tiny chunks", status == 413, f"{status} {got!r}")
    status, got, _ = decode_request(server.port)
    check("served after the big bodies", status == 200 and got == WANT, f"{status} {got!r}")


def stray_bodies(server):
    """A body on a GET is never read as a request of its own, and a line that
    is no request leaves no trace of its words in the log."""
    inner = f"GET /api/example HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n\r\n".encode()
    for coding in [f"Content-Length: {len(inner)}",
                   f"Transfer-Encoding: chunked"]:
        body = inner if coding.startswith("Content") else b"%x\r\n%s\r\n0\r\n\r\n" % (
            len(inner), inner)
        s = connect(server.port)
        s.sendall(f"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n{coding}"
                  "\r\n\r\n".encode() + body)
        status, headers, got = read_reply(s)
        rest = b""
        try:
            while True:
                more = s.recv(65536)
                if not more:
                    break
                rest += more
        except (socket.timeout, ConnectionResetError):
            pass
        s.close()
        check(f"GET with a body ({coding.split(':')[0]})", status == 200 and
              json.loads(got) == {"version": json.loads(got).get("version")} and rest == b"",
              f"{status} {got!r}, then {rest[:80]!r}")
    s = connect(server.port)
    s.sendall(b"stray-words-of-a-secret\r\n\r\n")
    read_reply(s)
    s.close()
    time.sleep(0.2)
    log = server.output()
    check("the log keeps no stray words", "stray-words" not in log and "/api/example" not in log,
          log[-300:])


def stop_with_kept_connection():
    """A connection kept open after its answer does not hold up the stop."""
    with serve_harness.Server(tool, workdir) as server:
        body = json.dumps({"token": TOKEN}).encode()
        s = connect(server.port)
        s.sendall(head(server.port, len(body)) + body)
        read_reply(s)
        started = time.monotonic()
        server.proc.terminate()
        server.proc.wait(timeout=30)
        took = time.monotonic() - started
        s.close()
    check("stops at once with a kept connection", took < 2, f"{took:.1f} s")


with serve_harness.Server(tool, workdir) as server:
    for row in [chunked, stray_bodies, keep_alive, connection_caps, slow_clients]:
        row(server)
stop_with_kept_connection()

if failures:
    print("\n".join(failures))
    print(f"load_test: {len(failures)} failed")
    sys.exit(1)
print("load_test: all passed")
