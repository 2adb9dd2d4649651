#!/usr/bin/env bash
# scripts/install-deps.sh with stand-ins for id, sudo, dpkg-query and apt-get on a PATH of its own:
# as root it needs no sudo, as a user it goes through sudo and keeps apt-get non-interactive on the
# far side, and with neither it stops with a message saying what to do.
# Usage: install_deps_test.sh <source dir>
set -euo pipefail
script=$1/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install-deps test: $*" >&2; exit 1; }

run_case() { # uid, with sudo (0/1); prints the script's output, then what apt-get saw
    local bin=$work/bin-$1-$2
    rm -rf "$bin" "$work/apt.log"; mkdir "$bin"
    for tool in env grep cat; do ln -s "$(command -v $tool)" "$bin/$tool"; done
    printf '#!%s\necho %s\n' "$BASH" "$1" >"$bin/id"
    printf '#!%s\nexit 1\n' "$BASH" >"$bin/dpkg-query"
    # apt-get as the superuser would run it: records its frontend and arguments.
    printf '#!%s\necho "uid=$SIMULATED_UID frontend=${DEBIAN_FRONTEND:-} $1" >>%s\n' "$BASH" "$work/apt.log" >"$bin/apt-get"
    if [ "$2" = 1 ]; then
        # sudo resets the environment, as its default policy does.
        printf '#!%s\nexec %s -i SIMULATED_UID=0 PATH="$PATH" "$@"\n' "$BASH" "$(command -v env)" >"$bin/sudo"
    fi
    chmod +x "$bin"/*
    local status=0
    SIMULATED_UID=$1 DEBIAN_FRONTEND=readline PATH=$bin "$BASH" "$script" >"$work/out.log" 2>&1 || status=$?
    echo "status=$status"
    cat "$work/out.log"
    [ -e "$work/apt.log" ] && cat "$work/apt.log"
    return 0
}

# uid, sudo present, expected lines (grep -x patterns, all must appear)
cases=(
    "0|0|status=0|uid=0 .* update|uid=0 frontend=noninteractive install"
    "1000|1|status=0|uid=0 .* update|uid=0 frontend=noninteractive install"
    "1000|0|status=1|install-deps: not running as root and sudo is not installed; run this script as root"
)
for case in "${cases[@]}"; do
    IFS='|' read -r uid sudo expected <<<"$case"
    output=$(run_case "$uid" "$sudo")
    IFS='|' read -r -a lines <<<"$expected"
    for line in "${lines[@]}"; do
        grep -qx -- "$line" <<<"$output" || fail "uid $uid, sudo $sudo: no line \"$line\" in:
$output"
    done
done
echo "install-deps test: passed"
