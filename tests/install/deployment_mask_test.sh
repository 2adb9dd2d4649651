#!/usr/bin/env bash
# The masked credentials compiled into VantixTool depend on the sources and settings only: two build
# trees of the same sources generate the same header, and other credentials a different mask.
# Usage: deployment_mask_test.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deployment mask test: $*" >&2; exit 1; }

generate() { # tree name, extra cmake arguments...
    local tree=$work/$1; shift
    mkdir -p "$tree"
    printf 'cmake_minimum_required(VERSION 3.18)\nproject(mask NONE)\ninclude(%s/app/Deployment.cmake)\n' \
        "$source" >"$tree/CMakeLists.txt"
    cmake -S "$tree" -B "$tree/build" "$@" >"$tree/configure.log" 2>&1 || { cat "$tree/configure.log"; fail "configure failed"; }
    cat "$tree/build/deployment/OrraDeploymentValues.h"
}

first=$(generate one)
second=$(generate two)
[ "$first" = "$second" ] || fail "two build trees of the same sources generated different headers"
grep -q 'mask\[\] = "\(\\x[1-9a-f][1-9a-f]\)\{16\}"' <<<"$first" || fail "the mask is not sixteen non-zero bytes: $(grep 'mask\[\]' <<<"$first")"
other=$(generate three -DVANTIX_DEV_CLIENT_SECRET=another-secret)
[ "$(grep 'mask\[\]' <<<"$first")" != "$(grep 'mask\[\]' <<<"$other")" ] || fail "other credentials kept the same mask"
echo "deployment mask test: passed"
