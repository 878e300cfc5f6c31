# Starts (and on exit stops) the display and the Wine session that the dev
# scripts share: one Xvfb unless QUORVEX_USE_DISPLAY=1 keeps the user's, and
# one persistent wineserver for the project's prefix. Source it after wine-env.sh.
#
# quorvex_session_start [join]: with "join", a session of the prefix that already
# runs (another run command, a test run) is joined and left running at the end;
# without it, such a session is reported with how to end it, and start-up fails.

QUORVEX_XVFB_PID=""
QUORVEX_SESSION_JOINED=0
QUORVEX_SESSION_OWNED=0
QUORVEX_WINESERVER=/usr/lib/wine/wineserver

# Prints the pid of the wineserver that serves $WINEPREFIX, if one runs. A server
# works in a folder named for the prefix's device and inode, whatever else it is
# called, so its working folder tells which prefix it serves.
quorvex_session_server() {
    local wanted pid dir
    [ -d "$WINEPREFIX" ] || return 0
    # Named as the server names it: device and inode in hex.
    wanted="server-$(printf '%x' "0x$(stat -L -c '%D' "$WINEPREFIX")")-$(printf '%x' "$(stat -L -c '%i' "$WINEPREFIX")")"
    # (|| true: a search that finds none is no failure for the scripts' error trap.)
    for pid in $(pgrep -x 'wineserver|wineserver64' 2>/dev/null || true); do
        dir=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
        if [ "${dir##*/}" = "$wanted" ]; then
            echo "$pid"
            return 0
        fi
    done
    return 0
}

quorvex_session_busy_message() {
    echo "A Wine session of $WINEPREFIX is already running (wineserver pid $1):" \
        "another tools/run-frontend or tools/run-tests of this checkout uses it." >&2
    echo "End it (this ends every program in it) with:" \
        "WINEPREFIX='$WINEPREFIX' $QUORVEX_WINESERVER -k" >&2
}

quorvex_session_stop() {
    # Only a session this script started is ended: never one it found running.
    if [ "$QUORVEX_SESSION_OWNED" = 1 ]; then
        # -w: the next session of this prefix can only start once this one is gone.
        "$QUORVEX_WINESERVER" -k >/dev/null 2>&1 || true
        "$QUORVEX_WINESERVER" -w >/dev/null 2>&1 || true
    fi
    if [ -n "$QUORVEX_XVFB_PID" ]; then
        kill "$QUORVEX_XVFB_PID" >/dev/null 2>&1 || true
        wait "$QUORVEX_XVFB_PID" 2>/dev/null || true
    fi
}

# Starts winctl hold and waits until it holds the desktop (it makes a new prefix
# first, which takes a while on a cold machine).
quorvex_session_hold() {
    local ready hold waited=0
    ready=$(mktemp -u "${TMPDIR:-/tmp}/quorvex-hold.XXXXXX")
    quorvex_wine "$QUORVEX_BUILD/tests/tools/winctl.exe" hold "Z:$ready" </dev/null >/dev/null 2>&1 &
    hold=$!
    until [ -e "$ready" ]; do
        if ! kill -0 "$hold" 2>/dev/null; then
            wait "$hold"
            echo "winctl hold ended (exit code $?) before it held Wine's desktop of $WINEPREFIX" >&2
            return 1
        fi
        if [ "$waited" -ge 3000 ]; then
            echo "winctl hold did not hold Wine's desktop of $WINEPREFIX within 300 s" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    rm -f "$ready"
}

quorvex_session_start() {
    local mode="${1:-}" running
    running=$(quorvex_session_server)
    if [ -n "$running" ] && [ "$mode" != join ]; then
        quorvex_session_busy_message "$running"
        return 1
    fi
    export QUORVEX_HEADLESS_DISPLAY=0
    if [ "${QUORVEX_USE_DISPLAY:-0}" != 1 ] || [ -z "${DISPLAY:-}" ]; then
        command -v Xvfb >/dev/null || { echo "Xvfb is not installed (tools/install-packages installs it)" >&2; return 1; }
        local fifo number=""
        fifo=$(mktemp -u)
        mkfifo "$fifo"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
        QUORVEX_XVFB_PID=$!
        read -r number <"$fifo" || true
        rm -f "$fifo"
        if [ -z "$number" ]; then
            echo "Xvfb did not start" >&2
            return 1
        fi
        export DISPLAY=":$number"
        export QUORVEX_HEADLESS_DISPLAY=1
    fi
    mkdir -p "$WINEPREFIX"
    if [ -n "$running" ]; then
        QUORVEX_SESSION_JOINED=1
        echo "joining the Wine session already running for $WINEPREFIX (wineserver pid $running); it stays running afterwards"
    elif ! "$QUORVEX_WINESERVER" -p </dev/null >/dev/null 2>&1; then
        running=$(quorvex_session_server)
        if [ -z "$running" ]; then
            echo "the wineserver for $WINEPREFIX did not start ($QUORVEX_WINESERVER -p failed)" >&2
            return 1
        fi
        # Another start won the race.
        if [ "$mode" != join ]; then
            quorvex_session_busy_message "$running"
            return 1
        fi
        QUORVEX_SESSION_JOINED=1
        echo "joining the Wine session just started for $WINEPREFIX (wineserver pid $running)"
    else
        QUORVEX_SESSION_OWNED=1
    fi
    # Wine ends its desktop (explorer.exe) a second after the last program on it, and
    # the next program starts another that keeps that program's standard handles: a
    # test's output pipe, which the test runner then waits on. A program of ours holds
    # the desktop for the whole session, so that the first explorer.exe, started with
    # none of the caller's handles, is the only one. It is the session's first program
    # (a new prefix is made for it, as wineboot --init would), and the session starts
    # only once it holds the desktop: no program ever meets a desktop that is closing.
    # The first program of a session also starts Wine's background processes, which
    # keep the standard handles they inherit: give them none of the caller's.
    if [ "$QUORVEX_SESSION_OWNED" = 1 ] && [ -f "$QUORVEX_BUILD/tests/tools/winctl.exe" ]; then
        quorvex_session_hold || return 1
    else
        quorvex_wine wineboot --init </dev/null >/dev/null 2>&1 || true
    fi
    if [ ! -f "$WINEPREFIX/.quorvex-ready" ]; then
        quorvex_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
        touch "$WINEPREFIX/.quorvex-ready"
    fi
}
