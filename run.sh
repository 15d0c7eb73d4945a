#!/bin/sh
# Sets up the machine, builds the uploader, packs the demonstration firmware
# into a copy of it and runs that under Wine against the simulated
# bootloader device on COM1. With a DISPLAY the windows are yours to use;
# without one it runs headless, saves a screenshot of the main window in
# build/demo and closes it again.
set -eu
cd "$(dirname "$0")"
.ci/install-deps
./build.sh

. tests/wine/wine-env.sh
demo=$PWD/build/demo
mkdir -p "$demo"
prefix=${BOOTLOAD_PREFIX:-$HOME/.bootload-uploader}
wine_prefix_ensure "$prefix"

firmware=tools/demo/200101a_VEXO9_v80_1.hex
exe=$demo/VEXO9_race_update_200101a_v80_1.exe
build/native/tests/fill_container build/win32/BootloadUploader.exe "$exe" \
    --version 200101 --variant 1 --hex "$firmware"

build/native/tools/bootsim/bootsim --link "$WINEPREFIX/dosdevices/com1" --variant 1 \
    --flash-out "$demo/flash.bin" --trace "$demo/bootsim.trace" --ready-file "$demo/bootsim.ready" &
device=$!
trap 'wine_prefix_stop; kill $device 2>/dev/null || true; xvfb_stop' EXIT
while [ ! -f "$demo/bootsim.ready" ]; do sleep 0.1; done
echo "simulated device on COM1 (trace: $demo/bootsim.trace)"

if [ -n "${DISPLAY:-}" ]; then
    wine "$exe"
else
    xvfb_start 800x600x24
    wine "$exe" &
    uploader=$!
    window=$(wait_for_window '^VEXO9_race_update 200101  \(1\)$' 30)
    sleep 1
    import -window root "$demo/main-window.png"
    echo "main window shown; screenshot: $demo/main-window.png"
    click_close_box "$window"
    wait $uploader || true
    echo "settings stored in $WINEPREFIX/drive_c/windows/VEXO9 update.ini:"
    cat "$WINEPREFIX/drive_c/windows/VEXO9 update.ini"
fi
