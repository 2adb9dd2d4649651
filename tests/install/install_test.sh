#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, builds a small program against the installed library
# through pkg-config and through find_package and runs it on the simulated bus, and runs the installed
# korvo --help. Usage: install_test.sh <build dir> <source dir> <simulated bus library>
set -euo pipefail
build=$1
source=$2
simbus=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dest=$work/root
DESTDIR=$dest cmake --install "$build" >"$work/install.log"

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
root=$dest$prefix
fail() { echo "install test: $*" >&2; exit 1; }
pc=$(find "$root" -name korvo.pc)
[ -n "$pc" ] || fail "no korvo.pc under $root"
libdir=$(dirname "$(dirname "$pc")")
[ -e "$libdir/libkorvo.so" ] || fail "no libkorvo.so beside korvo.pc ($libdir)"
for file in include/korvo/korvo.h bin/korvo share/man/man1/korvo.1; do
    [ -e "$root/$file" ] || fail "$file was not installed"
done
find "$dest" -name 70-vantix.rules | grep -q . || fail "the udev rule was not installed"
if [ -e "$root/bin/VantixTool" ]; then
    [ -e "$root/share/applications/vantixtool.desktop" ] || fail "VantixTool without its desktop entry"
    [ -e "$root/share/icons/hicolor/256x256/apps/vantixtool.png" ] || fail "VantixTool without its icon"
    [ -e "$root/share/vantix/testPrint.gcode" ] || fail "VantixTool without its test print"
    [ -e "$root/share/mime/packages/vantixtool.xml" ] || fail "VantixTool without its G-code file types"
fi

# The installed program runs against the installed library only, on a bus with one printer on port 2.
run() { LD_LIBRARY_PATH=$libdir LD_PRELOAD=$simbus KORVO_SIM_PRINTERS=2 "$@"; }
expected="port 2 kind 1"

cp "$source/tests/install/consumer.cpp" "$work/"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++17 "$work/consumer.cpp" -o "$work/by-pkg-config" $(pkg-config --cflags --libs korvo)
[ "$(run "$work/by-pkg-config")" = "$expected" ] || fail "the pkg-config build did not list the printer"

mkdir "$work/consumer"
cp "$source/tests/install/consumer.cpp" "$work/consumer/"
cp "$source/tests/install/CMakeLists.consumer.txt" "$work/consumer/CMakeLists.txt"
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
[ "$(run "$work/consumer/build/consumer")" = "$expected" ] || fail "the find_package build did not list the printer"

LD_LIBRARY_PATH=$libdir "$root/bin/korvo" --help | grep -q '^Exit codes:' || fail "the installed korvo --help failed"
echo "install test: passed"
