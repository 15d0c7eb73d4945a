#!/bin/sh
# The real executable under Wine, headless under Xvfb, driven by real key
# events: the focus starts on Upload (a screenshot shows its focus
# rectangle), Enter opens the upload window, Space there cancels with
# nothing more sent to the device; Tab, Tab and Enter open it again, and
# after Tab and Shift+Tab there Enter cancels; Tab then Down picks the next port,
# which the close (by the mouse: keys sent to a program that then exits stay
# held in Wine) stores.
#   keyboard-test.sh WIN32_BUILD_DIR ARTIFACT_DIR
# Exits 77 (skipped) when the executable has not been built or a tool is missing.

build_dir=${1:?usage: keyboard-test.sh WIN32_BUILD_DIR ARTIFACT_DIR}
artifacts=${2:?}
exe=$build_dir/BootloadUploader.exe
here=$(cd "$(dirname "$0")" && pwd)

[ -f "$exe" ] || { echo "skipped: $exe not built"; exit 77; }
. "$here/wine-env.sh"
. "$here/upload-env.sh"
require_tools wine Xvfb xdotool import socat python3

work=$(mktemp -d "${TMPDIR:-/tmp}/keyboard-test.XXXXXX")
cleanup() {
    peer_stop
    upload_env_stop
    rm -rf "$work"
}
trap cleanup EXIT

upload_env_start "$work"
mkdir -p "$artifacts"
ini="$WINEPREFIX/drive_c/windows/VEXO9 update.ini"

mkdir -p "$work/firmware"
python3 "$here/make_test_firmware.py" gapped "$work/firmware/200822a_VEXO9_v80_1.hex"
wine_pack_release "$exe" "$work/firmware/200822a_VEXO9_v80_1.hex" "$work/firmware"
check "packed" 0 $?
release=$work/firmware/$(wine_release_name 200822a_VEXO9_v80_1.hex)

# Real key events (XTEST) go to the window that has the X input focus: they
# are sent once the program has given it to window $1 (within 10 s).
press() {
    tries=100
    while [ "$(xdotool getwindowfocus 2>/dev/null)" != "$1" ] && [ "$tries" -gt 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    [ "$tries" -gt 0 ] || { echo "FAIL window $1 never got the keyboard"; failures=$((failures + 1)); }
    shift
    xdotool key "$@"
}

echo "--- the focus starts on Upload, and Enter presses it"
line_start "$work/line"
start_uploader "$release" '^VEXO9_race_update 200822  \(1\)$'
import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$artifacts/main-window-focus.png"
peer_start "$work/line" "$work/peer.log" programming
press "$main" Return
upload=$(wait_for_window '^Upload \(' 10) || { echo "FAIL Enter opened no upload window"; failures=$((failures + 1)); }

echo "--- Space on the focused Cancel ends the session"
window=$(wait_for_window '^Upload \(programming FLASH memory\)$' 30) ||
    { echo "FAIL the session never reached programming"; failures=$((failures + 1)); }
wait_peer_log "$work/peer.log" "59 44 50 F F F F" 10
check "sent before Space" "59 44 50 F F F F" "$(peer_log_summary "$work/peer.log")"
[ -n "$window" ] && press "$window" space
check "upload window closed" closed "$(wait_window_gone "$upload" 10)"
check "nothing more sent" "59 44 50 F F F F" "$(peer_log_summary "$work/peer.log")"

echo "--- Tab Tab and Enter press Upload again; in the upload window Tab and Shift+Tab keep the focus on Cancel, which Enter presses"
press "$main" Tab Tab Return
upload=$(wait_for_window '^Upload \(' 10) || { echo "FAIL Tab Tab Enter opened no upload window"; failures=$((failures + 1)); }
if [ -n "$upload" ]; then
    press "$upload" Tab shift+Tab Tab Return
    check "upload window closed by Enter" closed "$(wait_window_gone "$upload" 10)"
fi

echo "--- back on the main window, Tab then Down picks COM2"
press "$main" Tab Down
close_uploader
check "exit code" 0 "$(uploader_exit)"
check "ComPort stored" 2 "$(value ComPort "$ini")"
check "nothing more sent by the end" "59 44 50 F F F F" "$(peer_log_summary "$work/peer.log")"
peer_stop

echo "--- Alt+Down opens the list; Down and Enter there pick COM3, and Enter presses nothing else"
start_uploader "$release" '^VEXO9_race_update 200822  \(1\)$'
press "$main" Tab alt+Down Down Return
check "no upload window" "" "$(xdotool search --onlyvisible --name '^Upload' 2>/dev/null)"
close_uploader
check "exit code" 0 "$(uploader_exit)"
check "ComPort stored" 3 "$(value ComPort "$ini")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; xwininfo -root -tree | grep '"'; exit 1; }
echo "all checks passed"
