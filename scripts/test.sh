#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test, then builds and runs
# the library and program suites again under AddressSanitizer+UBSan and the library suite under
# ThreadSanitizer. Fails on any failing test or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

echo "== installing dependencies"
scripts/install-deps.sh

configure_build() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja -DKORVO_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== building (build/)"
configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== running tests"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600

lib_only=(-DKORVO_BUILD_APP=OFF -DKORVO_BUILD_BENCH=OFF -DKORVO_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug)
# The program's suite needs the tools its tests start (stand-in services), so this build has everything
# but the benchmarks; named explicitly so that an older build directory configured without them does
# not keep them off.
with_program=(-DKORVO_BUILD_APP=ON -DKORVO_BUILD_TOOLS=ON -DKORVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)

echo "== library and program suites under AddressSanitizer + UBSan (build-asan/)"
configure_build build-asan -DKORVO_SANITIZE=address "${with_program[@]}"
# End-to-end runs drive the whole program under Xvfb: too slow instrumented, and they run above.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0 \
LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
QT_QPA_PLATFORM=offscreen \
    ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 -LE 'real|e2e'

echo "== library suite under ThreadSanitizer (build-tsan/)"
configure_build build-tsan -DKORVO_SANITIZE=thread "${lib_only[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 -LE real

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzz targets, bounded runs"
    scripts/fuzz.sh
fi
echo "== all tests passed"
