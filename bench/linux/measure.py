#!/usr/bin/env python3
"""Measures the native Tolvane against a bare Qt window and a bare Xlib window on a private Xvfb.

For each program, run in turn, it reports the time from start to the first
paint of its text, the peak memory of its process, and the time from a click
to the new text on the X clipboard. Figures only: nothing here passes or fails.

    python3 bench/linux/measure.py [--runs N] [--json]

Build the programs first: cmake --preset linux && cmake --build --preset linux
"""

import argparse
import json
import os
import platform
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import xmeasure  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build", "linux")

# Label, window name, executable, and how its clipboard text starts.
PROGRAMS = [
    ("tolvane", "Tolvane", os.path.join(BUILD, "src", "tolvane"), "Archi "),
    ("bare_qt", "BareQt", os.path.join(BUILD, "bench", "linux", "bare_qt"), "BareQt "),
    ("bare_xlib", "BareX", os.path.join(BUILD, "bench", "linux", "bare_xlib"), "BareX "),
]
# bare_xlib is only built where Xft's headers are: without it, two columns.
OPTIONAL = {"bare_xlib"}


def present_programs():
    """The programs that are built; exits when one that cannot be left out is missing."""
    programs = []
    for program in PROGRAMS:
        if os.path.exists(program[2]):
            programs.append(program)
        elif program[0] in OPTIONAL:
            print("%s is missing (no Xft when it was built?): left out" % program[2], file=sys.stderr)
        else:
            sys.exit("%s is missing: cmake --preset linux && cmake --build --preset linux" % program[2])
    return programs


def measure(runs, programs):
    """The figures of the programs, as --json prints them."""
    # -br: Qt's windows have no background of their own, so before their
    # first paint they show the root; its default weave would pass for text.
    xvfb, display = xmeasure.start_xvfb(["-br"])
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", LC_ALL="en_US.UTF-8")
    # Qt would talk to a session's compositor or accessibility bus instead of this Xvfb alone.
    for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_ACCESSIBILITY"):
        env.pop(name, None)
    try:
        with xmeasure.X(display) as x:
            values = xmeasure.measure_all(x, env, programs, runs)
    finally:
        xvfb.terminate()
        xvfb.wait()

    labels = [program[0] for program in programs]
    report = {"qt": xmeasure.qt_version(PROGRAMS[1][2]), "kernel": platform.release(), "runs": runs,
              "figures": {}}
    for key, _ in xmeasure.FIGURES:
        figure = report["figures"][key] = {label: xmeasure.summary(values[key][label]) for label in labels}
        figure["ratios"] = {"tolvane/" + label: xmeasure.ratio(figure, "tolvane", label)
                            for label in labels if label != "tolvane"}
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="runs of each program (default 10)")
    parser.add_argument("--json", action="store_true", help="print JSON instead of a table")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    programs = present_programs()

    report = measure(args.runs, programs)
    if args.json:
        print(json.dumps(report, indent=2))
        return

    labels = [program[0] for program in programs]
    print("%s, Linux %s, Xvfb 1280x800x24, no window manager, QT_QPA_PLATFORM=xcb" % (report["qt"], report["kernel"]))
    print("%d runs of each program, in turn, after one uncounted run of each; median (min-max)" % args.runs)
    print()
    xmeasure.print_table(report["figures"], labels, [("tolvane", label) for label in labels[1:]], 22)


if __name__ == "__main__":
    main()
