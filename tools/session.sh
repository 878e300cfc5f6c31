# Starts (and on exit stops) the display and the Wine session that the dev
# scripts share: one Xvfb unless QUORVEX_USE_DISPLAY=1 keeps the user's, and
# one persistent wineserver for the project's prefix. Source it after wine-env.sh.

QUORVEX_XVFB_PID=""
quorvex_session_stop() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    if [ -n "$QUORVEX_XVFB_PID" ]; then
        kill "$QUORVEX_XVFB_PID" >/dev/null 2>&1 || true
        wait "$QUORVEX_XVFB_PID" 2>/dev/null || true
    fi
}

quorvex_session_start() {
    if [ "${QUORVEX_USE_DISPLAY:-0}" != 1 ] || [ -z "${DISPLAY:-}" ]; then
        local fifo
        fifo=$(mktemp -u)
        mkfifo "$fifo"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
        QUORVEX_XVFB_PID=$!
        local number
        read -r number <"$fifo"
        rm -f "$fifo"
        export DISPLAY=":$number"
        export QUORVEX_HEADLESS_DISPLAY=1
    fi
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    # The first program of a session starts Wine's background processes, which
    # keep the standard handles they inherit: give them none of the caller's.
    quorvex_wine wineboot --init </dev/null >/dev/null 2>&1 || true
    if [ ! -f "$WINEPREFIX/.quorvex-ready" ]; then
        quorvex_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
        touch "$WINEPREFIX/.quorvex-ready"
    fi
}
