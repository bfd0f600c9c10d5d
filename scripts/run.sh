#!/usr/bin/env bash
# Builds the library and the command-line tool (the "tool" preset: no tests,
# no benchmarks), then shows the main job: a signed example token, decoded
# with its annotated claims. As root it first installs the Debian packages it
# lacks; otherwise it names them and stops. BUILD_DIR may be set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

jwtlens_packages run.sh run
"$root/scripts/deps.sh" >/dev/null
cmake -S "$root" --preset tool -B "$build" >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target jwtlens_cli >/dev/null
"$build/tools/jwtlens" example | "$build/tools/jwtlens" decode -
