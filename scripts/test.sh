#!/usr/bin/env bash
# Builds the library and its tests with a CMake preset and runs them: the
# test command of the README. As root it first installs the Debian packages
# it lacks; otherwise it names them and stops. Extra arguments go to ctest.
#
# PRESET (default "default", e.g. "asan-ubsan"), BUILD_DIR (default the
# preset's folder) and CMAKE_ARGS (extra -D options) may be set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${PRESET:-default}
case $preset in
  default) build=${BUILD_DIR:-$root/build} ;;
  asan-ubsan) build=${BUILD_DIR:-$root/build-asan} ;;
  *) build=${BUILD_DIR:-$root/build-$preset} ;;
esac
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

jwtlens_packages test.sh run test
"$root/scripts/deps.sh"
# shellcheck disable=SC2086 # CMAKE_ARGS holds several words
cmake -S "$root" --preset "$preset" -B "$build" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$jobs}" "$@"
