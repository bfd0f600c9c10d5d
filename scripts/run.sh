#!/usr/bin/env bash
# Builds the library and the command-line tool, then shows the main job: a
# signed example token, decoded with its annotated claims. BUILD_DIR may be set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/deps.sh" >/dev/null
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target jwtlens_cli >/dev/null
"$build/tools/jwtlens" example | "$build/tools/jwtlens" decode -
