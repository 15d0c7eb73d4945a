#!/bin/sh
# The upload session against the faults a real unit and line show, one row a
# kind of fault: each row uploads the 768-block demonstration release into
# bootsim --pace, once with bootload-uploader on bootsim's own pty and once
# with the exe under Wine (on a socat pair mapped to COM1, as the Wine tests
# run it). A row passes when the upload ends with exit 0 and the device's
# flash equal to the image byte for byte, or ends within its bound with an
# outcome the row's "accept" column names. Exit 0 with another flash, or no
# end within the bound, fails every row. The first row, without a fault, is
# each host's own time for the image: the others' bounds are taken from it.
#   exchange-rows.sh WIN32_BUILD_DIR BOOTSIM BOOTLOAD_UPLOADER FILL_CONTAINER WORK
# EXCHANGE_ROWS="NAME ..." runs only those rows; EXCHANGE_HOSTS="native" or
# "wine" only one host. The devices' traces stay in WORK/HOST/ROW/.
# Exits 77 (skipped) when the exe has not been built: the release is made from it.

win32=${1:?usage: exchange-rows.sh WIN32_BUILD_DIR BOOTSIM BOOTLOAD_UPLOADER FILL_CONTAINER WORK}
bootsim=${2:?}
front=${3:?}
fill_container=${4:?}
top=${5:?}
exe=$win32/BootloadUploader.exe
here=$(cd "$(dirname "$0")" && pwd)
wine_here=$here/../wine
hosts=${EXCHANGE_HOSTS:-native wine}

[ -f "$exe" ] || { echo "skipped: $exe not built"; exit 77; }
. "$wine_here/wine-env.sh"
. "$wine_here/upload-env.sh"

# One row a kind of fault. accept: the outcome the row takes: "ok" (exit 0
# and a whole, equal flash) or "7" (exit 7, the line too noisy, which the
# exe shows as its noisy-line box: the session started over as often as it
# may); "ok/7" takes either. extra: seconds the row adds to one upload of
# the image (an adapter's hold on each of the 768 answers, a late page size,
# blocks sent again after a restart or a start-over, an erase and the
# listen behind the end bytes that lasts as long). Every device is paced
# (--pace) but the unpaced- rows'; the queued row's device is switched on
# before the host opens the line. A row whose name begins with one-erase-
# also wants exactly one erase in the device's trace.
rows() {
    cat <<'EOF'
no-fault                ok    0
fast-announces-usb      ok    12.5  --announce-ms 1 --adapter-latency-ms 16
p-said-again            ok    0     --repeat-reply P:0:1
n100-again-104-damaged  ok    0.5   --repeat-reply N:100:1 --corrupt-frame 104
variant-noise-before-n  ok    1     --noise-byte 0x31:200:answer
restart-before-y-frame  ok    0.5   --restart-after-ack 58
restart-before-yd-frame ok    0.5   --restart-after-ack 47
stray-o-straight        ok    0.5   --straight-to-program --initial-fill 0xFF --noise-byte 0x4F:100:answer
x-said-twice            ok    0.5   --corrupt-frame 50 --repeat-reply X:0:1
stray-x-inside-frame    ok    5     --noise-byte 0x58:300:1
page-size-late          ok    0.5   --page-size-delay-ms 300
announce-once-reset-y   ok    0.5   --announce-once --reset-on-first-y
queued-announces        ok    0.5   --answer-again --announce-ms 10
bit-errors-1e-5         ok    6     --bit-errors 1e-5 --seed 2
bit-errors-1e-4         ok    25    --bit-errors 1e-4 --seed 3
bit-errors-1e-3         ok/7  90    --bit-errors 1e-3 --seed 4
one-erase-2s-keeps-all  ok    5     --erase-ms 2000 --busy-hears all
one-erase-5s-keeps-two  ok    12    --erase-ms 5000 --busy-hears last2
page-writes-stray-1     ok    8     --page-size 1024 --page-write-ms 600 --noise-byte 0x31:127:1
ack-before-write-lost   ok    30    --page-size 1024 --page-write-ms 100 --ack-before-write --busy-hears none
unpaced-fast-link       ok    3
silent-after-frame-100  7     20    --silent-after 100
EOF
}
# Notes on the rows:
# - restart-before-y-frame: the 'N' of frame 58 (from 0) is followed by block
#   59, whose data holds 0x59 at offset 5 and no command byte behind it: the
#   restarted unit takes it as 'Y' and answers 'O' where the host waits for
#   block 59's answer. restart-before-yd-frame: block 48 holds 0x59 and, four
#   bytes behind it, 'D': the unit answers 'O', then erases its flash and
#   answers 'D'. (Blocks holding 0x59: 7 10 48 59 71 154 ...; the script
#   checks that these two still do.)
# - stray-o-straight: the unit goes from 'Y' straight to programming and does
#   no erase; its flash starts erased (0xFF) so that a whole upload equals the
#   image.
# - x-said-twice: frame 50 is rejected, and that 'X' said again 1 ms later.
# - stray-x-inside-frame: 1 ms after frame 300's first byte, with 3.7 ms of
#   that frame still to come: the session starts over.
# - bit-errors-*: every bit both ways flipped with that chance; at 1e-3 an
#   upload of 768 blocks rarely gets through and ends with the noisy-line
#   stop. Which bytes are hit depends on the host's timing, so the outcome
#   differs from run to run, never the flash of an upload that ended.
# - one-erase-*: a slow erase, and what the unit hears meanwhile.
# - page-writes-stray-1: pages of 64 blocks written for 600 ms, and a byte
#   equal to the variant character while frame 127 comes in, before the
#   write of its page.
# - ack-before-write-lost: the unit answers a page's last block before it
#   writes the page and loses what comes meanwhile: the session learns to
#   wait for the write.
# - unpaced-fast-link: bootsim answers as fast as the pty passes bytes.
# - silent-after-frame-100: the unit says nothing more from frame 100 on: one
#   start-over with not a byte from it, then the noisy-line stop (the exe's box).

