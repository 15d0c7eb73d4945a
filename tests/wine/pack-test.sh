#!/bin/sh
# Developer mode of the real executable under Wine, headless under Xvfb:
# without the marker file every parameter is ignored; with it "-n" writes
# the build's template, and the demonstration firmware packs into a release
# whose title is right and which uploads into the simulated device on COM1.
# Failed packs show their messages and leave no new output, and an earlier
# release of the same name as it was; a HEX text that would let the release's
# earlier firmware be loaded behind it is refused. bootload-uploader --pack,
# given the same template and HEX file, writes the same release byte for byte
# and refuses with the same message.
#   pack-test.sh WIN32_BUILD_DIR BOOTSIM FILL_CONTAINER HEX_IMAGE_DUMP [BOOTLOAD_UPLOADER]
# Exits 77 (skipped) when the executable has not been built or a tool is missing.

build_dir=${1:?usage: pack-test.sh WIN32_BUILD_DIR BOOTSIM FILL_CONTAINER HEX_IMAGE_DUMP}
bootsim=${2:?}
fill_container=${3:?}
hex_image_dump=${4:?}
front=${5:-}
exe=$build_dir/BootloadUploader.exe
here=$(cd "$(dirname "$0")" && pwd)
firmware=$here/../../tools/demo/200101a_VEXO9_v80_1.hex

[ -f "$exe" ] || { echo "skipped: $exe not built"; exit 77; }
exe=$(cd "$build_dir" && pwd)/BootloadUploader.exe  # run from other directories
. "$here/wine-env.sh"
. "$here/upload-env.sh"
require_tools wine Xvfb xdotool socat python3

work=$(mktemp -d "${TMPDIR:-/tmp}/pack-test.XXXXXX")
cleanup() {
    upload_env_stop
    rm -rf "$work"
}
trap cleanup EXIT

upload_env_start "$work"
marker="$WINEPREFIX/drive_c/test_brenik.txt"
release=$(wine_release_name "$firmware")

# Runs the exe with one parameter from a directory, in the background; its
# exit code lands in $work/exit, its message boxes in $work/relay.log.
run_exe() {
    rm -f "$work/exit"
    ( cd "$3" && WINEDEBUG=-all,+relay wine "$1" "$2" 2>"$work/relay.log"; echo $? >"$work/exit" ) &
}

# Runs the exe, confirms the message box it shows and prints the exit code.
run_exe_to_box() {
    run_exe "$@"
    box=$(wait_for_window '^Error$' 30) || { echo "FAIL no message box appeared"; failures=$((failures + 1)); }
    [ -n "$box" ] && click_message_box_ok "$box"
    uploader_exit
}

# Runs the exe that shows no window and prints the exit code.
run_exe_silent() {
    run_exe "$@"
    uploader_exit
}

left_behind() { (cd "$1" && ls -A | grep -v '\.hex$' | tr '\n' ' ' | sed 's/ $//'); }

echo "--- without the marker file every parameter is ignored"
mkdir -p "$work/plain"
cp "$firmware" "$work/plain/"
check "exit code of -n" 0 "$(run_exe_to_box "$exe" -n "$work/plain")"
check "message box (text|caption|flags)" "No HEX included|Error|00000010" "$(message_boxes)"
check "exit code of a HEX name" 0 "$(run_exe_to_box "$exe" "$(basename "$firmware")" "$work/plain")"
check "message box (text|caption|flags)" "No HEX included|Error|00000010" "$(message_boxes)"
check "files written" "" "$(left_behind "$work/plain")"

echo "--- -n writes the build's template"
echo "tools DEVL_SWITCH" >"$marker"
check "exit code" 0 "$(run_exe_silent "$exe" -n "$work/plain")"
check "no message box" "" "$(message_boxes)"
check "free.hex is the build's template" same "$(cmp -s "$work/plain/free.hex" "$build_dir/container.bin" && echo same)"
rm -f "$marker"

echo "--- the demonstration firmware packs into its release"
WINEDEBUG=-all,+relay
wine_pack_release "$exe" "$firmware" "$work/releases" 2>"$work/relay.log"
check "pack succeeded" 0 $?
WINEDEBUG=-all
check "no message box" "" "$(message_boxes)"
check "marker file removed" no "$([ -f "$marker" ] && echo yes || echo no)"
check "only the release written" "$release" "$(left_behind "$work/releases")"
# An independent writer of the same container: the tests' own fill_container.
"$fill_container" "$exe" "$work/reference.exe" --version 200101 --variant 1 --hex "$firmware"
check "release equals fill_container's" same "$(cmp -s "$work/releases/$release" "$work/reference.exe" && echo same)"
cp "$work/releases/$release" "$work/earlier.exe"

echo "--- the release's title, and its upload into the device"
"$hex_image_dump" "$firmware" "$work/firmware.image" >/dev/null
line_start "$work/line"
start_uploader "$work/releases/$release" '^VEXO9_race_update 200101  \(1\)$'
check "title" "VEXO9_race_update 200101  (1)" "$(window_name "$main")"
press_upload
waiting=$(wait_for_window '^Upload \(waiting for connection\)$' 30) ||
    { echo "FAIL no upload window"; failures=$((failures + 1)); }
device_start "$work/line" --flash-out "$work/flash.bin" --trace "$work/trace.txt"
check "device exit" 0 "$(device_wait 60)"
check "flash equals the firmware's image" same "$(same_bytes "$work/flash.bin" "$work/firmware.image" 16128)"
check "upload window closed" closed "$(wait_window_gone "$waiting" 10)"
close_uploader
check "exit code" 0 "$(uploader_exit)"

