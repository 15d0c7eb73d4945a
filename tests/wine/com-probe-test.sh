#!/bin/sh
# The Win32 serial port calls under Wine, on a fresh pty pair mapped as COM5:
# line 38400 8N1, the session's time-outs while open and the port's own
# written back before closing, reads and writes, and the failure of an unmapped port.
#   com-probe-test.sh WIN32_BUILD_DIR
# Exits 77 (skipped) when the probe has not been built or wine/socat are missing.

build_dir=${1:?usage: com-probe-test.sh WIN32_BUILD_DIR}
probe=$build_dir/tests/wine/ComProbe.exe
here=$(cd "$(dirname "$0")" && pwd)

[ -f "$probe" ] || { echo "skipped: $probe not built"; exit 77; }
command -v wine >/dev/null 2>&1 && command -v socat >/dev/null 2>&1 || { echo "skipped: needs wine and socat"; exit 77; }

. "$here/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/com-probe.XXXXXX")
socat_pid=
reader_pid=
cleanup() {
    wine_prefix_stop  # before the pty goes away, or wineserver gets SIGHUP
    [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT


wine_prefix_init "$work/prefix"

socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" &
socat_pid=$!
for _ in $(seq 50); do
    [ -e "$work/ttyA" ] && [ -e "$work/ttyB" ] && break
    sleep 0.1
done
ln -sfn "$work/ttyA" "$WINEPREFIX/dosdevices/com5"

# The device's side: collects what the probe writes, and has sent "AB".
timeout 60 head -c 19 <"$work/ttyB" >"$work/received" &
reader_pid=$!
printf 'AB' >"$work/ttyB"

(cd "$(dirname "$probe")" && wine ./ComProbe.exe 5) >"$work/com5.out" 2>"$work/com5.err"
echo "probe exit $?"
cat "$work/com5.out"
wait "$reader_pid"
reader_pid=

check open ok "$(value open "$work/com5.out")"
check line "BaudRate:38400 ByteSize:8 Parity:0 StopBits:0" "$(value line "$work/com5.out")"
check saved-timeouts 7,8,9,10,11 "$(value saved "$work/com5.out")"
check session-timeouts 0,0,100,0,0 "$(value session "$work/com5.out")"
check event-char 4E "$(value eventchar "$work/com5.out")"
check event-mask 6 "$(value eventmask "$work/com5.out")"
check initial-timeouts 0,0,0,0,0 "$(value initial "$work/com5.out")"
check timeouts-written-back 7,8,9,10,11 "$(value restored "$work/com5.out")"
check pty-speed 38400 "$(stty -F "$work/ttyA" speed)"
check input-count 2 "$(value inputcount "$work/com5.out")"
check read 4142 "$(value read "$work/com5.out")"

empty=$(value emptyread "$work/com5.out")
check empty-read-got 0 "${empty%%,*}"
ms=${empty#*,}
if [ "$ms" -ge 90 ] 2>/dev/null && [ "$ms" -le 200 ]; then
    echo "ok   empty-read-time: $ms ms"
else
    echo "FAIL empty-read-time: expected 90..200 ms, got '$ms'"
    failures=$((failures + 1))
fi

check written "59 3b ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff f0" \
    "$(od -An -v -tx1 "$work/received" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"

(cd "$(dirname "$probe")" && wine ./ComProbe.exe 7) >"$work/com7.out" 2>"$work/com7.err"
check unmapped-port failed,2 "$(value open "$work/com7.out")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
