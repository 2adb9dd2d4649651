#!/usr/bin/env bash
# Builds the Debian packages from a copy of the sources, as the README tells a user to, and checks
# them: lintian has no errors, each package holds its own files (the library in the multiarch folder,
# the development files apart), the binaries are hardened, and installed into a throw-away root the
# programs start and programs build against the -dev package with pkg-config and find_package.
# Usage: package_test.sh <source dir> <simulated bus library> [jobs]
# With KORVO_PACKAGE_DIR set, the packages are kept there; with KORVO_PACKAGES_BUILT set to such a
# folder, its packages are checked instead of building new ones.
set -euo pipefail
# Checks read whole outputs (grep without -q), so that no writer dies of SIGPIPE under pipefail.
source=$(cd "$1" && pwd)
simbus=$2
jobs=${3:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# The sources as a fresh clone has them: tracked and new files, none of the build trees.
mkdir "$work/src"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
        tar --null -T - -cf -) | tar -xf - -C "$work/src"
else
    (cd "$source" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$work/src"
fi

if [ -n "${KORVO_PACKAGES_BUILT:-}" ]; then
    cp "$KORVO_PACKAGES_BUILT"/* "$work/"
else
    start=$(date +%s)
    (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -us -uc -b) \
        >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
    echo "package test: packages built in $(( $(date +%s) - start )) s"
fi
changes=$(ls "$work"/*.changes)
if [ -n "${KORVO_PACKAGE_DIR:-}" ]; then
    mkdir -p "$KORVO_PACKAGE_DIR"
    cp "$work"/*.deb "$work"/*.buildinfo "$changes" "$KORVO_PACKAGE_DIR/"
fi

# lintian: errors fail the test; what remains is shown.
lintian --fail-on error --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian found errors"; }
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/package test: lintian: /' || true

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() { ls "$work"/"$1"_*.deb; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
holds() { # package, path pattern
    contents "$1" | grep >/dev/null -x -- "$2" || fail "$1 lacks $2"
}
lacks() { # package, path pattern
    if contents "$1" | grep -x -- "$2"; then fail "$1 holds the above, which belongs elsewhere"; fi
}
holds libkorvo0 "/usr/lib/$arch/libkorvo.so.0"
lacks libkorvo0 '.*\.h\|.*/libkorvo\.so\|.*\.pc\|.*/cmake/.*\|/usr/bin/.*'
for file in /usr/include/korvo/korvo.h "/usr/lib/$arch/libkorvo.so" "/usr/lib/$arch/pkgconfig/korvo.pc" \
    "/usr/lib/$arch/cmake/korvo/korvoConfig.cmake"; do
    holds libkorvo-dev "$file"
done
for file in /usr/bin/VantixTool /usr/bin/korvo /usr/lib/udev/rules.d/70-vantix.rules \
    /usr/share/applications/vantixtool.desktop /usr/share/metainfo/example.vantix.VantixTool.metainfo.xml \
    /usr/share/mime/packages/vantixtool.xml \
    /usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/vantixtool.png \
    /usr/share/icons/hicolor/scalable/apps/vantixtool.svg \
    /usr/share/man/man1/VantixTool.1.gz /usr/share/man/man1/korvo.1.gz /usr/share/vantix/testPrint.gcode; do
    holds vantixtool "$file"
done
holds vantixtool '/\(usr/\)\?lib/systemd/system/korvo-serve.service'
# Off until the owner turns it on: the postinst only keeps an owner's earlier choice.
dpkg-deb -I "$(deb vantixtool)" postinst | grep -q "deb-systemd-helper debian-installed 'korvo-serve.service'" \
    || fail "vantixtool's postinst enables korvo-serve.service on a fresh install"
lacks vantixtool '.*\.h\|.*/lib/.*\.so.*'
depends=$(dpkg-deb -f "$(deb vantixtool)" Depends)
for package in libkorvo0 dfu-util libqt5widgets5 libedit2; do
    grep -q "\b$package\b" <<<"$depends" || fail "vantixtool's Depends lacks $package: $depends"
done
grep -q "libkorvo0 (= " <<<"$(dpkg-deb -f "$(deb libkorvo-dev)" Depends)" || fail "libkorvo-dev does not depend on its exact library"
grep -qE '(^|[ ,|])(pkgconf|pkg-config)( |,|$)' <<<"$(dpkg-deb -f "$(deb libkorvo-dev)" Depends)" \
    || fail "libkorvo-dev does not depend on pkg-config, which its CMake package runs"
dpkg-deb -I "$(deb libkorvo0)" symbols | grep >/dev/null '^libkorvo.so.0 libkorvo0 ' || fail "libkorvo0 has no symbols file"
dpkg-deb -I "$(deb libkorvo0)" triggers | grep >/dev/null 'activate-noawait ldconfig' || fail "libkorvo0 has no ldconfig trigger"

root=$work/root
for package in libkorvo0 libkorvo-dev vantixtool; do dpkg-deb -x "$(deb "$package")" "$root"; done
libdir=$root/usr/lib/$arch

# Hardening from dpkg-buildflags: position-independent, read-only relocations bound at start-up,
# fortified and stack-protected code.
for binary in "$root/usr/bin/VantixTool" "$root/usr/bin/korvo" "$libdir/libkorvo.so.0"; do
    readelf -h "$binary" | grep >/dev/null 'Type:.*DYN' || fail "$binary is not position-independent"
    readelf -l "$binary" | grep >/dev/null GNU_RELRO || fail "$binary has no RELRO"
    readelf -d "$binary" | grep >/dev/null 'BIND_NOW\|FLAGS_1.*NOW' || fail "$binary is not bound now"
done
readelf -W --dyn-syms "$root/usr/bin/VantixTool" | grep >/dev/null '__stack_chk_fail' || fail "VantixTool has no stack protector"
readelf -W --dyn-syms "$root/usr/bin/korvo" "$libdir/libkorvo.so.0" | grep >/dev/null '_chk@' || fail "no fortified calls in korvo or libkorvo"

bash "$source/tests/install/exports_test.sh" "$libdir/libkorvo.so.0" >/dev/null

# What software centres and menus read is valid.
appstreamcli validate --no-net "$root/usr/share/metainfo/example.vantix.VantixTool.metainfo.xml" >"$work/appstream.log" 2>&1 \
    || { cat "$work/appstream.log"; fail "the AppStream metainfo does not validate"; }
desktop-file-validate "$root/usr/share/applications/vantixtool.desktop" || fail "the desktop entry does not validate"

# The installed programs run against the installed library only.
LD_LIBRARY_PATH=$libdir "$root/usr/bin/korvo" --help | grep >/dev/null '^Exit codes:' || fail "the installed korvo --help failed"
LD_LIBRARY_PATH=$libdir QT_QPA_PLATFORM=offscreen "$root/usr/bin/VantixTool" --version | grep >/dev/null '^Vantix Printer Tool ' \
    || fail "the installed VantixTool --version failed"

# Only the shared library is shipped: korvo.pc asks for nothing that only a static link needs.
private=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --print-requires-private korvo; sed -n 's/^Libs.private://p' "$libdir/pkgconfig/korvo.pc")
[ -z "$private" ] || fail "korvo.pc has private requirements: $private"

