"""jwtlens from Python, through ctypes alone.

    import jwtlens
    doc = jwtlens.decode(token)            # the result document, as a dict
    jwtlens.verify(token, "secret", algorithms=["HS256"])
                                           # {"verified": 1, "reason": "ok", ...}
    jwtlens.verify(token, {"keys": [...]}, algorithms=["RS256"])
                                           # a key may be a dict: a JWK or JWK Set

The library is loaded at the first call, from the first of:

  1. the path given to jwtlens.load_library(path), called before;
  2. the environment variable JWTLENS_LIBRARY (the path of libjwtlens.so);
  3. the prefix `cmake --install` put this module in (found relative to it);
     a module still in its checkout (bindings/python) uses the checkout's
     build/libjwtlens.so instead;
  4. pkg-config: libjwtlens.so.1 in `pkg-config --variable=libdir jwtlens`
     (set PKG_CONFIG_PATH for a prefix of your own);
  5. the system's loader (libjwtlens.so.1: /usr, or /usr/local after
     ldconfig).

The working directory is never searched. `pip install` of this folder (or of
the installed prefix's share/jwtlens/python) installs this one file.

The names follow the tool's commands: decode, verify, encode, inspect
(key_inspect is the same function), example, version.

Each call copies the library's result text before returning: ctypes turns
the returned char * into bytes in the calling thread, before that thread can
call again, and the library gives every thread its own result buffer. So
threads may call these functions at once with no lock; ctypes releases the
GIL around each call, and the calls run in parallel.
"""

import ctypes
import json
import os
import shutil
import subprocess
import threading
from pathlib import Path

__all__ = ["decode", "verify", "encode", "inspect", "key_inspect", "example", "version",
           "ed25519_public_key", "ed25519_sign", "ed25519_verify", "load_library"]


# The installed library relative to this file; `cmake --install` fills it in.
_INSTALLED_LIBRARY = None


def _pkg_config_library():
    """libjwtlens.so.1 in the libdir pkg-config names, or None."""
    if not shutil.which("pkg-config"):
        return None
    try:
        run = subprocess.run(["pkg-config", "--variable=libdir", "jwtlens"], capture_output=True,
                             text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = run.stdout.strip()
    return str(Path(libdir) / "libjwtlens.so.1") if run.returncode == 0 and libdir else None


def _candidates():
    if os.environ.get("JWTLENS_LIBRARY"):
        yield os.environ["JWTLENS_LIBRARY"]
    here = Path(__file__).resolve().parent
    repo = here.parent.parent
    if _INSTALLED_LIBRARY:
        yield str(here / _INSTALLED_LIBRARY)
    elif here.name == "python" and (repo / "include" / "jwtlens.h").is_file():
        yield str(repo / "build" / "libjwtlens.so")
    found = _pkg_config_library()
    if found:
        yield found
    yield "libjwtlens.so.1"  # a name without a slash: the loader's own search


_text = ctypes.c_char_p
_SIGNATURES = {
    "jwt_decode": [_text],
    "jwt_verify": [_text, _text, _text, ctypes.c_void_p],
    "jwt_encode": [_text, _text, _text, _text],
    "jwt_key_inspect": [_text, ctypes.c_void_p],
    "jwt_example": [],
    "jwt_version": [],
}


def _declare(library):
    for name, args in _SIGNATURES.items():
        getattr(library, name).argtypes = args
        getattr(library, name).restype = ctypes.c_char_p  # ctypes copies the text into bytes
    raw = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_char_p]
    library.ed25519_public_key.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    library.ed25519_sign.argtypes = raw
    library.ed25519_verify.argtypes = raw
    for f in (library.ed25519_public_key, library.ed25519_sign, library.ed25519_verify):
        f.restype = ctypes.c_int32
    return library


_lib = None
_lock = threading.Lock()