image_blocks=768
# Line time of one upload of the image, first 'P' to second 'E'.
line_seconds=$(awk -v b=$image_blocks 'BEGIN { printf "%.2f", (b * 19 + 2) * 10 / 38400 }')
# A run's bound: the host's own time for the image without a fault (the wire
# and what the host adds to each block: about 0.2 ms natively, 1 to 5 ms for
# the exe under Wine, up to 16 ms on a loaded machine) half again, plus the row's extra,
# plus a second. The fault-free run itself gets five line times and 2 s.
bound() { awk -v base="$1" -v e="$2" 'BEGIN { printf "%.1f\n", base * 1.5 + e + 1 }'; }
first_bound=$(awk -v line="$line_seconds" 'BEGIN { printf "%.1f\n", line * 5 + 2 }')
# Whole seconds for bootsim's --timeout-s, beyond a bound.
beyond() { awk -v t="$1" -v more="$2" 'BEGIN { printf "%d\n", int(t) + 1 + more }'; }

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

selected() {
    [ -z "${EXCHANGE_ROWS:-}" ] && return 0
    case " $EXCHANGE_ROWS " in *" $1 "*) return 0 ;; esac
    return 1
}

# Waits up to $2 seconds until the trace $1 shows 5 announces sent.
wait_queued() { wait_for_announces "$1" 5 "$2"; }

