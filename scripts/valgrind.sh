#!/usr/bin/env bash
# Runs both unit-test binaries of the default build under valgrind's
# memcheck (the "valgrind" test preset): any memory error, or any byte
# definitely or indirectly lost, fails the run. GTEST_FILTER (e.g. Verify*)
# narrows the tests; extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/deps.sh" >/dev/null
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
ctest --preset valgrind -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
