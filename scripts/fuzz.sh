#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a bounded time on its seed
# corpus. Any crash or sanitizer report fails.
# Long runs: KORVO_FUZZ_RUNS=10000000 runs each target that many times instead, and KORVO_FUZZ_MERGE=1
# folds what a run found, minimised, back into fuzz/corpus/. A failing input goes into
# fuzz/regressions/<corpus>/ once fixed, where ctest replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${KORVO_FUZZ_SECONDS:-15}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKORVO_BUILD_FUZZ=ON -DKORVO_SANITIZE=address \
    -DKORVO_BUILD_APP=OFF -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF -DKORVO_BUILD_TOOLS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"
declare -A corpus=([framefuzz]=frames [jobchannelfuzz]=jobchannel [eventfuzz]=events [replyfuzz]=replies
    [webanswerfuzz]=webanswers [ipcframefuzz]=ipcframes [jobfilefuzz]=jobfiles
    [slicermetadatafuzz]=slicermeta [hostrequestfuzz]=hostrequests [jobpicturefuzz]=jobpictures)
for target in "${!corpus[@]}"; do
    [ -x "build-fuzz/fuzz/$target" ] || continue
    work=$(mktemp -d)
    cp -r "fuzz/corpus/${corpus[$target]}/." "$work/"
    limit=-max_total_time=$seconds
    [ -n "${KORVO_FUZZ_RUNS:-}" ] && limit=-runs=$KORVO_FUZZ_RUNS
    echo "fuzz: $target ($limit)"
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
        "build-fuzz/fuzz/$target" "$limit" -max_len=4096 -print_final_stats=0 \
        -artifact_prefix="build-fuzz/$target-" "$work" 2>&1 | tail -n 3
    if [ "${KORVO_FUZZ_MERGE:-0}" = 1 ]; then
        merged=$(mktemp -d)
        "build-fuzz/fuzz/$target" -merge=1 -max_len=4096 "$merged" "$work" >/dev/null 2>&1
        rm -rf "fuzz/corpus/${corpus[$target]}" && mv "$merged" "fuzz/corpus/${corpus[$target]}"
    fi
    rm -rf "$work"
done
