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
#   station      --station --count 2: a unit flashed, the adapter unplugged
#                while the station waits for the next and plugged back, the
#                next unit flashed there; exit 0, two records "uploaded"
#   several      two adapters, a unit on each, one adapter unplugged in
#                programming: its row "port lost", the other "uploaded",
#                exit 5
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
OTHER_UNIT_PID=

# bootload-uploader linked statically, for a guest without a C library.
build_static_front() {
    if [ ! -f "$static_dir/CMakeCache.txt" ]; then
        cmake -S "$source_dir" -B "$static_dir" -G Ninja -DCMAKE_EXE_LINKER_FLAGS=-static \
            -DBOOTLOAD_WIN32_DIR="$win32" -DBOOTLOAD_BENCHMARKS=OFF >"$work/static-build.log" 2>&1 ||
            { tail -20 "$work/static-build.log"; fail "the static build does not configure"; }
    fi
    cmake --build "$static_dir" --target bootload-uploader -j 4 >>"$work/static-build.log" 2>&1 ||
        { tail -20 "$work/static-build.log"; fail "the static bootload-uploader does not build"; }
    static_front=$static_dir/src/front/bootload-uploader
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

# Starts bootload-uploader in the guest as NAME: upload_start NAME
# [OPTION...], the options --port /dev/ttyUSB0 when none are given.
upload_start() { guest "start-$1" "upload $*" >/dev/null || fail "the guest did not start the upload $1"; }

# Ends upload NAME in the guest if it still runs, and waits for its end.
upload_abandon() {
    grep -q " @@exit $1 " "$work/console.log" && return 0
    guest "stop-$1" "upload_stop $1" >/dev/null
    upload_wait "$1" 10 || fail "the guest's upload $1 did not end when stopped"
}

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

# Plugs the adapter in as the only one: the rows that use it name its
# port /dev/ttyUSB0.
plug_single() {
    adapter_plug
    [ "$port_name" = ttyUSB0 ] || fail "the adapter came up as $port_name, not ttyUSB0"
}

# A fresh line with bootsim on it and the adapter plugged in onto it:
# plug_bootsim NAME [BOOTSIM-OPTIONS...].
plug_bootsim() {
    line_start "$1"
    bootsim_start "$@"
    plug_single
}

started=$(now)
rm -rf "$work"
mkdir -p "$work" "$cache"
# A short path without commas: QEMU's options split at commas, and a socket's
# path holds at most 107 bytes.
run=$(mktemp -d /tmp/real-driver.XXXXXX) || fail "no folder for the sockets in /tmp"
cleanup() {
    unit_stop
    [ -z "$OTHER_UNIT_PID" ] || kill "$OTHER_UNIT_PID" 2>/dev/null || true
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
plug_single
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
adapter_unplug
adapter_release

# Row 4: a station across an unplug. Its first unit flashes; the adapter is
# unplugged while the next session waits on the port for a unit, and
# plugged back onto a fresh line; the station, having said the port is
# away, takes the port again and flashes the unit switched on there, and
# --count 2 ends it.
station_row() {
    plug_bootsim station-1
    first_unit=$unit
    upload_start station --station --port /dev/ttyUSB0 --report /tmp/r.jsonl --count 2
    if ! console_wait 'station: .*  uploaded  .*\(flashed 1, failed 0\)$' 90 >/dev/null; then
        report FAIL station "the first unit was not flashed; the station said: $(station_said)"
        return
    fi
    unit_wait
    first_code=$unit_code
    if [ "$(guest "held-$qmp_serial" "port_held /dev/ttyUSB0")" != held ]; then
        report FAIL station "no session opened /dev/ttyUSB0 for the next unit; the station said: $(station_said)"
        return
    fi
    adapter_unplug
    if ! away=$(console_wait 'station: /dev/ttyUSB0: the port is away; waiting for it$' 10); then
        report FAIL station "nothing said the port is away after device_del; the station said: $(station_said)"
        return
    fi
    away_after=$(seconds_between "$unplugged" "$(line_time "$away")")
    adapter_release
    line_start station-2
    plugged=$(now)
    plug_single
    back_after=$(seconds_between "$plugged" "$(now)")
    if [ "$(guest "held-$qmp_serial" "port_held /dev/ttyUSB0")" != held ]; then
        report FAIL station "the station did not open /dev/ttyUSB0 again after device_add; it said: $(station_said)"
        return
    fi
    held_after=$(seconds_between "$plugged" "$(now)")
    # After a unit the station starts a session only once the line has been
    # quiet for a second since the session opened it (the last unit switched
    # off). Nothing shows that second's end, so the next unit is switched on
    # over a second after its session was seen holding the port.
    sleep 1.2
    switched_on=$(now)
    bootsim_start station-2
    if ! upload_wait station 60; then
        report FAIL station "$upload_code after the second unit was switched on; the station said: $(station_said)"
        return
    fi
    station_verdict
}

# What the station printed so far, on one line.
station_said() { sed -n 's/^[0-9.]* station: //p' "$work/console.log" | tr '\n' '|'; }

# The verdict on the station, once ended: exit 0, the away said once, two
# records "uploaded", both units ended well with the image in their flash.
station_verdict() {
    # Only a station that flashed every unit has let the second one end.
    if [ "$upload_code" = 0 ]; then unit_wait; else unit_stop; fi
    records=$(guest station-records "cat /tmp/r.jsonl")
    uploaded=$(echo "$records" | grep -c '"result":"uploaded"')
    said_away=$(grep -c 'the port is away' "$work/station.out")
    first_frame=$(awk '/host> frame 0:/ { printf "%.3f", $1 / 1000; exit }' "$unit/trace.txt")
    if [ "$upload_code" != 0 ]; then
        report FAIL station "exit $upload_code; it said: $(tr '\n' '|' <"$work/station.out")"
    elif [ "$uploaded" != 2 ] || [ "$(echo "$records" | wc -l)" != 2 ]; then
        report FAIL station "exit 0, but the report holds: $(echo "$records" | tr '\n' '|')"
    elif [ "$said_away" != 1 ]; then
        report FAIL station "exit 0, but the port was said away $said_away times"
    elif [ "$first_code" != 0 ] || [ "$unit_code" != 0 ]; then
        report FAIL station "exit 0, but the units' bootsims ended with $first_code and $unit_code"
    elif ! cmp -s -n 16128 "$first_unit/flash.bin" "$work/image.bin" ||
        ! cmp -s -n 16128 "$unit/flash.bin" "$work/image.bin"; then
        report FAIL station "exit 0, but a unit's flash differs from the image"
    else
        report PASS station "exit 0, two records \"uploaded\", both flashes equal the image; the port said away $away_after s after device_del; after device_add ttyUSB0 back at $back_after s, taken again at $held_after s, the second unit switched on 1.2 s later for the quiet line, its first frame at $(awk -v p="$plugged" -v s="$switched_on" -v f="$first_frame" 'BEGIN { printf "%.3f", s - p + f }') s ($first_frame s after its switch-on)"
    fi
}

# Stops the unit whose process id is in OTHER_UNIT_PID, if any.
other_unit_stop() {
    [ -z "$OTHER_UNIT_PID" ] || { kill "$OTHER_UNIT_PID" 2>/dev/null; wait "$OTHER_UNIT_PID"; }
    OTHER_UNIT_PID=
}

# Row 5: two adapters, a unit on each, at once; adapter 0 unplugged while
# its session waits for the answer to frame $unplug_frame (as in row 3),
# while the other unit goes on programming.
several_row() {
    line_start several-lost
    bootsim_start several-lost --silent-after "$unplug_frame"
    lost_unit=$unit
    OTHER_UNIT_PID=$UNIT_PID
    UNIT_PID=
    adapter_plug 0
    lost_port=/dev/$port_name
    line_start several-kept
    bootsim_start several-kept
    adapter_plug 1
    kept_port=/dev/$port_name
    upload_start several --port "$lost_port" --port "$kept_port"
    if ! file_wait "$lost_unit/trace.txt" "host> frame $unplug_frame:" 60; then
        report FAIL several "the unit on $lost_port never received frame $unplug_frame"
        return
    fi
    adapter_unplug 0
    kept_frames=$(frames_received "$unit/trace.txt")
    if ! upload_wait several 60; then
        report FAIL several "$upload_code after device_del; output: $(tr '\n' '|' <"$work/several.out")"
        return
    fi
    several_verdict
}

# The verdict on several units, once ended: exit 5, the lost port's row
# "port lost" and its message, the other's "uploaded" with the image.
several_verdict() {
    out=$work/several.out
    lost_row=$(grep -E "^$lost_port +port lost +[0-9]+/[0-9]+ " "$out" | tr -s ' ')
    kept_row=$(grep -E "^$kept_port +uploaded +768/768 " "$out" | tr -s ' ')
    if [ -n "$kept_row" ]; then unit_wait; else unit_stop; fi
    if [ "$upload_code" != 5 ]; then
        report FAIL several "exit $upload_code; output: $(tr '\n' '|' <"$out")"
    elif [ -z "$lost_row" ] || [ -z "$kept_row" ]; then
        report FAIL several "exit 5, but the table is not one row \"port lost\" and one \"uploaded\": $(tr '\n' '|' <"$out")"
    elif ! grep -q "^$lost_port: \[Error\] Port $lost_port lost !" "$out"; then
        report FAIL several "exit 5, but no \"$lost_port: [Error] Port $lost_port lost !\": $(tr '\n' '|' <"$out")"
    elif [ "$kept_frames" -ge 768 ]; then
        report FAIL several "the other unit had all its frames before device_del: nothing was left to go on with"
    elif [ "$unit_code" != 0 ] || ! cmp -s -n 16128 "$unit/flash.bin" "$work/image.bin"; then
        report FAIL several "exit 5, but the other unit's bootsim ended with $unit_code or its flash differs from the image"
    else
        report PASS several "exit 5; '$lost_row', '$kept_row' (at device_del it had $kept_frames frames), its flash equals the image"
    fi
}

station_row
upload_abandon station
unit_stop
adapters_out
several_row
upload_abandon several
unit_stop
other_unit_stop
adapters_out

echo "RealDriver: $rows rows, $failures failed, $(seconds_between "$started" "$(now)") s in all; logs in $work"
[ "$failures" = 0 ]
