#!/usr/bin/env bash
# Makes the self-signed certificates of this folder with the openssl command
# line, each beside the private key that signs for it. Test data only.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.cert.key.pem -out rsa.cert.pem \
  -days 36500 -subj "/CN=jwtlens test RSA" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout ec384.cert.key.pem \
  -out ec384.cert.pem -days 36500 -subj "/CN=jwtlens test EC" 2>/dev/null
