#!/bin/bash
# Shows Tolvane at work without a display of your own: starts it on a virtual
# display, takes a screenshot, clicks it, prints what the clipboard got and
# takes a second screenshot. The Linux program by default; with --windows the
# Windows build under Wine. TOLVANE_DEMO_PROGRAM names a build to show instead
# of the one this script makes (a Windows one with --windows).
# When the window does not show, or the click puts no name on the clipboard,
# it says so and ends with exit code 1.
# With --desktop it shows the window as a user sees it, framed on a desktop
# (the Linux program under a window manager, the Windows one in the frame
# that it paints itself), and writes window.png: the window with a margin of
# that desktop around it. scripts/screenshots.sh makes the README's pictures
# with it.
set -euo pipefail
given_program=""
if [[ -n "${TOLVANE_DEMO_PROGRAM:-}" ]]; then
    given_program=$(realpath -- "$TOLVANE_DEMO_PROGRAM")
fi
cd "$(dirname "$0")/.."

windows=false
desktop=false
options=()
while [[ "${1:-}" == --* ]]; do
    case "$1" in
    --windows) windows=true ;;
    --desktop) desktop=true ;;
    *)
        echo "usage: $0 [--windows] [--desktop] [FOLDER]" >&2
        exit 2
        ;;
    esac
    options+=("$1")
    shift
done
bash scripts/install-deps.sh demo "${options[@]}" >/dev/null
if [[ -n "$given_program" ]]; then
    program_file=$given_program
elif $windows; then
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 --target Tolvane >/dev/null
    program_file=build/win64/src/Tolvane.exe
else
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target tolvane >/dev/null
    program_file=build/linux/src/tolvane
fi

out="${1:-$PWD/build/demo}"
mkdir -p "$out"
rm -f "$out/before-click.png" "$out/after-click.png" "$out/window.png"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/wineprefix-demo"

# How long each step may take. The first start of a program on a new system
# is slow (font caches, Wine's desktop process), a busy machine slower still.
window_seconds=60
paint_seconds=30
clipboard_seconds=30

fail() {
    echo "$*" >&2
    exit 1
}

# Runs the command every tenth of a second until it succeeds; fails when
# that has not happened within the given number of seconds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# How much of the desktop shows around the window in window.png, and its colour.
margin=24
desktop_colour="#3a6ea5"

# A black root: what shows of a window before it paints is then all one colour.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -br -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 30 -u "$displayfd" number || fail "The virtual display (Xvfb) did not start within 30 seconds."
export DISPLAY=":$number"

program=""
window_manager=""
config=""
# Each process is ended and waited for, the X server last, so that none of
# them is left to complain about a lost display after the demo has ended.
# The shell's own notice of a process it killed is not wanted either.
cleanup() {
    if [[ -n "$program" ]]; then
        kill "$program" 2>/dev/null || true
        { wait "$program"; } 2>/dev/null || true
    fi
    if $windows; then
        tests/wine/prefix.sh stop
    fi
    if [[ -n "$window_manager" ]]; then
        kill "$window_manager" 2>/dev/null || true
        { wait "$window_manager"; } 2>/dev/null || true
    fi
    kill "$xvfb" 2>/dev/null || true
    { wait "$xvfb"; } 2>/dev/null || true
    [[ -z "$config" ]] || rm -f "$config"
}
trap cleanup EXIT

if $desktop; then
    xsetroot -solid "$desktop_colour"
    if ! $windows; then
        # Openbox animates minimising: the picture after the click would catch
        # the window on its way to its button.
        config=$(mktemp --suffix=.xml)
        sed 's|<animateIconify>yes</animateIconify>|<animateIconify>no</animateIconify>|' \
            /etc/xdg/openbox/rc.xml >"$config"
        openbox --sm-disable --config-file "$config" </dev/null >/dev/null 2>&1 &
        window_manager=$!
        wm_running() {
            kill -0 "$window_manager" 2>/dev/null || fail "The window manager (openbox) ended at its start."
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
        }
        wait_for "$window_seconds" wm_running ||
            fail "The window manager (openbox) did not take over the display within $window_seconds seconds."
    fi
fi

