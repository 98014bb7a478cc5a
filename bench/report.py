#!/usr/bin/env python3
"""Runs every benchmark of Tolvane once and prints one Markdown report.

The composer benchmark (ns per name), the window benchmark under Wine
(bench/window/measure.py) and the native one (bench/linux/measure.py), with
the machine they ran on and the sizes of the binaries. Figures only: nothing
here passes or fails.

    python3 bench/report.py [--runs N] [--output FILE]

It builds nothing: what is not built is named, with the command that builds
it, and left out of the report; the exit status is then 1, as it is when a
benchmark fails.
"""

import argparse
import datetime
import glob
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
import xmeasure  # noqa: E402

WINE = "/usr/lib/wine/wine64"

BUILD_COMMAND = {preset: "cmake --preset %s && cmake --build --preset %s" % (preset, preset)
                 for preset in ("linux", "win32", "win64")}


def build_path(*parts):
    return os.path.join(ROOT, "build", *parts)


COMPOSER_BENCH = build_path("linux", "bench", "composer_bench")

# What each window benchmark runs: without one of these it cannot run at all.
WINDOW_NEEDS = {
    "windows": [build_path("win64", "src", "Tolvane.exe"), build_path("win64", "bench", "window", "bare_window.exe")],
    "linux": [build_path("linux", "src", "tolvane"), build_path("linux", "bench", "linux", "bare_qt")],
}
BARE_XLIB = build_path("linux", "bench", "linux", "bare_xlib")

# File, preset, what it is.
BINARIES = [
    (build_path("win32", "src", "Tolvane.exe"), "win32", "Tolvane, Windows i686 (the release build)"),
    (build_path("win64", "src", "Tolvane.exe"), "win64", "Tolvane, Windows x86_64 (the one run under Wine)"),
    (build_path("linux", "src", "tolvane"), "linux", "Tolvane, Linux x86_64 (Qt 6)"),
    (build_path("win32", "bench", "window", "bare_window.exe"), "win32", "bare Win32 window, i686"),
    (build_path("win64", "bench", "window", "bare_window.exe"), "win64", "bare Win32 window, x86_64"),
    (build_path("linux", "bench", "linux", "bare_qt"), "linux", "bare Qt 6 window"),
    (BARE_XLIB, "linux", "bare Xlib + Xft window"),
]

# Figure, its unit in the report, the scale from the benchmark's unit.
FIGURE_UNITS = {"first_paint_ms": ("ms", 1), "peak_memory_kib": ("MiB", 1024), "click_ms": ("ms", 1),
                "windows_click_ms": ("ms", 1)}
# Measured on the Windows programs alone (bench/window/measure.py).
WINDOWS_FIGURES = [("windows_click_ms", "click to name on the Windows clipboard, ms")]

# Section, Tolvane's label and the baselines' labels in that benchmark's JSON, and how the report names them.
COMPARISONS = [
    ("windows", "Tolvane", "Tolvane.exe under Wine", "Bare", "bare Win32 window under Wine"),
    ("linux", "tolvane", "tolvane, Linux", "bare_qt", "bare Qt 6 window"),
    ("linux", "tolvane", "tolvane, Linux", "bare_xlib", "Xlib + Xft floor"),
]


def relative(path):
    return os.path.relpath(path, ROOT)


def say(text):
    print("report: " + text, file=sys.stderr, flush=True)


def command_output(args):
    """The first line a command prints, or None when it cannot run."""
    try:
        result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    lines = result.stdout.strip().splitlines()
    return lines[0].strip() if result.returncode == 0 and lines else None


def read_first(path, pattern):
    try:
        with open(path) as file:
            for line in file:
                found = re.match(pattern, line)
                if found:
                    return found.group(1).strip()
    except OSError:
        pass
    return None


