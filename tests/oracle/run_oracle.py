"""Runs key_oracle over every key fixture and over keys made here, fresh,
by `cryptography` and by the openssl command line in every form they write:
PKCS#8, PKCS#1, SEC 1 and SubjectPublicKeyInfo, PEM and base64url DER,
compressed and uncompressed points, on every curve both know. The keys and
the edits come from one seed (tests/replay.py), printed when the run fails.
Keys that spell their curve out in full (explicit ECParameters, as openssl
writes them on request) go through fewer edits, beside a few hand-made
domains that differ from a named curve's in one part.
Arguments: the key_oracle program, the tests/data folder."""

import base64
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from cryptography.hazmat.primitives import serialization as ser  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa, x25519  # noqa: E402

from replay import ORDER, SEED, ec_key, ed25519_key, finish, rng, rsa_key  # noqa: E402

EDITS = 400  # per key text
EXPLICIT_EDITS = 60  # per key text with an explicit curve
oracle, data = sys.argv[1], pathlib.Path(sys.argv[2])
work = pathlib.Path(tempfile.mkdtemp(prefix="jwtlens-oracle-"))
files = [str(p) for p in sorted((data / "keys").iterdir()) if p.suffix in (".pem", ".b64url")
         and not p.name.endswith((".seed.b64url", ".pub.b64url"))]
files += [str(p) for p in sorted((data / "certs").glob("*.pem"))]


def b64url(der):
    return base64.urlsafe_b64encode(der).rstrip(b"=")


def write(name, content):
    path = work / name
    path.write_bytes(content)
    files.append(str(path))


def write_forms(name, key):
    none = ser.NoEncryption()
    pub = key.public_key()
    private_formats = [("pkcs8", ser.PrivateFormat.PKCS8)]
    public_formats = [("spki", ser.PublicFormat.SubjectPublicKeyInfo)]
    if not isinstance(key, (ed25519.Ed25519PrivateKey, x25519.X25519PrivateKey)):
        private_formats.append(("traditional", ser.PrivateFormat.TraditionalOpenSSL))
    if isinstance(key, rsa.RSAPrivateKey):
        public_formats.append(("pkcs1", ser.PublicFormat.PKCS1))
    for label, fmt in private_formats:
        write(f"{name}.{label}.pem", key.private_bytes(ser.Encoding.PEM, fmt, none))
        write(f"{name}.{label}.der.b64url", b64url(key.private_bytes(ser.Encoding.DER, fmt, none)))
    for label, fmt in public_formats:
        write(f"{name}.{label}.pub.pem", pub.public_bytes(ser.Encoding.PEM, fmt))
        write(f"{name}.{label}.pub.der.b64url", b64url(pub.public_bytes(ser.Encoding.DER, fmt)))


# cryptography: RSA of three sizes, EC on every curve Mbed TLS knows that
# cryptography makes, Ed25519 and X25519.
for bits in (2048, 3072, 4096):
    write_forms(f"rsa{bits}", rsa_key(bits))
for curve in (ec.SECP256R1, ec.SECP384R1, ec.SECP521R1, ec.SECP256K1, ec.BrainpoolP384R1):
    write_forms(curve.name, ec_key(curve()))
write_forms("ed25519", ed25519_key())
write_forms("x25519", x25519.X25519PrivateKey.from_private_bytes(rng.randbytes(32)))

# The openssl command line: its own key generation, and forms cryptography
# does not write (compressed points, SEC 1 without the public point).
openssl = shutil.which("openssl")
if openssl:
    def run(*args):
        subprocess.run([openssl, *args], check=True, capture_output=True)

    for curve in ("P-256", "P-384", "P-521", "secp256k1", "brainpoolP256r1", "brainpoolP512r1"):
        pem = work / f"openssl.{curve}.pkcs8.pem"
        run("genpkey", "-algorithm", "EC", "-pkeyopt", f"ec_paramgen_curve:{curve}", "-out", str(pem))
        files.append(str(pem))
        for form, args in (("compressed.pub", ["-pubout", "-conv_form", "compressed"]),
                           ("compressed.sec1", ["-conv_form", "compressed"]),
                           ("nopub.sec1", ["-no_public"])):
            out = work / f"openssl.{curve}.{form}.pem"
            run("ec", "-in", str(pem), *args, "-out", str(out))
            files.append(str(out))
    pem = work / "openssl.rsa.pkcs8.pem"
    run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(pem))
    files.append(str(pem))
    for form, args in (("pkcs1", ["-traditional"]), ("pkcs1.pub", ["-RSAPublicKey_out"])):
        out = work / f"openssl.rsa.{form}.pem"
        run("rsa", "-in", str(pem), *args, "-out", str(out))
        files.append(str(out))



# ---------------------------------------------------------------- explicit curves