echo "--- failed packs"
echo DEVL_SWITCH >"$marker"
# A copy whose container's marker is damaged: only MarkerText is left.
python3 - "$exe" "$work/no-container.exe" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
marker = b"ultimate value error ???\n"
at = next(p for p in range(len(data)) if data[p:p + 25] == marker and data[p + 31:p + 33] != b"xx")
data[at] ^= 0xFF
open(sys.argv[2], "wb").write(data)
EOF
mkdir -p "$work/fresh"
cp "$firmware" "$work/fresh/"
check "exit code" 0 "$(run_exe_to_box "$work/no-container.exe" "$(basename "$firmware")" "$work/fresh")"
check "message box (text|caption|flags)" "EXE SYNC error|Error|00000010" "$(message_boxes)"
check "no output" "" "$(left_behind "$work/fresh")"

check "exit code of a repack" 0 "$(run_exe_to_box "$work/no-container.exe" "$(basename "$firmware")" "$work/releases")"
check "message box (text|caption|flags)" "EXE SYNC error|Error|00000010" "$(message_boxes)"
check "earlier release untouched" same "$(cmp -s "$work/releases/$release" "$work/earlier.exe" && echo same)"
check "nothing else written" "$release" "$(left_behind "$work/releases")"

head -c 131073 /dev/zero | tr '\0' ':' >"$work/fresh/200101a_VEXO9_v80_2.hex"
check "exit code" 0 "$(run_exe_to_box "$exe" 200101a_VEXO9_v80_2.hex "$work/fresh")"
check "message box (text|caption|flags)" "HEX file too long 131073 bytes (at most 131072)|Error|00000010" "$(message_boxes)"
check "exit code" 0 "$(run_exe_to_box "$exe" 200101A_VEXO9_v80_1.hex "$work/fresh")"
check "message box (text|caption|flags)" 'Bad file format ! Position 7:\n200101A_VEXO9_v80_1.hex|Error|00000010' "$(message_boxes)"
check "exit code" 0 "$(run_exe_to_box "$exe" 200101a_VEXO9_v80_3.hex "$work/fresh")"
check "message box (text|caption|flags)" 'Hex file can'"'"'t be open ! \n200101a_VEXO9_v80_3.hex|Error|00000010' "$(message_boxes)"
# Into the release, which carries the demonstration firmware: an empty HEX
# file, and one cut at a line end, would upload that firmware behind them.
: >"$work/fresh/200202a_VEXO9_v80_1.hex"
check "exit code of an empty HEX" 0 "$(run_exe_to_box "$work/releases/$release" 200202a_VEXO9_v80_1.hex "$work/fresh")"
check "message box (text|caption|flags)" 'Hex file has no end record ! \n200202a_VEXO9_v80_1.hex|Error|00000010' "$(message_boxes)"
head -n 3 "$firmware" >"$work/fresh/200202b_VEXO9_v80_1.hex"
check "exit code of a cut HEX" 0 "$(run_exe_to_box "$work/releases/$release" 200202b_VEXO9_v80_1.hex "$work/fresh")"
check "message box (text|caption|flags)" 'Hex file has no end record ! \n200202b_VEXO9_v80_1.hex|Error|00000010' "$(message_boxes)"
check "no output" "" "$(left_behind "$work/fresh")"
rm -f "$marker"

echo "--- bootload-uploader --pack writes what the exe writes and refuses what it refuses"
if [ -n "$front" ]; then
    mkdir -p "$work/cases"
    cp "$firmware" "$work/cases/"
    cp "$firmware" "$work/cases/200101a+VEXO9_v80_B copy.hex"
    head -n 3 "$firmware" >"$work/cases/200202b_VEXO9_v80_1.hex"
    printf ':0400000001020304F2\r:00000001FF\r\n' >"$work/cases/200303a_VEXO9_v80_2.hex"
    echo DEVL_SWITCH >"$marker"
    row=0
    # the template, the HEX name as given, bootload-uploader's exit code
    while IFS='|' read -r template name code; do
        row=$((row + 1))
        for side in exe native; do
            mkdir -p "$work/same/$row/$side"
            cp "$work/cases/"* "$work/same/$row/$side/"
        done
        if [ "$code" -eq 0 ]; then
            check "exe's exit code for $name" 0 "$(run_exe_silent "$template" "$name" "$work/same/$row/exe")"
            exe_says=""
        else
            check "exe's exit code for $name" 0 "$(run_exe_to_box "$template" "$name" "$work/same/$row/exe")"
            exe_says=$(message_boxes | sed 's/|Error|00000010$//')
        fi
        check "exit code of --pack $name" "$code" \
            "$(cd "$work/same/$row/native" && "$front" --pack "$name" --template "$template" >/dev/null 2>"$work/native.err"; echo $?)"
        # As the relay log shows a box's text: its line feeds as \n.
        native_says=$(sed 's/^\[Error\] //' "$work/native.err" | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }')
        check "message for $name" "$exe_says" "$native_says"
        check "folders alike for $name" same "$(diff -r -q "$work/same/$row/exe" "$work/same/$row/native" && echo same)"
    done <<EOF
$exe|200101a_VEXO9_v80_1.hex|0
$exe|200101a+VEXO9_v80_B copy.hex|0
$work/releases/$release|200101a_VEXO9_v80_1.hex|0
$exe|200101A_VEXO9_v80_1.hex|10
$exe|200101a_VEXO9_v80_3.hex|12
$work/releases/$release|200202b_VEXO9_v80_1.hex|14
$exe|200303a_VEXO9_v80_2.hex|14
$work/no-container.exe|200101a_VEXO9_v80_1.hex|15
EOF
    check "releases written" 3 "$(ls "$work"/same/*/native/*.exe | wc -l)"
    rm -f "$marker"
else
    echo "skipped: no bootload-uploader given"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; xwininfo -root -tree | grep '"'; exit 1; }
echo "all checks passed"
