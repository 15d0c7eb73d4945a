#!/bin/sh
# The real executable under Wine, headless under Xvfb: the refusal of a fresh
# build's empty container, the main window of a filled one, the settings its
# close writes, and the position a second start restores, fitted onto the
# screen. Saves a screenshot of the main window.
#   startup-test.sh WIN32_BUILD_DIR ARTIFACT_DIR
# Exits 77 (skipped) when the executable has not been built or wine is missing.

build_dir=${1:?usage: startup-test.sh WIN32_BUILD_DIR ARTIFACT_DIR}
artifacts=${2:?}
exe=$build_dir/BootloadUploader.exe
here=$(cd "$(dirname "$0")" && pwd)

[ -f "$exe" ] || { echo "skipped: $exe not built"; exit 77; }
. "$here/wine-env.sh"
require_tools wine Xvfb xdotool import

work=$(mktemp -d "${TMPDIR:-/tmp}/startup-test.XXXXXX")
cleanup() {
    wine_prefix_stop
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

ini_value() { value "$1" "$ini"; }

xvfb_start 800x600x24
wine_prefix_init "$work/prefix"
ini="$WINEPREFIX/drive_c/windows/VEXO9 update.ini"
mkdir -p "$artifacts"

# Starts the exe in the background; its exit code lands in $work/exit.
start_exe() {
    rm -f "$work/exit"
    ( WINEDEBUG=-all,+relay wine "$1" 2>"$work/relay.log"; echo $? >"$work/exit" ) &
}

# Starts the packed exe and waits for its main window: its id in $main, its
# settled geometry in X, Y, WIDTH and HEIGHT.
start_main_window() {
    start_exe "$filled"
    main=$(wait_for_window '^VEXO9_race_update 200822  \(1\)$' 30) ||
        { echo "FAIL no main window appeared"; failures=$((failures + 1)); }
    eval "$(settled_geometry "$main")"
}

wait_exit() { written_exit_code "$work/exit" 20; }

echo "--- a fresh build carries an empty container"
start_exe "$exe"
box=$(wait_for_window '^Error$' 30) || { echo "FAIL no message box appeared"; failures=$((failures + 1)); }
import -window root "$artifacts/no-hex-included.png"
[ -n "$box" ] && click_message_box_ok "$box"
check "exit code" 0 "$(wait_exit)"
check "message box (text|caption|flags)" "No HEX included|Error|00000010" "$(message_boxes)"
check "settings written" "no" "$([ -f "$ini" ] && echo yes || echo no)"

echo "--- a filled container shows the main window"
printf ':00000001FF\r\n' >"$work/200822a_VEXO9_v80_1.hex"
wine_pack_release "$exe" "$work/200822a_VEXO9_v80_1.hex" "$work/releases"
check "packed" 0 $?
filled=$work/releases/$(wine_release_name 200822a_VEXO9_v80_1.hex)
start_main_window
check "main window position" "0,0" "$X,$Y"
import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$artifacts/main-window.png"
[ -n "$main" ] && close_window "$main"
check "exit code after close" 0 "$(wait_exit)"
check "no message box" "" "$(message_boxes)"
check "Left" 0 "$(ini_value Left)"
check "Top" 0 "$(ini_value Top)"
check "ComPort" 1 "$(ini_value ComPort)"
window_width=$WIDTH

echo "--- a second start restores the position, fitted onto the screen"
printf '[BOOTLOADER]\r\nLeft=5000\r\nTop=-300\r\nComPort=3\r\n' >"$ini"
start_main_window
check "fitted position" "$((800 - window_width)),0" "$X,$Y"
import -window root "$artifacts/main-window-fitted.png"
[ -n "$main" ] && close_window "$main"
check "exit code after close" 0 "$(wait_exit)"
check "Left stored" "$((800 - window_width))" "$(ini_value Left)"
check "Top stored" 0 "$(ini_value Top)"
check "ComPort stored" 3 "$(ini_value ComPort)"

echo "--- Upload with a port that is not there"
printf '[BOOTLOADER]\r\nLeft=0\r\nTop=0\r\nComPort=40\r\n' >"$ini"
start_main_window
border=$(( (WIDTH - 411) / 2 ))
client_top=$(( Y + HEIGHT - border - 145 ))
# A window that has just appeared may not take clicks yet: click again until the box shows.
box=
for _ in 1 2 3 4 5 6; do
    xdotool mousemove $((X + border + 136 + 130)) $((client_top + 9 + 12)) click 1
    box=$(wait_for_window '^Error$' 5) && break
done
[ -n "$box" ] || { echo "FAIL no message box appeared"; xwininfo -root -tree | grep '"'; failures=$((failures + 1)); }
[ -n "$box" ] && click_message_box_ok "$box"
check "message box (text|caption|flags)" "Port COM40 can't be open !|Error|00000010" "$(message_boxes)"
check "no upload window" "" "$(xdotool search --onlyvisible --name '^Upload' 2>/dev/null)"
close_window "$main"
check "exit code after close" 0 "$(wait_exit)"
check "ComPort stored" 40 "$(ini_value ComPort)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; xwininfo -root -tree | grep '"'; exit 1; }
echo "all checks passed"
