#!/bin/sh
# The upload's rate: a full 1008-block image into bootsim --pace, side by
# side in one run: the wire bound, a host that answers each byte at once (on
# bootsim's own pty, and on a socat pair as the exe under Wine has it), the
# program on the portable side in real time (also as an exe-like host behind
# bootsim's model of a 16 ms USB serial adapter, without and with its event
# character), the Linux front
# bootload-uploader (also through bootsim's model of a USB serial adapter,
# at its default latency timer of 16 ms and at 1 ms), a plain Win32 program
# answering at once under Wine (Wine's serial path alone), and the real exe
# under Wine (on a socat pair and on bootsim's own pty, and in a prefix with
# its theme off); then bootload-uploader flashing 8 units at once against
# one alone (several-units-rate.sh). Then where a block's time goes, from
# the timing records of host and unit on one clock (block_split.py). Then
# what bootload-uploader and bootsim cost the machine, and up to 32 units at
# once (scale-rate.sh; BASELINE=DIR, an earlier native build, measures it
# as it was side by side).
# Each upload's figure is the time from the device's first 'P' to the host's
# second 'E', read from the device's trace. Figures are printed, never
# judged; an upload that fails (device exit, frames, flash) fails the script.
#   upload-rate.sh BUILD_DIR      (with BUILD_DIR/native and BUILD_DIR/win32)
set -u
build=${1:-build}
native=$build/native
exe=$build/win32/BootloadUploader.exe
here=$(cd "$(dirname "$0")" && pwd)
wine_here=$here/../../tests/wine
bootsim=$native/tools/bootsim/bootsim
tools=$native/bench/upload
blocks=1008
several_units=8

. "$wine_here/wine-env.sh"
. "$wine_here/upload-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/upload-rate.XXXXXX")
cleanup() {
    for pid in ${own_pid:-}; do kill "$pid" 2>/dev/null || true; done
    upload_env_stop
    rm -rf "$work"
}
trap cleanup EXIT
# line_start maps each line onto COM1 of a prefix; this one until Wine's is made.
export WINEPREFIX="$work/prefix"
mkdir -p "$WINEPREFIX/dosdevices"

fail() {
    echo "FAIL upload-rate: $*" >&2
    exit 1
}

# The programming time of an upload, once its device ended well, sent
# every block and holds the image: verified NAME EXIT TRACE FLASH. Run in
# $(...): the functions below start background processes, so they set
# their figure in a variable rather than print it.
verified() {
    [ "$2" = 0 ] || fail "$1: the device exited with '$2' (trace $3)"
    [ "$(frames_received "$3")" = "$blocks" ] || fail "$1: $(frames_received "$3") frames, not $blocks"
    [ "$(same_bytes "$4" "$work/full.image" 16128)" = same ] || fail "$1: the flash differs from the image"
    programming_seconds "$3"
}

# bootsim --pace on a pty of its own, linked at DIR/tty, in the background:
# own_pty_device DIR [BOOTSIM-OPTIONS...]; own_pty_wait then waits for its
# end and leaves its exit code in own_code.
own_pty_device() {
    dir=$1
    shift
    mkdir -p "$dir"
    "$bootsim" --pace --link "$dir/tty" --ready-file "$dir/ready" --trace "$dir/trace.txt" \
        --flash-out "$dir/flash.bin" --timeout-s 90 "$@" >"$dir/device.out" 2>&1 &
    own_pid=$!
    tries=200
    while [ ! -f "$dir/ready" ] && [ "$tries" -gt 0 ]; do sleep 0.05; tries=$((tries - 1)); done
}

own_pty_wait() {
    wait "$own_pid"
    own_code=$?
    own_pid=
}

# A host answering at once on bootsim's own pty.
at_once_own_pty() {
    d=$work/at-once-pty
    own_pty_device "$d"
    "$tools/answer_at_once" "$d/tty" "$work/full.image" >"$d/host.out" || fail "answer at once (pty): the host failed"
    own_pty_wait
    own=$(verified "answer at once (pty)" "$own_code" "$d/trace.txt" "$d/flash.bin") || exit 1
}

