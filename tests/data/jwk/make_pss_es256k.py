#!/usr/bin/env python3
"""Makes pss_es256k.json with joserfc, an implementation independent of
jwtlens: an RSA 2048 and a secp256k1 private JWK, and the PS256, PS384,
PS512 and ES256K tokens joserfc signs with them. Run it with a Python that
has joserfc (pip install joserfc); the tests only read its output.

    python3 make_pss_es256k.py
"""

import json
from pathlib import Path

from joserfc import jwt
from joserfc.jwk import ECKey, RSAKey

keys = {"rsa2048": (RSAKey.generate_key(2048), ["PS256", "PS384", "PS512"]),
        "secp256k1": (ECKey.generate_key("secp256k1"), ["ES256K"])}
out = {"keys": {}, "tokens": []}
for name, (key, algs) in keys.items():
    out["keys"][name] = key.as_dict(private=True)
    for alg in algs:
        claims = {"sub": name, "alg_used": alg}
        out["tokens"].append({"key": name, "alg": alg,
                              "token": jwt.encode({"alg": alg}, claims, key, algorithms=[alg])})
(Path(__file__).resolve().parent / "pss_es256k.json").write_text(json.dumps(out, indent=1) + "\n")
