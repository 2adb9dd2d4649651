#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its declared dependencies and its files.
# Usage: package_test.sh <build dir>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(find "$work" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "no .deb built"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libusb-1.0-0 libyajl2 zlib1g libedit2 dfu-util; do
    grep -q "$package" <<<"$depends" || fail "Depends lacks $package: $depends"
done
files=$(dpkg-deb -c "$deb")
for file in ./usr/bin/korvo ./usr/include/korvo/korvo.h /pkgconfig/korvo.pc /cmake/korvo/korvoConfig.cmake \
    ./usr/share/man/man1/korvo.1 ./usr/lib/udev/rules.d/70-vantix.rules; do
    grep -q -- "$file" <<<"$files" || fail "$file is not in the package"
done
if grep -q -- "./usr/bin/VantixTool" <<<"$files"; then
    grep -q -- "./usr/share/vantix/testPrint.gcode" <<<"$files" || fail "VantixTool is packaged without its test print"
fi
echo "package test: $(basename "$deb") passed"
