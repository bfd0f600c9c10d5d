#!/usr/bin/env bash
# Runs the whole unit-test binary under valgrind's memcheck: any memory error,
# or any byte definitely or indirectly lost, fails the run. Extra arguments go
# to the test binary (e.g. --gtest_filter=Verify*). BUILD_DIR and CMAKE_ARGS may be set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-valgrind}

"$root/scripts/deps.sh" >/dev/null
# A plain build: valgrind and the sanitizers do not mix.
# shellcheck disable=SC2086 # CMAKE_ARGS holds several words
cmake -S "$root" --preset valgrind -B "$build" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target jwtlens_tests >/dev/null

exec valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  --num-callers=30 "$build/tests/jwtlens_tests" "$@"
