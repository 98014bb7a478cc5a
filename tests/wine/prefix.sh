#!/bin/sh
# Starts (or stops) the Wine prefix that the Windows tests run in.
#   prefix.sh start  - create the prefix when missing, keep its server running
#   prefix.sh stop   - end the server and every program of the prefix
# Wine's helper processes inherit whatever output they are given and outlive
# the program that started them, so they get /dev/null or a file, never a
# test's pipe.
set -eu
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=/usr/lib/wine/wine64
SERVER=/usr/lib/wine/wineserver64
case "${1:-start}" in
start)
    # Making the prefix and starting its services are Wine's own steps,
    # which now and then fail on a busy machine (seen once: wineboot -i could
    # not load kernel32.dll). A failed attempt is told on stderr, with Wine's
    # exit code and what it printed (kept in a file: those helpers may hold
    # it open), and made again from the start; a half-made prefix is removed
    # first, or every later start would reuse it.
    log="$WINEPREFIX-setup.log"
    attempts=3
    attempt=1
    while :; do
        status=0
        step="wineboot -i"
        mkdir -p "$WINEPREFIX"
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$WINE" wineboot -i </dev/null >"$log" 2>&1 || status=$?
        fi
        if [ "$status" -eq 0 ]; then
            step="wineboot"
            # A server that is still going away refuses -p; wineboot then starts one.
            "$SERVER" -p </dev/null >/dev/null 2>&1 || true
            # The window is laid out for Segoe UI, which only Windows has; Wine would
            # draw its text in a wider family that cuts the second line short. These
            # are the Linux program's stand-ins, nearest to Segoe UI's widths first:
            # Wine takes the first one installed (Cantarell is a dependency), and
            # never one over a real Segoe UI. Set on every start, for older prefixes.
            "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_MULTI_SZ \
                /d 'Cantarell\0Liberation Sans\0Arimo\0Nimbus Sans\0Open Sans\0Noto Sans' /f </dev/null >/dev/null 2>&1 \
                || echo "prefix.sh: Segoe UI's stand-in could not be set; lines may be cut off" >&2
            "$WINE" wineboot </dev/null >"$log" 2>&1 || status=$?
        fi
        [ "$status" -ne 0 ] || break
        echo "prefix.sh: $step exited with $status (attempt $attempt of $attempts): $(cat "$log")" >&2
        "$SERVER" -k </dev/null >/dev/null 2>&1 || true
        "$SERVER" -w </dev/null >/dev/null 2>&1 || true
        [ "$step" = wineboot ] || rm -rf "$WINEPREFIX"
        [ "$attempt" -lt "$attempts" ] || exit 1
        attempt=$((attempt + 1))
    done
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
