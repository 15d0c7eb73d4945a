# The QEMU guest and what the host holds of it: its command console (ttyS1,
# guest-init.sh's protocol), its QMP socket, and FTDI adapters on the
# guest's xHCI bus, each plugged onto a fresh socat pty pair every time.
# Source it; the caller defines fail MESSAGE and sets run (a short folder
# for sockets, fifos and pty links) and work (logs).

READER_PID=
QMP_PID=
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
    for pid_file in "$run"/*/socat.pid; do
        [ ! -f "$pid_file" ] || line_stop "$(dirname "$pid_file")"
    done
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

# A fresh pty pair in run/NAME, the current line: host (QEMU's adapter)
# and device (the unit's end); socat's process id in run/NAME/socat.pid.
line_start() {
    line=$run/$1
    mkdir -p "$line"
    socat "pty,raw,echo=0,link=$line/host" "pty,raw,echo=0,link=$line/device" 2>/dev/null &
    echo "$!" >"$line/socat.pid"
    tries=100
    while { [ ! -e "$line/host" ] || [ ! -e "$line/device" ]; } && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    [ -e "$line/host" ] && [ -e "$line/device" ] || fail "socat made no pty pair in $line"
}

# Stops the socat of line LINE (a folder line_start made).
line_stop() {
    [ -f "$1/socat.pid" ] || return 0
    kill "$(cat "$1/socat.pid")" 2>/dev/null || true
    rm -f "$1/socat.pid"
}

# Adapter SLOT (0, 1...) is QEMU's device ftdiSLOT on the chardev
# lineSLOT, with the USB serial number unitSLOT by which the guest finds
# its port; run/ftdiSLOT.line names the line it is plugged onto.

# Plugs adapter SLOT (0 when not given) in, its far end on the current
# line, and waits for the guest's port of it; sets port_name (ttyUSB0...).
adapter_plug() {
    slot=${1:-0}
    qmp plug chardev-add \
        "{\"id\": \"line$slot\", \"backend\": {\"type\": \"serial\", \"data\": {\"device\": \"$line/host\"}}}" ||
        fail "chardev-add of $line/host: $qmp_error"
    echo "$line" >"$run/ftdi$slot.line"
    qmp plug device_add \
        "{\"driver\": \"usb-serial\", \"id\": \"ftdi$slot\", \"chardev\": \"line$slot\", \"bus\": \"xhci.0\", \"serial\": \"unit$slot\"}" ||
        fail "device_add of adapter $slot: $qmp_error"
    state=$(guest "plug-$qmp_serial" "port_wait present unit$slot") || fail "the guest did not answer: $state"
    [ "${state%% *}" = present ] || fail "the guest shows no port of adapter $slot after device_add"
    port_name=${state#present }
}

# Unplugs adapter SLOT (0 when not given) with device_del and sets
# unplugged to the host's time just before it.
adapter_unplug() {
    unplugged=$(now)
    qmp unplug device_del "{\"id\": \"ftdi${1:-0}\"}" ||
        fail "device_del of adapter ${1:-0}: $qmp_error"
}

# Once adapter SLOT (0 when not given) is out: waits for the guest to lose
# its port, then drops the adapter's line.
adapter_release() {
    slot=${1:-0}
    state=$(guest "gone-$qmp_serial" "port_wait gone unit$slot") || fail "the guest did not answer: $state"
    [ "$state" = gone ] || fail "the guest still shows the port of adapter $slot after device_del"
    qmp release chardev-remove "{\"id\": \"line$slot\"}" ||
        fail "chardev-remove of line$slot: $qmp_error"
    line_stop "$(cat "$run/ftdi$slot.line")"
    rm -f "$run/ftdi$slot.line"
}

# Takes out every adapter not yet released, unplugged or not: the end of a
# row, wherever the row stopped.
adapters_out() {
    for plugged in "$run"/ftdi*.line; do
        [ -f "$plugged" ] || continue
        slot=${plugged##*/ftdi}
        slot=${slot%.line}
        # One already unplugged is no device any more: QEMU refuses it again.
        qmp unplug device_del "{\"id\": \"ftdi$slot\"}" || true
        adapter_release "$slot"
    done
}
