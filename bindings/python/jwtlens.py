"""jwtlens from Python, through ctypes alone.

    import jwtlens
    doc = jwtlens.decode(token)            # the result document, as a dict
    jwtlens.verify(token, "secret", algorithms=["HS256"])
                                           # {"verified": 1, "reason": "ok", ...}
    jwtlens.verify(token, {"keys": [...]}, algorithms=["RS256"])
                                           # a key may be a dict: a JWK or JWK Set

The library is found through the environment variable JWTLENS_LIBRARY (the
path of libjwtlens.so), else where `cmake --install` put it beside this
module; a module still in its checkout (bindings/python) uses the checkout's
build/libjwtlens.so, then the system's loader. The working directory is
never searched.

Each call copies the library's result text before returning: ctypes turns
the returned char * into bytes in the calling thread, before that thread can
call again, and the library gives every thread its own result buffer. So
threads may call these functions at once with no lock; ctypes releases the
GIL around each call, and the calls run in parallel.
"""

import ctypes
import json
import os
from pathlib import Path

__all__ = ["decode", "verify", "encode", "key_inspect", "example", "version",
           "ed25519_public_key", "ed25519_sign", "ed25519_verify"]


# The installed library relative to this file; `cmake --install` fills it in.
_INSTALLED_LIBRARY = None


def _candidates():
    if os.environ.get("JWTLENS_LIBRARY"):
        yield os.environ["JWTLENS_LIBRARY"]
    here = Path(__file__).resolve().parent
    if _INSTALLED_LIBRARY:
        yield str(here / _INSTALLED_LIBRARY)
        return
    repo = here.parent.parent
    if here.name == "python" and (repo / "include" / "jwtlens.h").is_file():
        yield str(repo / "build" / "libjwtlens.so")
    yield "libjwtlens.so.1"  # a name without a slash: the loader's own search


def _load():
    errors = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            errors.append(str(e))
    raise OSError("libjwtlens not found; set JWTLENS_LIBRARY (" + "; ".join(errors) + ")")


_lib = _load()
_text = ctypes.c_char_p
_bytes = ctypes.POINTER(ctypes.c_uint8)
for _name, _args in {
    "jwt_decode": [_text],
    "jwt_verify": [_text, _text, _text, ctypes.c_void_p],
    "jwt_encode": [_text, _text, _text, _text],
    "jwt_key_inspect": [_text, ctypes.c_void_p],
    "jwt_example": [],
    "jwt_version": [],
}.items():
    getattr(_lib, _name).argtypes = _args
    getattr(_lib, _name).restype = ctypes.c_char_p  # ctypes copies the text into bytes
_lib.ed25519_public_key.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_lib.ed25519_sign.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_char_p]
_lib.ed25519_verify.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_char_p]
for _f in (_lib.ed25519_public_key, _lib.ed25519_sign, _lib.ed25519_verify):
    _f.restype = ctypes.c_int32

# The library itself, every function's signature declared, for callers that
# need the exact bytes of an answer or arguments the wrappers do not take.
lib = _lib


def _enc(s):
    """The bytes of a text argument; the library reads texts up to a NUL, so
    a NUL inside one would silently cut it."""
    if s is None:
        return None
    data = s.encode() if isinstance(s, str) else bytes(s)
    if b"\0" in data:
        raise ValueError("text arguments cannot hold a NUL character")
    return data


def _doc(raw):
    return json.loads(raw.decode())


def _key(key):
    """A key text; a dict is a JWK or a JWK Set, sent as its JSON text."""
    return _enc(json.dumps(key) if isinstance(key, dict) else key)


# The library reads no descriptor longer than this: a longer one would lose
# its checks silently.
_DESCRIPTOR_MAX = 1023

_REQUIRED = object()  # verify() without algorithms=


def _names(what, names):
    if isinstance(names, (str, bytes)) or not all(isinstance(n, str) for n in names):
        raise TypeError(f"{what} must be a list of names, e.g. [\"HS256\"]")
    return list(names)


def _descriptor(kind, alg_override, **checks):
    d = {}
    if kind:
        d["kind"] = kind
    if alg_override:
        d["alg_override"] = alg_override
    for name, value in checks.items():
        if value is not None:
            d[name] = value
    if not d:
        return None
    text = json.dumps(d)
    if len(text.encode()) > _DESCRIPTOR_MAX:
        raise ValueError(f"the key descriptor is longer than {_DESCRIPTOR_MAX} bytes")
    return text