# A host answering at once on a socat pair, bootsim on its far end (--tty).
at_once_socat_line() {
    line_start "$work/line-at-once"
    device_start "$work/line-at-once" --pace --flash-out "$work/at-once-socat.bin" --trace "$work/at-once-socat.txt"
    "$tools/answer_at_once" "$work/line-at-once/host" "$work/full.image" >/dev/null ||
        fail "answer at once (socat): the host failed"
    code=$(written_exit_code "$work/device.exit" 60)
    socat_line=$(verified "answer at once (socat)" "$code" "$work/at-once-socat.txt" "$work/at-once-socat.bin") ||
        exit 1
    line_stop
}

# The whole program on the portable side, in real time, on bootsim's own pty:
# portable_program NAME DIR [BOOTSIM-OPTIONS...]; its figure in program_seconds.
portable_program() {
    name=$1
    d=$2
    shift 2
    "$tools/upload_program_rate" "$work/full.hex" "$d" "$@" >"$d.out" 2>&1 ||
        { cat "$d.out"; fail "$name: the upload failed"; }
    program_seconds=$(verified "$name" 0 "$d/trace.txt" "$d/flash.bin") || exit 1
}

# bootload-uploader, the Linux front, flashing the release on bootsim's own
# pty: native_front NAME DIR [BOOTSIM-OPTIONS...]; its figure in front_seconds.
native_front() {
    name=$1
    d=$2
    shift 2
    own_pty_device "$d" --timing "$d/unit-timing.txt" "$@"
    BOOTLOAD_TIMING=$d/host-timing.txt "$native/src/front/bootload-uploader" "$work/full.exe" --port "$d/tty" \
        >"$d/front.out" 2>&1 ||
        { cat "$d/front.out"; fail "$name: the upload failed"; }
    own_pty_wait
    front_seconds=$(verified "$name" "$own_code" "$d/trace.txt" "$d/flash.bin") || exit 1
}

# The real exe under Wine, on a socat pair mapped to COM1, as the Wine tests
# run it, with the timing records of both ends in DIR: exe_under_wine NAME
# DIR; its figure in wine_seconds.
exe_under_wine() {
    d=$2
    line_start "$d/line"
    export BOOTLOAD_TIMING="Z:$d/host-timing.txt"
    start_uploader "$work/full.exe" '^VEXO9_race_update 200822  \(1\)$'
    unset BOOTLOAD_TIMING
    press_upload
    window=$(wait_for_window '^Upload \(waiting for connection\)$' 30) || fail "$1: no upload window"
    [ "$failures" -eq 0 ] || fail "$1: the uploader did not start"
    device_start "$d/line" --pace --flash-out "$d/flash.bin" --trace "$d/trace.txt" --timing "$d/unit-timing.txt"
    code=$(written_exit_code "$work/device.exit" 60)
    [ "$(wait_window_gone "$window" 10)" = closed ] || fail "$1: the upload window did not close"
    close_uploader
    [ "$(uploader_exit)" = 0 ] || fail "$1: the exe did not exit 0"
    wine_seconds=$(verified "$1" "$code" "$d/trace.txt" "$d/flash.bin") || exit 1
    line_stop
}

# A plain Win32 program answering at once under Wine, on a socat pair mapped
# to COM1: what Wine's serial path costs without the exe's window and timer.
at_once_win32() {
    d=$work/at-once-win32
    line_start "$d/line"
    device_start "$d/line" --pace --flash-out "$d/flash.bin" --trace "$d/trace.txt" --timing "$d/unit-timing.txt"
    BOOTLOAD_TIMING="Z:$d/host-timing.txt" wine "$build/win32/bench/AnswerAtOnceWin32.exe" "Z:$work/full.image" \
        >"$d/host.out" 2>&1 || { cat "$d/host.out"; fail "answer at once (Win32): the host failed"; }
    code=$(written_exit_code "$work/device.exit" 60)
    win32_at_once=$(verified "answer at once (Win32)" "$code" "$d/trace.txt" "$d/flash.bin") || exit 1
    line_stop
}