# A row's verdict from its outcome: judge ACCEPT OUTCOME, "PASS" or "FAIL".
judge() {
    case $2 in
        ok) case "/$1/" in */ok/*) echo PASS ;; *) echo FAIL ;; esac ;;
        7) case "/$1/" in */7/*) echo PASS ;; *) echo FAIL ;; esac ;;
        *) echo FAIL ;;
    esac
}

# What a finished upload left in the device: "ok" for the image, else why not.
flash_outcome() {
    device_code=$1
    flash=$2
    [ "$device_code" = 0 ] || { echo "0, but the device did not end ($device_code)"; return; }
    [ "$(same_bytes "$flash" "$work_image" 16128)" = same ] || { echo "0, but the flash differs"; return; }
    echo ok
}

# bootload-uploader on bootsim's own pty, within $limit seconds:
# native_row NAME OPTIONS...; the outcome in outcome, the seconds in seconds.
native_row() {
    name=$1
    shift
    d=$top/native/$name
    trace=$d/trace.txt
    rm -rf "$d"
    mkdir -p "$d"
    pace=--pace
    case $name in unpaced-*) pace= ;; esac
    # shellcheck disable=SC2086
    "$bootsim" --link "$d/tty" $pace --ready-file "$d/ready" --trace "$d/trace.txt" --flash-out "$d/flash.bin" \
        --timeout-s "$(beyond "$limit" 5)" "$@" >"$d/bootsim.out" 2>&1 &
    device=$!
    tries=200
    while [ ! -f "$d/ready" ] && [ "$tries" -gt 0 ]; do sleep 0.05; tries=$((tries - 1)); done
    [ "$name" != queued-announces ] || wait_queued "$d/trace.txt" 10
    started=$(now)
    timeout -k 2 "$limit" "$front" "$release" --port "$d/tty" >"$d/front.out" 2>&1 </dev/null
    code=$?
    seconds=$(since "$started")
    if [ "$code" = 0 ]; then
        wait "$device"
        outcome=$(flash_outcome $? "$d/flash.bin")
    else
        kill "$device" 2>/dev/null
        wait "$device" 2>/dev/null
        case $code in
            124 | 137) outcome="no end in ${limit} s" ;;
            *) outcome=$code ;;
        esac
    fi
}

# The exe under Wine, a fresh process and wineserver for each row, pressing
# Upload and switching the device on as upload-test.sh does, within $limit
# seconds of the device's start: wine_row NAME OPTIONS...; the outcome in
# outcome, the seconds in seconds.
wine_row() {
    name=$1
    shift
    work=$top/wine/$name
    trace=$work/trace.txt
    rm -rf "$work"
    mkdir -p "$work"
    wine_claim_terminal "$work/spare-line"
    line_start "$work/line"
    outcome=
    DEVICE_UNPACED=
    case $name in unpaced-*) DEVICE_UNPACED=1 ;; esac
    export DEVICE_UNPACED
    if [ "$name" = queued-announces ]; then
        device_start "$work/line" --flash-out "$work/flash.bin" --trace "$work/trace.txt" \
            --timeout-s "$(beyond "$limit" 60)" "$@"
        wait_queued "$work/trace.txt" 10
    fi
    start_uploader "$release" "$title"
    [ -n "$main" ] || outcome="harness: no main window"
    [ -n "$outcome" ] || press_upload
    [ -n "$outcome" ] || wait_for_window '^Upload \(' 30 >/dev/null || outcome="harness: no upload window"
    upload=$(xdotool search --onlyvisible --name '^Upload \(' 2>/dev/null | head -1)
    if [ -z "$outcome" ] && [ "$name" != queued-announces ]; then
        device_start "$work/line" --flash-out "$work/flash.bin" --trace "$work/trace.txt" \
            --timeout-s "$(beyond "$limit" 5)" "$@"
    fi
    started=$(now)
    [ -n "$outcome" ] || outcome=$(wine_upload_end "$started" "$limit")
    seconds=$(since "$started")
    if [ "$outcome" = closed ]; then
        outcome=$(flash_outcome "$(device_wait "$(beyond "$limit" 10)")" "$work/flash.bin")
    fi
    box=$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -1)
    # The box as the user sees it, to look at.
    [ -z "$box" ] || import -window root "$work/box.png" 2>/dev/null || true
    [ -z "$box" ] || click_message_box_ok "$box"
    [ -z "$upload" ] || [ "$(wait_window_gone "$upload" 2)" = closed ] || click_cancel "$upload"
    close_uploader
    wine_prefix_stop
    wine_release_terminal
    device_stop
    line_stop
}

# How the exe's upload ended, waiting until $2 s after the time $1:
# "closed" (the upload window closed by itself, no box), 7 (the noisy-line
# box), "box: TEXT" (another box), or no end.
wine_upload_end() {
    while awk -v s="$(since "$1")" -v b="$2" 'BEGIN { exit !(s < b) }'; do
        if xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; then
            text=$(message_boxes | tail -1 | cut -d'|' -f1)
            case $text in "$too_noisy_text"*) echo 7 ;; *) echo "box: $text" ;; esac
            return
        fi
        xdotool search --onlyvisible --name '^Upload \(' >/dev/null 2>&1 || { echo closed; return; }
        sleep 0.05
    done
    echo "no end in $2 s"
}

rm -rf "$top"
mkdir -p "$top"
release=$top/VEXO9_race_update_200101a_v80_1.exe
work_image=$top/image.bin
"$fill_container" "$exe" "$release" --version 200101 --variant 1 \
    --hex "$here/../../tools/demo/200101a_VEXO9_v80_1.hex" >/dev/null || { echo "FAIL the release was not made"; exit 1; }
"$front" "$release" --image-out "$work_image" >/dev/null || { echo "FAIL no image"; exit 1; }
title='^VEXO9_race_update 200101  \(1\)$'
# The noisy-line box's text, as far as its first line in the source.
too_noisy_text=$(sed -n '/LineTooNoisyMessage\[\] =/{n;s/^ *"\([^"]*\)".*/\1/p}' "$here/../../src/core/UploadHEXTexts.h")
[ -n "$too_noisy_text" ] || { echo "FAIL the noisy-line message was not found"; exit 1; }