def load_library(path=None):
    """Loads the library from path, or else as the module docstring says, and
    returns the path it came from. Later calls of this module use it."""
    global _lib
    errors = []
    with _lock:
        for candidate in [path] if path else _candidates():
            try:
                _lib = _declare(ctypes.CDLL(candidate))
                return candidate
            except OSError as e:
                errors.append(str(e))
    raise OSError("libjwtlens not found; give its path to jwtlens.load_library() or in "
                  "JWTLENS_LIBRARY (" + "; ".join(errors) + ")")


def _library():
    if _lib is None:
        load_library()
    return _lib


def __getattr__(name):
    if name == "lib":
        return _library()
    raise AttributeError(f"module 'jwtlens' has no attribute {name!r}")


# jwtlens.lib is the library itself, every function's signature declared, for
# callers that need the exact bytes of an answer or arguments the wrappers do
# not take (module __getattr__ above).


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
    return _doc(_library().jwt_decode(_enc(token)))


def verify(token, key, kind=None, alg_override=None, *, algorithms=_REQUIRED, iss=None,
           sub=None, aud=None, leeway=None, require=None, typ=None):
    """{"verified", "reason", "alg", "detail"} for a token under a key text.

    algorithms is required: the names the token may use, e.g. ["EdDSA"] or
    ["HS256"]; PS256, PS384, PS512 and ES256K are verified only when named. A raw Ed25519 public key (64 hex or 43 base64url characters)
    is also a valid HMAC secret, so without a list anyone can forge an HS256
    token under it. algorithms=None lets the token's header choose: unsafe,
    for tools that show what a token claims.

    iss, sub (strings) and aud (a string the token's "aud" must equal or hold)
    must match; require names claims that must be present; leeway (seconds)
    widens the "exp" and "nbf" checks; typ (a media type such as "at+jwt")
    is what the header's "typ" must name, ignoring case and "application/".
    Failures answer "claim_mismatch" or "missing_claim".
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
    for what, value in (("iss", iss), ("sub", sub), ("aud", aud), ("typ", typ)):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{what} must be a string")
    descriptor = _descriptor(kind, alg_override, algorithms=algorithms, leeway=leeway, iss=iss,
                             sub=sub, aud=aud, require=require, typ=typ)
    return _doc(_library().jwt_verify(_enc(token), _key(key), _enc(descriptor), None))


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
    return _doc(_library().jwt_encode(_enc(h), _enc(p), _key(key), _enc(descriptor)))


def inspect(key):
    """Type, size and suggested algorithm of a key text (the tool's inspect)."""
    return _doc(_library().jwt_key_inspect(_key(key), None))


key_inspect = inspect  # the name before the tool's


def example():
    """A signed example token with its demo secret."""
    return _doc(_library().jwt_example())


def version():
    return _library().jwt_version().decode()


def _exact(name, data, n):
    data = bytes(data)
    if len(data) != n:
        raise ValueError(f"{name} must be {n} bytes")
    return data


def ed25519_public_key(seed):
    """The 32-byte public key of a 32-byte seed."""
    out = ctypes.create_string_buffer(32)
    if _library().ed25519_public_key(_exact("seed", seed, 32), out) != 0:
        raise RuntimeError("ed25519_public_key failed")
    return out.raw


def ed25519_sign(seed, message):
    """The 64-byte signature of message under a 32-byte seed."""
    message = bytes(message)
    out = ctypes.create_string_buffer(64)
    if _library().ed25519_sign(_exact("seed", seed, 32), message, len(message), out) != 0:
        raise RuntimeError("ed25519_sign failed")
    return out.raw


def ed25519_verify(public_key, message, signature):
    """True when signature is valid for message under public_key."""
    message = bytes(message)
    rc = _library().ed25519_verify(_exact("public key", public_key, 32), message, len(message),
                             _exact("signature", signature, 64))
    if rc < 0:
        raise RuntimeError("ed25519_verify failed")
    return rc == 1
