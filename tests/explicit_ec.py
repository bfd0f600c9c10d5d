"""EC keys that spell their curve out in full (ECParameters with a
specifiedCurve), as the openssl command line writes them on request, and
small DER surgery on their parameters, for the tests that read them."""

import base64
import shutil
import subprocess

from cryptography.hazmat.primitives import serialization as ser

OPENSSL = shutil.which("openssl")


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + body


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


def pem_der(text):
    return base64.b64decode("".join(text.decode().split("-----")[2].split()))


def openssl(*args, data):
    return subprocess.run([OPENSSL, *args], input=data, check=True, capture_output=True).stdout


def explicit_forms(key, point="uncompressed"):
    """A private key's SEC 1, PKCS#8 and SubjectPublicKeyInfo PEM texts with
    explicit parameters, the base point and public point in `point` form."""
    named = key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.TraditionalOpenSSL,
                              ser.NoEncryption())
    common = ["ec", "-param_enc", "explicit", "-conv_form", point]
    sec1 = openssl(*common, data=named)
    return {"sec1": sec1, "pkcs8": openssl("pkcs8", "-topk8", "-nocrypt", data=sec1),
            "spki": openssl(*common, "-pubout", data=named)}


def flip_last(b, bit=1):
    return b[:-1] + bytes([b[-1] ^ bit])


def changed_domains(params):
    """ECParameters (their contents) that differ from a named curve's in one
    part, by name; the library refuses every one. The first four no reader
    takes; the others one of Mbed TLS and OpenSSL takes as the named curve:
    an ECParameters version other than 1, a cofactor other than 1, data
    after the order, a hybrid base point (06 or 07), a seed that is not
    whole bytes, and (Mbed TLS only) a = 0 on a curve whose a is -3."""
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
        "base-hybrid": swap(3, [0x04, bytes([0x06 | (base[1][-1] & 1)]) + base[1][1:]]),
    }
    if base[1][0] != 0x04:  # a compressed base point has no hybrid form
        del rows["base-hybrid"]
    if any(a[1]):  # secp256k1's a is 0 already
        rows["a-zero"] = swap(2, [0x30, joined([[0x04, b""], b, *seed])])
    if seed:  # openssl writes one for the NIST curves
        rows["seed-bits"] = swap(2, [0x30, joined([a, b, [0x03, b"\x01" + seed[0][1][1:]]])])
    return {name: joined(parts) for name, parts in rows.items()}


def alike_domains(params):
    """ECParameters written otherwise than openssl writes them, of the same
    domain: without seed and cofactor, and with a leading zero byte before a."""
    version, field, curve, base, order, *_ = elements(params)
    a, b, *_ = elements(curve[1])
    return {
        "bare": joined([version, field, [0x30, joined([a, b])], base, order]),
        "a-leading-zero": joined([version, field, [0x30, joined([[0x04, b"\0" + a[1]], b])],
                                  base, order]),
    }


def domain_of(spki):
    """The contents of a SubjectPublicKeyInfo's ECParameters."""
    alg = elements(elements(spki)[0][1])[0]
    return elements(alg[1])[1][1]


def with_domain(spki, domain):
    """A SubjectPublicKeyInfo (DER) with its ECParameters replaced."""
    alg, key = elements(elements(spki)[0][1])
    oid, _ = elements(alg[1])
    return tlv(0x30, joined([[0x30, joined([oid, [0x30, domain]])], key]))
