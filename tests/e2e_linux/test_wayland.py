#!/usr/bin/env python3
"""The native Linux program on Wayland desktops, with Qt's Wayland plugin
installed, started as its desktop entry says with the session's environment:
GNOME's compositor (mutter), headless, with its Xwayland, where the program
must be an X11 window that stays above, opens centred and takes the click;
and sway, headless, where a Wayland program (wl-paste) must read the name
that the click gives. Without an X display, or when the user asks for
Wayland, the program must be a Wayland client.

Needs what scripts/install-deps.sh installs (mutter, sway, xwayland,
qt6-wayland, wl-clipboard), root (mutter's headless backend wants it here;
sway runs as nobody), and the linux preset built:
    python3 -m unittest -v test_wayland        (in tests/e2e_linux)
A machine where a compositor does not start fails this test: the compositors
are dependencies of the tests, not options.
"""
import glob
import json
import os
import pwd
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from harness import ROOT
from harness.linux_program import HELPERS, PROGRAM, Program, Session
from harness.names import expected_names
from harness.waits import BOUND, wait_until
from harness.window import FORM
from harness.x11 import Display

DESKTOP_ENTRY = ROOT / "resources" / "linux" / "org.tolvane.Tolvane.desktop"
MONITOR = (1280, 800)
X11_SOCKETS = "/tmp/.X11-unix"


def entry_command():
    """The desktop entry's Exec line as a launcher runs it: its words, without
    the field codes (%f, %U, ...) that stand for files and URLs."""
    exec_line = re.search(r"^Exec=(.*)$", DESKTOP_ENTRY.read_text(), re.MULTILINE)[1]
    return [word for word in shlex.split(exec_line) if not re.fullmatch(r"%[a-zA-Z]", word)]


def children(pid):
    """(pid, command name) of each process whose parent is `pid`."""
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            text = Path(stat).read_text()
        except OSError:
            continue  # gone meanwhile
        name = text[text.index("(") + 1:text.rindex(")")]
        if int(text[text.rindex(")") + 2:].split()[1]) == pid:
            found.append((int(Path(stat).parent.name), name))
    return found


def free_display():
    """An X display number that no server holds on this machine: no lock
    file, no socket in the file system nor among the abstract ones."""
    sockets = Path("/proc/net/unix").read_text()
    number = 90
    while (os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(os.path.join(X11_SOCKETS, f"X{number}"))
           or re.search(rf"@{X11_SOCKETS}/X{number}$", sockets, re.MULTILINE)):
        number += 1
    return f":{number}"


def make_x11_socket_directory():
    """Makes the directory of the X servers' sockets as a desktop system's
    start does (world-writable, sticky), where no X server has made it yet.
    mutter would make it under its umask and then refuse it as not writable."""
    try:
        os.mkdir(X11_SOCKETS)
    except FileExistsError:
        return
    os.chmod(X11_SOCKETS, 0o1777)


class CompositorSession(Session):
    """A session whose display a Wayland compositor of its own serves, in a
    scratch home; subclasses start the compositor in `start_compositor`."""

    home_prefix = "tolvane-wayland-"

    def __init__(self):
        Display.__init__(self)  # the display is the compositor's, not an Xvfb
        self.processes = []
        self.takers = []
        self.home = tempfile.mkdtemp(prefix=self.home_prefix)
        try:
            self.start_compositor()
        except BaseException:
            self.end()
            raise


