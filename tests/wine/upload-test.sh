#!/bin/sh
# Uploads with the real executable under Wine, headless under Xvfb, into the
# simulated device on a pty pair mapped to COM1. The device is switched on
# once the upload window shows, as a user switches the ignition on.
#   upload-test.sh WIN32_BUILD_DIR BOOTSIM HEX_IMAGE_DUMP ARTIFACT_DIR FILL_CONTAINER
# Exits 77 (skipped) when the executable has not been built or a tool is missing.

build_dir=${1:?usage: upload-test.sh WIN32_BUILD_DIR BOOTSIM HEX_IMAGE_DUMP ARTIFACT_DIR FILL_CONTAINER}
bootsim=${2:?}
hex_image_dump=${3:?}
artifacts=${4:?}
fill_container=${5:?}
exe=$build_dir/BootloadUploader.exe
here=$(cd "$(dirname "$0")" && pwd)

[ -f "$exe" ] || { echo "skipped: $exe not built"; exit 77; }
. "$here/wine-env.sh"
. "$here/upload-env.sh"
require_tools wine Xvfb xdotool import socat python3

work=$(mktemp -d "${TMPDIR:-/tmp}/upload-test.XXXXXX")
cleanup() {
    upload_env_stop
    rm -rf "$work"
}
trap cleanup EXIT

upload_env_start "$work"
mkdir -p "$artifacts"

python3 "$here/make_test_firmware.py" gapped "$work/gapped.hex"
python3 "$here/make_test_firmware.py" bad "$work/bad.hex"
"$hex_image_dump" "$work/gapped.hex" "$work/gapped.image" >/dev/null
# Packed as releases of 200822a_VEXO9_v80_1.hex, as a release maker packs them.
pack_as() {
    mkdir -p "$work/$1"
    cp "$work/$1.hex" "$work/$1/200822a_VEXO9_v80_1.hex"
    wine_pack_release "$exe" "$work/$1/200822a_VEXO9_v80_1.hex" "$work/$1"
    check "$1 packed" 0 $?
    cp "$work/$1/$(wine_release_name 200822a_VEXO9_v80_1.hex)" "$work/$1.exe"
}
pack_as gapped
# The packer refuses a HEX that does not load; a release made before it did
# carries one, written here by the tests' own container writer.
"$fill_container" "$exe" "$work/bad.exe" --version 200822 --variant 1 --hex "$work/bad.hex"
check "bad packed" 0 $?
title='^VEXO9_race_update 200822  \(1\)$'

echo "--- a gapped firmware, the device paced at line rate"
line_start "$work/line1"
start_uploader "$work/gapped.exe" "$title"
press_upload
waiting=$(wait_for_window '^Upload \(waiting for connection\)$' 30) ||
    { echo "FAIL no upload window"; failures=$((failures + 1)); }
device_start "$work/line1" --pace --flash-out "$work/flash1.bin" --trace "$work/trace1.txt"
wait_for_frames "$work/trace1.txt" 300 30
import -window root "$artifacts/upload-programming.png"
check "caption while programming" "Upload (programming FLASH memory)" "$(window_name "$waiting")"
check "device exit" 0 "$(device_wait 60)"
check "flash equals the image" same "$(same_bytes "$work/flash1.bin" "$work/gapped.image" 16128)"
check "frames sent" "$(blocks_for_image "$work/gapped.image" 128)" "$(frames_received "$work/trace1.txt")"
check "upload window closed" closed "$(wait_window_gone "$waiting" 10)"
check "no message box" "" "$(message_boxes)"

echo "--- a second press: a damaged frame is sent again"
line_start "$work/line2"
relink_com1 "$work/line2"
press_upload
waiting=$(wait_for_window '^Upload \(waiting for connection\)$' 30) ||
    { echo "FAIL no upload window"; failures=$((failures + 1)); }
