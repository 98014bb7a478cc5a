#!/bin/bash
# Builds Tolvane and starts it on your display: the native Linux program (Qt 6).
# Needs root on Debian 12 or 13 the first time (it installs what it needs).
# With --windows it starts the Windows build under 64-bit Wine instead.
# Without a display it runs the demo (scripts/demo.sh) of the same build.
set -euo pipefail
cd "$(dirname "$0")/.."

# A server or a container has no screen: the demo shows the program at work
# on a virtual display instead, which is what someone trying it there wants.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so Tolvane runs on a virtual display instead."
    exec bash scripts/demo.sh "$@"
fi

bash scripts/install-deps.sh run "$@"

if [[ "${1:-}" == "--windows" ]]; then
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 --target Tolvane
    export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPREFIX="${TOLVANE_WINEPREFIX:-$PWD/build/wineprefix-run}"
    tests/wine/prefix.sh start
    exec /usr/lib/wine/wine64 build/win64/src/Tolvane.exe
fi

cmake --preset linux >/dev/null
cmake --build --preset linux --target tolvane
exec build/linux/src/tolvane
