"""Test issuers on 127.0.0.1 for tests/fetch/: a CA and server certificates
made with openssl, HTTPS (or plain HTTP) servers from Python's http.server
whose routes the test sets and whose requests it counts, RSA keys and
RS256 tokens signed with `cryptography`."""
import base64
import http.server
import json
import os
import socket
import ssl
import subprocess
import threading
from collections import Counter

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa


def b64u(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class Pki:
    """Two CAs in `workdir`, each with a certificate for 127.0.0.1 and
    localhost: ca.pem signs server.pem, other-ca.pem signs other-server.pem."""

    def __init__(self, workdir):
        self.dir = str(workdir)
        ext = os.path.join(self.dir, "san.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n")
        for ca, server in (("ca", "server"), ("other-ca", "other-server")):
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN=jwtlens test {ca}", "-keyout", f"{ca}.key",
                    "-out", f"{ca}.pem", cwd=self.dir)
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-keyout", f"{server}.key", "-out", f"{server}.csr", cwd=self.dir)
            openssl("x509", "-req", "-in", f"{server}.csr", "-CA", f"{ca}.pem",
                    "-CAkey", f"{ca}.key", "-CAcreateserial", "-days", "2",
                    "-extfile", "san.ext", "-out", f"{server}.pem", cwd=self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


class Route:
    """What a path answers: status, body bytes, headers."""

    def __init__(self, body=b"", status=200, headers=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.body, self.status, self.headers = body, status, dict(headers or {})


class Issuer:
    """An HTTP server on 127.0.0.1, over TLS with `cert` (a Pki name such as
    "server"), counting the requests of each path in `hits`."""

    def __init__(self, pki=None, cert="server"):
        self.routes = {}
        self.hits = Counter()
        issuer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                issuer.hits[self.path] += 1
                route = issuer.routes.get(self.path) or Route({"error": "no such path"}, 404)
                body = route.body() if callable(route.body) else route.body
                self.send_response(route.status)
                headers = {"Content-Type": "application/json", "Content-Length": str(len(body))}
                headers.update(route.headers)
                for name, value in headers.items():
                    if value is not None:
                        self.send_header(name, value)
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass  # the client gave up, as it should on a big body

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        scheme = "http"
        if pki:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(pki.path(cert + ".pem"), pki.path(cert + ".key"))
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def discovery(self, issuer=None, jwks_uri=None, **more):
        """Publishes a discovery document naming `issuer` (default: this
        server) and `jwks_uri` (default: /jwks here)."""
        doc = {"issuer": issuer or self.url, "jwks_uri": jwks_uri or self.url + "/jwks", **more}
        self.routes["/.well-known/openid-configuration"] = Route(doc)


class Silent:
    """A listening socket that accepts and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.url = f"https://127.0.0.1:{self.sock.getsockname()[1]}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()


class Key:
    """An RSA key with its public JWK, signing RS256 tokens."""

    def __init__(self, kid):
        self.kid = kid
        self.private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        n = self.private.public_key().public_numbers()
        self.jwk = {"kty": "RSA", "kid": kid, "use": "sig", "alg": "RS256",
                    "n": b64u(n.n.to_bytes((n.n.bit_length() + 7) // 8, "big")),
                    "e": b64u(n.e.to_bytes(3, "big"))}

    def private_jwk(self):
        d = self.private.private_numbers()
        return dict(self.jwk, d=b64u(d.d.to_bytes(256, "big")), p=b64u(d.p.to_bytes(128, "big")))

    def token(self, payload, **header):
        head = {"alg": "RS256", "typ": "JWT", "kid": self.kid, **header}
        signing_input = (b64u(json.dumps(head).encode()) + "." +
                         b64u(json.dumps(payload).encode()))
        sig = self.private.sign(signing_input.encode(), padding.PKCS1v15(), hashes.SHA256())
        return signing_input + "." + b64u(sig)


def jwk_set(*keys):
    return {"keys": [k.jwk for k in keys]}
