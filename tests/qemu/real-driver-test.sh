#!/bin/sh
# bootload-uploader through a real kernel's USB serial driver: a QEMU guest on
# Debian's own kernel, where the guest's ftdi_sio drives QEMU's emulated FTDI
# adapter as /dev/ttyUSB0, whose far end is a host pty with the simulated
# unit on it. One boot serves every row:
#   upload       a whole upload: exit 0, the unit's flash equal to the image,
#                its time against the wire bound
#   latency      the adapter's latency_timer reads 1 during the upload and its
#                earlier value after it; the port's line settings come back
#   unplug       the adapter unplugged during the erase, then during
#                programming: "Port /dev/ttyUSB0 lost !" and exit 5 within a
#                second; plugged back, the next upload is right
# The kernel and the initramfs are cached in BUILD/qemu-guest, the static
# bootload-uploader is built in BUILD/qemu-static.
#   real-driver-test.sh SOURCE_DIR BUILD_DIR WIN32_DIR BOOTSIM FILL_CONTAINER HEX_IMAGE_DUMP WORK
# Exits 77 (skipped) only when QEMU cannot start here, or when apt knows no
# kernel package to fetch at all.
set -u
source_dir=${1:?usage: real-driver-test.sh SOURCE_DIR BUILD_DIR WIN32_DIR BOOTSIM FILL_CONTAINER HEX_IMAGE_DUMP WORK}
build_dir=${2:?} win32=${3:?} bootsim=${4:?} fill_container=${5:?} hex_image_dump=${6:?} work=${7:?}
here=$(cd "$(dirname "$0")" && pwd)
cache=$build_dir/qemu-guest
static_dir=$build_dir/qemu-static
demo_hex=$source_dir/tools/demo/200101a_VEXO9_v80_1.hex
# Once the unit has this frame (from 0) the upload is well under way: the
# latency timer is read then, and the adapter unplugged in programming.
unplug_frame=100

fail() { echo "FAIL $* $(machine_end)"; exit 1; }
skip() { echo "SKIP $*"; exit 77; }

. "$here/guest-image.sh"
. "$here/guest-machine.sh"
UNIT_PID=

# bootload-uploader linked statically, for a guest without a C library.
build_static_front() {
    if [ ! -f "$static_dir/CMakeCache.txt" ]; then
        cmake -S "$source_dir" -B "$static_dir" -G Ninja -DCMAKE_EXE_LINKER_FLAGS=-static \
            -DBOOTLOAD_WIN32_DIR="$win32" -DBOOTLOAD_BENCHMARKS=OFF >"$work/static-build.log" 2>&1 ||
            { tail -20 "$work/static-build.log"; fail "the static build does not configure"; }
    fi
    cmake --build "$static_dir" --target bootload-uploader -j 4 >>"$work/static-build.log" 2>&1 ||
        { tail -20 "$work/static-build.log"; fail "the static bootload-uploader does not build"; }
    static_front=$static_dir/src/terminal/bootload-uploader
}

# The simulated unit, paced at 38400 baud, on the current line's device
# end: bootsim_start NAME [BOOTSIM-OPTIONS...].
bootsim_start() {
    unit=$work/$1
    shift
    mkdir -p "$unit"
    "$bootsim" --tty "$line/device" --variant 1 --pace --timeout-s 120 --trace "$unit/trace.txt" \
        --flash-out "$unit/flash.bin" "$@" >"$unit/bootsim.out" 2>&1 &
    UNIT_PID=$!
}

# A unit whose erase does not end, on the current line's device end.
slow_erase_start() {
    unit=$work/$1
    mkdir -p "$unit"
    : >"$unit/host.log"
    python3 "$here/slow_erase_device.py" "$line/device" "$unit/host.log" >"$unit/device.out" 2>&1 &
    UNIT_PID=$!
}

unit_stop() { [ -z "$UNIT_PID" ] || kill "$UNIT_PID" 2>/dev/null || true; UNIT_PID=; }

# The unit's exit code once it has ended (it does after the end bytes).
unit_wait() {
    wait "$UNIT_PID"
    unit_code=$?
    UNIT_PID=
}

# Waits up to $3 seconds for file $1 to hold a line matching $2, while the
# guest runs.
file_wait() {
    tries=$(( $3 * 20 ))
    while ! grep -q -E -- "$2" "$1" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] && machine_alive || return 1
        sleep 0.05
    done
}

# Starts bootload-uploader in the guest as NAME.
upload_start() { guest "start-$1" "upload $1" >/dev/null || fail "the guest did not start the upload $1"; }

