#!/usr/bin/env bash
# shellcheck disable=SC2317 # the have_* checks are called through need()
# Builds the benchmarks in Release, times our operations and the peers'
# (OpenSSL 3, libsodium, libjwt, and Mbed TLS's bare HMAC) in one run with
# their repetitions interleaved, and prints the comparison table, then the
# table of jwt_verify's throughput on 1, 2, 4, 8 threads and the core count.
#
#   scripts/bench.sh [--crypto mbedtls|openssl|both] [--json FILE] [--doc FILE] [--repetitions N] [--min-time SECONDS]
#
# --crypto picks the library's crypto backend (default mbedtls); "both" times
# each build in a run of its own, peers included, and prints one table with a
# column per backend. --doc FILE (docs/performance.md) rewrites the tables
# between FILE's two "bench.sh --doc" marker comments with this run's, dated,
# with the command and the machine. The builds are the "release" and "release-openssl"
# presets', in build-release/ and build-release-openssl/. A
# missing peer is installed with apt-get when possible and skipped, with a
# line saying so, when not.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
json=""
doc=""
crypto=mbedtls
reps=10
min_time=0.1
command="scripts/bench.sh $*"

usage() { sed -n '8p' "${BASH_SOURCE[0]}" | sed 's/^#  *//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --json) [ $# -ge 2 ] || usage; json=$(realpath -m "$2"); shift 2 ;;
    --doc) [ $# -ge 2 ] || usage; doc=$(realpath -m "$2"); shift 2 ;;
    --crypto) [ $# -ge 2 ] || usage; crypto=$2; shift 2 ;;
    --repetitions) [ $# -ge 2 ] || usage; reps=$2; shift 2 ;;
    --min-time) [ $# -ge 2 ] || usage; min_time=$2; shift 2 ;;
    *) usage ;;
  esac
done

say() { echo "bench: $*"; }
case $crypto in
  mbedtls) backends=(mbedtls) ;;
  openssl) backends=(openssl) ;;
  both) backends=(mbedtls openssl) ;;
  *) usage ;;
esac

# apt-get as root, or through sudo without a password; nothing otherwise.
apt_install() {
  local run=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || return 1
    run=(sudo -n)
  fi
  command -v apt-get >/dev/null || return 1
  export DEBIAN_FRONTEND=noninteractive
  "${run[@]}" apt-get install -y -qq "$@" >/dev/null 2>&1 ||
    { "${run[@]}" apt-get update -qq >/dev/null 2>&1 &&
      "${run[@]}" apt-get install -y -qq "$@" >/dev/null 2>&1; }
}

have_pc() { command -v pkg-config >/dev/null && pkg-config --exists "$@"; }
have_benchmark() { [ -f /usr/include/benchmark/benchmark.h ] || have_pc benchmark; }
have_openssl() { have_pc 'openssl >= 3'; }
have_sodium() { have_pc libsodium; }
have_libjwt() { have_pc libjwt; }

# need CHECK PACKAGES...: true when CHECK holds, after installing if it must.
need() {
  local check=$1
  shift
  "$check" && return 0
  say "installing $* ..."
  apt_install "$@" && "$check"
}

if ! need have_benchmark libbenchmark-dev; then
  say "Google Benchmark (libbenchmark-dev) is missing and could not be installed" >&2
  exit 1
fi
pc=()
command -v pkg-config >/dev/null || pc=(pkg-config)
need have_openssl libssl-dev "${pc[@]}" ||
  say "peer OpenSSL 3: skipped (libssl-dev 3 is not installed and could not be installed)"
need have_sodium libsodium-dev "${pc[@]}" ||
  say "peer libsodium: skipped (libsodium-dev is not installed and could not be installed)"
need have_libjwt libjwt-dev "${pc[@]}" ||
  say "peer libjwt: skipped (libjwt-dev is not installed and could not be installed)"

"$root/scripts/deps.sh" >/dev/null
filter=$(python3 "$root/scripts/bench_table.py" --filter)
runs=()
for backend in "${backends[@]}"; do
  preset=release
  [ "$backend" = mbedtls ] || preset=release-$backend
  dir=$root/build-$preset
  say "building the $backend backend in Release in $dir ..."
  (cd "$root" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null)

  bin="$dir/bench/jwtlens_bench"
  raw="$dir/bench-raw.json"
  count=$("$bin" --benchmark_list_tests --benchmark_filter="$filter" | wc -l)
  say "timing $count cases ($backend), $reps interleaved repetitions of at least ${min_time}s each ..."
  # The random interleaving runs every repetition of every case in one shuffled
  # order, so ours and the peers alternate and share the machine's drift.
  "$bin" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
    --benchmark_out="$raw" --benchmark_out_format=json >"$dir/bench-console.txt" 2>&1
  say "raw results in $raw"
  case $backend in
    mbedtls) label="Mbed TLS" ;;
    *) label="OpenSSL" ;;
  esac
  if [ ${#backends[@]} -gt 1 ]; then runs+=("$label=$raw"); else runs+=("$raw"); fi
done
echo
status=0
python3 "$root/scripts/bench_table.py" "${runs[@]}" ${json:+--json "$json"} \
  ${doc:+--doc "$doc" --command "$command"} || status=$?
[ -z "$json" ] || [ ! -f "$json" ] || say "table written to $json"
[ -z "$doc" ] || say "tables of $doc rewritten"
exit "$status"
