# Shared set-up for running the Windows executable under Wine, headless.
# Source it; then call wine_prefix_init DIR before using wine_run.

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32

# A 32-bit prefix with the fonts the windows use, and no window-manager stalls.
# A prefix made once is cached as a template and copied, which takes a second
# instead of the ten of a fresh wineboot.
wine_prefix_init() {
    dir=$1
    template=${BOOTLOAD_WINE_TEMPLATE:-${TMPDIR:-/tmp}/bootload-wine-template}
    if [ ! -f "$template/.ready" ]; then
        rm -rf "$template"
        WINEPREFIX="$template" wine wineboot --init >/dev/null 2>&1
        WINEPREFIX="$template" wineserver -w
        mkdir -p "$template/drive_c/windows/Fonts"
        cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma*.ttf \
            "$template/drive_c/windows/Fonts/" 2>/dev/null || true
        WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        WINEPREFIX="$template" wineserver -w
        touch "$template/.ready"
    fi
    rm -rf "$dir"
    cp -a "$template" "$dir"
    rm -f "$dir/.ready"
    export WINEPREFIX="$dir"
}

# Stops the prefix's wineserver; do it before a pty the exe used goes away.
wine_prefix_stop() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