# The restart rows rest on these blocks holding 0x59 (and 'D' behind it in block 48).
python3 - "$work_image" <<'EOF' || { echo "FAIL the restart rows no longer fit the demo image"; exit 1; }
import sys
image = open(sys.argv[1], "rb").read()
block = lambda n: image[n * 16:n * 16 + 16]
assert block(59).find(b"Y") >= 0 and not any(c in b"DPE;" for c in block(59)[block(59).find(b"Y"):])
assert block(48).find(b"Y") >= 0 and b"D" in block(48)[block(48).find(b"Y"):]
EOF

case " $hosts " in
    *" wine "*)
        for tool in wine Xvfb xdotool socat; do
            command -v $tool >/dev/null 2>&1 || { echo "note: the exe under Wine is skipped (needs $tool)"; hosts=native; }
        done
        ;;
esac
case " $hosts " in
    *" wine "*)
        trap upload_env_stop EXIT
        xvfb_start 800x600x24
        wine_prefix_init "$top/prefix"
        ;;
esac

echo "image: $image_blocks blocks, $line_seconds s of line time at 38400 8N1; a run's bound: 1.5 x the host's" \
    "time without a fault + the row's extra + 1 s (without a fault: $first_bound s)"
printf '%-24s %-6s %-5s %-6s %-34s %7s %5s  %s\n' row host accept extra outcome seconds bound result
for host in $hosts; do
    base=
    rows | while read -r name accept extra options; do
        [ "$name" = no-fault ] || selected "$name" || continue
        if [ "$name" = no-fault ]; then
            limit=$first_bound
        elif [ -n "$base" ]; then
            limit=$(bound "$base" "$extra")
        else
            outcome="not run: no upload without a fault"
            seconds=-
            limit=-
        fi
        # shellcheck disable=SC2086
        [ "$limit" = - ] || ${host}_row "$name" $options
        case $name:$outcome in
            one-erase-*:ok)
                erases=$(grep -c 'erase the application area' "$trace")
                [ "$erases" = 1 ] || outcome="ok, but $erases erases"
                ;;
        esac
        result=$(judge "$accept" "$outcome")
        [ "$name:$result" != no-fault:PASS ] || base=$seconds
        printf '%-24s %-6s %-5s %-6s %-34s %7s %5s  %s\n' "$name" "$host" "$accept" "$extra" "$outcome" "$seconds" \
            "$limit" "$result"
        echo "$result" >>"$top/results"
    done
done
ran=$(grep -c . "$top/results" 2>/dev/null || echo 0)
failed=$(grep -c FAIL "$top/results" 2>/dev/null || true)
echo "$failed of $ran runs failed; traces in $top/HOST/ROW/"
[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ]