# The same prefix's server again, with the prefix's theme switched off.
wine_prefix_theme_off() {
    wine_prefix_stop
    wine_release_terminal
    wine_theme_off
    wine_claim_terminal "$work/spare-line-plain"
}

# The real exe under Wine on bootsim's own pty, mapped to COM1: possible once
# wineserver has a terminal of its own (upload_env_start).
exe_under_wine_own_pty() {
    d=$work/wine-pty
    own_pty_device "$d"
    ln -sfn "$d/tty" "$WINEPREFIX/dosdevices/com1"
    start_uploader "$work/full.exe" '^VEXO9_race_update 200822  \(1\)$'
    press_upload
    window=$(wait_for_window '^Upload \(' 30) || fail "Wine (pty): no upload window"
    [ "$failures" -eq 0 ] || fail "Wine (pty): the uploader did not start"
    own_pty_wait
    [ "$(wait_window_gone "$window" 10)" = closed ] || fail "Wine (pty): the upload window did not close"
    close_uploader
    [ "$(uploader_exit)" = 0 ] || fail "Wine (pty): the exe did not exit 0"
    wine_pty=$(verified "exe under Wine (pty)" "$own_code" "$d/trace.txt" "$d/flash.bin") || exit 1
}

wine_ready() {
    [ -f "$exe" ] || { echo "not built"; return; }
    for tool in wine Xvfb xdotool socat; do
        command -v $tool >/dev/null 2>&1 || { echo "needs $tool"; return; }
    done
    echo yes
}

python3 "$wine_here/make_test_firmware.py" full "$work/full.hex"
"$native/tests/hex_image_dump" "$work/full.hex" "$work/full.image" >/dev/null || fail "the image could not be made"

pty_us=$("$tools/pty_round_trip") || pty_us=
at_once_own_pty
portable_program "portable side" "$work/program"
program=$program_seconds
# The exe behind a USB adapter at its default 16 ms, without and with the
# event character 'N' that the exe sets in its DCB. The host for both is the
# program on the portable side: the exe's own forms, session and timer, and
# like the exe it asks nothing of the port's latency, where bootload-uploader
# asks for low latency (lost on a pty, but not what the exe does). The exe
# itself under Wine would add Wine's timer to the adapter; EvtChar does
# nothing on a pty either way, so the adapter and its event character are
# bootsim's model in both rows.
portable_program "exe-like host, adapter 16 ms" "$work/exe-like-16" --adapter-latency-ms 16
exe_like16=$program_seconds
portable_program "exe-like host, adapter 16 ms, event char" "$work/exe-like-16-event" \
    --adapter-latency-ms 16 --adapter-event-char N
exe_like16_event=$program_seconds
front=none
adapter16=none
adapter1=none
several=
scale=
if [ -f "$exe" ]; then
    "$native/tests/fill_container" "$exe" "$work/full.exe" --version 200822 --variant 1 --hex "$work/full.hex" \
        >/dev/null || fail "the exe could not be filled"
    native_front "bootload-uploader" "$work/front"
    front=$front_seconds
    native_front "bootload-uploader, adapter 16 ms" "$work/adapter-16" --adapter-latency-ms 16
    adapter16=$front_seconds
    native_front "bootload-uploader, adapter 1 ms" "$work/adapter-1" --adapter-latency-ms 1
    adapter1=$front_seconds
    several=$("$here/several-units-rate.sh" "$native" "$work/full.exe" "$work/full.image" "$several_units") ||
        fail "bootload-uploader, $several_units units at once"
    scale=$(sh "$here/scale-rate.sh" "$native" "$work/full.exe" "$work/full.image" ${BASELINE:+"$BASELINE"}) ||
        fail "bootload-uploader's cost and units at once"
