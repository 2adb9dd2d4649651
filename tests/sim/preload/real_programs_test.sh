#!/usr/bin/env bash
# Real programs built against libusb, run with the simulated bus preloaded and one stand-in printer:
# the system's USB lister finds the printer and reads its descriptors and status, in normal and in
# update mode; Debian's dfu-util lists and flashes a printer in update mode, and refuses what it refuses
# on real devices; and a program that leaves device references behind at exit finishes with a report,
# unless strict leak checking asks the bus to abort it.
# Usage: real_programs_test.sh <simulated bus library> <preload probe program>
set -u
sim=$1
probe=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
# Printers in update mode announced by "another process": the files a printer's own process writes.
dfu_dir="$out/dfu"
mkdir "$dfu_dir"

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run <name> <strict 0|1> <program> [args...]: output in $out/<name>.out and .err, exit code in $rc.
run() {
    local name=$1 strict=$2
    shift 2
    env LD_PRELOAD="$sim" KORVO_SIM_PRINTERS=1 KORVO_SIM_STRICT_LEAKS="$strict" KORVO_SIM_DFU_DIR="$dfu_dir" "$@" \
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

# --- update mode ---------------------------------------------------------------------------------
announce() { # the printer on port 2 enters update mode
    rm -f "$dfu_dir"/*
    printf '7b4e:0003:SIM2\npid=1\n' >"$dfu_dir/SIM2"
}

# image <file> <content bytes> [dfuse|damaged]: content starting with a firmware version, a DFU suffix
# for 7b4e:0003 with the CRC dfu-util checks; in DfuSe format (one element at 0x0), or damaged after the
# CRC was taken. The content alone goes to <file>.content.
image() {
    python3 - "$@" <<'PYTHON'
import struct, sys, zlib
path, size = sys.argv[1], int(sys.argv[2])
kind = sys.argv[3] if len(sys.argv) > 3 else "raw"
content = (b"vantix-fw-version=2.0.1\0" + bytes(i * 7 % 256 for i in range(size)))[:size]
open(path + ".content", "wb").write(content)
data, version = content, 0x0100
if kind == "dfuse":
    element = struct.pack("<II", 0, len(content)) + content
    target = b"Target" + bytes([0]) + struct.pack("<I", 1) + b"Flash".ljust(255, b"\0") \
        + struct.pack("<II", len(element), 1) + element
    data, version = b"DfuSe\x01" + struct.pack("<I", 11 + len(target)) + b"\x01" + target, 0x011A
data += struct.pack("<HHHH", 0xFFFF, 0x0003, 0x7B4E, version) + b"UFD\x10"
data += struct.pack("<I", zlib.crc32(data) ^ 0xFFFFFFFF)
if kind == "damaged":
    data = data[:10] + bytes([data[10] ^ 1]) + data[11:]
open(path, "wb").write(data)
PYTHON
}

announce
run verbose-dfu 0 lsusb -v -d 7b4e:0003
[ "$rc" = 0 ] || fail "lsusb -v in update mode exited $rc"
expect_in "$out/verbose-dfu.out" '^ *idProduct +0x0003' "the update-mode device descriptor"
expect_in "$out/verbose-dfu.out" '^ *bNumEndpoints +0$' "the update-mode interface descriptor"
expect_in "$out/verbose-dfu.out" '^ *bInterfaceClass +254' "the update-mode interface descriptor"
expect_in "$out/verbose-dfu.out" '^ *bInterfaceSubClass +1' "the update-mode interface descriptor"
expect_in "$out/verbose-dfu.out" '^ *bInterfaceProtocol +2' "the update-mode interface descriptor"
expect_in "$out/verbose-dfu.out" '^ *iInterface +4 @Flash/0x00000000/0512\*0002Kg$' "the memory layout"
expect_in "$out/verbose-dfu.out" '^ *Device Firmware Upgrade Interface Descriptor:' "the DFU functional descriptor"
expect_in "$out/verbose-dfu.out" '^ *wTransferSize +2048 bytes' "the DFU functional descriptor"
expect_in "$out/verbose-dfu.out" '^ *bcdDFUVersion +1.1a' "the DFU functional descriptor"
expect_in "$out/verbose-dfu.out" '^Device Status: +0x0000' "GET_STATUS answered in update mode"
expect_not_in "$out/verbose-dfu.err" "can't get|cannot read|invalid|warning" "lsusb -v found fault with the update-mode device"

if ! command -v dfu-util >/dev/null; then
    echo "FAIL: dfu-util is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
# The listing line both drivers parse, with the printer in normal mode on port 1 beside it.
run dfu-list 0 dfu-util -l
[ "$rc" = 0 ] || fail "dfu-util -l exited $rc"
expect_in "$out/dfu-list.out" '^Found DFU: \[7b4e:0003\] .*serial="SIM2"$' "the listing"
[ "$(grep -c '^Found' "$out/dfu-list.out")" = 1 ] || fail "dfu-util -l lists more than the one update-mode device"

# flash <name> <expected exit code> <image kind> [dfu-util arguments before -D...]
flash() {
    local name=$1 expected=$2 kind=$3
    shift 3
    announce
    image "$out/$name.dfu" 9000 "$kind"
    run "$name" 0 dfu-util "$@" -D "$out/$name.dfu"
    [ "$rc" = "$expected" ] || fail "$name: dfu-util exited $rc, not $expected:
$(cat "$out/$name.out" "$out/$name.err")"
}

# The program's command line: a raw image with a suffix into 0x0, then leave. The printer keeps the
# content and takes its announcement away, which brings it back in normal mode in its own process.
flash program 0 raw -d 7b4e:0003 -a 0 -s0x0:leave -S SIM2
expect_in "$out/program.out" '^Download done\.$' "the program's flash"
expect_in "$out/program.out" 'Transitioning to dfuMANIFEST state' "the program's flash leaves update mode"
[ ! -e "$dfu_dir/SIM2" ] || fail "the printer is still in update mode after leave"
cmp -s "$dfu_dir/SIM2.image" "$out/program.dfu.content" || fail "the printer did not keep the image's content"

# The library's command line (no address): a DfuSe-format file; no leave, so it stays in update mode.
flash library 0 dfuse -d 7b4e:0003 -a 0 -S SIM2
expect_in "$out/library.out" '^Download done\.$' "the library's flash"
[ -e "$dfu_dir/SIM2" ] || fail "the printer left update mode without being asked"
cmp -s "$dfu_dir/SIM2.image" "$out/library.dfu.content" || fail "the printer did not keep the DfuSe file's content"

# What dfu-util itself refuses: a DfuSe file for a raw address, a raw file without one.
flash dfuse-at-address 64 dfuse -d 7b4e:0003 -a 0 -s0x0:leave -S SIM2
expect_in "$out/dfuse-at-address.err" 'This is a DfuSe file, not meant for raw download' "a DfuSe file at 0x0"
flash raw-without-address 64 raw -d 7b4e:0003 -a 0 -S SIM2
expect_in "$out/raw-without-address.err" 'Only DfuSe file version 1.1a is supported' "a raw file without address"
# A flash that starts at 0x08000000 has nothing writable at 0x0.
KORVO_SIM_DFU_LAYOUT='@Internal Flash  /0x08000000/064*0002Kg' flash elsewhere 64 raw -d 7b4e:0003 -a 0 -s0x0:leave -S SIM2
expect_in "$out/elsewhere.err" 'is not writeable' "a layout without 0x0"
# A damaged image: dfu-util only warns and sends the suffix along; the printer finds the CRC wrong at
# leave and stays in update mode.
flash damaged 0 damaged -d 7b4e:0003 -a 0 -s0x0:leave -S SIM2
expect_in "$out/damaged.err" 'DFU suffix CRC does not match' "the damaged image"
expect_in "$out/damaged.out" 'failed!' "the printer refusing the damaged image"
[ -e "$dfu_dir/SIM2" ] || fail "the printer left update mode with a damaged image"
rm -f "$dfu_dir"/*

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
echo "lsusb, lsusb -v, dfu-util and the leak checks passed"
