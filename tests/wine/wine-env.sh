# Shared set-up for running the Windows executable under Wine, headless.
# Source it; then call wine_prefix_init DIR before using wine_run.

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32

# The checks of the test scripts: check NAME EXPECTED ACTUAL.
failures=0
check() {
    if [ "$2" = "$3" ]; then
        echo "ok   $1: $3"
    else
        echo "FAIL $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

# The message boxes a run showed, one "text|caption|flags" a line, from the
# relay log in $work/relay.log of a run with WINEDEBUG=-all,+relay.
message_boxes() {
    grep -a 'Call user32.MessageBoxA' "$work/relay.log" |
        sed 's/.*MessageBoxA([^"]*"\([^"]*\)",[^"]*"\([^"]*\)",\([0-9a-f]*\)).*/\1|\2|\3/'
}

# Skips the test (exit 77) unless every tool named is installed.
require_tools() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
    done
}

# The value of KEY in a file of KEY=VALUE lines: value KEY FILE.
value() { sed -n "s/^$1=//p" "$2" | tr -d '\r'; }

# A 32-bit prefix with the fonts the windows use, and no window-manager stalls.
# A prefix made once is cached as a template and copied, which takes a second
# instead of the ten of a fresh wineboot.
# The relay channel of message boxes is switched on for tests to read what a
# box said: run with WINEDEBUG=-all,+relay and look for "MessageBoxA(".
wine_prefix_init() {
    dir=$1
    template=${BOOTLOAD_WINE_TEMPLATE:-${TMPDIR:-/tmp}/bootload-wine-template}
    (
        flock 9
        if [ ! -f "$template/.ready" ]; then
            rm -rf "$template"
            WINEPREFIX="$template" wine wineboot --init >/dev/null 2>&1
            WINEPREFIX="$template" wineserver -w
            mkdir -p "$template/drive_c/windows/Fonts"
            cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma*.ttf \
                "$template/drive_c/windows/Fonts/" 2>/dev/null || true
            WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
            WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
                /d 'user32.MessageBoxA' /f >/dev/null 2>&1
            WINEPREFIX="$template" wineserver -w
            touch "$template/.ready"
        fi
    ) 9>"$template.lock"
    rm -rf "$dir"
    cp -a "$template" "$dir"
    rm -f "$dir/.ready"
    export WINEPREFIX="$dir"
}

# A display of its own for the windows: starts Xvfb and exports DISPLAY.
xvfb_start() {
    size=${1:-800x600x24}
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/xvfb-fd.XXXXXX")
    mkfifo "$fifo"
    Xvfb -displayfd 7 -screen 0 "$size" -nolisten tcp 7>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    read -r display_number <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$display_number"
}

xvfb_stop() {
    [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
}

# Waits up to $2 seconds for a top-level window whose title matches the
# regular expression $1, and prints its id.
wait_for_window() {
    tries=$(( ${2:-20} * 10 ))
    while [ "$tries" -gt 0 ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

# The window's geometry once it has stopped changing.
settled_geometry() {
    last=
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
        now=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)
        [ -n "$now" ] && [ "$now" = "$last" ] && break
        last=$now
        sleep 0.25
    done
    echo "$now"
}

# Clicks the close box of a window in its title bar, as a user would.
# (Alt+F4 sent to a window can leave Wine's key state pressed for the next
# program that starts.)
click_close_box() {
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    xdotool mousemove $((X + WIDTH - 14)) $((Y + 12)) click 1 2>/dev/null
}

# Closes window $1 by its close box until its program has ended, which the
# caller's wrapper notes by writing $work/exit.
close_window() {
    for _ in 1 2 3 4 5; do
        click_close_box "$1"
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            [ -f "$work/exit" ] && return 0
            sleep 0.2
        done
    done
}

# Clicks the OK button of a message box, which sits centred at its bottom.
click_message_box_ok() {
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 25)) click 1 2>/dev/null
}

