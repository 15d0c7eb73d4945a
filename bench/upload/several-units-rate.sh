#!/bin/sh
# Several units at once: bootload-uploader with one --port per unit, each a
# bootsim --pace on a pty of its own, set against one unit alone in the same
# run. Each figure is the time from the command's start to its end (the
# devices already announcing every 10 ms), and the slowest unit's time from
# its device's first 'P' to the host's second 'E'. A unit whose device does
# not end well, misses a frame or holds another flash fails the script.
#   several-units-rate.sh NATIVE_BUILD_DIR RELEASE.exe IMAGE [UNITS]   (UNITS: 8)
# prints "ALONE_SECONDS GANG_SECONDS ALONE_PROGRAMMING SLOWEST_PROGRAMMING".
set -u
native=$1
release=$2
image=$3
units=${4:-8}
here=$(cd "$(dirname "$0")" && pwd)
bootsim=$native/tools/bootsim/bootsim
front=$native/src/front/bootload-uploader
blocks=1008

. "$here/../../tests/wine/upload-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/several-units-rate.XXXXXX")
pids=
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL several-units-rate: $*" >&2
    exit 1
}

now() { date +%s.%N; }

# Flashes COUNT units at once into fresh devices under DIR: flash_units DIR
# COUNT; the command's seconds in wall, the slowest programming in slowest.
flash_units() {
    dir=$1
    ports=
    pids=
    n=1
    while [ "$n" -le "$2" ]; do
        d=$dir/unit$n
        mkdir -p "$d"
        "$bootsim" --pace --announce-ms 10 --link "$d/tty" --ready-file "$d/ready" --trace "$d/trace.txt" \
            --flash-out "$d/flash.bin" --timeout-s 60 >"$d/device.out" 2>&1 &
        pids="$pids $!"
        ports="$ports --port $d/tty"
        n=$((n + 1))
    done
    for d in "$dir"/unit*; do
        tries=200
        while [ ! -f "$d/ready" ] && [ "$tries" -gt 0 ]; do sleep 0.05; tries=$((tries - 1)); done
        [ -f "$d/ready" ] || fail "$d: the device did not start"
    done
    start=$(now)
    # shellcheck disable=SC2086
    "$front" "$release" $ports >"$dir/front.out" 2>&1 || { cat "$dir/front.out" >&2; fail "$2 units: the upload failed"; }
    end=$(now)
    slowest=0
    for pid in $pids; do
        wait "$pid" || fail "$2 units: a device exited with $?"
    done
    pids=
    for d in "$dir"/unit*; do
        [ "$(frames_received "$d/trace.txt")" = "$blocks" ] || fail "$d: $(frames_received "$d/trace.txt") frames"
        [ "$(same_bytes "$d/flash.bin" "$image" 16128)" = same ] || fail "$d: the flash differs from the image"
        slowest=$(echo "$slowest $(programming_seconds "$d/trace.txt")" | awk '{ print ($2 > $1) ? $2 : $1 }')
    done
    wall=$(echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }')
}

flash_units "$work/alone" 1
alone_wall=$wall
alone_slowest=$slowest
flash_units "$work/units" "$units"
echo "$alone_wall $wall $alone_slowest $slowest"
