#!/usr/bin/python3
"""Makes the Ed25519 certificates of this folder with the openssl command line,
the tokens openssl signs for them, and damaged copies of one. Test data only;
run from anywhere, it overwrites the files.

Good certificates: a self-signed one, and one signed by an RSA CA (with the
CA's own certificate), each beside its private key. Tokens: signed with
`openssl pkeyutl -sign -rawin`. Damaged copies, re-encoded here with a few
lines of DER writing: cut short, an element running past its container, the
Ed25519 algorithm with a 31-byte key, and with parameters present."""
import base64
import pathlib
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
DAYS = "36500"


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True,
                          capture_output=True).stdout


def b64u(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def pem(der: bytes) -> str:
    body = base64.b64encode(der).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return "-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n"


def der_of(pem_text: str) -> bytes:
    return openssl("x509", "-outform", "DER", data=pem_text.encode())


# ---------------------------------------------------------------- DER, just enough

def header(tag: int, length: int) -> bytes:
    if length < 0x80:
        return bytes([tag, length])
    n = (length.bit_length() + 7) // 8
    return bytes([tag, 0x80 | n]) + length.to_bytes(n, "big")


def elements(data: bytes):
    """(tag, header length, body) of each element in data, in order."""
    out, at = [], 0
    while at < len(data):
        tag, first = data[at], data[at + 1]
        if first < 0x80:
            hlen, length = 2, first
        else:
            n = first & 0x7f
            hlen, length = 2 + n, int.from_bytes(data[at + 2:at + 2 + n], "big")
        out.append((tag, hlen, data[at + hlen:at + hlen + length]))
        at += hlen + length
    return out


def encode(tag: int, body: bytes) -> bytes:
    return header(tag, len(body)) + body


def with_spki(cert: bytes, spki: bytes) -> bytes:
    """The certificate with its SubjectPublicKeyInfo replaced, lengths redone."""
    (_, _, fields), = elements(cert)
    tbs, alg, sig = elements(fields)
    parts = elements(tbs[2])
    first = 1 if parts[0][0] == 0xa0 else 0  # [0] version
    spki_at = first + 5  # serial, signature, issuer, validity, subject
    rebuilt = [encode(t, b) for t, _, b in parts[:spki_at]] + [spki]
    rebuilt += [encode(t, b) for t, _, b in parts[spki_at + 1:]]
    return encode(0x30, encode(0x30, b"".join(rebuilt)) + encode(*alg[::2]) + encode(*sig[::2]))


def last_element_past_tbs(cert: bytes) -> bytes:
    """The tbsCertificate's last element made one byte longer than what is
    left of its container, all else unchanged."""
    (_, chl, fields), = elements(cert)
    (_, thl, tbs), _, _ = elements(fields)
    at = chl + thl
    for tag, hlen, body in elements(tbs)[:-1]:
        at += hlen + len(body)
    first = cert[at + 1]
    assert first < 0x7f, "the last element's length is in the short form"
    return cert[:at + 1] + bytes([first + 1]) + cert[at + 2:]


ED25519_ALG = bytes.fromhex("300506032b6570")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        t = pathlib.Path(tmp)
        openssl("genpkey", "-algorithm", "ED25519", "-out", str(HERE / "ed25519.self.key.pem"))
        openssl("req", "-x509", "-new", "-key", str(HERE / "ed25519.self.key.pem"),
                "-subj", "/CN=jwtlens test Ed25519", "-days", DAYS,
                "-out", str(HERE / "ed25519.self.cert.pem"))
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes",
                "-keyout", str(HERE / "rsa-ca.key.pem"), "-subj", "/CN=jwtlens test RSA CA",
                "-days", DAYS, "-out", str(HERE / "rsa-ca.cert.pem"))
        openssl("genpkey", "-algorithm", "ED25519", "-out", str(HERE / "ed25519.by-rsa.key.pem"))
        openssl("req", "-new", "-key", str(HERE / "ed25519.by-rsa.key.pem"),
                "-subj", "/CN=jwtlens test Ed25519 leaf", "-out", str(t / "leaf.csr"))
        openssl("x509", "-req", "-in", str(t / "leaf.csr"), "-CA", str(HERE / "rsa-ca.cert.pem"),
                "-CAkey", str(HERE / "rsa-ca.key.pem"), "-set_serial", "2", "-days", DAYS,
                "-sha256", "-out", str(HERE / "ed25519.by-rsa.cert.pem"))

        tokens = []
        for name in ("ed25519.self", "ed25519.by-rsa"):
            # The raw public key as openssl writes it: the DER's last 32 bytes.
            pub = openssl("pkey", "-in", str(HERE / f"{name}.key.pem"), "-pubout",
                          "-outform", "DER")[-32:]
            (HERE / f"{name}.pub.hex").write_text(pub.hex())
            for alg in ("EdDSA", "Ed25519"):
                head = b64u(('{"alg":"%s","typ":"JWT"}' % alg).encode())
                body = b64u(('{"sub":"%s","iat":1700000000}' % name).encode())
                (t / "input").write_text(f"{head}.{body}")
                sig = openssl("pkeyutl", "-sign", "-rawin", "-inkey",
                              str(HERE / f"{name}.key.pem"), "-in", str(t / "input"))
                tokens.append(f"{name}.cert.pem|{head}.{body}.{b64u(sig)}")
        (HERE / "tokens.txt").write_text("\n".join(tokens) + "\n")

    good = der_of((HERE / "ed25519.self.cert.pem").read_text())
    spki = next(b for t, _, b in elements(elements(elements(good)[0][2])[0][2])
                if t == 0x30 and b.startswith(ED25519_ALG))
    raw = spki[len(ED25519_ALG) + 3:]
    damaged = {
        "truncated": good[:len(good) // 2],
        "past-container": last_element_past_tbs(good),
        "key31": with_spki(good, encode(0x30, ED25519_ALG + encode(0x03, b"\0" + raw[:31]))),
        "params": with_spki(good, encode(0x30, encode(0x30, bytes.fromhex("06032b65700500")) +
                                         encode(0x03, b"\0" + raw))),
    }
    for name, der in damaged.items():
        (HERE / f"damaged.{name}.cert.pem").write_text(pem(der))


if __name__ == "__main__":
    main()
