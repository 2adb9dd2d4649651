#!/usr/bin/env bash
# The main job: builds the project and runs the demonstration on a simulated printer (the stand-in
# printer on the simulated USB bus, preloaded under the program's own libusb calls).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== installing dependencies"
scripts/install-deps.sh
echo "== building (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

trace=${KORVO_SIM_TRACE:-build/demo-trace.txt}
: > "$trace"
echo "== a stand-in printer on port 1; wire trace in $trace"
LD_PRELOAD="$(pwd)/build/sim/libkorvosim.so" KORVO_SIM_PRINTERS=${KORVO_SIM_PRINTERS:-1} KORVO_SIM_TRACE="$trace" \
    build/tools/korvo-demo
echo "== the wire trace"
cat "$trace"
