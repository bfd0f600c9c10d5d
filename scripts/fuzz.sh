#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them, as many at once as there are
# cores. Prints per target the executions and whether anything was found;
# exits non-zero if anything was.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   explore: SECONDS (default 60)
#                                                 per target from a random seed
#        scripts/fuzz.sh --replay [TARGET...]     CI: replay the committed seeds
#                                                 and findings, then a fixed
#                                                 number of executions (RUNS,
#                                                 or each target's default)
#                                                 from a fixed seed: the same
#                                                 commit gives the same result
# The build is the "fuzz" preset's, in build-fuzz/. The committed seeds and
# findings are only read; what a run learns, and anything it finds, stays in
# build-fuzz/fuzz-runs. A finding is fixed, then committed as a regression in
# tests/fuzz/findings/TARGET/ and as a unit test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz
mode=explore
seconds=60
if [ "${1:-}" = --replay ]; then
  mode=replay
  shift
elif [ $# -gt 0 ]; then
  seconds=$1
  shift
fi

"$root/scripts/deps.sh" >/dev/null
(cd "$root" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null)

fuzz_src=$root/tests/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$fuzz_src"/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# Longest input per target: past every size limit of the operation it feeds
# (token parts 4095/8191/8191, encode inputs 16383, PEM texts 8190).
max_len() {
  case $1 in
    fuzz_decode | fuzz_verify) echo 24576 ;;
    fuzz_encode) echo 40000 ;;
    fuzz_key_classify) echo 12288 ;;
    fuzz_ed25519_verify) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

# Executions per target in a replay: about ten seconds' work each.
replay_runs() {
  case $1 in
    fuzz_ed25519_verify) echo 3000 ;;
    *) echo 100000 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

runs=$build/fuzz-runs
run_one() {
  local t=$1 dir=$runs/$1
  mkdir -p "$dir/corpus" "$dir/found"
  local dict=()
  [ -f "$fuzz_src/dict/$t.dict" ] && dict=(-dict="$fuzz_src/dict/$t.dict")
  # New inputs go to the first directory; the seeds are only read.
  local budget=(-max_total_time="$seconds")
  if [ "$mode" = replay ]; then
    # A fresh scratch corpus each time: only committed inputs steer the run.
    rm -rf "$dir/corpus"
    mkdir -p "$dir/corpus"
    budget=(-seed=1 -runs="${RUNS:-$(replay_runs "$t")}")
  fi
  local seeds=("$fuzz_src/corpus/$t")
  [ -d "$fuzz_src/findings/$t" ] && seeds+=("$fuzz_src/findings/$t")
  local rc=0
  "$build/tests/fuzz/$t" "${budget[@]}" -max_len="$(max_len "$t")" -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$dir/found/" "${dict[@]}" \
    "$dir/corpus" "${seeds[@]}" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

jobs_max=$(nproc)
for t in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/$t" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  rm -rf "$runs/$t/found" "$runs/$t/rc"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run_one "$t" &
done
wait || true

found=0
printf '%-22s %14s  %s\n' target executions result
for t in "${targets[@]}"; do
  dir=$runs/$t
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
  artifacts=$(find "$dir/found" -type f 2>/dev/null | sort)
  if [ "$rc" = 0 ] && [ -z "$artifacts" ]; then
    result="nothing found"
  else
    found=1
    result="FOUND (exit $rc) ${artifacts:-see $dir/log}"
  fi
  printf '%-22s %14s  %s\n' "$t" "${execs:-?}" "$result"
done
exit $found
