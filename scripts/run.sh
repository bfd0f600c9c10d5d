#!/usr/bin/env bash
# Builds the library and the command-line tool (the "tool" preset: no tests,
# no benchmarks, in build-tool/), then shows the main job: a signed example
# token, decoded with its annotated claims. As root it first installs the
# Debian packages it lacks; otherwise it names them and stops.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

jwtlens_packages run.sh run
"$root/scripts/deps.sh" >/dev/null
cd "$root"
cmake --preset tool >/dev/null
cmake --build --preset tool -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
build-tool/tools/jwtlens example | build-tool/tools/jwtlens decode -
