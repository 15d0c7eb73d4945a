#!/bin/sh
# bootload-uploader in a real terminal (tmux): the progress line updates in
# place, Esc cancels the upload, and the terminal's settings come back.
# Usage: terminal-view-test.sh WIN32_DIR BOOTSIM FRONT FILL_CONTAINER WORK
set -eu
win32=$1 bootsim=$2 front=$3 fill=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
command -v tmux >/dev/null || { echo "tmux is missing"; exit 77; }
[ -f "$win32/BootloadUploader.exe" ] || { echo "no Windows build in $win32"; exit 77; }

rm -rf "$work"
mkdir -p "$work"
tmux_() { tmux -S "$work/tmux.sock" "$@"; }
device=
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    [ -z "$device" ] || kill "$device" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tmux_ capture-pane -p -t view 2>/dev/null || true; exit 1; }

# Waits up to $2 seconds for the pane to show a line matching $1.
wait_for_pane() {
    tries=$(( $2 * 20 ))
    while [ "$tries" -gt 0 ]; do
        tmux_ capture-pane -p -t view | grep -E -- "$1" && return 0
        tries=$((tries - 1))
        sleep 0.05
    done
    return 1
}

"$fill" "$win32/BootloadUploader.exe" "$work/release.exe" --version 200101 --variant 1 \
    --hex "$here/../../tools/demo/200101a_VEXO9_v80_1.hex"
"$bootsim" --link "$work/line" --pace --ready-file "$work/ready" --trace "$work/trace" --timeout-s 120 \
    >"$work/bootsim.out" 2>&1 &
device=$!
tries=200
while [ ! -f "$work/ready" ] && [ "$tries" -gt 0 ]; do tries=$((tries - 1)); sleep 0.05; done
[ -f "$work/ready" ] || fail "bootsim did not get ready"

# The pane notes the terminal's settings before and after, and the exit code.
tmux_ new-session -d -s view -x 120 -y 30 \
    "stty -g >'$work/stty-before'; '$front' '$work/release.exe' --port '$work/line';
     echo \$? >'$work/exit.part'; stty -g >'$work/stty-after'; mv '$work/exit.part' '$work/exit'; sleep 600"

first=$(wait_for_pane '^  \[[#.]+\] +[0-9]+%  [0-9]+/768 blocks' 30 | tail -1) || fail "no progress line"
first_blocks=$(echo "$first" | sed -E 's/.*  ([0-9]+)\/768 blocks.*/\1/')
# The same single line, later, with more blocks.
tries=200
while :; do
    pane=$(tmux_ capture-pane -p -t view)
    lines=$(echo "$pane" | grep -cE '/768 blocks' || true)
    [ "$lines" = 1 ] || fail "the progress took $lines lines"
    blocks=$(echo "$pane" | grep -E '/768 blocks' | sed -E 's/.*  ([0-9]+)\/768 blocks.*/\1/')
    [ "$blocks" -gt "$first_blocks" ] && break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the progress line did not move from $first_blocks blocks"
    sleep 0.05
done
echo "progress line moved in place from $first_blocks to $blocks blocks"

tmux_ send-keys -t view Escape
tries=200
while [ ! -f "$work/exit" ] && [ "$tries" -gt 0 ]; do tries=$((tries - 1)); sleep 0.05; done
[ -f "$work/exit" ] || fail "Esc did not end the upload"
[ "$(cat "$work/exit")" = 130 ] || fail "exit code $(cat "$work/exit") after Esc, not 130"
wait_for_pane '^Cancelled: nothing more was sent$' 5 >/dev/null || fail "no cancel line"
cmp -s "$work/stty-before" "$work/stty-after" || fail "the terminal's settings were not restored"
grep -q "host> 45" "$work/trace" && fail "end bytes were sent after Esc"
tmux_ capture-pane -p -t view >"$work/pane.txt"
echo "Esc cancelled with exit code 130; the terminal is restored; pane: $work/pane.txt"
