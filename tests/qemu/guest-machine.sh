# The QEMU guest and what the host holds of it: its command console (ttyS1,
# guest-init.sh's protocol), its QMP socket, and the FTDI adapter on the
# guest's xHCI bus, plugged onto a fresh socat pty pair each time. Source
# it; the caller defines fail MESSAGE and sets run (a short folder for
# sockets, fifos and pty links) and work (logs).

READER_PID=
QMP_PID=
LINE_PID=
qmp_serial=0

now() { date +%s.%N; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# True when QEMU can start a machine here at all.
qemu_can_start() {
    command -v qemu-system-x86_64 >/dev/null 2>&1 || { echo "qemu-system-x86_64 is not installed"; return 1; }
    out=$(echo quit | timeout 30 qemu-system-x86_64 -machine none -accel tcg -nodefaults -display none \
        -monitor stdio 2>&1) || { echo "qemu-system-x86_64 does not start: $out" | head -3; return 1; }
}

# Boots KERNEL with INITRAMFS under TCG (KVM hangs on these machines), the
# xHCI controller without an adapter yet. The kernel's messages go to
# work/boot.log; each console line lands in work/console.log behind the
# host's time of its arrival. Sets boot_started.
machine_start() {
    rm -f "$run/console.in" "$run/console.out" "$run/qmp.in" "$work/console.log" "$work/qmp.log" "$work/qemu.exit"
    mkfifo "$run/console.in" "$run/console.out" "$run/qmp.in"
    # Held open read-write, so neither QEMU's open nor ours waits for the other.
    exec 3<>"$run/console.in"
    exec 4<>"$run/qmp.in"
    : >"$work/console.log"
    console_reader <"$run/console.out" >>"$work/console.log" &
    READER_PID=$!
    boot_started=$(now)
    # QEMU's exit code lands in work/qemu.exit, so its end is seen at once.
    (
        qemu-system-x86_64 -accel tcg -m 256 -smp 1 -nodefaults -display none -no-reboot \
            -kernel "$1" -initrd "$2" -append "console=ttyS0 panic=-1" \
            -serial "file:$work/boot.log" -chardev "pipe,id=console,path=$run/console" -serial chardev:console \
            -qmp "unix:$run/qmp.sock,server=on,wait=off" -device qemu-xhci,id=xhci -pidfile "$run/qemu.pid" \
            >"$work/qemu.out" 2>&1 </dev/null
        echo $? >"$work/qemu.exit"
    ) &
    tries=200
    while [ ! -S "$run/qmp.sock" ] && machine_alive && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    [ -S "$run/qmp.sock" ] || fail "QEMU did not start: $(head -5 "$work/qemu.out")"
    socat STDIO "UNIX-CONNECT:$run/qmp.sock" <"$run/qmp.in" >"$work/qmp.log" 2>&1 &
    QMP_PID=$!
    qmp capabilities qmp_capabilities '{}' || fail "QMP refused its capabilities: $qmp_error"
}

# Each console line behind the host's time of its arrival.
console_reader() {
    while IFS= read -r text; do
        printf '%s %s\n' "$(now)" "$text"
    done
}

machine_alive() { [ ! -f "$work/qemu.exit" ]; }

# How QEMU ended, for a failure's message; empty while it runs.
machine_end() {
    machine_alive || echo "QEMU ended with exit code $(cat "$work/qemu.exit"): $(tail -3 "$work/qemu.out" | tr '\n' ' ')"
}

machine_stop() {
    line_stop
    [ ! -f "$run/qemu.pid" ] || kill "$(cat "$run/qemu.pid")" 2>/dev/null || true
    for pid in $QMP_PID $READER_PID; do kill "$pid" 2>/dev/null || true; done
    QMP_PID=
    READER_PID=
}

# Waits up to $2 seconds for a console line matching the extended regular
# expression $1 (after the time); prints the first such line.
console_wait() {
    tries=$(( $2 * 20 ))
    while [ "$tries" -gt 0 ]; do
        grep -m1 -E "^[0-9.]+ $1" "$work/console.log" && return 0
        machine_alive || return 1
        sleep 0.05
        tries=$((tries - 1))
    done
    return 1
}

# The host's time of a console line as console_wait printed it.
line_time() { echo "${1%% *}"; }

# Runs COMMAND in the guest as NAME, waits up to 30 s for its end and prints
# its output; false when it failed or did not end. Names are used once.
guest() {
    printf '%s %s\n' "$1" "$2" >&3
    done_line=$(console_wait "@@done $1 " 30) || { echo "(no end of '$2' in the guest)"; return 1; }
    sed -n "s/^[0-9.]* $1: //p" "$work/console.log"
    [ "${done_line##* }" = 0 ]
}

# qmp NAME COMMAND ARGUMENTS: sends a QMP command with its arguments (a
# JSON object) and waits up to 10 s for its answer; false, with QEMU's words
# in qmp_error, when it failed. Run it in this shell, not in $(...): each
# command's id is counted here.
qmp() {
    qmp_serial=$((qmp_serial + 1))
    id="$1-$qmp_serial"
    printf '{"execute": "%s", "arguments": %s, "id": "%s"}\n' "$2" "$3" "$id" >&4
    tries=200
    while [ "$tries" -gt 0 ]; do
        answer=$(grep -m1 "\"id\": \"$id\"" "$work/qmp.log")
        if [ -n "$answer" ]; then
            qmp_error=$(echo "$answer" | sed -n 's/.*"desc": "\([^"]*\)".*/\1/p')
            [ -z "$qmp_error" ]
            return
        fi
        machine_alive || break
        sleep 0.05
        tries=$((tries - 1))
    done
    qmp_error="no answer"
    return 1
}

# A fresh pty pair in run/NAME: host (QEMU's adapter) and device (the unit's end).
line_start() {
    line=$run/$1
    mkdir -p "$line"
    socat "pty,raw,echo=0,link=$line/host" "pty,raw,echo=0,link=$line/device" 2>/dev/null &
    LINE_PID=$!
    tries=100
    while { [ ! -e "$line/host" ] || [ ! -e "$line/device" ]; } && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    [ -e "$line/host" ] && [ -e "$line/device" ] || fail "socat made no pty pair in $line"
}

line_stop() { [ -z "$LINE_PID" ] || kill "$LINE_PID" 2>/dev/null || true; LINE_PID=; }

# Plugs the adapter in, its far end on the current line, and waits for the
# guest's ttyUSB0.
adapter_plug() {
    qmp plug chardev-add \
        "{\"id\": \"ftdi\", \"backend\": {\"type\": \"serial\", \"data\": {\"device\": \"$line/host\"}}}" ||
        fail "chardev-add of $line/host: $qmp_error"
    qmp plug device_add '{"driver": "usb-serial", "id": "ftdi0", "chardev": "ftdi", "bus": "xhci.0"}' ||
        fail "device_add of the adapter: $qmp_error"
    state=$(guest "plug-$qmp_serial" "port_wait present") || fail "the guest did not answer: $state"
    [ "$state" = present ] || fail "the guest shows no ttyUSB0 after device_add"
}

# Unplugs the adapter (device_del) and sets unplugged to the host's time
# just before it.
adapter_unplug() {
    unplugged=$(now)
    qmp unplug device_del '{"id": "ftdi0"}' ||
        fail "device_del of the adapter: $qmp_error"
}

# Once the adapter is out: waits for the guest to lose ttyUSB0, then drops
# the adapter's line.
adapter_release() {
    state=$(guest "gone-$qmp_serial" "port_wait gone") || fail "the guest did not answer: $state"
    [ "$state" = gone ] || fail "the guest still shows ttyUSB0 after device_del"
    qmp release chardev-remove '{"id": "ftdi"}' ||
        fail "chardev-remove: $qmp_error"
    line_stop
}
