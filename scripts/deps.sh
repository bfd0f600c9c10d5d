#!/usr/bin/env bash
# Fetches Mbed TLS 3.6 and yyjson 0.12 as Debian binary packages into .deps/
# without touching the system's apt state. Idempotent: a second run only checks.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix="$root/.deps"
stamp="$prefix/.done"

mbedtls_pkgs=(libmbedtls-dev libmbedcrypto16 libmbedx509-7 libmbedtls21)
yyjson_pkgs=(libyyjson-dev libyyjson0)

check_versions() {
  local mver yver
  mver=$(sed -n 's/^#define MBEDTLS_VERSION_STRING *"\(.*\)"/\1/p' \
    "$prefix/usr/include/mbedtls/build_info.h" 2>/dev/null || true)
  yver=$(sed -n 's/^#define YYJSON_VERSION_STRING *"\(.*\)"/\1/p' \
    "$prefix/usr/include/yyjson.h" 2>/dev/null || true)
  case "$mver" in 3.6.*) ;; *) echo "deps: expected Mbed TLS 3.6.x, got '${mver:-nothing}'" >&2; return 1 ;; esac
  case "$yver" in 0.12.*) ;; *) echo "deps: expected yyjson 0.12.x, got '${yver:-nothing}'" >&2; return 1 ;; esac
  echo "deps: Mbed TLS $mver and yyjson $yver in $prefix"
}

if [ -f "$stamp" ] && check_versions; then
  exit 0
fi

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
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
cat >"$work/sources.list" <<SRC
deb [signed-by=$keyring] $mirror trixie main
deb [signed-by=$keyring] $mirror forky main
SRC

apt_opts=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "APT::Get::List-Cleanup=0"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" -qq update
(
  cd "$work/debs"
  apt-get "${apt_opts[@]}" -qq download \
    "${mbedtls_pkgs[@]/%//trixie}" "${yyjson_pkgs[@]/%//forky}"
)

rm -rf "$prefix"
mkdir -p "$prefix"
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$prefix"
done
check_versions
touch "$stamp"
