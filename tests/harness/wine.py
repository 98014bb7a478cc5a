"""Windows programs under Wine on a virtual X display: a Wine prefix of the
tests' own with its server kept running, its registry, and the programs
started in it; with the probe (tests/probe), a small Win32 program that
reports windows as JSON and acts on them from inside, whose client is
harness.probe_client.

    with Display() as display, WinePrefix(PREFIX_DIR, display) as wine:
        program = wine.run(SOME_EXE, "--flag")
        window = wine.find("Caption")            # the probe's JSON for the window
        left, top, right, bottom = window["client_rect_screen"]
        display.click(left + 10, top + 10)
        wait_until(lambda: wine.windows_clipboard() == "expected")
        wine.post("Caption", WM_CLOSE)
        program.wait(30)

Every Wine process gets files or /dev/null for its output, never a pipe:
Wine's helper processes (explorer, winedevice, services) inherit them and
outlive the program, so reading a pipe to its end would wait for the whole
prefix to shut down.

    python3 -m harness.wine start|stop      (WINEPREFIX set)
starts or stops the prefix that CTest's Windows tests share.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness import ROOT, waits
from harness.probe_client import ProbeClient, ProbeError, read_file
from harness.processes import stop as _stop_process
from harness.waits import BOUND, log, report_if_slow, wait_until
from harness.x11 import display_name as _display_name
from harness.x11 import x_env as _x_env
from harness.x11 import x_tool as _x_tool

# The Windows architecture of the prefixes and of the programs they run:
# win64 on this kernel, which runs no 32-bit code; win32 in the emulated PC
# that tests the release's 32-bit build (tests/emulated).
WINEARCH = os.environ.get("TOLVANE_WINEARCH", "win64")
if WINEARCH not in ("win32", "win64"):
    raise ValueError("TOLVANE_WINEARCH is %r: win32 or win64" % WINEARCH)
WINE = "/usr/lib/wine/wine64" if WINEARCH == "win64" else "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver64" if WINEARCH == "win64" else "/usr/lib/wine/wineserver32"

# Where the win64 preset puts the test programs; the environment can say otherwise.
BUILD_DIR = os.environ.get("TOLVANE_BUILD_DIR", os.path.join(str(ROOT), "build", "win64"))
PROBE_EXE = os.environ.get("TOLVANE_PROBE", os.path.join(BUILD_DIR, "tests", "probe", "probe.exe"))
SAMPLE_WINDOW_EXE = os.environ.get(
    "TOLVANE_SAMPLE_WINDOW", os.path.join(BUILD_DIR, "tests", "probe", "sample_window.exe"))
PREFIX_DIR = os.environ.get("TOLVANE_E2E_PREFIX", os.path.join(BUILD_DIR, "e2e-prefix"))
# A made prefix that new prefixes are copies of, where making one takes
# minutes (an emulated PC); without it each is made by wineboot.
PREFIX_TEMPLATE = os.environ.get("TOLVANE_PREFIX_TEMPLATE")

# Message numbers for WinePrefix.probe("post", ...).
WM_CLOSE = 0x0010
WM_KEYDOWN = 0x0100
WM_KEYUP = 0x0101
WM_CHAR = 0x0102
WM_COMMAND = 0x0111
WM_SYSCOMMAND = 0x0112
SC_SIZE = 0xF000
SC_MOVE = 0xF010
SC_MINIMIZE = 0xF020
SC_MAXIMIZE = 0xF030
SC_CLOSE = 0xF060
SC_RESTORE = 0xF120

DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
FONT_REPLACEMENTS_KEY = r"HKCU\Software\Wine\Fonts\Replacements"
# What Wine draws Segoe UI in, as tests/wine/prefix.sh sets it: the first
# family of these that is installed.
SEGOE_UI_STAND_INS = ["Cantarell", "Liberation Sans", "Arimo", "Nimbus Sans", "Open Sans", "Noto Sans"]

# Starts of a Wine prefix, whose steps are Wine's own and never the program's.
SETUP_ATTEMPTS = 3

# What Wine's start.exe prints when it could not make a process for a program
# that is there (seen while the prefix's last programs were ending).
WINE_COULD_NOT_START = "ShellExecuteEx failed: Internal error"
COMMAND_STARTS = 3  # of one Wine command that Wine could not start

def windows_path(path):
    """The Windows name of a Unix path, through the Z: drive every new prefix maps to /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def not_started(returncode, said, always_prints=True):
    """Whether Wine failed to make the process of a command at all (see
    WinePrefix.call), from its exit code and all that it printed."""
    return WINE_COULD_NOT_START in said or (always_prints and returncode == 1 and not said.strip())


