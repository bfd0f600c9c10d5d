#!/usr/bin/env bash
set -euo pipefail
build=$1 src=$2 cc=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libjwtlens.so.1' | head -n 1)")
test -L "$libdir/libjwtlens.so" && test -f "$libdir/libjwtlens.so.1.0.0"
test -f "$prefix/include/jwtlens.h" && test -x "$prefix/bin/jwtlens"

echo "-- pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -o "$tmp/consumer_pc" "$src/consumer.c" $(pkg-config --cflags --libs jwtlens) \
  -Wl,-rpath,"$libdir"
"$tmp/consumer_pc"

echo "-- find_package"
mkdir "$tmp/cm"
cat >"$tmp/cm/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(jwtlens 1.0 REQUIRED)
add_executable(consumer $src/consumer.c)
target_link_libraries(consumer PRIVATE jwtlens::jwtlens)
CM
cmake -S "$tmp/cm" -B "$tmp/cm/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cm/build" >/dev/null
"$tmp/cm/build/consumer"

echo "-- installed tool"
"$prefix/bin/jwtlens" version
