#!/usr/bin/env bash
# Builds Mbed TLS 3.6 from Debian's source package and unpacks yyjson 0.12
# from Debian's binary package into .deps/, without touching the system's apt
# state. Idempotent: a second run only checks.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix="$root/.deps"
stamp="$prefix/.done"
mbedtls_config="$prefix/usr/include/mbedtls/mbedtls_config.h"

# The exact versions taken, and the SHA-256 of every file downloaded. apt
# already checks each file against the archive's signed indexes; the pins keep
# a later upload from changing what a build is made of without a change here.
mbedtls_version=3.6.6-0.1~deb13u1
yyjson_version=0.12.0+ds-2
yyjson_pkgs=(libyyjson-dev libyyjson0)
declare -A sha256=(
  [mbedtls_3.6.6-0.1~deb13u1.dsc]=eb9ed1adbbddcb0d00276fac6fcee0056c64ce01481c2522a16dca75792eb5eb
  [mbedtls_3.6.6-0.1~deb13u1.debian.tar.xz]=210466c522eeebc85cf2f76bd5aef935b4ebac465559cc0a84f9e73a8ed6601c
  [mbedtls_3.6.6.orig.tar.bz2]=8fb65fae8dcae5840f793c0a334860a411f884cc537ea290ce1c52bb64ca007a
  [libyyjson-dev_0.12.0+ds-2_amd64.deb]=5f8b8a696facc112c7e1dc9ac1032f7b9ffd54d6995398e8dbd702d2ad94b336
  [libyyjson0_0.12.0+ds-2_amd64.deb]=174d98680c090277876b0d77f939fe1680eb352bcbfee934af8e00e138da2084
)

# defines NAME HEADER: whether HEADER defines NAME (not commented out).
defines() {
  grep -Eq "^[[:space:]]*#define[[:space:]]+$1([[:space:]]|$)" "$2"
}

check_versions() {
  local mver yver
  mver=$(sed -n 's/^#define MBEDTLS_VERSION_STRING *"\(.*\)"/\1/p' \
    "$prefix/usr/include/mbedtls/build_info.h" 2>/dev/null || true)
  yver=$(sed -n 's/^#define YYJSON_VERSION_STRING *"\(.*\)"/\1/p' \
    "$prefix/usr/include/yyjson.h" 2>/dev/null || true)
  case "$mver" in 3.6.*) ;; *) echo "deps: expected Mbed TLS 3.6.x, got '${mver:-nothing}'" >&2; return 1 ;; esac
  case "$yver" in 0.12.*) ;; *) echo "deps: expected yyjson 0.12.x, got '${yver:-nothing}'" >&2; return 1 ;; esac
  if defines MBEDTLS_SELF_TEST "$mbedtls_config"; then
    echo "deps: the Mbed TLS in $prefix has MBEDTLS_SELF_TEST on; building it again" >&2
    return 1
  fi
  echo "deps: Mbed TLS $mver and yyjson $yver in $prefix"
}

if [ -f "$stamp" ] && check_versions; then
  exit 0
fi

for tool in dpkg-source dpkg-buildflags cmake cc; do
  command -v "$tool" >/dev/null || {
    echo "deps: building Mbed TLS needs dpkg-dev, cmake and a C compiler (no $tool)" >&2
    exit 1
  }
done

# The archive address comes from this machine's own apt configuration.
# shellcheck disable=SC2016 # the $(...) fields are apt's, not the shell's
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk '$2 !~ /-(security|updates|backports)$/ && $1 !~ /security/ {print $1; exit}')
if [ -z "$mirror" ]; then
  echo "deps: no Debian archive found in the apt configuration" >&2
  exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs" "$work/src"
cat >"$work/sources.list" <<SRC
deb-src [signed-by=$keyring] $mirror trixie main
deb [signed-by=$keyring] $mirror forky main
SRC

# run STEP COMMAND...: runs COMMAND with its output in the log, which is shown
# only when it fails.
run() {
  local step=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "deps: $step failed" >&2
    exit 1
  fi
}

