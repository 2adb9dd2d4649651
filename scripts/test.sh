#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test, then builds and runs
# the library suite again under AddressSanitizer+UBSan and under ThreadSanitizer. Fails on any failing
# test or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

echo "== installing dependencies"
scripts/install-deps.sh

configure_build() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== building (build/)"
configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== running tests"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600

lib_only=(-DKORVO_BUILD_APP=OFF -DKORVO_BUILD_BENCH=OFF -DKORVO_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug)

echo "== library suite under AddressSanitizer + UBSan (build-asan/)"
configure_build build-asan -DKORVO_SANITIZE=address "${lib_only[@]}"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 -LE real

echo "== library suite under ThreadSanitizer (build-tsan/)"
configure_build build-tsan -DKORVO_SANITIZE=thread "${lib_only[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 -LE real

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzz targets, bounded runs"
    scripts/fuzz.sh
fi
echo "== all tests passed"
