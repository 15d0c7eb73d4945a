#!/bin/sh
# The guest's first process (/init in its initramfs). It loads the USB serial
# modules, then takes one command a line from the host on ttyS1, "NAME
# COMMAND...", and answers with the command's output, each line "NAME: ...",
# and then "@@done NAME CODE". Uploads run in the background and say
# "@@exit NAME CODE" when they end. The kernel's own messages go to ttyS0.
PATH=/bin
HOME=/root
BOOTLOAD_PREFIX=/tmp/prefix
export PATH HOME BOOTLOAD_PREFIX
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /root

console=/dev/ttyS1
adapter=/sys/bus/usb-serial/devices/ttyUSB0
stty -F "$console" 115200 raw -echo
exec <"$console" >"$console" 2>&1

for module in $(cat /modules/order); do
    insmod "/modules/$module.ko" || echo "@@insmod-failed $module"
done

# Waits up to 20 s until the adapter's port is there (present) or gone;
# prints which it found.
port_wait() {
    tries=400
    while [ "$tries" -gt 0 ]; do
        if [ -e "$adapter" ] && [ -c /dev/ttyUSB0 ]; then
            state=present
        else
            state=gone
        fi
        [ "$state" = "$1" ] && break
        tries=$((tries - 1))
        sleep 0.05
    done
    echo "$state"
}

latency() { cat "$adapter/latency_timer"; }

set_latency() { echo "$1" >"$adapter/latency_timer"; }

# stty -a also asks its output for a window size, which a file has not.
line_settings() { stty -a -F /dev/ttyUSB0 2>/dev/null; }

# upload NAME: bootload-uploader flashes the release through the adapter,
# in the background; its exit code, then its output, then an end line.
upload() {
    (
        bootload-uploader /release.exe --port /dev/ttyUSB0 </dev/null >"/tmp/$1.out" 2>&1
        echo "@@exit $1 $?"
        sed "s/^/$1: /" "/tmp/$1.out"
        echo "@@output $1"
    ) </dev/null >"$console" 2>&1 &
}

echo "@@ready $(cut -d' ' -f1 /proc/uptime)"
while IFS= read -r line; do
    name=${line%% *}
    command=${line#* }
    eval "$command" >/tmp/command.out 2>&1
    code=$?
    sed "s/^/$name: /" /tmp/command.out
    echo "@@done $name $code"
done
