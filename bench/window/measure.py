#!/usr/bin/env python3
"""Measures Tolvane against a bare Win32 window under 64-bit Wine on a private Xvfb.

For each program, run in turn, it reports the time from start to the first
paint of its text, the peak memory of its process, and the time from a click
to the new text on the X clipboard, which Wine's bridge puts there. Then, as
a Windows user feels it, the time from a click to the new text on the Windows
clipboard, read inside the prefix by the tests' probe (its click-time).
Figures only: nothing here passes or fails.

    python3 bench/window/measure.py [--runs N] [--prefix DIR] [--json]

Build both programs and the probe first: cmake --preset win64 && cmake --build --preset win64
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import xmeasure  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build", "win64")

# Label, window name, executable, and how its clipboard text starts.
PROGRAMS = [
    ("Tolvane", "Tolvane", os.path.join(BUILD, "src", "Tolvane.exe"), "Archi "),
    ("Bare", "Bare", os.path.join(BUILD, "bench", "window", "bare_window.exe"), "Bare "),
]
PROBE = os.path.join(BUILD, "tests", "probe", "probe.exe")
# Where the probe clicks each program: a point of its client area that a click anywhere on takes.
CLICK_POINTS = {"Tolvane": (3, 20), "Bare": (20, 20)}
WINDOWS_CLICK = ("windows_click_ms", "click to name on the Windows clipboard, ms")

# A read of the clipboard that Wine leaves unanswered is made again after
# this long, and reads that find the old text are this far apart: each one
# makes Wine open the Windows clipboard, which the program may want.
ASK_AGAIN = 0.005


def wine_call(args, env, timeout=600):
    # Wine's helper processes inherit our descriptors and outlive the call:
    # a pipe here would stay open until the whole prefix shuts down.
    return subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def start_prefix(env):
    prefix = env["WINEPREFIX"]
    os.makedirs(prefix, exist_ok=True)
    # A server left from an earlier run talks to a display that is gone.
    wine_call([WINESERVER, "-k"], env)
    wine_call([WINESERVER, "-w"], env)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        if wine_call([WINE, "wineboot", "-i"], env) != 0:
            raise RuntimeError("wineboot -i failed for " + prefix)
        wine_call([WINESERVER, "-w"], env)
    if wine_call([WINESERVER, "-p"], env) != 0:
        raise RuntimeError("wineserver -p failed")
    # The prefix's services start now, not inside the first run.
    wine_call([WINE, "wineboot"], env)


def stop_prefix(env):
    wine_call([WINESERVER, "-k"], env)
    wine_call([WINESERVER, "-w"], env)


def wine_version():
    return subprocess.run([WINE, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True).stdout.strip()


def windows_clicks(env, name, exe, text_start, runs):
    """runs clicks on the program, timed by the probe inside the prefix, after
    one uncounted click."""
    program = subprocess.Popen([WINE, exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        with tempfile.TemporaryFile() as out:
            code = subprocess.run([WINE, PROBE, "click-time", name, str(runs + 1), *map(str, CLICK_POINTS[name])],
                                  env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                  timeout=600).returncode
            out.seek(0)
            said = out.read().decode(errors="replace")
        if code != 0:
            raise RuntimeError("the probe's click-time on %s exited with %d: %s" % (name, code, said))
        report = json.loads(said)
        if not report["texts_start"].startswith(text_start):
            raise RuntimeError("%s's clicks gave texts starting %r" % (name, report["texts_start"]))
        return report["click_to_clipboard_ms"][1:]
    finally:
        program.kill()
        program.wait()


def measure(runs, prefix):
    """The figures of both programs, as --json prints them."""
    xvfb, display = xmeasure.start_xvfb()
    env = dict(os.environ, DISPLAY=display, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEPREFIX=os.path.abspath(prefix),
               LC_ALL="en_US.UTF-8")
    try:
        start_prefix(env)
        with xmeasure.X(display, ask_again=ASK_AGAIN) as x:
            values = xmeasure.measure_all(x, env, PROGRAMS, runs, launcher=[WINE])
        values[WINDOWS_CLICK[0]] = {label: windows_clicks(env, name, exe, text_start, runs)
                                    for label, name, exe, text_start in PROGRAMS}
    finally:
        stop_prefix(env)
        xvfb.terminate()
        xvfb.wait()

    report = {"wine": wine_version(), "runs": runs, "figures": {}}
    for key, _ in xmeasure.FIGURES + [WINDOWS_CLICK]:
        figure = report["figures"][key] = {label: xmeasure.summary(values[key][label])
                                           for label, _, _, _ in PROGRAMS}
        figure["ratio"] = xmeasure.ratio(figure, "Tolvane", "Bare")
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="runs of each program (default 10)")
    parser.add_argument("--prefix", default=os.path.join(ROOT, "build", "wineprefix-bench"),
                        help="the Wine prefix to use, created when missing (default build/wineprefix-bench)")
    parser.add_argument("--json", action="store_true", help="print JSON instead of a table")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    for exe in [exe for _, _, exe, _ in PROGRAMS] + [PROBE]:
        if not os.path.exists(exe):
            sys.exit("%s is missing: cmake --preset win64 && cmake --build --preset win64" % exe)

    report = measure(args.runs, args.prefix)
    if args.json:
        print(json.dumps(report, indent=2))
        return

    print("%s, Xvfb 1280x800x24, no window manager" % report["wine"])
    print("%d runs of each program, in turn, after one uncounted run of each; median (min-max)" % args.runs)
    print()
    xmeasure.print_table(report["figures"], ["Tolvane", "Bare"], [("Tolvane", "Bare")], 24,
                         xmeasure.FIGURES + [WINDOWS_CLICK])


if __name__ == "__main__":
    main()
