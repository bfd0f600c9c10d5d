#!/usr/bin/env bash
# The Mbed TLS the built library loads is built for threads: with its mutexes
# and without its self-test, whose curve code counts every operation in
# process-wide counters that all threads write.
#
#   check_mbedtls_build.sh LIBRARY [SELF_TEST_CONFIGURED]
# SELF_TEST_CONFIGURED is ON when the Mbed TLS found at configure time has the
# self-test (a system one, with a warning): the check is then skipped (77).
set -euo pipefail
lib=$1
if [ "${2:-OFF}" = ON ]; then
  echo "skipped: built against an Mbed TLS with MBEDTLS_SELF_TEST"
  exit 77
fi

crypto=$(ldd "$lib" | awk '$1 ~ /^libmbedcrypto\.so/ {print $3; exit}')
[ -f "$crypto" ] || { echo "FAIL: $lib loads no libmbedcrypto"; exit 1; }
defined=$(nm -D --defined-only "$crypto" | awk '{print $3}')
failures=0
grep -qx 'mbedtls_mutex_lock' <<<"$defined" ||
  { echo "FAIL: $crypto is built without MBEDTLS_THREADING_C"; failures=1; }
self_test=$(grep -cE '^mbedtls_[a-z0-9_]+_self_test$' <<<"$defined" || true)
[ "$self_test" -eq 0 ] ||
  { echo "FAIL: $crypto is built with MBEDTLS_SELF_TEST ($self_test self-test functions)"; failures=1; }
[ "$failures" -eq 0 ] && echo "mbedtls: $crypto has threads and no self-test"
exit "$failures"
