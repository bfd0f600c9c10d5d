#!/usr/bin/env bash
# Builds the library and its tests and runs them: the test command of the
# README. Extra arguments go to ctest. BUILD_DIR and CMAKE_ARGS may be set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/deps.sh"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -DJWTLENS_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