# Uses DIR as the prefix, making it from the template only when it is no
# prefix yet: the settings a user's runs left there stay.
wine_prefix_ensure() {
    dir=$1
    if [ ! -f "$dir/system.reg" ]; then
        mkdir -p "$(dirname "$dir")"
        wine_prefix_init "$dir"
    fi
    export WINEPREFIX="$dir"
}

# Stops the prefix's wineserver; do it before a pty the exe used goes away.
# Switches the prefix's theme off (Wine's default draws with one), as a
# desktop without visual styles has it. Call before the prefix's server runs:
# it edits the registry file the server reads.
wine_theme_off() {
    sed -i 's/^"DllName"=".*\.msstyles"$/"DllName"=""/' "$WINEPREFIX/user.reg"
}

wine_prefix_stop() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

# The first terminal that wineserver opens becomes its controlling terminal,
# and a serial line that is wineserver's controlling terminal never passes
# its input on to the program. So wineserver first gets a terminal of its
# own: a spare pty pair in DIR, opened once as COM9, with the server kept
# running (until wine_prefix_stop) so that it stays its terminal.
wine_claim_terminal() {
    mkdir -p "$1"
    socat "pty,raw,echo=0,link=$1/spare" "pty,raw,echo=0,link=$1/spare-peer" 2>/dev/null &
    CLAIM_PID=$!
    tries=100
    while [ ! -e "$1/spare" ] && [ "$tries" -gt 0 ]; do sleep 0.05; tries=$((tries - 1)); done
    ln -sfn "$1/spare" "$WINEPREFIX/dosdevices/com9"
    wineserver -p
    wine cmd /c "echo.>COM9" >/dev/null 2>&1
}

wine_release_terminal() {
    [ -z "${CLAIM_PID:-}" ] || kill "$CLAIM_PID" 2>/dev/null || true
    CLAIM_PID=
}

# The file name the packer gives the release of a HEX file: the update name
# of its character 19, then its characters 1 to 7 and 14 to 19.
wine_release_name() {
    release_hex=$(basename "$1")
    case $(printf '%s' "$release_hex" | cut -c19) in
        1) release_update=VEXO9_race_update ;;
        2) release_update=Flux_Cube_update ;;
        3) release_update=QANT3_update ;;
        *) release_update=VEXO9_update ;;
    esac
    printf '%s_%s%s.exe\n' "$release_update" "$(printf '%s' "$release_hex" | cut -c1-7)" \
        "$(printf '%s' "$release_hex" | cut -c14-19)"
}

# Packs a HEX file into a release of SOURCE_EXE, as a release maker does:
# the marker file c:\test_brenik.txt switches developer mode on, the exe runs
# with the HEX file's name from OUTDIR as its current directory (the HEX file
# is copied there), and the marker goes again. Succeeds when the release,
# OUTDIR/$(wine_release_name HEX), is there.
#   wine_pack_release SOURCE_EXE HEX OUTDIR
wine_pack_release() {
    pack_exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    pack_hex=$(basename "$2")
    mkdir -p "$3"
    [ "$(cd "$(dirname "$2")" && pwd)" = "$(cd "$3" && pwd)" ] || cp "$2" "$3/$pack_hex"
    echo DEVL_SWITCH >"$WINEPREFIX/drive_c/test_brenik.txt"
    # A failure shows a message box; nobody may be there to confirm it.
    (cd "$3" && timeout 60 wine "$pack_exe" "$pack_hex")
    pack_status=$?
    rm -f "$WINEPREFIX/drive_c/test_brenik.txt"
    [ "$pack_status" -eq 0 ] && [ -f "$3/$(wine_release_name "$pack_hex")" ]
}

# The exit code in file $1 once it has been written, waiting up to $2 seconds.
# The shell creates a file it redirects to before the code is in it, so a
# file that merely exists may still be empty: this waits for its content.
written_exit_code() {
    tries=$(( ${2:-60} * 10 ))
    while [ ! -s "$1" ] && [ "$tries" -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
    if [ -s "$1" ]; then cat "$1"; else echo "still running"; fi
}
