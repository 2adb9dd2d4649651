#!/usr/bin/env bash
# Real programs built against libusb, run with the simulated bus preloaded and one stand-in printer:
# the system's USB lister finds the printer and reads its descriptors and status, and a program that
# leaves device references behind at exit finishes with a report, unless strict leak checking asks the
# bus to abort it.
# Usage: real_programs_test.sh <simulated bus library> <preload probe program>
set -u
sim=$1
probe=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run <name> <strict 0|1> <program> [args...]: output in $out/<name>.out and .err, exit code in $rc.
run() {
    local name=$1 strict=$2
    shift 2
    env LD_PRELOAD="$sim" KORVO_SIM_PRINTERS=1 KORVO_SIM_STRICT_LEAKS="$strict" "$@" \
        >"$out/$name.out" 2>"$out/$name.err"
    rc=$?
}

expect_in() { # <file> <extended regex> <what>
    grep -Eq -- "$2" "$1" || fail "$3: no line matching '$2' in $(basename "$1"):
$(cat "$1")"
}

expect_not_in() { # <file> <extended regex> <what>
    if grep -Eq -- "$2" "$1"; then
        fail "$3: $(basename "$1") has '$(grep -E -- "$2" "$1" | head -1)'"
    fi
}

if ! command -v lsusb >/dev/null; then
    echo "FAIL: lsusb is not installed (scripts/install-deps.sh installs usbutils)" >&2
    exit 1
fi

run lsusb 0 lsusb
[ "$rc" = 0 ] || fail "lsusb exited $rc"
expect_in "$out/lsusb.out" '^Bus 001 Device [0-9]{3}: ID 7b4e:0002' "lsusb lists the printer"

run verbose 0 lsusb -v -d 7b4e:0002
[ "$rc" = 0 ] || fail "lsusb -v exited $rc"
expect_in "$out/verbose.out" '^ *idVendor +0x7b4e' "the device descriptor"
expect_in "$out/verbose.out" '^ *idProduct +0x0002' "the device descriptor"
expect_in "$out/verbose.out" '^ *bNumInterfaces +1$' "the configuration descriptor"
expect_in "$out/verbose.out" '^ *bInterfaceClass +255' "the interface descriptor"
for endpoint in '0x02 +EP 2 OUT' '0x04 +EP 4 OUT' '0x81 +EP 1 IN' '0x83 +EP 3 IN'; do
    expect_in "$out/verbose.out" "^ *bEndpointAddress +$endpoint" "the endpoint descriptors"
done
expect_in "$out/verbose.out" '^Device Status: +0x0000' "GET_STATUS answered"
expect_in "$out/verbose.out" '\(Bus Powered\)' "GET_STATUS answered"
# A full-speed device stalls the device-qualifier and debug requests, which the lister takes in silence
# when errno says EPIPE; anything else it reports.
expect_not_in "$out/verbose.err" "can't get|cannot read" "lsusb -v found fault with the device"

# A leak is reported on standard error; the program's own output and exit code stand.
run leak 0 "$probe" --leak
[ "$rc" = 0 ] || fail "a leaking program exited $rc without strict leak checking"
expect_in "$out/leak.out" '^listed 1$' "the leaking program's output"
expect_in "$out/leak.err" '^korvosim: libusb objects still alive at libusb_exit: .*1 device reference' "the leak report"

# Strict, as the test suite runs: the same leak aborts the program.
run strict 1 "$probe" --leak
[ "$rc" = 134 ] || fail "a leaking program exited $rc under KORVO_SIM_STRICT_LEAKS=1, not by SIGABRT (134)"
expect_in "$out/strict.err" '1 device reference' "the leak report before the abort"

if [ "$failures" != 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "lsusb, lsusb -v and the leak checks passed"
