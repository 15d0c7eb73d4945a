# Helpers for uploads under Wine: a pty pair as the serial line on COM1, the
# uploader's windows, and the device at the line's other end. Source after
# wine-env.sh; expects $work, $here and $bootsim.

LINE_PIDS=
PEER_PIDS=
DEVICE_PID=

# What an upload under Wine starts from: Xvfb, a fresh prefix in DIR/prefix,
# and wineserver's terminal of its own, before any device's line exists.
upload_env_start() {
    xvfb_start 800x600x24
    wine_prefix_init "$1/prefix"
    wine_claim_terminal "$1/spare-line"
}

# Stops all these helpers and wine-env.sh started, the prefix's server first.
upload_env_stop() {
    wine_prefix_stop
    wine_release_terminal
    device_stop
    line_stop
    xvfb_stop
}

# A fresh pty pair in DIR: DIR/host for the uploader (mapped to COM1),
# DIR/device for the device. Waits until both ends exist.
line_start() {
    mkdir -p "$1"
    socat "pty,raw,echo=0,link=$1/host" "pty,raw,echo=0,link=$1/device" 2>/dev/null &
    LINE_PIDS="$LINE_PIDS $!"
    tries=100
    while { [ ! -e "$1/host" ] || [ ! -e "$1/device" ]; } && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    relink_com1 "$1"
}

# The port the line is mapped to: COM1 unless UPLOAD_COM names another number.
relink_com1() { ln -sfn "$1/host" "$WINEPREFIX/dosdevices/com${UPLOAD_COM:-1}"; }

line_stop() {
    for pid in $LINE_PIDS; do kill "$pid" 2>/dev/null || true; done
    LINE_PIDS=
}

# bootsim on the device end of a line: device_start DIR BOOTSIM-OPTIONS...
# Paced, as a real unit never answers faster than the line carries bytes.
device_start() {
    line=$1
    shift
    rm -f "$work/device.exit"
    # DEVICE_UNPACED=1: a unit that answers as fast as the pty passes bytes.
    pace=--pace
    [ "${DEVICE_UNPACED:-}" != 1 ] || pace=
    # shellcheck disable=SC2086
    ( "$bootsim" --tty "$line/device" --variant 1 $pace --timeout-s 120 "$@" >"$work/device.out" 2>&1
      echo $? >"$work/device.exit" ) &
    DEVICE_PID=$!
}

# The device's exit code once it has ended, waiting up to $1 seconds.
device_wait() { written_exit_code "$work/device.exit" "${1:-60}"; }

device_stop() { [ -z "$DEVICE_PID" ] || kill "$DEVICE_PID" 2>/dev/null || true; DEVICE_PID=; }

# The stalling device of stall_device.py: peer_start DIR LOG STAGE.
peer_start() {
    : >"$2"
    python3 "$here/stall_device.py" "$1/device" "$2" "$3" &
    PEER_PIDS="$PEER_PIDS $!"
}

peer_stop() {
    for pid in $PEER_PIDS; do kill "$pid" 2>/dev/null || true; done
    PEER_PIDS=
}

# What a stalling device received, on one line.
peer_log_summary() { tr '\n' ' ' <"$1" | sed 's/ $//'; }

# Waits up to $3 seconds for the device's log to read $2.
wait_peer_log() {
    tries=$(( ${3:-10} * 10 ))
    while [ "$(peer_log_summary "$1")" != "$2" ] && [ "$tries" -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
}

# Starts an uploader and waits for its main window: its id in $main, its
# geometry in X, Y, WIDTH and HEIGHT. The exit code lands in $work/exit.
start_uploader() {
    rm -f "$work/exit"
    ( WINEDEBUG=-all,+relay wine "$1" 2>"$work/relay.log"; echo $? >"$work/exit" ) &
    main=$(wait_for_window "$2" 30) || { echo "FAIL no main window appeared"; failures=$((failures + 1)); }
    eval "$(settled_geometry "$main")"
}

# Clicks Upload until an upload window or a message box shows.
press_upload() {
    eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null)"
    border=$(( (WIDTH - 411) / 2 ))
    client_top=$(( Y + HEIGHT - border - 145 ))
    for _ in 1 2 3 4 5 6; do
        xdotool mousemove $((X + border + 136 + 130)) $((client_top + 9 + 12)) click 1
        wait_for_window '^(Upload \(|Error$)' 5 >/dev/null && return 0
    done
    echo "FAIL Upload did not open a window"
    failures=$((failures + 1))
}

# Clicks the upload window's Cancel button.
click_cancel() {
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    border=$(( (WIDTH - 436) / 2 ))
    client_top=$(( Y + HEIGHT - border - 142 ))
    xdotool mousemove $((X + border + 331 + 48)) $((client_top + 82 + 12)) click 1
}

window_name() { xdotool getwindowname "$1" 2>/dev/null; }

# "closed" once window $1 is no longer shown, waiting up to $2 seconds.
wait_window_gone() {
    tries=$(( ${2:-10} * 10 ))
    while [ "$tries" -gt 0 ]; do
        xdotool search --onlyvisible --name '^Upload' 2>/dev/null | grep -qx "$1" || { echo closed; return; }
        sleep 0.1
        tries=$((tries - 1))
    done
    echo "still shown"
}

# Waits up to $3 seconds for the trace to show $2 received frames.
wait_for_frames() {
    tries=$(( ${3:-30} * 10 ))
    while [ "$(frames_received "$1")" -lt "$2" ] && [ "$tries" -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
}

frames_received() { cat "$1" 2>/dev/null | grep -c 'host> frame [0-9]'; }

# Waits up to $3 seconds for the trace to show $2 announces sent.
wait_for_announces() {
    tries=$(( ${3:-30} * 10 ))
    while [ "$(announces_sent "$1")" -lt "$2" ] && [ "$tries" -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
}

announces_sent() { cat "$1" 2>/dev/null | grep -c ' dev>  .*  announce$'; }
announces_answered() { cat "$1" 2>/dev/null | grep -c "host> 59 'Y'"; }

# Seconds from the device's first 'P' to the host's second 'E', from a
# bootsim trace: the programming of the whole image.
programming_seconds() {
    awk '/ dev>  50 / && !p { p = $1 }
         / host> 45 / { if (++e == 2) t = $1 }
         END { if (p != "" && t != "") printf "%.3f\n", (t - p) / 1000; else print "none" }' "$1"
}

# "same" when the first $3 bytes of two files agree.
same_bytes() { cmp -s -n "$3" "$1" "$2" && echo same || echo differ; }

# The blocks an upload sends for an image: up to the last programmed one,
# rounded up to whole pages of $2 bytes.
blocks_for_image() {
    python3 - "$1" "$2" <<'EOF'
import sys
image = open(sys.argv[1], "rb").read()
per_page = int(sys.argv[2]) // 16
last = max(n for n in range(len(image) // 16) if image[n * 16:n * 16 + 16] != b"\xff" * 16)
print(min(1008, (last + per_page) // per_page * per_page))
EOF
}

# Closes the main window by its close box until the program has ended.
close_uploader() {
    for _ in 1 2 3 4 5; do
        click_close_box "$main"
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            [ -f "$work/exit" ] && return 0
            sleep 0.2
        done
    done
}

uploader_exit() { written_exit_code "$work/exit" 20; }