def started_again_when_lost(what, start):
    """What start(last) gives, started again each time that Wine lost the
    start, COMMAND_STARTS times in all, each time with a line in the log.
    start returns (its result, lost): lost is what Wine said when it could
    not make the process (nothing of it ran then), None when it could, or
    when last is true (the result then stands, whatever it is)."""
    for attempt in range(1, COMMAND_STARTS + 1):
        result, lost = start(attempt == COMMAND_STARTS)
        if lost is None:
            return result
        log("Wine could not start %s (%s); starting it again" % (what, " ".join(lost.split()) or "nothing printed"))


class WineTimeout(RuntimeError):
    """A Wine command that did not end in time; it has been killed."""

    def __init__(self, args, seconds, stdout, stderr):
        super().__init__("%s did not end within %.0f s; stderr: %s%s"
                         % (" ".join(args), seconds, stderr.strip() or "(nothing)",
                            "; stdout: " + stdout.strip() if stdout.strip() else ""))
        self.seconds = seconds
        self.stdout = stdout
        self.stderr = stderr


class WinePrefix(ProbeClient):
    """A 64-bit Wine prefix of the tests' own, with its server kept running.

    The prefix is created when missing (that takes a while) and reused after.
    Any server left from an earlier run is ended first, so every test run
    starts without windows or clipboard owners from the last one. What each
    Wine process printed goes to a new folder under <prefix>-logs unless
    log_dir says otherwise.
    """

    def __init__(self, path=PREFIX_DIR, display=None, probe_exe=PROBE_EXE, log_dir=None,
                 locale="en_US.UTF-8", dpi=96):
        self.path = os.path.abspath(path)
        self.dpi = dpi
        self.display = display
        self.probe_exe = probe_exe
        if not log_dir:
            os.makedirs(self.path + "-logs", exist_ok=True)
            log_dir = tempfile.mkdtemp(prefix=time.strftime("%Y%m%d-%H%M%S-"), dir=self.path + "-logs")
        self.log_dir = log_dir
        self.locale = locale
        self._processes = []
        self._count = 0

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def env(self):
        env = _x_env(self.display)
        # Wine rewrites HKCU\Control Panel\International whenever the Unix
        # locale differs from the one it last saw, so it is always the same.
        env.update(WINEPREFIX=self.path, WINEARCH=WINEARCH, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL=self.locale)
        return env

    # What the probe client needs of the prefix, besides call(), run() and state().
    Timeout = WineTimeout
    not_started = staticmethod(not_started)
    started_again_when_lost = staticmethod(started_again_when_lost)

    def wine_command(self):
        """The Wine loader that starts this prefix's programs."""
        return WINE

    def _log_paths(self, name):
        self._count += 1
        stem = os.path.join(self.log_dir, "%03d-%s" % (self._count, re.sub(r"[^\w.-]", "_", name)))
        return stem + ".stdout", stem + ".stderr"

    def call(self, args, timeout=BOUND * 2, name=None, always_prints=False):
        """Runs a Wine command to its end; returns (exit code, stdout, stderr) as text.

        Raises WineTimeout, with what the command printed, when it has not
        ended within timeout seconds. A command that takes longer than SLOW
        seconds is reported on stderr. Now and then Wine fails to make the
        process at all, while the prefix's last programs are ending: it says
        so with an internal error (a missing program is "File not found"),
        or, for a program started by its path, says nothing and gives exit
        code 1, which tells only for a program that always_prints. Nothing of
        the command has run then, so it is started again, twice at most, and
        the log says so.
        """
        def start(last):
            returncode, stdout, stderr = self._call_once(args, timeout, name)
            said = stdout + stderr
            lost = not last and returncode != 0 and not_started(returncode, said, always_prints)
            return (returncode, stdout, stderr), said if lost else None

        return started_again_when_lost(" ".join(os.path.basename(str(arg)) for arg in args[1:3]), start)

    def _call_once(self, args, timeout, name):
        what = name or os.path.basename(args[1] if len(args) > 1 else args[0])
        out_path, err_path = self._log_paths(what)
        started = time.monotonic()
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                returncode = process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                returncode = None
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            # Console programs write the OEM code page when redirected; only
            # ASCII is sure to come back intact.
            stdout = out.read().decode("cp437", errors="replace")
            stderr = err.read().decode("cp437", errors="replace")
        if returncode is None:
            raise WineTimeout(args, timeout, stdout, stderr)
        report_if_slow(started, " ".join([os.path.basename(str(arg)) for arg in args[:2]] +
                                         [str(arg) for arg in args[2:]]))
        return returncode, stdout, stderr

    def state(self):
        """What is there now, to explain a failed step: the windows of the
        prefix, its Wine processes, and whether the X display answers."""
        parts = []
        try:
            returncode, out, err = self.call([WINE, self.probe_exe, "list"], timeout=BOUND, name="probe-list")
            if returncode == 0:
                windows = [w for w in json.loads(out)["windows"] if w["visible"] or w["caption"]]
                parts.append("windows then: " + ("; ".join(
                    '"%s" (%s, pid %d%s)' % (w["caption"], w["class_name"], w["pid"],
                                             "" if w["visible"] else ", hidden") for w in windows) or "none"))
            else:
                parts.append("probe list exited with %d: %s" % (returncode, err.strip() or "(nothing on stderr)"))
        except (WineTimeout, ValueError, KeyError) as error:
            parts.append("probe list failed too: %s" % error)
        parts.append("Wine processes then: " + (", ".join(
            "%d %s" % (pid, command[:80]) for pid, command in self.processes()) or "none"))
        try:
            answer = _x_tool(["xprop", "-root", "-len", "0", "WM_NAME"], self.display, timeout=BOUND)
            if answer.returncode != 0:
                parts.append("the X display %s does not answer: %s"
                             % (_display_name(self.display), answer.stderr.decode(errors="replace").strip()))
        except subprocess.TimeoutExpired:
            parts.append("the X display %s did not answer within %d s" % (_display_name(self.display), BOUND))
        return "\n  ".join(parts)

    def start(self):
        """Starts the prefix's server and services, making the prefix first when
        it is missing. These are steps of Wine's own, which now and then fail
        on a busy machine (seen: "could not load kernel32.dll" from wineboot
        -i), so a failed start is tried again, and says so on stderr."""
        os.makedirs(self.path, exist_ok=True)
        for attempt in range(1, SETUP_ATTEMPTS + 1):
            try:
                self._start_once()
                return
            except (RuntimeError, TimeoutError) as error:
                if attempt == SETUP_ATTEMPTS:
                    raise RuntimeError("the Wine prefix %s did not start in %d attempts; the last: %s"
                                       % (self.path, attempt, error)) from error
                log("starting the Wine prefix %s failed (attempt %d of %d): %s; trying again"
                    % (self.path, attempt, SETUP_ATTEMPTS, error))

    def _end_server(self):
        """Ends the prefix's server and every Wine process of the prefix, and waits for them."""
        self.call([WINESERVER, "-k"], name="wineserver-k")
        self.call([WINESERVER, "-w"], name="wineserver-w")

    def _start_once(self):
        self._end_server()
        if not os.path.exists(os.path.join(self.path, "system.reg")):
            self._create()
        self._setup_step([WINESERVER, "-p"], "wineserver-p")
        # What Wine draws Segoe UI in (see tests/wine/prefix.sh); before
        # set_dpi, which waits for the desktop process this reg.exe starts.
        self.reg_set(FONT_REPLACEMENTS_KEY, "Segoe UI", "\\0".join(SEGOE_UI_STAND_INS), "REG_MULTI_SZ")
        # Set on every start, so that no value left by an earlier run counts,
        # and before wineboot starts the desktop process, whose DPI is the
        # one other processes see (see set_dpi). reg.exe itself starts a
        # desktop process that reads the value left by the last run, so
        # that one must be gone first.
        if self.dpi is not None:
            self.set_dpi(self.dpi)
        # Starts the prefix's services now, so that no test's program is the
        # one that starts them (and waits for them).
        self._setup_step([WINE, "wineboot"], "wineboot", timeout=300)

    def _setup_step(self, args, name, timeout=BOUND * 2):
        returncode, out, err = self.call(args, timeout=timeout, name=name)
        if returncode != 0:
            raise RuntimeError("%s exited with %d: %s%s" % (" ".join(args), returncode,
                                                            err.strip() or "(nothing on stderr)",
                                                            "; stdout: " + out.strip() if out.strip() else ""))

    def _create(self):
        """Makes the prefix. A failed wineboot -i leaves a prefix that looks
        made and that every later start would reuse, so it is removed and made
        again by the next attempt."""
        if PREFIX_TEMPLATE:
            shutil.rmtree(self.path, ignore_errors=True)
            shutil.copytree(PREFIX_TEMPLATE, self.path, symlinks=True)
            return
        try:
            returncode, out, err = self.call([WINE, "wineboot", "-i"], timeout=600, name="wineboot-i")
            # The first server goes away by itself shortly after.
            self.call([WINESERVER, "-w"], name="wineserver-w")
        except WineTimeout:
            returncode, out, err = None, "", ""
        if returncode != 0:
            self._end_server()
            shutil.rmtree(self.path, ignore_errors=True)
            os.makedirs(self.path)
            raise RuntimeError("wineboot -i %s: %s" % ("did not end within 600 s" if returncode is None
                                                        else "exited with %d" % returncode,
                                                        err.strip() or out.strip() or "(nothing on stderr)"))

    def stop(self):
        self._end_server()
        for process in self._processes:
            _stop_process(process)
        self._processes = []

    def end_program(self, process, captions):
        """Asks the windows of these captions to close, and kills the program
        when it has not ended within the bound."""
        for caption in captions:
            try:
                self.post(caption, WM_CLOSE, explain=False)
            except ProbeError:
                pass
        try:
            process.wait(BOUND)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def run(self, exe, *args, env=None):
        """Starts a Windows program; returns its Popen, with stdout_path and stderr_path.

        env adds variables to the program's environment (Wine hands them on).
        """
        out_path, err_path = self._log_paths(os.path.basename(exe))
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([WINE, exe] + [str(arg) for arg in args], env=dict(self.env, **(env or {})),
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        process.stdout_path = out_path
        process.stderr_path = err_path
        self._processes.append(process)
        return process

    def processes(self):
        """(pid, command line) of every running Unix process of this prefix."""
        wanted = ("WINEPREFIX=" + self.path).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as file:
                    if wanted not in file.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % entry, "rb") as file:
                    command = file.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue
            if command:
                found.append((int(entry), command))
        return found

    def desktop_running(self):
        return any("explorer.exe" in command.lower() for _, command in self.processes())

    def wait_desktop_gone(self, timeout=BOUND):
        """Waits for the desktop process (explorer.exe), which lingers about 1 s after the last program."""
        wait_until(lambda: not self.desktop_running(), timeout,
                   message="the desktop process of the prefix stays; is a program still running?")

    def set_dpi(self, dpi):
        """Sets LogPixels for programs started from now on. Needs no program of the prefix running.

        Each process reads LogPixels once, when it starts. GetDpiForWindow
        called from another process (the probe's "dpi") answers, under Wine 8,
        with the DPI of the prefix's desktop process instead, so that process
        must end and be started afresh, by the next program, to see the new
        value too. Wine 10 gives each monitor the DPI that the process which
        first lists the displays for a server has for the system, and keeps it
        in a volatile registry key, which lasts as long as the server: so the
        server starts afresh, and the next program's desktop process lists
        them at the new DPI.
        """
        self.reg_set(DESKTOP_KEY, "LogPixels", dpi, "REG_DWORD")
        self.wait_desktop_gone()
        self._end_server()
        self._setup_step([WINESERVER, "-p"], "wineserver-p")
        self.dpi = dpi

    def reg(self, *args):
        """Wine's reg.exe with args: (exit code, stdout, stderr). It says why
        whenever it fails ("Unable to find the specified registry key"), so a
        silent exit 1 is a start that Wine lost, and it is started again."""
        return self.call([WINE, "reg"] + list(args), name="reg-" + args[0], always_prints=True)

    def reg_set(self, key, name, value, kind="REG_SZ"):
        """Sets a value (name None: the key's default value) through Wine's reg.exe.

        reg.exe has finished writing into the running server when it exits,
        and every process started after that reads the new value.
        """
        args = ["add", key] + (["/ve"] if name is None else ["/v", name])
        returncode, out, err = self.reg(*args, "/t", kind, "/d", str(value), "/f")
        if returncode != 0:
            raise RuntimeError("reg add %s %s exited with %d: %s%s" % (key, name, returncode, out, err))

    def reg_delete(self, key, name=None):
        """Deletes one value, or the whole key when name is None. False if it was not there."""
        args = ["delete", key] + (["/v", name] if name is not None else [])
        returncode, _, _ = self.reg(*args, "/f")
        return returncode == 0

    def reg_get(self, key, name):
        """A value as int (REG_DWORD, REG_QWORD) or str, or None when missing."""
        returncode, out, _ = self.reg("query", key, "/v", name)
        if returncode != 0:
            return None
        for line in out.splitlines():
            match = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
            if match and match.group(1).lower() == name.lower():
                kind, data = match.group(2), match.group(3)
                return int(data, 16) if kind in ("REG_DWORD", "REG_QWORD") else data
        return None


def read_log(path):
    """The lines of a log file that a Windows program appends to; [] until it exists."""
    try:
        return read_file(path).splitlines()
    except FileNotFoundError:
        return []


def main(command):
    """Starts the prefix in $WINEPREFIX (made when missing) and keeps its
    server running, or stops it and every program of it: for the Windows
    tests that CTest runs, and the run and demo commands."""
    # The run and demo commands print what happened and nothing else: a
    # slow step is news for a test's log, not for them.
    waits.SLOW = float("inf")
    prefix = WinePrefix(os.environ["WINEPREFIX"], probe_exe=None, dpi=None)
    if command == "start":
        prefix.start()
    elif command == "stop":
        prefix.stop()
    else:
        raise SystemExit("usage: python3 -m harness.wine start|stop")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "start")