if $windows; then
    tests/wine/prefix.sh start
    # Wine then draws the frame itself, inside the X window, and leaves the
    # program's dark one to show, as on Windows; by default it leaves the
    # frame to a window manager, and with none the window has no frame at all.
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f \
        </dev/null >/dev/null 2>&1 || fail "Wine's drawing of window frames could not be set in $WINEPREFIX."
    /usr/lib/wine/wine64 "$program_file" </dev/null >/dev/null 2>&1 &
else
    QT_QPA_PLATFORM=xcb "$program_file" </dev/null >/dev/null 2>&1 &
fi
program=$!

still_running() {
    kill -0 "$program" 2>/dev/null && return 0
    local status=0
    wait "$program" || status=$?
    program=""
    fail "Tolvane ended with exit code $status $1."
}

window=""
window_shown() {
    still_running "before its window appeared"
    window=$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n1)
    [[ -n "$window" ]]
}
wait_for "$window_seconds" window_shown ||
    fail "Tolvane's window did not appear within $window_seconds seconds."

# Painted: more than one colour (the text on its background), and the same
# in two looks in a row.
last_look=""
window_painted() {
    still_running "before its window was painted"
    local look
    look=$(import -window "$window" ppm:- 2>/dev/null | identify -format '%k %#' - 2>/dev/null) || return 1
    if [[ "${look%% *}" -gt 1 && "$look" == "$last_look" ]]; then
        return 0
    fi
    last_look=$look
    return 1
}
wait_for "$paint_seconds" window_painted ||
    fail "Tolvane's window did not show its text within $paint_seconds seconds."
if $desktop; then
    # The frame of a window manager is drawn around the window once it has
    # taken it: the screen is pictured once it shows the same twice in a row.
    framed() {
        $windows || xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q " = "
    }
    wait_for "$paint_seconds" framed ||
        fail "The window manager put no frame around Tolvane's window within $paint_seconds seconds."
    last_look=""
    screen_still() {
        local look
        look=$(import -window root ppm:- 2>/dev/null | identify -format '%#' - 2>/dev/null) || return 1
        [[ "$look" == "$last_look" ]] && return 0
        last_look=$look
        return 1
    }
    wait_for "$paint_seconds" screen_still ||
        fail "The screen did not keep still for a moment within $paint_seconds seconds."
fi
import -window root "$out/before-click.png"
if $desktop; then
    # All of the screen that is not the desktop's colour is the window.
    convert "$out/before-click.png" -bordercolor "$desktop_colour" -border 1 -trim +repage \
        -bordercolor "$desktop_colour" -border "$margin" -strip "$out/window.png"
fi

# What the clipboard held before, so that an old name is not taken for a new
# one. xclip stays behind to serve it, with no output of ours to write to.
previous="previous clipboard"
printf '%s' "$previous" | xclip -selection clipboard -i >/dev/null 2>&1
clipboard=""
read_clipboard() {
    clipboard=$(timeout 10 xclip -selection clipboard -o 2>/dev/null) || clipboard=""
}
holds_previous() {
    read_clipboard
    [[ "$clipboard" == "$previous" ]]
}
wait_for 10 holds_previous || fail "The clipboard of the virtual display could not be set."

# Relative to the window itself: under a window manager the position that
# xdotool reports counts the frame's offset twice.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) click 1

name_pattern='^Archi [0-9]{4}-[0-9]{1,2}-[0-9]{1,2} [^[:cntrl:]]+$'
holds_name() {
    read_clipboard
    [[ "$clipboard" =~ $name_pattern ]] && return 0
    still_running "after the click, with no name on the clipboard"
    return 1
}
if ! wait_for "$clipboard_seconds" holds_name; then
    import -window root "$out/after-click.png"
    fail "The click on Tolvane's window put no name on the clipboard within $clipboard_seconds seconds;" \
        "it holds \"$clipboard\". Screenshots: $out/before-click.png $out/after-click.png"
fi
echo "Clipboard: $clipboard"
import -window root "$out/after-click.png"
echo "Screenshots: $out/before-click.png $out/after-click.png"
if $desktop; then
    echo "Picture: $out/window.png"
fi
