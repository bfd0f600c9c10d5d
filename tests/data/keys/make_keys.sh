#!/usr/bin/env bash
# Makes the test keys of this folder with the openssl command line. They are
# test data and guard nothing. Run from this folder; it overwrites the files.
set -euo pipefail
b64url() { basenc --base64url -w0 | tr -d '='; }

for bits in 2048 3072 4096; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out rsa$bits.pkcs8.pem
  openssl pkey -in rsa$bits.pkcs8.pem -pubout -out rsa$bits.pub.pem
done
# Too short to sign with: signing must refuse it.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.pkcs8.pem
for bits in 2048 4096; do
  openssl rsa -in rsa$bits.pkcs8.pem -traditional -out rsa$bits.pkcs1.pem
  openssl rsa -in rsa$bits.pkcs8.pem -RSAPublicKey_out -out rsa$bits.pkcs1.pub.pem
done

for curve in P-256 P-384 P-521; do
  n=${curve#P-}
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"$curve" -out "ec$n.pkcs8.pem"
  openssl pkey -in "ec$n.pkcs8.pem" -pubout -out "ec$n.pub.pem"
  openssl ec -in "ec$n.pkcs8.pem" -out "ec$n.sec1.pem"
done

openssl genpkey -algorithm ED25519 -out ed25519.pkcs8.pem
openssl pkey -in ed25519.pkcs8.pem -pubout -out ed25519.pub.pem

# Base64url DER forms, one line without a line break.
for k in rsa2048 ec256 ed25519; do
  openssl pkey -in $k.pkcs8.pem -outform DER | b64url >$k.pkcs8.der.b64url
  openssl pkey -in $k.pkcs8.pem -pubout -outform DER | b64url >$k.pub.der.b64url
done

# Raw Ed25519 seed and public key: the last 32 bytes of the DER forms.
openssl pkey -in ed25519.pkcs8.pem -outform DER | tail -c 32 | xxd -p -c 64 | tr -d '\n' >ed25519.seed.hex
openssl pkey -in ed25519.pkcs8.pem -outform DER | tail -c 32 | b64url >ed25519.seed.b64url
openssl pkey -in ed25519.pkcs8.pem -pubout -outform DER | tail -c 32 | xxd -p -c 64 | tr -d '\n' >ed25519.pub.hex
openssl pkey -in ed25519.pkcs8.pem -pubout -outform DER | tail -c 32 | b64url >ed25519.pub.b64url

# An encrypted PKCS#8 key (password "test"): PEM that no loader reads.
openssl pkcs8 -topk8 -in ec256.pkcs8.pem -v2 aes-256-cbc -passout pass:test -out ec256.encrypted.pem

# The P-256 key without its public point (SEC1 and PKCS#8), which a parser has
# to derive.
openssl ec -in ec256.pkcs8.pem -no_public -out ec256.sec1.nopub.pem
openssl pkcs8 -topk8 -nocrypt -in ec256.sec1.nopub.pem -out ec256.pkcs8.nopub.pem

# secp256k1, which ES256K alone takes (its order is P-256's length, so only
# the curve tells it apart), and X25519 (key agreement, no signature).
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out ec256k1.pkcs8.pem
openssl pkey -in ec256k1.pkcs8.pem -pubout -out ec256k1.pub.pem
openssl ec -in ec256k1.pkcs8.pem -out ec256k1.sec1.pem
openssl pkey -in ec256k1.pkcs8.pem -outform DER | b64url >ec256k1.pkcs8.der.b64url
openssl pkey -in ec256k1.pkcs8.pem -pubout -outform DER | b64url >ec256k1.pub.der.b64url
# The P-256 and secp256k1 keys with their curves spelt out in full (explicit
# parameters; secp256k1's with compressed points, its base point too).
openssl ec -in ec256.sec1.pem -param_enc explicit -out ec256.explicit.sec1.pem
openssl ec -in ec256.sec1.pem -param_enc explicit -pubout -out ec256.explicit.pub.pem
openssl ec -in ec256k1.sec1.pem -param_enc explicit -conv_form compressed -out ec256k1.explicit.sec1.pem
openssl ec -in ec256k1.sec1.pem -param_enc explicit -conv_form compressed -pubout \
  -out ec256k1.explicit.pub.pem
openssl genpkey -algorithm X25519 -out x25519.pkcs8.pem
openssl pkey -in x25519.pkcs8.pem -pubout -out x25519.pub.pem
openssl pkey -in x25519.pkcs8.pem -pubout -outform DER | b64url >x25519.pub.der.b64url
