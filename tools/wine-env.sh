# Shared Wine settings of the dev scripts; source it.
# QUORVEX_ROOT: the checkout; WINEPREFIX: a prefix of the project's own under the build folder.
QUORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QUORVEX_ROOT
: "${QUORVEX_BUILD:=$QUORVEX_ROOT/build/windows-x64}"
export QUORVEX_BUILD
: "${WINEPREFIX:=$QUORVEX_BUILD/wineprefix}"
export WINEPREFIX
export WINEARCH=win64
: "${WINEDEBUG:=-all}"
export WINEDEBUG
# No Mono/Gecko installers and no first-run dialogs in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Wine's 64-bit loader, through tools/wine (its address space laid out the same each time).
quorvex_wine() {
    "$QUORVEX_ROOT/tools/wine" "$@"
}

# Under set -e a failed step would end the script without a word: name it instead.
quorvex_report_failures() {
    set -E
    QUORVEX_SCRIPT_NAME="$1"
    trap 'quorvex_failed_step $? "$BASH_COMMAND" "$LINENO"' ERR
}
quorvex_failed_step() {
    echo "$QUORVEX_SCRIPT_NAME: failed (exit code $1) at line $3: $2" >&2
}
