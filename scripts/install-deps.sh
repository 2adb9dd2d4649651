#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with; does nothing when all are there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libusb-1.0-0-dev libyajl-dev zlib1g-dev libdbus-1-dev libboost-dev curl
    googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libedit-dev
    clang libclang-rt-14-dev
    dfu-util usbutils python3
    debhelper dpkg-dev lintian abigail-tools appstream desktop-file-utils
)
if [ "${KORVO_WITH_APP:-1}" = 1 ]; then
    packages+=(qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5svg5-dev qttools5-dev qttools5-dev-tools xvfb xauth lldb openssl gzip
        dbus network-manager-dev python3-dbusmock dunst python3-pyatspi at-spi2-core shared-mime-info)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages are installed"
    exit 0
fi
echo "install-deps: installing ${missing[*]}"
# As root apt-get runs as it is; otherwise through sudo, with DEBIAN_FRONTEND set by env on the far
# side, since sudo resets the environment.
if [ "$(id -u)" = 0 ]; then
    as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo env)
else
    echo "install-deps: not running as root and sudo is not installed; run this script as root" >&2
    echo "install-deps: (e.g. su -c $0), or install these packages: ${missing[*]}" >&2
    exit 1
fi
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
