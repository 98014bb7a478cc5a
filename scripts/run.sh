#!/bin/bash
# Builds Tolvane and starts it on your display. The Windows build runs under
# 64-bit Wine. Needs root on Debian 12 the first time (it installs what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target Tolvane

if [[ -z "${DISPLAY:-}" ]]; then
    echo "There is no display here (DISPLAY is not set), so Tolvane has nowhere to show its window."
    echo "To see it work on a virtual display instead, run:  bash scripts/demo.sh"
    exit 1
fi

export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${TOLVANE_WINEPREFIX:-$PWD/build/wineprefix-run}"
tests/wine/prefix.sh start
exec /usr/lib/wine/wine64 build/win64/src/Tolvane.exe
