#!/usr/bin/env bash
# Builds the library and its tests with a CMake preset and runs them: the
# test command of the README. As root it first installs the Debian packages
# it lacks; otherwise it names them and stops. Extra arguments go to ctest.
#
# PRESET (default "default"; e.g. "asan-ubsan", "openssl", "asan-ubsan-openssl",
# each a configure, build and test preset of CMakePresets.json) and CMAKE_ARGS
# (extra -D options for the configure step) may be set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${PRESET:-default}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

jwtlens_packages test.sh run test
"$root/scripts/deps.sh"
cd "$root"
# shellcheck disable=SC2086 # CMAKE_ARGS holds several words
cmake --preset "$preset" ${CMAKE_ARGS:-} >/dev/null
cmake --build --preset "$preset" -j"$jobs"
ctest --preset "$preset" -j"${CTEST_PARALLEL_LEVEL:-$jobs}" "$@"
