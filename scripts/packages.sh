# shellcheck shell=bash disable=SC2034 # the lists are read by name below
# The Debian packages of every entry point, in one place; sourced by
# scripts/run.sh, scripts/test.sh and .ci/run. One package per line, so that
# adding one is a one-line change. Mbed TLS 3.6 and yyjson 0.12 are not here:
# scripts/deps.sh builds or unpacks them into .deps/ without installing them.

# Building the library and the command-line tool (scripts/run.sh).
JWTLENS_PACKAGES_RUN=(
  cmake
  make
  g++
  pkg-config
  debian-archive-keyring
  dpkg-dev
  libcpp-httplib-dev
  libcurl4-openssl-dev
)

# Building and running the tests, in addition (scripts/test.sh).
JWTLENS_PACKAGES_TEST=(
  libgtest-dev
  python3
  python3-cryptography
  python3-jwt
  python3-venv
  python3-setuptools
  python3-wheel
  openssl
  libssl-dev
  zsh
  fish
)

# What .ci/run needs besides: sanitizers, fuzzing, memcheck, style checks.
JWTLENS_PACKAGES_CI=(
  clang
  libclang-rt-14-dev
  libbenchmark-dev
  libjwt-dev
  valgrind
  clang-format
  shellcheck
  chromium
  chromium-driver
  python3-selenium
)

# jwtlens_packages WHO GROUP...: makes sure the packages of the groups (run,
# test, ci) are installed. As root, installs the missing ones and says which;
# otherwise prints the one apt-get line they need and returns 1. WHO names the
# caller in what it prints. Off Debian it only lists what it cannot check.
jwtlens_packages() {
  local who=$1 group name missing=()
  shift
  local -a wanted=()
  for group in "$@"; do
    name="JWTLENS_PACKAGES_${group^^}[@]"
    wanted+=("${!name}")
  done
  if ! command -v dpkg-query >/dev/null; then
    echo "$who: not a Debian system; make sure these (or their equivalents) are installed: ${wanted[*]}" >&2
    return 0
  fi
  for name in "${wanted[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null)" = installed ] ||
      missing+=("$name")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing Debian packages; install them as root with:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "$who: installing the missing Debian packages ${missing[*]}"
  local log
  log=$(mktemp)
  if ! { apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$who: apt-get could not install ${missing[*]}" >&2
    return 1
  fi
  rm -f "$log"
}
