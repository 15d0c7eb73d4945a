#!/bin/sh
# Sets up the machine, builds the uploader, packs the demonstration firmware
# into a copy of it and runs that under Wine against the simulated
# bootloader device, paced at the line's 38400 baud. With a DISPLAY the
# windows are yours: press Upload, and the device answers. Without one it
# runs headless under Xvfb: presses Upload, switches the device on, waits for
# the upload to end, checks the device's flash against the firmware, saves a
# screenshot taken mid-upload in build/demo and prints one line of figures.
set -eu
cd "$(dirname "$0")"
.ci/install-deps
# The build's own lines go to a log: shown when it fails, and only named
# while a first build takes its minutes.
mkdir -p build
[ -f build/native/CMakeCache.txt ] || echo "building, the first time takes some minutes (build/build.log)"
./build.sh >build/build.log 2>&1 || { tail -40 build/build.log; echo "the build failed: build/build.log"; exit 1; }

here=$PWD/tests/wine
. "$here/wine-env.sh"
. "$here/upload-env.sh"
work=$PWD/build/demo
bootsim=$PWD/build/native/tools/bootsim/bootsim
rm -rf "$work"
mkdir -p "$work"
prefix=${BOOTLOAD_PREFIX:-$HOME/.bootload-uploader}
wine_prefix_ensure "$prefix"
trap upload_env_stop EXIT

# The device goes on the port the settings name (COM1 on a first run).
ini="$WINEPREFIX/drive_c/windows/VEXO9 update.ini"
UPLOAD_COM=$( [ -f "$ini" ] && value ComPort "$ini" || true )
UPLOAD_COM=${UPLOAD_COM:-1}
[ "$UPLOAD_COM" -ge 1 ] 2>/dev/null || UPLOAD_COM=1

firmware=tools/demo/200101a_VEXO9_v80_1.hex
exe=$work/VEXO9_race_update_200101a_v80_1.exe
wine_pack_release build/win32/BootloadUploader.exe "$firmware" "$work"
wine_prefix_stop  # the packer's server lingers; the terminal claim below needs a fresh one
build/native/tests/hex_image_dump "$firmware" "$work/firmware.image" >/dev/null
title='^VEXO9_race_update 200101  \(1\)$'

headless=no
[ -n "${DISPLAY:-}" ] || { headless=yes; xvfb_start 800x600x24; }
# Wine maps its own serial ports when its server starts: the line goes on after.
wine_claim_terminal "$work/spare-line"
line_start "$work/line"
if [ "$headless" = no ]; then
    device_start "$work/line" --pace --timeout-s 3600 --flash-out "$work/flash.bin" --trace "$work/bootsim.trace"
    echo "simulated device on COM$UPLOAD_COM (trace: $work/bootsim.trace); press Upload"
    wine "$exe"
    exit 0
fi

start_uploader "$exe" "$title"
press_upload
window=$(wait_for_window '^Upload \(waiting for connection\)$' 30)
device_start "$work/line" --pace --flash-out "$work/flash.bin" --trace "$work/bootsim.trace"
wait_for_frames "$work/bootsim.trace" 300 30
import -window root "$work/upload.png"
result=$(device_wait 60)
[ "$(wait_window_gone "$window" 10)" = closed ] || { echo "the upload window did not close"; exit 1; }
close_uploader
[ "$result" = 0 ] || { echo "the device did not finish (exit $result): $work/bootsim.trace"; exit 1; }
[ "$(same_bytes "$work/flash.bin" "$work/firmware.image" 16128)" = same ] ||
    { echo "the device's flash differs from the firmware"; exit 1; }
blocks=$(frames_received "$work/bootsim.trace")
seconds=$(programming_seconds "$work/bootsim.trace")
awk -v b="$blocks" -v s="$seconds" -v shot="$work/upload.png" 'BEGIN {
    wire = (b * 19 + 2) * 10 / 38400
    printf "uploaded %d blocks in %.3f s, %.2fx the wire bound of %.3f s; flash matches the firmware; screenshot %s\n",
           b, s, s / wire, wire, shot }'