fi
socat_line=none
wine=none
wine_pty=none
wine_plain=none
win32_at_once=none
if [ "$(wine_ready)" = yes ]; then
    at_once_socat_line
    upload_env_start "$work"
    at_once_win32
    exe_under_wine "exe under Wine" "$work/wine"
    wine=$wine_seconds
    exe_under_wine_own_pty
    wine_prefix_theme_off
    exe_under_wine "exe under Wine, theme off" "$work/wine-plain"
    wine_plain=$wine_seconds
else
    echo "note: the exe under Wine is skipped ($(wine_ready))"
fi

awk -v n="$blocks" -v own="$own" -v socat="$socat_line" -v prog="$program" -v front="$front" -v wine="$wine" \
    -v pty="$pty_us" -v adapter16="$adapter16" -v adapter1="$adapter1" -v wine_pty="$wine_pty" \
    -v exe_like16="$exe_like16" -v exe_like16_event="$exe_like16_event" \
    -v several="$several" -v several_n="$several_units" -v wine_plain="$wine_plain" -v win32="$win32_at_once" 'BEGIN {
    wire = (n * 19 + 2) * 10 / 38400
    printf "upload of %d blocks into bootsim --pace, first '\''P'\'' to second '\''E'\'' (goal: a host adds < 1 ms a block)\n", n
    printf "  %-40s %8s %8s %10s %12s\n", "", "seconds", "x wire", "x at once", "ms/block +"
    printf "  %-40s %8.3f %8.3f\n", "wire bound", wire, 1
    row("answer at once, bootsim'\''s pty", own, own)
    row("answer at once, socat pair", socat, socat)
    row("portable side, real time (bootsim'\''s pty)", prog, own)
    row("exe-like host, adapter 16 ms", exe_like16, own)
    row("exe-like host, adapter 16 ms, event char", exe_like16_event, own)
    row("bootload-uploader (bootsim'\''s pty)", front, own)
    row("bootload-uploader, USB adapter 16 ms", adapter16, own)
    row("bootload-uploader, USB adapter 1 ms", adapter1, own)
    several_shown = split(several, g, " ") == 4
    if (several_shown)
        row(sprintf("bootload-uploader, slowest of %d at once", several_n), g[4], own)
    row("answer at once, Win32 under Wine (socat)", win32, socat)
    row("exe under Wine (socat pair)", wine, socat)
    row("exe under Wine (bootsim'\''s pty)", wine_pty, own)
    row("exe under Wine, prefix theme off (socat)", wine_plain, socat)
    if (pty != "")
        printf "  a pty round trip between two processes here: %.0f us (%.3f s over %d blocks)\n", pty, pty * n / 1e6, n
    if (several_shown)
        printf "  bootload-uploader, whole command: %d units at once %.3f s, one alone %.3f s (%.3fx; goal: at most 1.1x)\n", several_n, g[2], g[1], g[2] / g[1]
}
function row(name, s, base) {
    if (s == "none") { printf "  %-40s %8s\n", name, "skipped"; return }
    printf "  %-40s %8.3f %8.3f %10.3f %12.3f\n", name, s, s / wire, s / base, (s - base) * 1000 / n
}'
# Where a block's time goes, from the timing records of both ends.
split_args=
[ "$front" = none ] || split_args="bootload-uploader $work/front/host-timing.txt $work/front/unit-timing.txt"
[ "$wine" = none ] || split_args="$split_args exe,Wine $work/wine/host-timing.txt $work/wine/unit-timing.txt \
    exe,theme-off $work/wine-plain/host-timing.txt $work/wine-plain/unit-timing.txt \
    Win32,at-once $work/at-once-win32/host-timing.txt $work/at-once-win32/unit-timing.txt"
# shellcheck disable=SC2086
[ -z "$split_args" ] || python3 "$here/block_split.py" $split_args || fail "the timing records do not join"
[ -z "$scale" ] || echo "$scale"