device_start "$work/line2" --corrupt-frame 5 --flash-out "$work/flash2.bin" --trace "$work/trace2.txt"
check "device exit" 0 "$(device_wait 60)"
check "flash equals the image" same "$(same_bytes "$work/flash2.bin" "$work/gapped.image" 16128)"
frame_line() { grep "host> frame $1:" "$work/trace2.txt"; }
check "frame 5 damaged" yes "$(frame_line 5 | grep -q 'treated as damaged' && echo yes)"
check "frame 6 programs block 5" yes "$(frame_line 6 | grep -q 'programmed, block 5 ' && echo yes)"
check "frame 6 is frame 5 again" "$(frame_line 5 | cut -d'|' -f2)" "$(frame_line 6 | cut -d'|' -f2)"
check "upload window closed" closed "$(wait_window_gone "$waiting" 10)"

echo "--- the unit switched on before Upload: its queued announces get one answer"
line_start "$work/line3"
relink_com1 "$work/line3"
device_start "$work/line3" --answer-again --announce-ms 20 --flash-out "$work/flash3.bin" --trace "$work/trace3.txt"
wait_for_announces "$work/trace3.txt" 5 30
check "announces queued before Upload" yes "$([ "$(announces_sent "$work/trace3.txt")" -ge 5 ] && echo yes)"
press_upload
waiting=$(wait_for_window '^Upload \(' 30) || { echo "FAIL no upload window"; failures=$((failures + 1)); }
check "device exit" 0 "$(device_wait 60)"
check "flash equals the image" same "$(same_bytes "$work/flash3.bin" "$work/gapped.image" 16128)"
# An announce may cross the 'Y' on the line and get its own; never one each.
check "answers to the announces" yes "$([ "$(announces_answered "$work/trace3.txt")" -le 2 ] && echo yes)"
check "upload window closed" closed "$(wait_window_gone "$waiting" 10)"

for stage in waiting erasing programming; do
    echo "--- Cancel while $stage"
    line_start "$work/line-$stage"
    relink_com1 "$work/line-$stage"
    press_upload
    waiting=$(wait_for_window '^Upload \(waiting for connection\)$' 30) ||
        { echo "FAIL no upload window"; failures=$((failures + 1)); }
    case $stage in
        waiting) caption='^Upload \(waiting for connection\)$'; expected= ;;
        erasing) caption='^Upload \(erasing FLASH memory\)$'; expected="59 44" ;;
        programming) caption='^Upload \(programming FLASH memory\)$'; expected="59 44 50 F F F F" ;;
    esac
    peer_start "$work/line-$stage" "$work/peer-$stage.log" "$stage"
    window=$(wait_for_window "$caption" 30) || { echo "FAIL caption never showed"; failures=$((failures + 1)); }
    wait_peer_log "$work/peer-$stage.log" "$expected" 10
    click_cancel "$window"
    check "upload window closed" closed "$(wait_window_gone "$window" 10)"
    peer_sent_more=$(peer_log_summary "$work/peer-$stage.log")
    check "sent by the host" "$expected" "$peer_sent_more"
done

echo "--- nothing more after the main window closed"
close_uploader
check "exit code" 0 "$(uploader_exit)"
check "programming peer log unchanged" "59 44 50 F F F F" "$(peer_log_summary "$work/peer-programming.log")"
peer_stop

echo "--- a damaged firmware: its message once, and the window closes"
line_start "$work/line-bad"
relink_com1 "$work/line-bad"
start_uploader "$work/bad.exe" "$title"
press_upload
box=$(wait_for_window '^Error$' 30) || { echo "FAIL no message box"; failures=$((failures + 1)); }
import -window root "$artifacts/upload-bad-hex.png"
[ -n "$box" ] && click_message_box_ok "$box"
check "upload window closed" closed "$(wait_window_gone "$(xdotool search --name '^Upload \(' 2>/dev/null | head -1)" 10)"
check "message box (text|caption|flags)" "Checksum error (line:4) !|Error|00000010" "$(message_boxes)"
close_uploader
check "exit code" 0 "$(uploader_exit)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; xwininfo -root -tree | grep '"'; exit 1; }
echo "all checks passed"
