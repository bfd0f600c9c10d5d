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

import explicit_ec as xec  # noqa: E402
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



# Keys with explicit curves from the openssl command line, in both point
# forms, as SEC 1, SubjectPublicKeyInfo, PKCS#8, base64url DER and in a
# self-signed certificate, beside domains changed in one part and the same
# domains written otherwise (which random edits do not reach).
explicit = []
if openssl:
    for curve in (ec.SECP256R1, ec.SECP384R1, ec.SECP521R1, ec.SECP256K1):
        key, name = ec_key(curve()), curve.name
        for point in ("uncompressed", "compressed"):
            forms = xec.explicit_forms(key, point)
            for form, text in forms.items():
                path = work / f"{name}.explicit.{point}.{form}.pem"
                path.write_bytes(text)
                explicit.append(str(path))
            spki = xec.pem_der(forms["spki"])
            domain = xec.domain_of(spki)
            rows = {**xec.changed_domains(domain), **xec.alike_domains(domain)}
            for changed, domain in rows.items():
                path = work / f"{name}.{point}.{changed}.pub.pem"
                path.write_bytes(xec.pem("PUBLIC KEY", xec.with_domain(spki, domain)))
                explicit.append(str(path))
        sec1 = work / f"{name}.explicit.uncompressed.sec1.pem"
        for form in ("pkcs8", "spki"):
            path = work / f"{name}.explicit.{form}.der.b64url"
            path.write_bytes(b64url(xec.pem_der((work / f"{name}.explicit.uncompressed.{form}.pem")
                                            .read_bytes())))
            explicit.append(str(path))
        cert = work / f"{name}.explicit.cert.pem"
        run("req", "-new", "-x509", "-key", str(sec1), "-subj", "/CN=explicit", "-days", "1",
            "-out", str(cert))
        explicit.append(str(cert))

seed = rng.getrandbits(63)
done = subprocess.run([oracle, str(seed), str(EDITS), *files])
explicit_done = subprocess.run([oracle, str(seed), str(EXPLICIT_EDITS), *explicit])
shutil.rmtree(work)
finish(done.returncode != 0 or explicit_done.returncode != 0)
