#!/bin/sh
# Prints what the session's port calls cost under Wine, headless, on a pty
# pair mapped to COM1 (a peer sends a stream of 'N' and drains the line).
#   comm-call-cost.sh WIN32_BUILD_DIR
build_dir=${1:-build/win32}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/wine/wine-env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/comm-call-cost.XXXXXX")
peer=
trap '[ -z "$peer" ] || kill "$peer" 2>/dev/null; wine_prefix_stop; wine_release_terminal; xvfb_stop; kill $line 2>/dev/null; rm -rf "$work"' EXIT
xvfb_start 800x600x24
wine_prefix_init "$work/prefix"
wine_claim_terminal "$work/spare"
socat "pty,raw,echo=0,link=$work/host" "pty,raw,echo=0,link=$work/device" 2>/dev/null &
line=$!
while [ ! -e "$work/host" ] || [ ! -e "$work/device" ]; do sleep 0.05; done
ln -sfn "$work/host" "$WINEPREFIX/dosdevices/com1"
python3 - "$work/device" <<'PY' &
import os, sys, termios, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd, termios.TCSANOW)
os.write(fd, b"N" * 4000)
while os.read(fd, 4096):
    pass
PY
peer=$!
wine "$build_dir/bench/CommCallCost.exe"
