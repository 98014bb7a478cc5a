#!/bin/sh
# Starts (or stops) the Wine prefix that the Windows tests run in.
#   prefix.sh start  - create the prefix when missing, keep its server running
#   prefix.sh stop   - end the server and every program of the prefix
# Wine's helper processes inherit whatever output they are given and outlive
# the program that started them, so they get /dev/null, never a test's pipe.
set -eu
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=/usr/lib/wine/wine64
SERVER=/usr/lib/wine/wineserver64
case "${1:-start}" in
start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$WINE" wineboot -i </dev/null >/dev/null 2>&1
    fi
    # A server that is still going away refuses -p; wineboot then starts one.
    "$SERVER" -p </dev/null >/dev/null 2>&1 || true
    # The window is laid out for Segoe UI, which only Windows has; Wine would
    # draw its text in a wider family that cuts the second line short. These
    # are the Linux program's stand-ins, nearest to Segoe UI's widths first:
    # Wine takes the first one installed (Cantarell is a dependency), and
    # never one over a real Segoe UI. Set on every start, for older prefixes.
    "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_MULTI_SZ \
        /d 'Cantarell\0Liberation Sans\0Arimo\0Nimbus Sans\0Open Sans\0Noto Sans' /f </dev/null >/dev/null 2>&1
    "$WINE" wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    "$SERVER" -k </dev/null >/dev/null 2>&1 || true
    "$SERVER" -w </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
