#!/bin/sh
# What bootload-uploader costs the machine, and whether it flashes many
# units at once as fast as one, side by side in one run with an earlier
# build (the loop as it was): a session's CPU while it programs, and its
# CPU and wake-ups while it waits for an announce that never comes
# (session_cost.py); bootsim --pace's CPU while it serves the session; and
# 1, 8, 16 and 32 units at once (several-units-rate.sh), each set against
# one unit alone in the same call, on every core and confined to two.
# Figures are printed, never judged; an upload that fails fails the script.
#   scale-rate.sh NATIVE_BUILD_DIR RELEASE.exe IMAGE [BASELINE_NATIVE_BUILD_DIR]
# Without a baseline the earlier build's figures are those recorded below.
set -u
native=$1
release=$2
image=$3
baseline=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
waiting_seconds=3

# The loop as it was (and bootsim waking for every byte), measured in one
# run of this script with a build of it as the baseline (2026-12-20, this
# machine: 15 cores): "SESSION BOOTSIM WAITING_CPU WAKEUPS", then the units
# on every core and on two: "ALONE X8 X16 X32".
recorded_cost="3.98 13.60 3.73 998"
recorded_all="5.249 1.007 1.040 1.085"
recorded_two="5.239 1.029 1.079 1.329"

work=$(mktemp -d "${TMPDIR:-/tmp}/scale-rate.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL scale-rate: $*" >&2
    exit 1
}

# "SESSION BOOTSIM WAITING_CPU WAKEUPS" of a build: cost NATIVE NAME.
cost() {
    programming=$(python3 "$here/session_cost.py" programming "$1/tools/bootsim/bootsim" \
        "$1/src/front/bootload-uploader" "$release" "$image" "$work/$2/programming") ||
        fail "$2: the programming run failed"
    waiting=$(python3 "$here/session_cost.py" waiting "$1/src/front/bootload-uploader" "$release" \
        "$work/$2/waiting" "$waiting_seconds") || fail "$2: the waiting run failed"
    echo "$programming $waiting" | cut -d' ' -f1,2,4,5
}

# "ALONE X8 X16 X32" of a build, run by the command before it (taskset):
# units NATIVE [COMMAND...].
units() {
    build=$1
    shift
    alone=
    ratios=
    for n in 8 16 32; do
        figures=$("$@" sh "$here/several-units-rate.sh" "$build" "$release" "$image" "$n") ||
            fail "$n units at once"
        [ -n "$alone" ] || alone=$(echo "$figures" | cut -d' ' -f1)
        ratios="$ratios $(echo "$figures" | awk '{ printf "%.3f", $2 / $1 }')"
    done
    echo "$alone$ratios"
}

cores=$(nproc)
two=none
if command -v taskset >/dev/null 2>&1 && [ "$cores" -ge 2 ]; then
    two=yes
fi

now_cost=$(cost "$native" now)
# A station between two units: the parent and the session at the gate.
now_station=$(python3 "$here/session_cost.py" station "$native/tools/bootsim/bootsim" \
    "$native/src/front/bootload-uploader" "$release" "$work/now/station" "$waiting_seconds") ||
    fail "now: the station run failed"
now_all=$(units "$native" env)
now_two=none
[ "$two" = yes ] && now_two=$(units "$native" taskset -c 0,1)
if [ -n "$baseline" ]; then
    was="measured: $baseline"
    was_cost=$(cost "$baseline" was)
    was_all=$(units "$baseline" env)
    was_two=none
    [ "$two" = yes ] && was_two=$(units "$baseline" taskset -c 0,1)
else
    was="recorded before the change"
    was_cost=$recorded_cost
    was_all=$recorded_all
    was_two=$recorded_two
fi

awk -v now_cost="$now_cost" -v was_cost="$was_cost" -v now_all="$now_all" -v was_all="$was_all" -v station="$now_station" \
    -v now_two="$now_two" -v was_two="$was_two" -v cores="$cores" -v was="$was" -v wait_s="$waiting_seconds" 'BEGIN {
    split(now_cost, n, " "); split(was_cost, w, " ")
    printf "bootload-uploader'\''s cost and units at once: this build | the loop as it was (%s)\n", was
    printf "  %-68s %9s | %9s\n", "", "now", "was"
    printf "  %-68s %9.2f | %9.2f\n", "a session programming, % of a core (goal: at most 2)", n[1], w[1]
    printf "  %-68s %9.2f | %9.2f\n", "bootsim --pace serving it, % of a core (goal: at most the session'\''s)", n[2], w[2]
    printf "  %-68s %9.2f | %9.2f\n", sprintf("a session waiting %d s for an announce, %% of a core", wait_s), n[3], w[3]
    printf "  %-68s %9d | %9d\n", "  its wake-ups a second (goal: at most 20)", n[4], w[4]
    split(station, st, " ")
    printf "  %-68s %9.2f | %9s\n", sprintf("a station waiting %d s for its next unit, %% of a core", wait_s), st[1], "-"
    printf "  %-68s %9d | %9s\n", "  its wake-ups a second, parent and session (goal: at most 20)", st[2], "-"
    printf "  units at once, the whole command against one alone (goal: 32 at most 1.1x)\n"
    rows("every core (" cores ")", now_all, was_all)
    rows("two cores", now_two, was_two)
    printf "  (CPU: the scheduler'\''s count from the first frame to the session'\''s end; wake-ups: voluntary\n"
    printf "  context switches in /proc/PID/status)\n"
}
function rows(name, now, was,    a, b, i, count) {
    if (now == "none") { printf "    %-16s skipped (no taskset)\n", name; return }
    split(now, a, " "); split(was, b, " ")
    printf "    %-16s %8s %8s %8s %8s\n", name, "1", "8", "16", "32"
    printf "    %-16s %7.3fs %7.3fx %7.3fx %7.3fx\n", "  now", a[1], a[2], a[3], a[4]
    if (was != "none")
        printf "    %-16s %7.3fs %7.3fx %7.3fx %7.3fx\n", "  was", b[1], b[2], b[3], b[4]
}'
