#!/usr/bin/env bash
# Compares the interface libkorvo.so exports with the recorded baseline (tests/install/libkorvo.abi):
# any change to a function, variable or type of the public headers fails; added functions pass, as
# they keep programs built against the baseline working. See README, "The library's ABI".
# Usage: abi_check.sh [--update] <build dir> [source dir]
set -euo pipefail
update=0
if [ "${1:-}" = --update ]; then update=1; shift; fi
build=$1
source=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
baseline=$source/tests/install/libkorvo.abi
headers=$source/libkorvo/include/korvo
suppressions=$source/tests/install/libkorvo-abi.supp
library=$(readlink -f "$build/libkorvo/libkorvo.so")
[ -e "$library" ] || { echo "abi check: no $build/libkorvo/libkorvo.so" >&2; exit 1; }

# The interface as libabigail sees it, through the public headers, without the standard library's types.
describe() {
    abidw --headers-dir "$headers" --suppressions "$suppressions" --drop-private-types --drop-undefined-syms \
        --no-show-locs --no-corpus-path --no-comp-dir-path "$library"
}
if [ "$update" = 1 ]; then
    describe >"$baseline"
    echo "abi check: wrote $baseline"
    exit 0
fi
current=$(mktemp)
trap 'rm -f "$current"' EXIT
describe >"$current"

status=0
report=$(abidiff --suppressions "$suppressions" --no-added-syms "$baseline" "$current") || status=$?
# abidiff's status is a bit mask: 1 an error, 2 a usage error, 4 a change, 8 an incompatible change.
if [ "$status" -ne 0 ]; then
    echo "$report"
    if [ $((status & 3)) -ne 0 ]; then
        echo "abi check: abidiff failed (status $status)" >&2
    else
        echo "abi check: libkorvo's interface differs from tests/install/libkorvo.abi; raise the SONAME if it breaks programs, then record the baseline again (abi_check.sh --update <build dir>)" >&2
    fi
    exit 1
fi
echo "abi check: libkorvo's interface matches the baseline"
