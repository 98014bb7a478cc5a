#!/bin/sh
# Run once in a new emulated PC, whose root disk is then kept: finishes what
# the packages' scripts could not do on the host (glib's caches of 32-bit
# modules) and makes the 32-bit Wine prefix that each test run copies, which
# takes minutes here. Prints "prepared" last when all went well.
set -eu
export HOME=/root LC_ALL=C.UTF-8 TZ=UTC
for helper in /usr/lib/i386-linux-gnu/glib-2.0/gio-querymodules; do
    [ ! -x "$helper" ] || "$helper" /usr/lib/i386-linux-gnu/gio/modules
done
[ ! -x /usr/lib/i386-linux-gnu/glib-2.0/glib-compile-schemas ] ||
    /usr/lib/i386-linux-gnu/glib-2.0/glib-compile-schemas /usr/share/glib-2.0/schemas

template=/opt/tolvane/wine32-prefix
rm -rf "$template"
mkdir -p "$(dirname "$template")"
Xvfb :9 -screen 0 1024x768x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:9 WINEPREFIX="$template" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
started=$(cut -d' ' -f1 /proc/uptime)
/usr/lib/wine/wine wineboot -i >/work/wineboot.log 2>&1
/usr/lib/wine/wineserver32 -w
kill "$xvfb"
[ -f "$template/system.reg" ] && [ -d "$template/drive_c/windows/system32" ]
echo "tolvane-guest: the 32-bit Wine prefix made in $(awk -v s="$started" '{ printf "%.0f", $1 - s }' /proc/uptime) s"
sync
echo prepared
