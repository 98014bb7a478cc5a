#!/bin/bash
# Shows Tolvane at work without a display of your own: starts it on a virtual
# display, takes a screenshot, clicks it, prints what the clipboard got and
# takes a second screenshot. The Linux program by default; with --windows the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=false
if [[ "${1:-}" == "--windows" ]]; then
    windows=true
    shift
fi
bash scripts/install-deps.sh >/dev/null
if $windows; then
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 --target Tolvane >/dev/null
else
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target tolvane >/dev/null
fi

out="${1:-$PWD/build/demo}"
mkdir -p "$out"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/wineprefix-demo"

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -u "$displayfd" number
export DISPLAY=":$number"
program=""
cleanup() {
    [[ -n "$program" ]] && kill "$program" 2>/dev/null
    $windows && tests/wine/prefix.sh stop
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

if $windows; then
    tests/wine/prefix.sh start
    /usr/lib/wine/wine64 build/win64/src/Tolvane.exe </dev/null >/dev/null 2>&1 &
else
    QT_QPA_PLATFORM=xcb build/linux/src/tolvane </dev/null >/dev/null 2>&1 &
fi
program=$!
for _ in $(seq 100); do
    window=$(xdotool search --name '^Tolvane$' 2>/dev/null | head -n1) && [[ -n "$window" ]] && break
    sleep 0.1
done
if [[ -z "${window:-}" ]]; then
    echo "Tolvane's window did not appear." >&2
    exit 1
fi
sleep 0.5
import -window root "$out/before-click.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
printf 'previous clipboard' | xclip -selection clipboard
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
sleep 0.5
echo "Clipboard: $(xclip -selection clipboard -o)"
import -window root "$out/after-click.png"
echo "Screenshots: $out/before-click.png $out/after-click.png"