def missing_things():
    """What is not there, as (what, how to get it, what is left out for it)."""
    missing = []
    if not os.path.exists(COMPOSER_BENCH):
        missing.append((relative(COMPOSER_BENCH), BUILD_COMMAND["linux"], "the composer benchmark"))
    for section, preset, title in (("windows", "win64", "the Windows window benchmark"),
                                   ("linux", "linux", "the Linux window benchmark")):
        for path in WINDOW_NEEDS[section]:
            if not os.path.exists(path):
                missing.append((relative(path), BUILD_COMMAND[preset], title))
    if not os.path.exists(BARE_XLIB) and os.path.exists(build_path("linux")):
        missing.append((relative(BARE_XLIB), "apt-get install libxft-dev && " + BUILD_COMMAND["linux"],
                        "the Xlib + Xft column"))
    if not os.path.exists(WINE):
        missing.append((WINE, "apt-get install wine64", "the Windows window benchmark"))
    if not shutil.which("Xvfb"):
        missing.append(("Xvfb", "apt-get install xvfb", "both window benchmarks"))
    for path, preset, _ in BINARIES:
        if not os.path.exists(path) and not any(relative(path) == thing[0] for thing in missing):
            missing.append((relative(path), BUILD_COMMAND[preset], "its size"))
    return missing