apt_opts=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "APT::Get::List-Cleanup=0"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
run "apt-get update" apt-get "${apt_opts[@]}" -qq update
# apt checks every file against the signed Sources and Packages indexes.
(cd "$work/src" && run "downloading Mbed TLS's source" \
  apt-get "${apt_opts[@]}" -qq source --download-only "mbedtls=$mbedtls_version")
(cd "$work/debs" && run "downloading yyjson" \
  apt-get "${apt_opts[@]}" -qq download "${yyjson_pkgs[@]/%/=$yyjson_version}")

# check_sha256 FILE...: every file has the hash pinned above for its name.
check_sha256() {
  local file name want got
  for file in "$@"; do
    name=$(basename "$file")
    want=${sha256[$name]:-}
    if [ -z "$want" ]; then
      echo "deps: $name has no pinned SHA-256 in scripts/deps.sh" >&2
      exit 1
    fi
    got=$(sha256sum "$file" | cut -d' ' -f1)
    if [ "$got" != "$want" ]; then
      echo "deps: $name: SHA-256 $got, expected $want (scripts/deps.sh)" >&2
      exit 1
    fi
  done
}
check_sha256 "$work"/src/* "$work"/debs/*.deb

src="$work/mbedtls"
dsc=("$work"/src/mbedtls_*.dsc)
# Unpacks the upstream tarball and applies Debian's patches (debian/patches/series).
run "unpacking Mbed TLS's source" dpkg-source -x "${dsc[0]}" "$src"
version=$(sed -n 's/^#define MBEDTLS_VERSION_STRING *"\(.*\)"/\1/p' "$src/include/mbedtls/build_info.h")
echo "deps: building Mbed TLS $version from Debian's source package into $prefix"

# Debian's own configuration changes (debian/rules), less the self-test.
config="$src/include/mbedtls/mbedtls_config.h"
for name in MBEDTLS_DEPRECATED_WARNING MBEDTLS_THREADING_C MBEDTLS_THREADING_PTHREAD \
  MBEDTLS_CMAC_C MBEDTLS_SSL_DTLS_SRTP; do
  sed -i -E "s@^//[[:space:]]*(#define[[:space:]]+$name)([[:space:]]|\$)@\1\2@" "$config"
  defines "$name" "$config" || { echo "deps: could not set $name in $config" >&2; exit 1; }
done
# With the self-test the curve code counts every operation in process-wide
# counters, which all threads write: ES256 would not scale across threads.
sed -i -E "s@^(#define[[:space:]]+MBEDTLS_SELF_TEST)([[:space:]]|\$)@//\1\2@" "$config"
! defines MBEDTLS_SELF_TEST "$config" || { echo "deps: could not unset MBEDTLS_SELF_TEST" >&2; exit 1; }

# Debian's hardening flags, with the stack clash probes and control-flow
# protection its newer releases add on amd64 (as cmake/Hardening.cmake has
# them); Release brings the optimisation, so dpkg's -g -O2 go.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all" DEB_CFLAGS_MAINT_STRIP="-g -O2"
if [ "$(dpkg-architecture -qDEB_HOST_ARCH)" = amd64 ]; then
  export DEB_CFLAGS_MAINT_APPEND="-fstack-clash-protection -fcf-protection"
fi
cflags="$(cd "$src" && dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

rm -rf "$prefix"
run "configuring Mbed TLS" env CFLAGS="$cflags" LDFLAGS="$ldflags" \
  cmake -S "$src" -B "$src/build" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix/usr" \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DUSE_SHARED_MBEDTLS_LIBRARY=ON \
  -DUSE_STATIC_MBEDTLS_LIBRARY=OFF \
  -DENABLE_PROGRAMS=OFF \
  -DENABLE_TESTING=OFF \
  -DGEN_FILES=OFF \
  -DMBEDTLS_FATAL_WARNINGS=OFF
run "building Mbed TLS" cmake --build "$src/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
run "installing Mbed TLS" cmake --install "$src/build"
install -D -m644 "$src/debian/copyright" "$prefix/usr/share/doc/mbedtls/copyright"

for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$prefix"
done
check_versions
touch "$stamp"