# A program built against the -dev package, both ways, lists the printer on a simulated bus.
run() { LD_LIBRARY_PATH=$libdir LD_PRELOAD=$simbus KORVO_SIM_PRINTERS=2 "$@"; }
expected="port 2 kind 1"
cp "$source/tests/install/consumer.cpp" "$work/"
# shellcheck disable=SC2046
c++ -std=c++17 "$work/consumer.cpp" -o "$work/by-pkg-config" $(PKG_CONFIG_SYSROOT_DIR= PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs korvo)
[ "$(run "$work/by-pkg-config")" = "$expected" ] || fail "the pkg-config build did not list the printer"
mkdir "$work/consumer"
cp "$source/tests/install/consumer.cpp" "$work/consumer/"
cp "$source/tests/install/CMakeLists.consumer.txt" "$work/consumer/CMakeLists.txt"
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$root/usr" >"$work/consumer.log" 2>&1 \
    && cmake --build "$work/consumer/build" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the find_package build failed"; }
[ "$(run "$work/consumer/build/consumer")" = "$expected" ] || fail "the find_package build did not list the printer"

# Installed and purged with dpkg into a throw-away administrative root: maintainer scripts run cleanly.
admin=$work/dpkg
mkdir -p "$admin/var/lib/dpkg/updates" "$admin/var/lib/dpkg/info"
touch "$admin/var/lib/dpkg/status"
dpkgroot() { dpkg --root="$admin" --force-depends --force-script-chrootless --force-not-root --log=/dev/null "$@"; }
dpkgroot -i "$(deb libkorvo0)" "$(deb libkorvo-dev)" "$(deb vantixtool)" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
[ -e "$admin/usr/lib/$arch/libkorvo.so.0" ] || fail "dpkg -i did not install the library"
dpkgroot --purge vantixtool libkorvo-dev libkorvo0 >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
left=$(find "$admin" -path "$admin/var" -prune -o -type f -print)
[ -z "$left" ] || fail "purging left files behind: $left"
echo "package test: passed"
