#!/usr/bin/env bash
# Builds the Debian packages twice, from copies of the sources in two different folders (the second
# one deeper and under another name), and compares them byte for byte. Takes two package builds, so
# it is run by hand, not by the test command (which checks the deployment mask, the part of the
# build that used to differ). Usage: reproducible_test.sh <source dir> [jobs]
set -euo pipefail
source=$(cd "$1" && pwd)
jobs=${2:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "reproducible test: $*" >&2; exit 1; }

build_in() { # folder
    mkdir -p "$1/src"
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
        tar --null -T - -cf -) | tar -xf - -C "$1/src"
    (cd "$1/src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -us -uc -b) >"$1/build.log" 2>&1 \
        || { tail -n 40 "$1/build.log"; fail "dpkg-buildpackage failed in $1"; }
}
build_in "$work/one"
build_in "$work/a/second-place"
for deb in "$work"/one/*.deb; do
    other=$work/a/second-place/$(basename "$deb")
    [ -e "$other" ] || fail "$(basename "$deb") was built only once"
    cmp -s "$deb" "$other" || fail "$(basename "$deb") differs between the two builds"
done
echo "reproducible test: $(ls "$work"/one/*.deb | wc -l) packages identical"
