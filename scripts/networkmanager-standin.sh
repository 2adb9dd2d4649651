# Sourced by scripts that show the program's host Wi-Fi list without touching the machine's own network
# service: starts the stand-in NetworkManager on a private bus and points DBUS_SYSTEM_BUS_ADDRESS at it.
#
#   . scripts/networkmanager-standin.sh
#   start_networkmanager_standin build      # the build directory; exports DBUS_SYSTEM_BUS_ADDRESS
#   ...                                     # programs started from here on see its two Wi-Fi devices
#   stop_networkmanager_standin             # also fine from an EXIT trap
NETWORKMANAGER_STANDIN_PID=""

start_networkmanager_standin() {
    local build=$1 ready address i
    ready=$(mktemp)
    "$build/tools/networkmanager-standin" --private-bus >"$ready" &
    NETWORKMANAGER_STANDIN_PID=$!
    for i in $(seq 100); do
        address=$(sed -n 's/^{"address": "\(.*\)"}$/\1/p' "$ready")
        [ -n "$address" ] && break
        if ! kill -0 "$NETWORKMANAGER_STANDIN_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    rm -f "$ready"
    if [ -z "$address" ]; then
        echo "networkmanager-standin did not come up" >&2
        stop_networkmanager_standin
        return 1
    fi
    export DBUS_SYSTEM_BUS_ADDRESS="$address"
}

stop_networkmanager_standin() {
    if [ -n "$NETWORKMANAGER_STANDIN_PID" ]; then
        kill -TERM "$NETWORKMANAGER_STANDIN_PID" 2>/dev/null || true
        wait "$NETWORKMANAGER_STANDIN_PID" 2>/dev/null || true
        NETWORKMANAGER_STANDIN_PID=""
    fi
}
