#!/usr/bin/env bash
# The main job: builds what it starts and runs VantixTool on a stand-in printer (simulated USB bus, sped-up
# clock, front-panel button pressed by itself, in range of the host's networks), with the stand-in store
# (a demo account in it) and the stand-in NetworkManager. With a display the window opens and the run ends
# when it is closed; when the program is already running, its window is raised instead. Without one the
# program runs on Xvfb, a guided tour prints the sample file for a while and saves screenshots of the
# main pages into the folder it prints, and the run ends by itself.
#
#   scripts/run.sh          the program (window, or headless tour)
#   scripts/run.sh --cli    the korvo command-line tool on the same stand-in printer instead
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

headless=0
if [ "${1:-}" != "--cli" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

echo "== installing dependencies"
scripts/install-deps.sh
# Only what this run starts, so the window shows without waiting for the tests and benchmarks (which
# scripts/test.sh builds in the same directory); a full build already there is simply up to date.
if [ "${1:-}" = "--cli" ]; then
    targets=(korvosim korvo-cli)
elif [ "$headless" = 1 ]; then
    targets=(korvosim VantixTool networkmanager-standin vantix-tour vantixe2eagent)
else
    targets=(korvosim VantixTool networkmanager-standin)
fi
echo "== building ${targets[*]} (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target "${targets[@]}"

export KORVO_SIM_PRINTERS=${KORVO_SIM_PRINTERS:-1}
tour_speed=${KORVO_SIM_SPEED:-2} # the headless tour prints slower, so the time left reads in minutes
export KORVO_SIM_SPEED=${KORVO_SIM_SPEED:-20}
# The sample is a small print: at a quarter of the printer's speed it lasts a few minutes, time left and all.
export KORVO_SIM_PRINT_SPEED=${KORVO_SIM_PRINT_SPEED:-0.25}
export KORVO_SIM_AUTO_START=1
# A printer sent into update mode is announced here, so that dfu-util, run by the program, finds it.
export KORVO_SIM_DFU_DIR=${KORVO_SIM_DFU_DIR:-$root/build/demo-dfu}
mkdir -p "$KORVO_SIM_DFU_DIR"
# "a stand-in printer on port 1" or "stand-in printers on ports 1,2,5", as the variable says.
case "$KORVO_SIM_PRINTERS" in
*,*) printers="stand-in printers on ports $KORVO_SIM_PRINTERS" ;;
*) printers="a stand-in printer on port $KORVO_SIM_PRINTERS" ;;
esac

if [ "${1:-}" = "--cli" ]; then
    trace=${KORVO_SIM_TRACE:-build/demo-trace.txt}
    : > "$trace"
    export LD_PRELOAD="$root/build/sim/libkorvosim.so"
    export KORVO_SIM_TRACE="$trace"
    korvo=build/tools/korvo
    echo "== $printers, clock x$KORVO_SIM_SPEED; wire trace in $trace"
    echo "\$ korvo list"
    "$korvo" list
    echo "\$ korvo status"
    "$korvo" status
    echo "\$ korvo print tools/samples/calibration-square.gcode"
    "$korvo" print tools/samples/calibration-square.gcode
    echo "== done; $(wc -l < "$trace") transfers in the wire trace"
    exit 0
fi

# The stand-in printer sits beside this host: in range of the stand-in NetworkManager's 2.4 GHz networks,
# which take the demo's keys (see the README).
export KORVO_SIM_WIFI=${KORVO_SIM_WIFI-$(build/tools/networkmanager-standin --printer-networks)}

if [ "$headless" = 1 ]; then
    shots=${VANTIX_SCREENSHOTS:-$root/build/screenshots/run}
    echo "== no display: VantixTool on Xvfb, guided through its pages (stand-in store, NetworkManager, printer)"
    KORVO_SIM_SPEED=$tour_speed build/tests/e2e/vantix-tour "$shots" "${VANTIX_TOUR_PRINT_SECONDS:-40}"
    exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The first line a stand-in prints once it is ready: one JSON object.
first_line() {
    for _ in $(seq 100); do
        if [ -s "$1" ]; then head -n 1 "$1"; return 0; fi
        sleep 0.1
    done
    echo "no ready line in $1" >&2
    return 1
}
member() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

echo "== stand-in store"
python3 tools/store/store_standin.py --dir "$work/store" > "$work/store.out" &
pids+=($!)
ready=$(first_line "$work/store.out")
export VANTIX_STORE_URL=$(member "$ready" web_url) VANTIX_SUPPORT_URL=$(member "$ready" support_url)
export VANTIX_BRIDGE_HOST=127.0.0.1 VANTIX_BRIDGE_PORT=$(member "$ready" bridge_port)
export VANTIX_CA_FILE=$(member "$ready" ca_file)
# The demo's account, the one the README gives (the headless tour makes the same one).
python3 - "$(member "$ready" control_url)" <<'PY'
import json, sys, urllib.request
account = {"display_name": "Demo", "email": "demo@example.org", "password": "demo-pass"}
urllib.request.urlopen(urllib.request.Request(sys.argv[1] + "/control/users", data=json.dumps(account).encode(),
                                              headers={"Content-Type": "application/json"}), timeout=10)
PY
echo "   sign in as demo@example.org with demo-pass"

echo "== stand-in NetworkManager (private bus)"
build/tools/networkmanager-standin --private-bus > "$work/nm.out" &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=$(member "$(first_line "$work/nm.out")" address)

# A home of its own, so the run never touches the user's settings or autostart entries.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
echo "   the printer can join $(echo "$KORVO_SIM_WIFI" | sed 's/:\([^:;]*\):[0-9]*:[0-9]*/ (key \1)/g; s/ (key )/ (open)/g; s/;/, /g')"
echo "== VantixTool --devws on $printers (clock x$KORVO_SIM_SPEED);" \
     "close the window to end"
status=0
LD_PRELOAD="$root/build/sim/libkorvosim.so" build/app/VantixTool --devws || status=$?
# A second copy wakes the running one and ends at once; its own log (in this run's home) says so.
if [ "$status" = 0 ] && grep -rqs --include=OrraConfig.log "Master raised; exiting" "$work/data"; then
    echo "== VantixTool was already running: its window was raised instead of opening a second one"
elif [ "$status" != 0 ]; then
    echo "== VantixTool ended with exit code $status" >&2
fi
exit "$status"
