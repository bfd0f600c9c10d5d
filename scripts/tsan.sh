#!/usr/bin/env bash
# Builds the library and the ThreadSanitizer tests with -fsanitize=thread and
# runs them: threads racing through the first Ed25519 calls, then signing and
# verifying; and eight threads running every document operation at once, each
# answer compared with the same call made alone. Any TSan report, or any wrong
# answer, fails. PRESET may be "tsan" (the default) or "tsan-openssl".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${PRESET:-tsan}

"$root/scripts/deps.sh" >/dev/null
cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
ctest --preset "$preset"