def tlv(tag, body):
    n = len(body)
    size = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes(
        (n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + size + body


def elements(body):
    """The [tag, contents] list of a DER body (short and long definite lengths)."""
    out, i = [], 0
    while i < len(body):
        tag, size, i = body[i], body[i + 1], i + 2
        if size & 0x80:
            count = size & 0x7F
            size, i = int.from_bytes(body[i:i + count], "big"), i + count
        out.append([tag, body[i:i + size]])
        i += size
    return out


def joined(items):
    return b"".join(tlv(t, c) for t, c in items)


def pem(label, der):
    lines = base64.encodebytes(der).decode().replace("\n", "")
    body = "\n".join(lines[i:i + 64] for i in range(0, len(lines), 64))
    return f"-----BEGIN {label}-----\n{body}\n-----END {label}-----\n".encode()


def pem_der(path):
    return base64.b64decode("".join(path.read_text().split("-----")[2].split()))


def flip_last(b, bit=1):
    return b[:-1] + bytes([b[-1] ^ bit])


def changed_domains(params):
    """ECParameters that differ from a named curve's in one part: each must be
    refused by both readers, or by the library alone where Mbed TLS takes an
    unsound domain (key_oracle.cpp lists those)."""
    version, field, curve, base, order, *cofactor = elements(params)
    a, b, *seed = elements(curve[1])
    char_two = tlv(0x06, bytes.fromhex("2a8648ce3d0102")) + elements(field[1])[1][1]

    def swap(i, item):
        parts = [version, field, curve, base, order, *cofactor]
        parts[i] = item
        return parts
    rows = {
        "base-bit": swap(3, [0x04, flip_last(base[1])]),
        "order": swap(4, [0x02, flip_last(order[1], 2)]),
        "a": swap(2, [0x30, joined([[0x04, flip_last(a[1])], b, *seed])]),
        "characteristic-two": swap(1, [0x30, char_two]),
        "version-2": swap(0, [0x02, b"\x02"]),
        "cofactor-2": [version, field, curve, base, order, [0x02, b"\x02"]],
        "after-order": [version, field, curve, base, order, *cofactor, [0x05, b""]],
        "a-zero": swap(2, [0x30, joined([[0x04, b""], b, *seed])]),
        "no-seed-no-cofactor": [version, field, [0x30, joined([a, b])], base, order],
    }
    return {name: joined(parts) for name, parts in rows.items()}


def domain_of(spki):
    """The contents of a SubjectPublicKeyInfo's ECParameters."""
    alg = elements(elements(spki)[0][1])[0]
    return elements(alg[1])[1][1]


def with_domain(spki, domain):
    """A SubjectPublicKeyInfo with its ECParameters replaced."""
    alg, key = elements(elements(spki)[0][1])
    oid, _ = elements(alg[1])
    return tlv(0x30, joined([[0x30, joined([oid, [0x30, domain]])], key]))


explicit = []
if openssl:
    for name, curve in (("P-256", ec.SECP256R1), ("P-384", ec.SECP384R1),
                        ("P-521", ec.SECP521R1), ("secp256k1", ec.SECP256K1)):
        named = work / f"{name}.named.pem"
        named.write_bytes(ec_key(curve()).private_bytes(
            ser.Encoding.PEM, ser.PrivateFormat.TraditionalOpenSSL, ser.NoEncryption()))
        for point in ("uncompressed", "compressed"):
            sec1, spki = work / f"{name}.explicit.{point}.pem", work / f"{name}.explicit.{point}.pub.pem"
            common = ["-param_enc", "explicit", "-conv_form", point]
            run("ec", "-in", str(named), *common, "-out", str(sec1))
            run("ec", "-in", str(named), *common, "-pubout", "-out", str(spki))
            explicit += [str(sec1), str(spki)]
            for domain_name, domain in changed_domains(domain_of(pem_der(spki))).items():
                row = work / f"{name}.{point}.{domain_name}.pub.pem"
                row.write_bytes(pem("PUBLIC KEY", with_domain(pem_der(spki), domain)))
                explicit.append(str(row))
        pkcs8 = work / f"{name}.explicit.pkcs8.pem"
        run("pkcs8", "-topk8", "-nocrypt", "-in", str(work / f"{name}.explicit.uncompressed.pem"),
            "-out", str(pkcs8))
        der = work / f"{name}.explicit.pkcs8.der.b64url"
        der.write_bytes(b64url(pem_der(pkcs8)))
        spki_der = work / f"{name}.explicit.spki.der.b64url"
        spki_der.write_bytes(b64url(pem_der(work / f"{name}.explicit.uncompressed.pub.pem")))
        cert = work / f"{name}.explicit.cert.pem"
        run("req", "-new", "-x509", "-key", str(work / f"{name}.explicit.uncompressed.pem"),
            "-subj", "/CN=explicit", "-days", "1", "-out", str(cert))
        explicit += [str(pkcs8), str(der), str(spki_der), str(cert)]

seed = rng.getrandbits(63)
done = subprocess.run([oracle, str(seed), str(EDITS), *files])
explicit_done = subprocess.run([oracle, str(seed), str(EXPLICIT_EDITS), *explicit])
shutil.rmtree(work)
finish(done.returncode != 0 or explicit_done.returncode != 0)
