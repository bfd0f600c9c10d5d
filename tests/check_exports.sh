#!/usr/bin/env bash
# Fails when the shared library exports a symbol of ours beyond the public ten.
set -euo pipefail
lib=$1
allowed="jwt_decode jwt_verify jwt_encode jwt_key_inspect jwt_example jwt_version
jwt_last_error ed25519_public_key ed25519_sign ed25519_verify"

readelf -d "$lib" | grep -q 'SONAME.*libjwtlens\.so\.1' || { echo "no SONAME libjwtlens.so.1"; exit 1; }

# Defined dynamic symbols, less what every shared object carries.
mapfile -t defined < <(nm -D --defined-only "$lib" | awk '{print $3}' |
  grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sed 's/@.*//' | sort -u)
bad=0
for sym in "${defined[@]}"; do
  case " ${allowed//$'\n'/ } " in
    *" $sym "*) ;;
    *) echo "unexpected exported symbol: $sym"; bad=1 ;;
  esac
done
[ ${#defined[@]} -gt 0 ] || { echo "no exported symbols"; exit 1; }
[ $bad -eq 0 ] && echo "exports: ${defined[*]}"
exit $bad
