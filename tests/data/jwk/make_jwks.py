#!/usr/bin/env python3
"""Makes the JWK fixtures of this folder with joserfc, an implementation
independent of jwtlens: one private JWK of every kty and curve, the set of
their public halves, and tokens joserfc signs with them. Run it with a Python
that has joserfc (pip install joserfc); the tests only read its output.

    python3 make_jwks.py
"""

import json
from pathlib import Path

from joserfc import jwt
from joserfc.jwk import ECKey, OctKey, OKPKey, RSAKey

here = Path(__file__).resolve().parent

# name: (key, algorithms it signs)
keys = {
    "oct": (OctKey.generate_key(256), ["HS256", "HS384", "HS512"]),
    "rsa2048": (RSAKey.generate_key(2048), ["RS256", "RS384", "RS512"]),
    "rsa4096": (RSAKey.generate_key(4096), ["RS256"]),
    "ec256": (ECKey.generate_key("P-256"), ["ES256"]),
    "ec384": (ECKey.generate_key("P-384"), ["ES384"]),
    "ec521": (ECKey.generate_key("P-521"), ["ES512"]),
    "ed25519": (OKPKey.generate_key("Ed25519"), ["EdDSA", "Ed25519"]),
}

private, public, tokens = {}, [], []
for name, (key, algs) in keys.items():
    d = key.as_dict(private=True)
    d["kid"] = name
    private[name] = d
    if name != "oct":
        pub = key.as_dict(private=False)
        pub["kid"] = name
        public.append(pub)
    for alg in algs:
        claims = {"sub": name, "alg_used": alg}
        # One token naming its key, one without a "kid".
        for header in ({"alg": alg, "kid": name}, {"alg": alg}):
            tokens.append({"key": name, "alg": alg, "kid": "kid" in header,
                           "token": jwt.encode(header, claims, key, algorithms=[alg])})

(here / "private.json").write_text(json.dumps(private, indent=1) + "\n")
(here / "public_set.json").write_text(json.dumps({"keys": public}, indent=1) + "\n")
(here / "tokens.json").write_text(json.dumps(tokens, indent=1) + "\n")
