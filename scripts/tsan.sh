#!/usr/bin/env bash
# Builds the library and the ThreadSanitizer tests with -fsanitize=thread and
# runs them: threads racing through the first Ed25519 calls, then signing and
# verifying; and eight threads running every document operation at once, each
# answer compared with the same call made alone. Any TSan report, or any wrong
# answer, fails. BUILD_DIR and CMAKE_ARGS may be set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-tsan}

"$root/scripts/deps.sh" >/dev/null
# shellcheck disable=SC2086 # CMAKE_ARGS holds several words
cmake -S "$root" --preset tsan -B "$build" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tsan_ed25519_threads tsan_documents_threads >/dev/null
ctest --test-dir "$build" --output-on-failure -R '^tsan_'
