#!/usr/bin/env bash
# install_and_consume.sh BUILD_DIR SOURCE_DIR CC PYTHON
set -euo pipefail
build=$1 src=$2 cc=$3 python=$4
here=$src/tests/install
tmp=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libjwtlens.so.1' | head -n 1)")
test -L "$libdir/libjwtlens.so" && test -f "$libdir/libjwtlens.so.1.0.0"
test -f "$prefix/include/jwtlens.h" && test -x "$prefix/bin/jwtlens"

echo "-- completion scripts"
for row in bash:bash-completion/completions/jwtlens zsh:zsh/site-functions/_jwtlens \
  fish:fish/vendor_completions.d/jwtlens.fish; do
  completion=$prefix/share/${row#*:}
  test -f "$completion" || fail "no ${row%%:*} completion at $completion"
  "$prefix/bin/jwtlens" completion "${row%%:*}" | cmp -s - "$completion" ||
    fail "$completion is not what 'jwtlens completion ${row%%:*}' prints"
done
completion=$prefix/share/bash-completion/completions/jwtlens
loaded=$(bash --norc -c 'source "$1" && complete -p jwtlens' bash "$completion") ||
  fail "bash cannot load $completion"
[ "$loaded" = "complete -o filenames -F _jwtlens jwtlens" ] ||
  fail "loading $completion registers '$loaded'"

# What the installed binaries load comes from the prefix or the system,
# never from the checkout or its build.
for bin in "$libdir/libjwtlens.so.1" "$prefix/bin/jwtlens"; do
  ldd "$bin" | grep -q 'not found' && fail "$bin: $(ldd "$bin" | grep 'not found')"
  if ldd "$bin" | grep -F -e "$src" -e "$build"; then fail "$bin loads from the checkout"; fi
done

export PKG_CONFIG_PATH=$libdir/pkgconfig
echo "-- pkg-config"
[ "$(realpath "$(pkg-config --variable=libdir jwtlens)")" = "$(realpath "$libdir")" ] ||
  fail "pkg-config libdir $(pkg-config --variable=libdir jwtlens), library in $libdir"
# The README's two ways: an rpath from pkg-config's libdir, or LD_LIBRARY_PATH.
# shellcheck disable=SC2046 # the flags are several words
"$cc" -o "$tmp/host_rpath" "$here/consumer.c" $(pkg-config --cflags --libs jwtlens) \
  -Wl,-rpath,"$(pkg-config --variable=libdir jwtlens)"
"$tmp/host_rpath"
# shellcheck disable=SC2046
"$cc" -o "$tmp/host_plain" "$here/consumer.c" $(pkg-config --cflags --libs jwtlens)
LD_LIBRARY_PATH=$libdir "$tmp/host_plain"

echo "-- find_package"
mkdir "$tmp/cm"
cat >"$tmp/cm/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(jwtlens 1.0 REQUIRED)
add_executable(consumer $here/consumer.c)
target_link_libraries(consumer PRIVATE jwtlens::jwtlens)
CM
cmake -S "$tmp/cm" -B "$tmp/cm/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cm/build" >/dev/null
"$tmp/cm/build/consumer"

# The tool and the Python module, run from a folder outside the checkout with
# no JWTLENS_LIBRARY: the module must load the library of its own prefix.
mkdir "$tmp/elsewhere"
installed() {
  local at=$1
  (cd "$tmp/elsewhere" && "$at/bin/jwtlens" version) | grep -qx 'jwtlens 1.0.0' ||
    fail "installed tool in $at"
  (cd "$tmp/elsewhere" && env -u JWTLENS_LIBRARY PYTHONPATH="$at/lib/python3/dist-packages" \
    "$python" "$here/python_host.py" "$at")
}
echo "-- installed tool and Python module"
installed "$prefix"

echo "-- the same after moving the prefix"
mv "$prefix" "$tmp/moved"
installed "$tmp/moved"
PKG_CONFIG_PATH=${libdir/$prefix/$tmp/moved}/pkgconfig
# shellcheck disable=SC2046
"$cc" -o "$tmp/host_moved" "$here/consumer.c" $(pkg-config --cflags --libs jwtlens) \
  -Wl,-rpath,"$(pkg-config --variable=libdir jwtlens)"
"$tmp/host_moved"

echo "-- pkg-config for every library folder"
# Each layout's jwtlens.pc, put where that layout installs it, names the
# prefix it sits in.
for dir in lib lib64 lib/x86_64-linux-gnu; do
  cmake -S "$src" -B "$tmp/layout" -DJWTLENS_BUILD_TESTS=OFF -DJWTLENS_BUILD_TOOLS=OFF \
    -DJWTLENS_BUILD_BENCH=OFF -DCMAKE_INSTALL_LIBDIR="$dir" >/dev/null
  mkdir -p "$tmp/p-${dir//\//_}/$dir/pkgconfig"
  pc_dir=$tmp/p-${dir//\//_}/$dir/pkgconfig
  cp "$tmp/layout/jwtlens.pc" "$pc_dir/"
  for var in libdir:"$dir" includedir:include; do
    got=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable="${var%%:*}" jwtlens)
    [ "$(realpath -m "$got")" = "$tmp/p-${dir//\//_}/${var#*:}" ] ||
      fail "LIBDIR $dir: ${var%%:*} is $got"
  done
done
echo "install: every consumer ran"