class MutterSession(CompositorSession):
    """A headless GNOME session: mutter with one 1280x800 monitor, Xwayland
    on the X display that mutter announces, and the environment that such a
    session gives the programs it starts."""

    launcher = None  # dbus-run-session, mutter's parent
    mutter = None

    def start_compositor(self):
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        log_path = os.path.join(self.home, "mutter.log")
        make_x11_socket_directory()
        wayland_display = "tolvane-wayland"
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "XDG_RUNTIME_DIR": runtime}
        with open(log_path, "wb") as log:
            self.launcher = self.start(["dbus-run-session", "--", "mutter", "--wayland", "--headless",
                                        "--virtual-monitor", "{}x{}".format(*MONITOR),
                                        f"--wayland-display={wayland_display}"],
                                       env=base, stdout=log, stderr=subprocess.STDOUT)
        log_text = lambda: Path(log_path).read_text(errors="replace")

        def announced():
            if self.launcher.poll() is not None:
                raise AssertionError(f"mutter ended at its start:\n{log_text()}")
            return re.search(r"Using public X11 display (:\d+)", log_text())

        display = wait_until(announced, message=lambda: f"mutter to announce its X display:\n{log_text()}")[1]
        # dbus-run-session does not pass an end on to mutter: it is ended by its own pid.
        self.mutter = wait_until(lambda: next((pid for pid, name in children(self.launcher.pid) if name == "mutter"),
                                         None), message="mutter's process")
        authority = wait_until(lambda: glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*")), message="Xwayland's authority file")[0]
        self.env = dict(base, WAYLAND_DISPLAY=wayland_display, DISPLAY=display, XAUTHORITY=authority,
                        XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME", LC_ALL="C.UTF-8")
        # The launcher finds the program where the package installs it: on the PATH.
        self.env["PATH"] = os.path.dirname(os.path.abspath(PROGRAM)) + os.pathsep + self.env["PATH"]
        self.env.update({name: value for name, value in os.environ.items()
                         if name == "TZ" or name.endswith("SAN_OPTIONS")})
        wait_until(lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, message="mutter to manage the X display")
        root = self.run("xwininfo", "-root", check=True).stdout
        self.desktop = tuple(int(re.search(label + r":\s+(\d+)", root)[1]) for label in ("Width", "Height"))

    def end(self):
        # mutter first: dbus-run-session then ends by itself, and ends the bus
        # it started; ended from outside, it would leave the bus running.
        if self.mutter is not None:
            try:
                os.kill(self.mutter, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.launcher.wait(BOUND)
            except subprocess.TimeoutExpired:
                pass
        super().end()


class SwaySession(CompositorSession):
    """A headless sway session with one 1280x800 output and its Xwayland. sway
    refuses to run as root, so it runs as nobody, and lets root's programs
    (the program and the tools) on its X display."""

    home_prefix = "tolvane-sway-"

    def start_compositor(self):
        user = pwd.getpwnam("nobody")
        make_x11_socket_directory()
        os.chmod(self.home, 0o755)
        runtime = os.path.join(self.home, "sway-runtime")
        os.mkdir(runtime, 0o700)
        os.chown(runtime, user.pw_uid, user.pw_gid)
        clients_runtime = os.path.join(self.home, "runtime")
        os.mkdir(clients_runtime, 0o700)
        config = os.path.join(self.home, "config")
        Path(config).write_text("xwayland enable\noutput HEADLESS-1 resolution {}x{}\n".format(*MONITOR))
        log_path = os.path.join(self.home, "sway.log")
        with open(log_path, "wb") as log:
            sway = self.start(["sway", "--config", config], user=user.pw_uid, group=user.pw_gid, extra_groups=[],
                              stdout=log, stderr=subprocess.STDOUT,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": runtime,
                                   "XDG_RUNTIME_DIR": runtime, "WLR_BACKENDS": "headless",
                                   "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        log_text = lambda: Path(log_path).read_text(errors="replace")

        def socket(pattern):
            if sway.poll() is not None:
                raise AssertionError(f"sway ended at its start:\n{log_text()}")
            return glob.glob(os.path.join(runtime, pattern))

        self.ipc = ipc = wait_until(lambda: socket("sway-ipc.*.sock"), message=lambda: f"sway's IPC socket:\n{log_text()}")[0]
        wayland = wait_until(lambda: socket("wayland-[0-9]"), message=lambda: f"sway's Wayland socket:\n{log_text()}")[0]
        # Its programs get its X display; the file appears once root is let in.
        subprocess.run(["swaymsg", "--socket", ipc, "exec",
                        'xhost +si:localuser:root && printf %s "$DISPLAY" > "$XDG_RUNTIME_DIR/display.new" && '
                        'mv "$XDG_RUNTIME_DIR/display.new" "$XDG_RUNTIME_DIR/display"'],
                       check=True, capture_output=True, timeout=BOUND)
        display_file = Path(runtime, "display")
        display = wait_until(lambda: display_file.exists() and display_file.read_text(), message=lambda: f"sway's X display:\n{log_text()}")
        self.env = {"PATH": os.path.dirname(os.path.abspath(PROGRAM)) + os.pathsep + os.environ.get("PATH", ""),
                    "HOME": self.home, "XDG_RUNTIME_DIR": clients_runtime, "WAYLAND_DISPLAY": wayland,
                    "DISPLAY": display, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "sway",
                    "LC_ALL": "C.UTF-8"}
        self.env.update({name: value for name, value in os.environ.items()
                         if name == "TZ" or name.endswith("SAN_OPTIONS")})

    def windows(self, pid):
        """sway's windows of a process, as its tree tells them."""
        tree = json.loads(subprocess.run(["swaymsg", "--socket", self.ipc, "--raw", "-t", "get_tree"], check=True,
                                         capture_output=True, text=True, timeout=BOUND).stdout)
        found, nodes = [], [tree]
        while nodes:
            node = nodes.pop()
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
            if node.get("pid") == pid:
                found.append(node)
        return found

    def wayland_click(self, x, y, pointer_taken):
        """A click at a point of the output through a virtual pointer, as a
        Wayland program under it gets a mouse's. The click waits until
        pointer_taken() says that the program has taken its pointer from the
        seat, which it does only when it hears of the new one."""
        with subprocess.Popen([sys.executable, str(HELPERS / "wayland_pointer.py"), str(x), str(y), *map(str, MONITOR)],
                              env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as clicker:
            try:
                if not select.select([clicker.stdout], [], [], BOUND)[0]:
                    raise AssertionError(f"the virtual pointer was not on the seat within {BOUND} s")
                if clicker.stdout.readline().strip() == "ready":
                    wait_until(pointer_taken, message="the program to take the virtual pointer from the seat")
                    clicker.stdin.write("go\n")
                    clicker.stdin.flush()
                _, errors = clicker.communicate(timeout=BOUND)
            finally:
                clicker.kill()
            if clicker.returncode != 0:
                raise AssertionError(f"the virtual pointer failed with exit code {clicker.returncode}: {errors}")

    def wayland_clipboard(self):
        """The clipboard's text as a Wayland program gets it, or None."""
        result = self.run("wl-paste", "--no-newline")
        return result.stdout if result.returncode == 0 else None


class DesktopTest(unittest.TestCase):
    """Tests on one desktop, made once for the class."""
    desktop_session = None

    @classmethod
    def setUpClass(cls):
        cls.session = cls.desktop_session()

    @classmethod
    def tearDownClass(cls):
        cls.session.end()

    def launch(self, locale_name="en_US.UTF-8", **environment):
        program = Program(self.session, entry_command(), locale_name=locale_name, **environment)
        self.addCleanup(program.end)
        return program


class GnomeTest(DesktopTest):
    desktop_session = MutterSession

    def test_started_from_its_menu_entry_it_is_an_x11_window_that_stays_on_top_centred_and_takes_the_click(self):
        session = self.session
        cases = [
            ("en_US.UTF-8", {}),
            # An empty variable names no platform.
            ("de_DE.UTF-8", {"QT_QPA_PLATFORM": ""}),
        ]
        for locale_name, environment in cases:
            with self.subTest(locale=locale_name, environment=environment):
                program = self.launch(locale_name, **environment)
                form = program.shown()  # found on the Xwayland display, and centred there
                self.assertEqual(session.desktop, MONITOR)
                wait_until(lambda: "_NET_WM_STATE_ABOVE" in session.net_state(form), message=lambda: f"the form to stay above the others: its state is {session.net_state(form)}")
                session.clipboard_name(lambda: program.click(FORM), locale_name, program.describe)
                wait_until(program.iconic, message="the form to go to its button")
                # Each program runs on to the end of the test: mutter 43 takes a
                # new window whose X id is that of a window just destroyed for
                # that one, before its client has said that it stays above.

    def test_without_xwayland_or_when_the_user_says_so_it_is_a_wayland_client(self):
        cases = [
            ("the user chose Wayland", {"QT_QPA_PLATFORM": "wayland"}),
            ("no X display", {"DISPLAY": None}),
            ("an X display that no server answers", {"DISPLAY": free_display()}),
        ]
        for what, environment in cases:
            with self.subTest(what):
                # The client's side of the Wayland protocol goes to its log.
                program = self.launch(WAYLAND_DEBUG="client", **environment)
                wait_until(lambda: re.search(r'xdg_toplevel[@#]\d+\.set_title\("Tolvane"\)', program.output()), message=lambda: f"a Wayland window 'Tolvane':\n{program.output()[-2000:]}")
                self.assertIsNone(program.process.poll(), program.output()[-2000:])
                self.assertEqual(self.session.run("xdotool", "search", "--pid", str(program.process.pid)).stdout, "")
                program.end()


class SwayTest(DesktopTest):
    desktop_session = SwaySession

    # sway ignores iconify requests and draws no state above: the name is what
    # is left to see, as a Wayland program reads it.
    def name_since(self, start, locale_name):
        """The clipboard's text as wl-paste reads it, if it is a name that a
        click since `start` gives."""
        text = self.session.wayland_clipboard()
        return text if text in expected_names(locale_name, start, time.time()) else None

    def no_name(self):
        return f"a name that wl-paste reads: it reads {self.session.wayland_clipboard()!r}"

    def window(self, program, shell):
        return wait_until(lambda: [window for window in self.session.windows(program.process.pid)
                              if window.get("name") == "Tolvane" and window.get("shell") == shell], message=f"a {shell} window 'Tolvane'")[0]

    def test_the_name_that_a_click_on_the_xwayland_window_gives_reaches_wayland_programs(self):
        program = self.launch("en_US.UTF-8")
        self.window(program, "xwayland")
        program.form = program.window("Tolvane")
        wait_until(lambda: self.session.state(program.form) == "Normal", message="the form to be shown")
        start = time.time()
        program.click(FORM)
        wait_until(lambda: self.name_since(start, "en_US.UTF-8"), message=self.no_name)

    def test_as_a_wayland_client_a_click_gives_the_name_and_asks_to_be_minimised(self):
        program = self.launch("de_DE.UTF-8", QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="client")
        self.window(program, "xdg_shell")
        self.assertEqual(self.session.run("xdotool", "search", "--pid", str(program.process.pid)).stdout, "")
        start = time.time()

        def pointers_taken():
            return len(re.findall(r"wl_seat[@#]\d+\.get_pointer\(", program.output()))

        def place():
            window = self.window(program, "xdg_shell")
            return (window["rect"]["x"] + window["window_rect"]["x"], window["rect"]["y"] + window["window_rect"]["y"])

        # sway moves a new floating window once more after showing it, and
        # tells the move a little later: the one click goes where the window
        # has stayed for a second.
        places = []

        def settled():
            places.append((time.monotonic(), place()))
            since = places[-1][0]
            for moment, where in reversed(places):
                if where != places[-1][1]:
                    break
                since = moment
            return places[-1][0] - since >= 1 and places[-1][1]

        left, top = wait_until(settled, interval=0.2, message=lambda: f"the window to stay in one place: {places[-5:]}")
        pointers_before = pointers_taken()
        self.session.wayland_click(left + FORM[0], top + FORM[1], lambda: pointers_taken() > pointers_before)
        buttons = re.compile(r"wl_pointer[@#]\d+\.button\([^)]*\)")
        wait_until(lambda: self.name_since(start, "de_DE.UTF-8"),
                   message=lambda: f"{self.no_name()}; the window is at {place()}, clicked at {(left, top)}; "
                                   f"the buttons that the program heard: {buttons.findall(program.output())}\n"
                                   f"{program.output()[-2000:]}")
        wait_until(lambda: re.search(r"xdg_toplevel[@#]\d+\.set_minimized\(\)", program.output()), message="the program to ask to be minimised")


if __name__ == "__main__":
    unittest.main(verbosity=2)