# Waits up to $2 seconds for upload NAME's end: its exit code in
# upload_code, the host's time of that line in upload_ended, its output in
# work/NAME.out.
upload_wait() {
    : >"$work/$1.out"
    if ! end=$(console_wait "@@exit $1 " "$2"); then
        upload_code="no end in $2 s"
        machine_alive || upload_code="no end: $(machine_end)"
        return 1
    fi
    upload_ended=$(line_time "$end")
    upload_code=${end##* }
    console_wait "@@output $1\$" 10 >/dev/null
    sed -n "s/^[0-9.]* $1: //p" "$work/console.log" >"$work/$1.out"
}

# The last stage bootload-uploader reported, from its output.
last_stage() { grep '^Upload (' "$work/$1.out" | tail -1; }

# "PASS NAME: TEXT" or "FAIL NAME: TEXT", counted.
failures=0
rows=0
report() {
    rows=$((rows + 1))
    if [ "$1" = PASS ]; then
        echo "PASS $2: $3"
    else
        echo "FAIL $2: $3"
        failures=$((failures + 1))
    fi
}

# Seconds from the unit's first 'P' to the host's second 'E', from a trace.
programming_seconds() {
    awk '/ dev>  50 / && !p { p = $1 }
         / host> 45 / { if (++e == 2) t = $1 }
         END { if (p != "" && t != "") printf "%.3f\n", (t - p) / 1000; else print "none" }' "$1"
}

# "speed N baud" from stty -a's settings.
line_speed() { echo "$1" | sed -n 's/^\(speed [0-9]* baud\).*/\1/p'; }

frames_received() { grep -c 'host> frame [0-9]' "$1"; }

# A whole upload as NAME onto the bootsim of the same name: upload_row ROW NAME.
upload_row() {
    upload_start "$2"
    upload_wait "$2" 90
    whole_upload_verdict "$1" "$2"
}

# The verdict on upload NAME, once ended: exit 0, bootsim ended well, and
# its flash equal to the image.
whole_upload_verdict() {
    if [ "$upload_code" != 0 ]; then
        unit_stop
        report FAIL "$1" "exit $upload_code; output: $(tr '\n' '|' <"$work/$2.out" 2>/dev/null)"
        return
    fi
    unit_wait
    trace=$work/$2/trace.txt
    frames=$(frames_received "$trace")
    seconds=$(programming_seconds "$trace")
    wire=$(awk -v n="$frames" 'BEGIN { printf "%.3f", (n * 19 + 2) * 10 / 38400 }')
    if [ "$unit_code" != 0 ]; then
        report FAIL "$1" "exit 0, but bootsim ended with $unit_code ($(tail -1 "$work/$2/bootsim.out"))"
    elif ! cmp -s -n 16128 "$work/$2/flash.bin" "$work/image.bin"; then
        report FAIL "$1" "exit 0, but the flash differs from the image"
    else
        report PASS "$1" "exit 0, flash equals the image; $frames blocks in $seconds s, $(awk -v s="$seconds" -v w="$wire" 'BEGIN { printf "%.2f", s / w }')x the wire bound of $wire s"
    fi
}

# The adapter unplugged while the unit is at a stage: unplug_row ROW NAME
# STAGE, once the unit's current line shows that stage began. Fails the row
# unless bootload-uploader says the port is lost and exits 5 within a second.
unplug_row() {
    adapter_unplug
    if ! upload_wait "$2" 10; then
        report FAIL "$1" "$upload_code after device_del; output: $(tr '\n' '|' <"$work/$2.out" 2>/dev/null)"
        return
    fi
    after=$(seconds_between "$unplugged" "$upload_ended")
    said=$(grep -c 'Port /dev/ttyUSB0 lost !' "$work/$2.out")
    stage=$(last_stage "$2")
    if [ "$upload_code" != 5 ] || [ "$said" = 0 ]; then
        report FAIL "$1" "exit $upload_code after device_del; output: $(tr '\n' '|' <"$work/$2.out")"
    elif [ "$stage" != "Upload ($3)" ]; then
        report FAIL "$1" "exit 5, but its last stage was '$stage', not '$3'"
    elif awk -v s="$after" 'BEGIN { exit !(s >= 1) }'; then
        report FAIL "$1" "\"Port /dev/ttyUSB0 lost !\", exit 5, but $after s after device_del"
    else
        report PASS "$1" "\"Port /dev/ttyUSB0 lost !\" and exit 5 at '$3', $after s after device_del"
    fi
}

# A fresh line with bootsim on it and the adapter plugged in onto it:
# plug_bootsim NAME [BOOTSIM-OPTIONS...].
plug_bootsim() {
    line_start "$1"
    bootsim_start "$@"
    adapter_plug
}

started=$(now)
rm -rf "$work"
mkdir -p "$work" "$cache"
# A short path without commas: QEMU's options split at commas, and a socket's
# path holds at most 107 bytes.
run=$(mktemp -d /tmp/real-driver.XXXXXX) || fail "no folder for the sockets in /tmp"
cleanup() {
    unit_stop
    machine_stop
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

why=$(qemu_can_start) || skip "$why"
for tool in socat python3 cmake readelf strip; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (.ci/install-deps installs it)"
done
[ -f "$win32/BootloadUploader.exe" ] || fail "no Windows build in $win32: the release is packed from its exe"

guest_kernel "$cache"
build_static_front
"$fill_container" "$win32/BootloadUploader.exe" "$work/release.exe" --version 200101 --variant 1 \
    --hex "$demo_hex" >"$work/fill.log" 2>&1 || fail "the release could not be packed: $(cat "$work/fill.log")"
"$hex_image_dump" "$demo_hex" "$work/image.bin" >/dev/null || fail "the image could not be made"
guest_initramfs "$cache" "$here/guest-init.sh" "$static_front" "$work/release.exe"
kernel=$(kernel_file "$kernel_dir")
setup_seconds=$(seconds_between "$started" "$(now)")

machine_start "$kernel" "$initramfs"
ready=$(console_wait '@@ready' 90) ||
    fail "the guest did not boot within 90 s: $(tail -5 "$work/boot.log" 2>/dev/null | tr '\n' '|') $(head -3 "$work/qemu.out")"
boot_seconds=$(seconds_between "$boot_started" "$(line_time "$ready")")
failed_module=$(grep -m1 '@@insmod-failed' "$work/console.log") && fail "the guest could not load a module: $failed_module"
report PASS boot "the guest's shell answered $boot_seconds s after QEMU started ($(cat "$kernel_dir/version"), $(basename "$kernel"); set-up before it $setup_seconds s)"

# Rows 1 and 2: one upload, the adapter's latency timer and line settings
# around it. The timer starts at a real adapter's 16 ms (QEMU's reads 0).
plug_bootsim first
guest set-latency "set_latency 16" >/dev/null || fail "the guest could not set latency_timer"
latency_before=$(guest latency-before latency)
settings_before=$(guest settings-before line_settings)
upload_start first
if file_wait "$work/first/trace.txt" "host> frame $unplug_frame:" 60; then
    latency_during=$(guest latency-during latency)
    settings_during=$(guest settings-during line_settings)
    # Only a reading taken before the upload ended counts as one during it.
    grep -q ' @@exit first ' "$work/console.log" && latency_during="$latency_during, read after the upload ended"
else
    latency_during="none: frame $unplug_frame never came"
    settings_during=none
fi
upload_wait first 90
whole_upload_verdict upload first
latency_after=$(guest latency-after latency)
settings_after=$(guest settings-after line_settings)
if [ "$latency_before" = 16 ] && [ "$latency_during" = 1 ] && [ "$latency_after" = 16 ]; then
    report PASS latency "latency_timer $latency_before before, $latency_during during, $latency_after after the upload"
else
    report FAIL latency "latency_timer $latency_before before, $latency_during during, $latency_after after (want 16, 1, 16)"
fi
# The settings during the upload differ, or their coming back would show nothing.
if [ -n "$settings_before" ] && [ "$settings_before" = "$settings_after" ] &&
    [ "$settings_during" != "$settings_before" ]; then
    report PASS line-settings "stty -a of ttyUSB0 the same after the upload as before ($(line_speed "$settings_before") before and after, $(line_speed "$settings_during") during)"
else
    report FAIL line-settings "stty -a before: $(echo "$settings_before" | tr '\n' ' '); during: $(echo "$settings_during" | tr '\n' ' '); after: $(echo "$settings_after" | tr '\n' ' ')"
fi
adapter_unplug
adapter_release

# Row 3: unplugged during the erase (a unit that erases until the adapter
# goes), then during programming; after each, plugged back, a whole upload.
line_start erase
slow_erase_start erase
adapter_plug
upload_start erase
if file_wait "$work/erase/host.log" '^44$' 30; then
    unplug_row unplug-erasing erase "erasing FLASH memory"
else
    report FAIL unplug-erasing "the unit was never told to erase; it heard: $(tr '\n' ' ' <"$work/erase/host.log")"
    adapter_unplug
fi
adapter_release
unit_stop
plug_bootsim after-erase
upload_row replug-after-erase after-erase
adapter_unplug
adapter_release

# QEMU's usb-serial may still take bytes from its line in the main-loop pass
# that unplugs it, and then crashes (usb_wakeup on the unplugged device): so
# the unit holds back its answer to the frame the adapter is unplugged at,
# and no byte is on its way in when it goes. The session waits in
# programming, its frame out, as behind any reply in flight.
plug_bootsim programming --silent-after "$unplug_frame"
upload_start programming
if file_wait "$work/programming/trace.txt" "host> frame $unplug_frame:" 60; then
    unplug_row unplug-programming programming "programming FLASH memory"
else
    report FAIL unplug-programming "bootsim never received frame $unplug_frame"
    adapter_unplug
fi
adapter_release
unit_stop
plug_bootsim after-programming
upload_row replug-after-programming after-programming

echo "RealDriver: $rows rows, $failures failed, $(seconds_between "$started" "$(now)") s in all; logs in $work"
[ "$failures" = 0 ]
