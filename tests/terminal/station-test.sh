#!/bin/sh
# bootload-uploader --station on three ports, each one end of a socat pair
# whose other end the units (bootsim --tty) take in turn, as units are
# switched on one after another: on the first port a unit whose new
# firmware talks (bytes of every value, the variant character among them)
# and then the next unit; on the second a unit that fails; on the third one
# unit. Every unit gets its line and its record; the firmware's talk starts
# no session; Ctrl-C ends the station with its summary. Then --count 1, and
# the report after SIGKILL, a port plugged in late, a cancel while it is
# away; a second unit that announces every 20 ms; and on a terminal (tmux),
# a unit that announces once, started by Enter.
# Usage: station-test.sh WIN32_DIR BOOTSIM FRONT FILL_CONTAINER WORK
set -eu
win32=$1 bootsim=$2 front=$3 fill=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
command -v socat >/dev/null || { echo "socat is missing"; exit 77; }
command -v tmux >/dev/null || { echo "tmux is missing"; exit 77; }
[ -f "$win32/BootloadUploader.exe" ] || { echo "no Windows build in $win32"; exit 77; }

rm -rf "$work"
mkdir -p "$work"
pids=
station=
tmux_() { tmux -S "$work/tmux.sock" "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    for pid in $station $pids; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in "$work"/station*.out "$work"/station*.err "$work"/*.jsonl; do
        [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
    done
    exit 1
}

# Waits up to $3 seconds until file $1 has at least $2 lines.
wait_lines() {
    tries=$(( $3 * 20 ))
    while [ ! -f "$1" ] || [ "$(wc -l <"$1")" -lt "$2" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

# Waits up to $3 seconds until file $1 has a line matching $2.
wait_grep() {
    tries=$(( $3 * 20 ))
    until grep -q -- "$2" "$1" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

# Waits up to $2 seconds for process $1 to end.
wait_gone() {
    tries=$(( $2 * 20 ))
    while kill -0 "$1" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

"$fill" "$win32/BootloadUploader.exe" "$work/release.exe" --version 200101 --variant 1 \
    --hex "$here/../../tools/demo/200101a_VEXO9_v80_1.hex"
"$front" "$work/release.exe" --image-out "$work/image.bin" >/dev/null
size=$(wc -c <"$work/image.bin")

# A line: the station's end at $work/pN, the units' end at $work/dN.
line() {
    socat "pty,raw,echo=0,link=$work/p$1" "pty,raw,echo=0,link=$work/d$1" &
    pids="$pids $!"
    tries=100
    while [ ! -e "$work/p$1" ] || [ ! -e "$work/d$1" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "socat made no line $1"
        sleep 0.05
    done
}

# A unit switched on at line $1, its files under $work/$2; more options after.
unit() {
    n=$1 name=$2
    shift 2
    mkdir -p "$work/$name"
    "$bootsim" --tty "$work/d$n" --pace --flash-out "$work/$name/flash.bin" --trace "$work/$name/trace" \
        --timeout-s 120 "$@" >"$work/$name/out" 2>&1 &
    pids="$pids $!"
    last_unit=$!
}

flashed_right() {
    cmp -s -n "$size" "$work/$1/flash.bin" "$work/image.bin" || fail "$1: the flash differs from the image"
}

line 1
line 2
line 3
"$front" "$work/release.exe" --station --port "$work/p1" --port "$work/p2" --port "$work/p3" \
    --report "$work/report.jsonl" >"$work/station.out" 2>"$work/station.err" &
station=$!

unit 1 a1 --firmware-ms 1500
a1=$last_unit
unit 2 b1 --silent-after 5
b1=$last_unit
unit 3 c1
wait_lines "$work/report.jsonl" 3 60 || fail "three units did not finish"
wait_gone "$a1" 10 || fail "the first unit's firmware did not end"
flashed_right a1
flashed_right c1
kill "$b1" 2>/dev/null || true
# The first port's unit is switched off, and a while later the next one on.
sleep 1.2
unit 1 a2
wait_lines "$work/report.jsonl" 4 60 || fail "the second unit on the first port did not finish"
flashed_right a2

kill -INT "$station"
wait_gone "$station" 10 || fail "Ctrl-C did not end the station"
wait "$station" && code=0 || code=$?
station=

grep -q '"port":"'"$work"'/p1".*"result":"uploaded"' "$work/report.jsonl" || fail "no record of the first port"
[ "$(grep -c "\"port\":\"$work/p1\"" "$work/report.jsonl")" = 2 ] ||
    fail "the first port's firmware talk was taken for a unit"
grep -q '"port":"'"$work"'/p2".*"result":"line too noisy".*"exit":7' "$work/report.jsonl" ||
    fail "no record of the failed unit"
grep -q '"port":"'"$work"'/p3".*"result":"uploaded".*"blocks":768' "$work/report.jsonl" ||
    fail "no record of the third port"
grep -q 'flashed 3, failed 1' "$work/station.out" || fail "no running counts"
grep -q '^station: 3 flashed, 1 failed' "$work/station.out" || fail "no summary"
[ "$code" = 7 ] || fail "the station exited $code, not the failed unit's 7"
echo "ok   three ports, four units, one failed, firmware talk ignored, Ctrl-C"

# --count 1: the station ends by itself after one unit, and well.
unit 3 c2
"$front" "$work/release.exe" --station --count 1 --port "$work/p3" --report "$work/count.jsonl" \
    >"$work/station-count.out" 2>"$work/station-count.err" && code=0 || code=$?
[ "$code" = 0 ] || fail "--count 1 exited $code"
[ "$(wc -l <"$work/count.jsonl")" = 1 ] || fail "--count 1 kept $(wc -l <"$work/count.jsonl") records"
flashed_right c2
echo "ok   --count 1"

# SIGKILL after a unit: its record is there, whole.
unit 3 c3
"$front" "$work/release.exe" --station --port "$work/p3" --report "$work/killed.jsonl" \
    >"$work/station-killed.out" 2>"$work/station-killed.err" &
station=$!
wait_lines "$work/killed.jsonl" 1 60 || fail "no record before the kill"
kill -KILL "$station"
wait "$station" 2>/dev/null || true
station=
python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$work/killed.jsonl" ||
    fail "the report after SIGKILL is no JSON Lines"
echo "ok   the report after SIGKILL"
# A port that is not there yet (an adapter plugged in late): said once,
# tried again until it is there, and then its unit is flashed.
"$front" "$work/release.exe" --station --count 1 --port "$work/p4" --report "$work/away.jsonl" \
    >"$work/station-away.out" 2>"$work/station-away.err" &
station=$!
wait_lines "$work/station-away.out" 3 10 || fail "the station did not say the port is away"
grep -q "p4: the port is away; waiting for it" "$work/station-away.out" || fail "no word of the port away"
line 4
unit 4 late
wait_gone "$station" 60 || fail "the unit on the port plugged in late was not flashed"
wait "$station" && code=0 || code=$?
station=
[ "$code" = 0 ] || fail "the station on the late port exited $code"
flashed_right late
[ "$(grep -c 'the port is away' "$work/station-away.out")" = 1 ] || fail "the port away was said more than once"
echo "ok   a port plugged in late"
# A cancel while the only port is away ends the station at once: nothing is
# left to wait for.
"$front" "$work/release.exe" --station --port "$work/p5" >"$work/station-gone.out" 2>&1 &
station=$!
wait_lines "$work/station-gone.out" 3 10 || fail "the station did not say the port is away"
kill -TERM "$station"
wait_gone "$station" 5 || fail "a cancel while the port was away did not end the station"
wait "$station" 2>/dev/null || true
station=
grep -q '^station: 0 flashed, 0 failed' "$work/station-gone.out" || fail "no summary after the cancel"
echo "ok   a cancel while the port is away"

# The second unit announces every 20 ms, its line still full of the first
# one's firmware talk a moment before: it is taken, and flashed.
line 6
"$front" "$work/release.exe" --station --count 2 --port "$work/p6" --report "$work/fast.jsonl" \
    >"$work/station-fast.out" 2>"$work/station-fast.err" &
station=$!
unit 6 f1 --firmware-ms 1500
wait_gone "$last_unit" 60 || fail "the unit before the fast one did not end"
unit 6 f2 --announce-ms 20
wait_gone "$station" 60 || fail "the unit that announces every 20 ms was not flashed"
wait "$station" && code=0 || code=$?
station=
[ "$code" = 0 ] || fail "the station with the unit that announces every 20 ms exited $code"
flashed_right f1
flashed_right f2
echo "ok   a second unit that announces every 20 ms"

# A unit that announces once: Enter on the station's terminal starts its
# session, which says so, and then the unit is switched on.
line 7
tmux_ new-session -d -s station -x 160 -y 20 \
    "'$front' '$work/release.exe' --station --count 2 --port '$work/p7' --report '$work/enter.jsonl' \
         >'$work/station-enter.out' 2>'$work/station-enter.err';
     echo \$? >'$work/enter-exit.part'; mv '$work/enter-exit.part' '$work/enter-exit'; sleep 600"
unit 7 e1
wait_lines "$work/enter.jsonl" 1 60 || fail "the unit before Enter was not flashed"
wait_gone "$last_unit" 10 || fail "the unit before Enter did not end"
tmux_ send-keys -t station Enter
wait_grep "$work/station-enter.out" "p7: started by Enter" 10 || fail "Enter started no session"
unit 7 e2 --announce-once
wait_lines "$work/enter-exit" 1 60 || fail "the unit that announces once was not flashed"
[ "$(cat "$work/enter-exit")" = 0 ] || fail "the station started by Enter exited $(cat "$work/enter-exit")"
flashed_right e1
flashed_right e2
echo "ok   a unit that announces once, started by Enter"
echo "all checks passed"
