#!/usr/bin/env bash
# The main job: builds the project, then drives a stand-in printer on the simulated USB bus with the
# korvo command-line tool: list, status, and a sample G-code file uploaded with its progress bar and
# printed to the end on an accelerated clock. Once a real printer is attached, run build/tools/korvo
# without the preload.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== installing dependencies"
scripts/install-deps.sh
echo "== building (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

trace=${KORVO_SIM_TRACE:-build/demo-trace.txt}
: > "$trace"
export LD_PRELOAD="$(pwd)/build/sim/libkorvosim.so"
export KORVO_SIM_PRINTERS=${KORVO_SIM_PRINTERS:-1}
export KORVO_SIM_SPEED=${KORVO_SIM_SPEED:-20}
export KORVO_SIM_AUTO_START=1
export KORVO_SIM_TRACE="$trace"
korvo=build/tools/korvo

echo "== a stand-in printer on port $KORVO_SIM_PRINTERS, clock x$KORVO_SIM_SPEED; wire trace in $trace"
echo "\$ korvo list"
"$korvo" list
echo "\$ korvo status"
"$korvo" status
echo "\$ korvo print tools/samples/calibration-square.gcode"
"$korvo" print tools/samples/calibration-square.gcode
echo "== done; $(wc -l < "$trace") transfers in the wire trace"