def machine():
    os_release = read_first("/etc/os-release", r'PRETTY_NAME="?([^"\n]*)')
    debian = read_first("/etc/debian_version", r"(.*)")
    compilers = []
    for preset in ("linux", "win32", "win64"):
        compiler = None
        for found in glob.glob(build_path(preset, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
            compiler = read_first(found, r'set\(CMAKE_CXX_COMPILER "([^"]+)"\)') or compiler
        version = command_output([compiler, "--version"]) if compiler else None
        compilers.append(("compiler, %s preset" % preset, version or "(%s not configured)" % relative(build_path(preset))))
    qt_program = next((path for path in (build_path("linux", "src", "tolvane"),
                                         build_path("linux", "bench", "linux", "bare_qt")) if os.path.exists(path)),
                      None)
    return [
        ("CPU", read_first("/proc/cpuinfo", r"model name\s*:\s*(.*)") or platform.processor() or "unknown"),
        ("cores", "%d" % os.cpu_count()),
        ("kernel", "%s %s" % (platform.system(), platform.release())),
        ("Debian", ("%s, %s" % (os_release, debian)) if debian else (os_release or "not Debian")),
        ("Wine", command_output([WINE, "--version"]) or "not installed"),
        ("Qt", xmeasure.qt_version(qt_program) if qt_program else "(no Linux build to ask)"),
        *compilers,
        ("load average at start (1, 5, 15 min)", load_average()),
    ]


def composer_figures(runs):
    """ns per name for each benchmark, (median, min, max) of the repetitions' CPU times."""
    output = subprocess.run([COMPOSER_BENCH, "--benchmark_format=json", "--benchmark_repetitions=%d" % runs],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if output.returncode != 0:
        raise RuntimeError("composer_bench exited with %d: %s" % (output.returncode, output.stderr.strip()))
    result = json.loads(output.stdout)
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    samples = {}
    for benchmark in result["benchmarks"]:
        if benchmark.get("run_type", "iteration") == "iteration":
            samples.setdefault(benchmark["run_name"], []).append(benchmark["cpu_time"] * scale[benchmark["time_unit"]])
    return result["context"], {name: (statistics.median(values), min(values), max(values))
                               for name, values in samples.items()}


def window_figures(script, runs):
    """What the script prints with --json, or raises with what it said on failure."""
    output = subprocess.run([sys.executable, os.path.join(BENCH, script), "--runs", str(runs), "--json"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if output.stderr.strip():
        print(output.stderr.rstrip(), file=sys.stderr)
    if output.returncode != 0:
        last = (output.stderr.strip().splitlines() or ["no message"])[-1]
        raise RuntimeError("%s exited with %d: %s" % (script, output.returncode, last))
    return json.loads(output.stdout)


def file_kind(path):
    """How the file is linked and whether it keeps its symbols, as file(1) says."""
    described = command_output(["file", "-b", path]) or ""
    kinds = [kind for kind in ("statically linked", "dynamically linked", "not stripped") if kind in described]
    # file(1) words a PE file without symbols "stripped to external PDB",
    # though there is no PDB anywhere.
    if "not stripped" not in described and ("stripped to external PDB" in described or
                                            described.endswith(", stripped")):
        kinds.append("stripped")
    return ", ".join(kinds)


def cell(stats, scale):
    return "%.1f (%.1f-%.1f)" % tuple(stats[name] / scale for name in ("median", "min", "max"))


def times(count):
    return "once" if count == 1 else "%d times" % count


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def duration(seconds):
    return "%d min %02d s" % divmod(round(seconds), 60) if seconds >= 60 else "%d s" % round(seconds)


def markdown(started, elapsed, runs, machine_rows, composer, windows, missing, failures):
    lines = []
    add = lines.append
    add("# Tolvane's performance")
    add("")
    add("Made on %s by `python3 bench/report.py --runs %d` at commit %s, in %s, from the builds found in "
        "`build/`. Figures, not tests: nothing here passes or fails, and a busy machine moves them."
        % (started.strftime("%Y-%m-%d %H:%M %Z").strip(), runs,
           command_output(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]) or "(unknown)", duration(elapsed)))
    add("")
    add("## Machine")
    add("")
    add("| | |")
    add("|---|---|")
    for name, value in machine_rows:
        add("| %s | %s |" % (name, value))
    add("")

    add("## Start, memory and click")
    add("")
    add("Each program ran %s, the programs of a benchmark in turn, after one uncounted run of each, on "
        "a private Xvfb (1280x800x24) with no window manager: the Windows programs (`win64` preset) under "
        "64-bit Wine, the Linux ones (`linux` preset) with `QT_QPA_PLATFORM=xcb`. Start to first paint runs "
        "from starting the process to its text on the screen; peak memory is the process's VmHWM; click to "
        "text on the X clipboard runs from an XTest click to the new name read back from the X clipboard, "
        "where a Linux program's paste reads it, and where Wine's bridge puts a Windows program's text after "
        "the program has put it on the Windows clipboard (so for the Windows programs it measures the bridge "
        "too). Click to name on the Windows clipboard is what a Windows user waits for: the tests' probe, a "
        "Windows program in the same prefix, clicks the window (one SendInput) and times the clipboard's "
        "update that the click makes (WM_CLIPBOARDUPDATE, once the program has closed the clipboard), after "
        "one uncounted click, the window brought back from its button before each. Median (min-max); the "
        "ratio is of the medians." % times(runs))
    add("")
    add("| figure | Tolvane | baseline | Tolvane/baseline |")
    add("|---|---|---|---:|")
    for key, label_text in xmeasure.FIGURES + WINDOWS_FIGURES:
        unit, scale = FIGURE_UNITS[key]
        name = label_text.split(",")[0] + ", " + unit
        for section, tolvane, tolvane_text, baseline, baseline_text in COMPARISONS:
            if (key, label_text) in WINDOWS_FIGURES and section != "windows":
                continue
            report = windows.get(section)
            figure = report["figures"].get(key) if report else None
            if figure is None:
                values = ("%s: not measured" % tolvane_text, "%s: not measured" % baseline_text, "")
            elif baseline not in figure:
                values = ("%s: %s" % (tolvane_text, cell(figure[tolvane], scale)),
                          "%s: not built" % baseline_text, "")
            else:
                values = ("%s: %s" % (tolvane_text, cell(figure[tolvane], scale)),
                          "%s: %s" % (baseline_text, cell(figure[baseline], scale)),
                          "%.2f" % xmeasure.ratio(figure, tolvane, baseline))
            add("| %s | %s | %s | %s |" % ((name,) + values))
            name = ""
    add("")

    add("## Binary sizes")
    add("")
    # The builds are whatever build/ holds: their times tell a stale one from the commit above.
    add("The files as built. The Windows executables are linked statically and stripped (Release); the Linux "
        "ones load Qt, or Xlib and Xft, from the system and keep their symbols until packaging strips them.")
    add("")
    add("| file | what | bytes | KiB | as built | built at |")
    add("|---|---|---:|---:|---|---|")
    for path, _, what in BINARIES:
        if os.path.exists(path):
            size = os.path.getsize(path)
            built = datetime.datetime.fromtimestamp(os.path.getmtime(path)).astimezone()
            add("| `%s` | %s | %d | %.1f | %s | %s |" % (relative(path), what, size, size / 1024, file_kind(path),
                                                         built.strftime("%Y-%m-%d %H:%M")))
        else:
            add("| `%s` | %s | not built | | | |" % (relative(path), what))
    add("")

    add("## Composer")
    add("")
    if composer:
        context, figures = composer
        add("`build/linux/bench/composer_bench`: CPU time per finished name (the composer, the time text and "
            "the colon replacement), median (min-max) of %d repetition%s. It saw %d CPUs at %d MHz. The "
            "benchmark library reports its own build as \"%s\" (the distribution's package); the code "
            "measured is the Release build of the `linux` preset."
            % (runs, "" if runs == 1 else "s", context.get("num_cpus", 0), context.get("mhz_per_cpu", 0),
               context.get("library_build_type", "unknown")))
        add("")
        add("| benchmark | ns per name |")
        add("|---|---:|")
        for name, stats in figures.items():
            add("| `%s` | %.1f (%.1f-%.1f) |" % ((name,) + stats))
    else:
        add("Not measured.")
    add("")

    if missing or failures:
        add("## Left out or failed")
        add("")
        for what, how, left_out in missing:
            add("- `%s` is missing, so %s is left out: `%s`." % (what, left_out, how))
        for failure in failures:
            add("- %s" % failure)
        add("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5,
                        help="runs of each program in the window benchmarks, repetitions of the composer "
                             "benchmark (default 5)")
    parser.add_argument("--output", metavar="FILE", help="write the Markdown to FILE as well")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    started = datetime.datetime.now().astimezone()
    clock = time.monotonic()
    missing = missing_things()
    for what, how, left_out in missing:
        say("missing %s (for %s): %s" % (what, left_out, how))
    left_out = {thing[2] for thing in missing}
    rows = machine()
    failures = []

    composer = None
    if "the composer benchmark" not in left_out:
        say("composer benchmark, %d repetitions" % args.runs)
        try:
            composer = composer_figures(args.runs)
        except (RuntimeError, ValueError, KeyError) as error:
            failures.append("The composer benchmark failed: %s" % error)
            say(failures[-1])

    windows = {}
    for section, script, title in (("windows", "window/measure.py", "the Windows window benchmark"),
                                   ("linux", "linux/measure.py", "the Linux window benchmark")):
        if title in left_out or "both window benchmarks" in left_out:
            continue
        say("%s, %d runs of each program (%s)" % (title, args.runs, " ".join(
            shlex.quote(part) for part in ["python3", "bench/" + script, "--runs", str(args.runs), "--json"])))
        section_clock = time.monotonic()
        try:
            windows[section] = window_figures(script, args.runs)
        except (RuntimeError, ValueError) as error:
            failures.append("%s failed: %s" % (title[0].upper() + title[1:], error))
            say(failures[-1])
        say("%s took %s" % (title, duration(time.monotonic() - section_clock)))

    rows.append(("load average at end", load_average()))
    text = markdown(started, time.monotonic() - clock, args.runs, rows, composer, windows, missing, failures)
    print(text)
    if args.output:
        with open(args.output, "w") as output:
            output.write(text + "\n")
        say("written to " + args.output)
    sys.exit(1 if missing or failures else 0)


if __name__ == "__main__":
    main()
