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

# The port (ttyUSB0...) of the adapter whose USB serial number is SERIAL,
# once its node is there; false when there is none.
port_of() {
    for port in /sys/bus/usb-serial/devices/ttyUSB*; do
        [ -e "$port" ] || continue
        usb=$(readlink -f "$port")/../..
        if [ "$(cat "$usb/serial" 2>/dev/null)" = "$1" ] && [ -c "/dev/${port##*/}" ]; then
            echo "${port##*/}"
            return 0
        fi
    done
    return 1
}

# port_wait present|gone SERIAL: waits up to 20 s until the port of the
# adapter with that serial number is there or gone; prints which it found,
# and the port's name when present ("present ttyUSB0").
port_wait() {
    tries=400
    while [ "$tries" -gt 0 ]; do
        if found=$(port_of "$2"); then
            state="present $found"
        else
            state=gone
        fi
        [ "${state%% *}" = "$1" ] && break
        tries=$((tries - 1))
        sleep 0.05
    done
    echo "$state"
}

# port_held PATH: waits up to 20 s until some process has the device PATH
# open; prints held or free.
port_held() {
    tries=400
    while [ "$tries" -gt 0 ]; do
        if ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q -- " -> $1\$"; then
            echo held
            return 0
        fi
        tries=$((tries - 1))
        sleep 0.05
    done
    echo free
}

latency() { cat "$adapter/latency_timer"; }

set_latency() { echo "$1" >"$adapter/latency_timer"; }

# stty -a also asks its output for a window size, which a file has not.
line_settings() { stty -a -F /dev/ttyUSB0 2>/dev/null; }

# upload NAME [OPTION...]: bootload-uploader flashes the release in the
# background, with the options given (else --port /dev/ttyUSB0); each line
# of its output as it comes, "NAME: ...", then its exit code and an end
# line. Its process id is in /tmp/NAME.pid for upload_stop.
upload() {
    job=$1
    shift
    [ "$#" -gt 0 ] || set -- --port /dev/ttyUSB0
    rm -f "/tmp/$job.code"
    (
        {
            sh -c 'echo $$ >"$0"; exec bootload-uploader /release.exe "$@"' "/tmp/$job.pid" "$@" </dev/null 2>&1
            echo $? >"/tmp/$job.code"
        } | while IFS= read -r text || [ -n "$text" ]; do
            echo "$job: $text"
        done
        echo "@@exit $job $(cat "/tmp/$job.code")"
        echo "@@output $job"
    ) </dev/null >"$console" 2>&1 &
}

# Ends upload NAME with SIGTERM, as a user's kill would.
upload_stop() { kill "$(cat "/tmp/$1.pid")"; }

echo "@@ready $(cut -d' ' -f1 /proc/uptime)"
while IFS= read -r line; do
    name=${line%% *}
    command=${line#* }
    eval "$command" >/tmp/command.out 2>&1
    code=$?
    sed "s/^/$name: /" /tmp/command.out
    echo "@@done $name $code"
done