def decode(token):
    """Header, payload, claims and flags of a token; no key needed."""
    return _doc(_lib.jwt_decode(_enc(token)))


def verify(token, key, kind=None, alg_override=None, *, algorithms=_REQUIRED, iss=None,
           sub=None, aud=None, leeway=None, require=None):
    """{"verified", "reason", "alg", "detail"} for a token under a key text.

    algorithms is required: the names the token may use, e.g. ["EdDSA"] or
    ["HS256"]; PS256, PS384, PS512 and ES256K are verified only when named. A raw Ed25519 public key (64 hex or 43 base64url characters)
    is also a valid HMAC secret, so without a list anyone can forge an HS256
    token under it. algorithms=None lets the token's header choose: unsafe,
    for tools that show what a token claims.

    iss, sub (strings) and aud (a string the token's "aud" must equal or hold)
    must match; require names claims that must be present; leeway (seconds)
    widens the "exp" and "nbf" checks. Failures answer "claim_mismatch" or
    "missing_claim".
    """
    if algorithms is _REQUIRED:
        raise TypeError("verify() needs algorithms=[...], the algorithms the token may use "
                        "(algorithms=None lets the token choose, which is unsafe)")
    if algorithms is not None:
        algorithms = _names("algorithms", algorithms)
    if require is not None:
        require = _names("require", require)
    if leeway is not None and (isinstance(leeway, bool) or not isinstance(leeway, (int, float))
                               or leeway < 0):
        raise TypeError("leeway must be a number of seconds, at least 0")
    for what, value in (("iss", iss), ("sub", sub), ("aud", aud)):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{what} must be a string")
    descriptor = _descriptor(kind, alg_override, algorithms=algorithms, leeway=leeway, iss=iss,
                             sub=sub, aud=aud, require=require)
    return _doc(_lib.jwt_verify(_enc(token), _key(key), _enc(descriptor), None))


def encode(header, payload, key=None, kind=None, *, algorithms=None):
    """Signs a token. header and payload are dicts or JSON texts.

    algorithms, when given, lists the names the header's "alg" may be; the
    library signs PS256, PS384, PS512 and ES256K only when it is named there,
    e.g. encode({"alg": "PS256"}, claims, key, algorithms=["PS256"]).
    """
    h = header if isinstance(header, (str, bytes)) else json.dumps(header)
    p = payload if isinstance(payload, (str, bytes)) else json.dumps(payload)
    if algorithms is not None:
        algorithms = _names("algorithms", algorithms)
    descriptor = _descriptor(kind, None, algorithms=algorithms)
    return _doc(_lib.jwt_encode(_enc(h), _enc(p), _key(key), _enc(descriptor)))


def key_inspect(key):
    """Type, size and suggested algorithm of a key text."""
    return _doc(_lib.jwt_key_inspect(_key(key), None))


def example():
    """A signed example token with its demo secret."""
    return _doc(_lib.jwt_example())


def version():
    return _lib.jwt_version().decode()


def _exact(name, data, n):
    data = bytes(data)
    if len(data) != n:
        raise ValueError(f"{name} must be {n} bytes")
    return data


def ed25519_public_key(seed):
    """The 32-byte public key of a 32-byte seed."""
    out = ctypes.create_string_buffer(32)
    if _lib.ed25519_public_key(_exact("seed", seed, 32), out) != 0:
        raise RuntimeError("ed25519_public_key failed")
    return out.raw


def ed25519_sign(seed, message):
    """The 64-byte signature of message under a 32-byte seed."""
    message = bytes(message)
    out = ctypes.create_string_buffer(64)
    if _lib.ed25519_sign(_exact("seed", seed, 32), message, len(message), out) != 0:
        raise RuntimeError("ed25519_sign failed")
    return out.raw


def ed25519_verify(public_key, message, signature):
    """True when signature is valid for message under public_key."""
    message = bytes(message)
    rc = _lib.ed25519_verify(_exact("public key", public_key, 32), message, len(message),
                             _exact("signature", signature, 64))
    if rc < 0:
        raise RuntimeError("ed25519_verify failed")
    return rc == 1
