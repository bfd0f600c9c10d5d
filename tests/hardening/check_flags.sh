#!/usr/bin/env bash
# The built library and tool keep their hardening: bound at load time with a
# read-only GOT, stack-protected, and (when FORTIFY is 1) with fortified libc
# calls; the library's objects carry the control-flow protection note (the
# linked files lose it when the C runtime's own objects lack it).
#
#   check_flags.sh FORTIFY LIBRARY TOOL OBJECT...
set -euo pipefail
fortify=$1 lib=$2 tool=$3
shift 3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for elf in "$lib" "$tool"; do
  name=$(basename "$elf")
  readelf -dW "$elf" | grep -qE '\(FLAGS_1\).*\bNOW\b' || fail "$name: not linked -z now"
  readelf -lW "$elf" | grep -q 'GNU_RELRO' || fail "$name: no GNU_RELRO segment"
  syms=$(readelf --dyn-syms -W "$elf")
  grep -q '__stack_chk_fail' <<<"$syms" || fail "$name: no stack protector"
  if [ "$fortify" = 1 ]; then
    grep -qE '__[a-z_]+_chk\b' <<<"$(grep -v __stack_chk_fail <<<"$syms")" ||
      fail "$name: no fortified calls"
  fi
done
if [ "$(uname -m)" = x86_64 ]; then
  for obj in "$@"; do
    readelf -nW "$obj" | grep -q 'x86 feature: IBT, SHSTK' ||
      fail "$(basename "$obj"): no -fcf-protection"
  done
fi
[ "$failures" -eq 0 ] && echo "hardening: ok"
exit $((failures != 0))
