"""The Linux program's driver: the native program (or a test build of it)
on a virtual X display with openbox, driven with xdotool, read with xprop,
xwininfo and xclip, its clipboard served by the program itself."""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from functools import partial
from pathlib import Path

from harness import ROOT, TESTS, clipboard, xclient
from harness.driver import (BAD_STYLE_BUILD, EARLIER, FAULT, LINE1, LINE2, NO_STYLE_BUILD, NO_SUCH_ELEMENT,
                            PROGRAM as PROGRAM_BUILD, WHOLE_WINDOW, Driver)
from harness.names import expected_names, locale_moment
from harness.processes import resident_kib, stop
from harness.waits import BOUND, describe, wait_until
from harness.window import BOX_TITLE, CAPTION, FORM, FORM_CORNER
from harness.x11 import Display

BUILD = ROOT / "build" / "linux"
HELPERS = TESTS / "harness" / "programs"  # the tests' own X clients and readers, run as programs
# The boxes that the program may show; one left open at a test's end fails it.
BOXES = (BOX_TITLE, "Error", "Application Error")
# What another program holds the clipboard with.
OTHERS_TEXT = "the other program's"
# How long a box left open at a test's end is given to copy its text for
# the failure's message: the test fails in any case, and a box that copies
# nothing (one of Qt's own, say) must not hold it for a whole bound.
LEFT_BOX_COPY = 5


def built(variable, default):
    return os.environ.get(variable) or str(BUILD / default)


PROGRAM = built("TOLVANE_PROGRAM", "src/tolvane")
NOSTYLE = built("TOLVANE_NOSTYLE", "tests/e2e_linux/tolvane_nostyle")
BADSTYLE = built("TOLVANE_BADSTYLE", "tests/e2e_linux/tolvane_badstyle")
FAULT_BUILD = built("TOLVANE_FAULT_PROGRAM", "tests/e2e_linux/tolvane_fault")
ICON = built("TOLVANE_ICON", "icons/Form1.ico")
CPACK_CONFIG = built("TOLVANE_CPACK_CONFIG", "CPackConfig.cmake")

def icon_pixels(path):
    """The first image of an .ico (32 bpp DIB) as _NET_WM_ICON cardinals."""
    data = Path(path).read_bytes()
    width, height = data[6] or 256, data[7] or 256
    offset = int.from_bytes(data[18:22], "little")
    header = int.from_bytes(data[offset:offset + 4], "little")
    pixels = data[offset + header:]
    rows = []
    for row in range(height - 1, -1, -1):  # bottom-up
        line = pixels[row * width * 4:(row + 1) * width * 4]
        rows += [line[i + 3] << 24 | line[i + 2] << 16 | line[i + 1] << 8 | line[i] for i in range(0, len(line), 4)]
    return [width, height] + rows


def font_files(package):
    """The font files that an installed Debian package brings."""
    listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout.split()
    return [path for path in listed if path.endswith((".ttf", ".otf")) and os.path.isfile(path)]


def package_dependencies():
    """The packages that the Debian package of the build depends on, by name."""
    depends = re.search(r'set\(CPACK_DEBIAN_PACKAGE_DEPENDS "([^"]*)"\)', Path(CPACK_CONFIG).read_text())[1]
    return [re.match(r"[\w.+-]+", item.strip())[0] for item in depends.split(",")]


def ink_ends(pixels, rows, background):
    """The rightmost column in those rows that is not the background, or None."""
    columns = [x for y in rows for x, pixel in enumerate(pixels[y]) if pixel != background]
    return max(columns, default=None)


class Session(Display):
    """An X display (1280 x 800) with openbox as the window manager, a home
    of its own, and the processes started on it."""

    x_client = None  # the session's own X client, made when first needed

    def __init__(self):
        super().__init__(1280, 800, wm=True)
        self.home = tempfile.mkdtemp(prefix="tolvane-e2e-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.processes = []
        self.takers = []  # the clipboard takers running
        self.__enter__()
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "DISPLAY": self.name,
                    "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "xcb", "LC_ALL": "C.UTF-8",
                    "PYTHONPATH": str(TESTS), "PYTHONDONTWRITEBYTECODE": "1"}
        # The clock's zone, and the options of a sanitizer build under test.
        self.env.update({name: value for name, value in os.environ.items()
                         if name == "TZ" or name.endswith("SAN_OPTIONS")})
        self.desktop = Display.desktop(self)

    def start(self, command, **options):
        options.setdefault("env", self.env)
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def stop(self, process=None):
        """Ends one process that this session started, or, with none, the session."""
        if process is None:
            return super().stop()
        stop(process, BOUND)
        if process in self.takers:
            self.takers.remove(process)
            if not self.takers and self.xvfb is not None and self.xvfb.poll() is None:
                os.sched_setscheduler(self.xvfb.pid, os.SCHED_OTHER, os.sched_param(0))

    def end(self):
        """Ends every process that the session started, and the session."""
        for process in reversed(self.processes):
            self.stop(process)
        if self.x_client is not None:
            self.x_client.close()
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def activate(self, window):
        """Makes the window the active one, as a click on its taskbar button
        does, and returns once openbox has handled all that came before, so
        that the keys pressed next go to it. A window already active is not
        asked for again: openbox would focus it anew, and an Alt+F4 that came
        meanwhile once closed nothing."""
        if self.run("xdotool", "getactivewindow").stdout.strip() != str(window):
            self.xdotool("windowactivate", "--sync", window)
        if self.x_client is None:
            self.x_client = xclient.Client(self.name)
        self.x_client.window_manager_caught_up(BOUND)

    # The CLIPBOARD selection, which the program serves once it has written it.
    def x_clipboard(self, target="UTF8_STRING"):
        """The selection's text, or None when no one holds it."""
        return clipboard.read(self, target)

    def offer(self, text):
        """Makes an xclip of the test's own hold the selection with text."""
        return clipboard.offer(self, text)

    def clipboard_name(self, action, locale_name="en_US.UTF-8", what=lambda: "", names=None, earlier=EARLIER,
                  offer=True):
        """Offers earlier (unless not offer), runs action (a click, or what a
        screen reader does), and returns the first other text on the
        clipboard, once it is a name that the locale gives for a moment of
        the wait. what() may tell more of what was there when no name came.
        names(start, end), if given, says which names the locale gives
        between two moments (seconds since the epoch), where this machine's
        locale data does not. (The drivers' verb is name_after.)"""
        if offer:
            self.offer(earlier)
        start = time.time()
        action()
        name = wait_until(lambda: (lambda text: text if text not in (None, earlier) else None)(self.x_clipboard()),
                          message=lambda: "a new name on the clipboard, which holds %r; %s"
                          % (self.x_clipboard(), describe(what)))
        end = time.time()
        if name not in (names or partial(expected_names, locale_name))(start, end):
            raise AssertionError("%r is not a name that %s gives between %s and %s" % (
                name, locale_name, time.strftime("%H:%M:%S", time.localtime(start)),
                time.strftime("%H:%M:%S", time.localtime(end))))
        return name

    def take_clipboard(self, text, milliseconds):
        """Starts clipboard_taker.py, a program that owns the selection with
        `text` and takes it back at once each time it loses it, for that long;
        returns it once it owns the selection. It runs ahead of every ordinary
        process, and so does the X server, which carries the news both ways,
        until the last such program is stopped (with stop): then a busy machine
        cannot make it late."""
        taker = self.start([sys.executable, str(HELPERS / "clipboard_taker.py"), text, str(milliseconds)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.takers.append(taker)
        os.sched_setscheduler(self.xvfb.pid, os.SCHED_FIFO, os.sched_param(os.sched_get_priority_min(os.SCHED_FIFO)))
        said = taker.stdout.readline().strip()
        if said != "ready":
            self.stop(taker)
            raise AssertionError(f"the clipboard taker is not ready: it said {said!r}, exit code {taker.returncode}, "
                                 f"stderr {taker.stderr.read()!r}")
        return taker

    def fonts(self, name, files):
        """A fontconfig file that gives a program those font files and no
        others (nor the system's settings)."""
        folder = Path(self.home, "fonts", name)
        folder.mkdir(parents=True)
        for file in files:
            (folder / Path(file).name).symlink_to(file)
        config = folder.with_suffix(".conf")
        config.write_text(f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><dir>{folder}</dir><cachedir>{folder}.cache</cachedir></fontconfig>
""")
        return str(config)

    def pixels(self, window):
        """A screenshot of a window: (width, height, rows of (r, g, b))."""
        image = self.screenshot(window=window)
        return image.width, image.height, image.rows()


class Program:
    """One run of a build of the program: its path, or a command line. A
    variable of the environment given as None is taken out of the session's."""

    def __init__(self, session, path, locale_name="en_US.UTF-8", scale=1, **environment):
        self.session = session
        self.scale = scale
        self.locale_name = locale_name
        self.log = tempfile.NamedTemporaryFile(dir=session.home, suffix=".log", delete=False)
        env = dict(session.env, LC_ALL=locale_name, **environment)
        env = {name: value for name, value in env.items() if value is not None}
        if scale != 1:
            env["QT_SCALE_FACTOR"] = str(scale)
        command = [path] if isinstance(path, str) else list(path)
        self.process = session.start(command, env=env, stderr=self.log)
        self.form = None

    def output(self):
        return Path(self.log.name).read_text(errors="replace")

    def windows(self, title):
        """This run's managed windows of that title."""
        found = self.session.run("xdotool", "search", "--pid", str(self.process.pid)).stdout.split()
        return [window for window in found
                if self.session.property(window, "_NET_WM_NAME").strip() == f'_NET_WM_NAME = "{title}"'
                and self.session.state(window) is not None]

    def window(self, title):
        return wait_until(lambda: (self.windows(title) or [None])[0], message=lambda: f"a window '{title}'; {self.describe()}")

    def describe(self):
        """What a failed wait on this run saw: whether it still runs, its
        windows and what it wrote to stderr."""
        code = self.process.poll()
        found = self.session.run("xdotool", "search", "--pid", str(self.process.pid)).stdout.split()
        windows = "; ".join(f"{window} {self.session.property(window, '_NET_WM_NAME').strip() or '(no name)'}"
                            f" {self.session.state(window) or 'unmanaged'}" for window in found)
        return (("still running" if code is None else f"ended with exit code {code}") +
                f", its windows: {windows or 'none'}, its stderr: {self.output()[-2000:] or '(nothing)'}")

    def shown(self):
        """Waits for the form to be shown in its place, and returns it."""
        self.form = self.window(CAPTION)
        wait_until(lambda: self.session.state(self.form) == "Normal", message="the form to be shown")
        if self.scale == 1:
            # The program finishes centring once the window manager has framed the window.
            wait_until(self.centred, message=lambda: f"the frame to be centred on {self.session.desktop}: it is {self.frame()}")
        return self.form

    def frame(self):
        """The form's frame on the screen: (left, top, width, height), once the window manager tells it."""
        left, top, width, height = self.session.geometry(self.form)
        extents = self.session.cardinals(self.form, "_NET_FRAME_EXTENTS")
        if len(extents) != 4:
            return None
        west, east, north, south = extents
        return left - west, top - north, width + west + east, height + north + south

    def centred(self):
        """Whether the frame is where src/platform/geometry.h DesktopCentre puts it."""
        frame = self.frame()
        if frame is None:
            return False
        desktop_width, desktop_height = self.session.desktop
        left, top, width, height = frame
        return (left, top) == (max(0, desktop_width // 2 - width // 2), max(0, desktop_height // 2 - height // 2))

    def point(self, at):
        left, top, _, _ = self.session.geometry(self.form)
        return str(left + round(at[0] * self.scale)), str(top + round(at[1] * self.scale))

    def press_release(self, press, release, button=1):
        self.session.input("mousemove", *self.point(press), "mousedown", str(button),
                           "mousemove", *self.point(release), "mouseup", str(button))

    def click(self, at, button=1):
        self.press_release(at, at, button)

    def iconic(self):
        return self.session.state(self.form) == "Iconic" and "_NET_WM_STATE_HIDDEN" in self.session.net_state(
            self.form)

    def normal(self):
        return self.session.state(self.form) == "Normal" and "_NET_WM_STATE_HIDDEN" not in self.session.net_state(
            self.form)

    def restore(self):
        self.session.activate(self.form)
        wait_until(self.normal, message="the form to come back from its button")

    def copy_box(self, title, box=None, bound=BOUND):
        """The text of a message box, as its Ctrl+C copies it: (title, text,
        buttons), copied within bound seconds. A text of the test bed's own
        on the clipboard before is put back after."""
        box = box or self.window(title)
        earlier = clipboard.read(self.session, owner_is=clipboard.TEST_BED, timeout=5) \
            if self.session.holders and self.session.holders[0].poll() is None else None
        self.session.activate(box)
        holder = self.session.offer("before the copy")
        self.session.xdotool("key", "--clearmodifiers", "ctrl+c")
        try:
            text = wait_until(lambda: (self.session.x_clipboard() or "before the copy") != "before the copy" and
                              self.session.x_clipboard(), bound, message=f"the box '{title}' to copy its text")
        finally:
            self.session.stop(holder)
        if earlier is not None:
            self.session.offer(earlier)
        parts = [part.strip() for part in text.split("---------------------------") if part.strip()]
        return box, tuple(parts)

    def boxes_shown(self):
        """The boxes that this run shows now: [(title, window)]."""
        return [(title, box) for title in BOXES for box in self.windows(title) if self.session.state(box) == "Normal"]

    def answer_box(self, box, key):
        self.session.activate(box)
        self.session.xdotool("key", "--clearmodifiers", key)
        wait_until(lambda: self.session.state(box) in (None, "Withdrawn"), message="the box to close")

    def close_window(self):
        """Closes the form as a user does (Alt+F4), and returns the exit code."""
        self.session.activate(self.form)
        self.session.xdotool("key", "--clearmodifiers", "alt+F4")
        try:
            return self.exit_code()
        except AssertionError as error:
            error.add_note(f"after Alt+F4 to the form {self.form}: the active window is "
                           f"{self.session.run('xdotool', 'getactivewindow').stdout.strip() or 'none'}, the form's state "
                           f"{self.session.state(self.form)} {self.session.net_state(self.form)}")
            raise

    def exit_code(self):
        try:
            return self.process.wait(BOUND)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end; {self.describe()}") from None

    def end(self):
        self.session.stop(self.process)
        self.log.close()


# The builds of the program that the shared cases start.
BUILDS = {PROGRAM_BUILD: PROGRAM, FAULT: FAULT_BUILD, NO_STYLE_BUILD: NOSTYLE, BAD_STYLE_BUILD: BADSTYLE}
# The glibc locales that the names are tried in.
LOCALES = ["en_US.UTF-8", "de_DE.UTF-8", "fi_FI.UTF-8", "ja_JP.UTF-8"]
# The elements of the window in the accessibility tree, as paths of child indexes.
ACCESSIBLE_PATHS = {LINE1: "0.0", LINE2: "0.1", WHOLE_WINDOW: "0", NO_SUCH_ELEMENT: "0.2"}
NORMAL_STATE, ICONIC_STATE = 1, 3


class ProgramTest(Driver, unittest.TestCase):
    """A test case whose programs run in the Session of self.session: one
    made for the test class (in setUpClass) or, with session_per_test, one
    for each test (in setUp), of the kind session_class."""
    session_class = Session
    session_per_test = False
    # Programs with the accessibility bridge on, as with a screen reader running.
    accessible = False
    program = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not cls.session_per_test:
            cls.session = cls.session_class()

    @classmethod
    def tearDownClass(cls):
        if not cls.session_per_test:
            cls.session.end()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if self.session_per_test:
            self.session = self.session_class()
            self.addCleanup(self.session.end)

    def launch(self, path=PROGRAM, **options):
        if self.accessible:
            options.setdefault("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1")
        program = Program(self.session, path, **options)
        self.addCleanup(self.end, program)
        return program

    def end(self, program):
        """Ends a program at the test's end. A box that it still shows then
        was never answered by the test: it fails the test, with its text."""
        left = []
        if program.process.poll() is None:
            for title, box in program.boxes_shown():
                try:
                    left.append('"%s": %s' % (title, " / ".join(program.copy_box(title, box, LEFT_BOX_COPY)[1])))
                except AssertionError as error:
                    left.append('"%s" (%s)' % (title, self.box_read_otherwise(program, title, error)))
        program.end()
        if left:
            raise AssertionError("the program still showed a box at the test's end: " + "; ".join(left))

    def box_read_otherwise(self, program, title, error):
        """What a box that copies no text says, as a screen reader reads it
        where the program is on the accessibility bus, or why it could not
        be read."""
        tree = getattr(self.session, "tree", None)
        found = tree(program) if tree is not None and self.accessible else None
        box = next((window for window in (found or {}).get("children", []) if window["name"] == title), None)
        if box is None:
            return "its text could not be copied within %d s, and no screen reader's reading of it was at hand: %s" \
                % (LEFT_BOX_COPY, error)

        def texts(node):
            return [node["name"]] * bool(node["name"] and node["role"] in ("label", "push button")) + \
                [text for child in node["children"] for text in texts(child)]

        return "as a screen reader reads it: " + " / ".join(texts(box))

    # The verbs of the driver interface (harness.driver), for the shared cases.
    def start_program(self, build=PROGRAM_BUILD, fault=None, regional=None):
        if self.program is not None:
            self.end(self.program)
        options = {"TOLVANE_FAULT": fault} if fault else {}
        self.program = self.launch(BUILDS[build], locale_name=regional or "en_US.UTF-8", **options)

    def window_shown(self):
        self.program.shown()

    def press_release(self, press, release, button=1):
        self.program.press_release(press, release, button)

    def key(self, name):
        # X gives keys to the focused window: the form is made the active
        # one first, as a user's click on it would.
        if self.program.normal():
            self.session.activate(self.program.form)
        self.session.input("key", "--clearmodifiers", name)

    def put_earlier(self):
        self.session.offer(EARLIER)

    def name_instead_of(self, text, action):
        return self.session.clipboard_name(action, self.program.locale_name, self.program.describe, earlier=text,
                                      offer=False)

    def moment_of(self, name):
        return locale_moment(name, self.program.locale_name)

    def input_handled(self):
        """Returns once the program has handled all the input before: it
        answers a ping when it comes to it among its events, and the first
        may be answered before the input has reached the form; the second
        cannot."""
        for _ in range(2):
            self.x().ping(int(self.program.form), BOUND)

    def x(self):
        """The test's own X client on the session's display, made once per test."""
        if getattr(self, "x_client", None) is None:
            self.x_client = xclient.Client(self.session.name)
            self.addCleanup(self.x_client.close)
            self.addCleanup(setattr, self, "x_client", None)
        return self.x_client

    def nothing_ran(self, action):
        self.put_earlier()
        action()
        self.input_handled()
        self.assertEqual(self.session.x_clipboard(), EARLIER, "the clipboard was taken")
        self.assertTrue(self.program.normal(), "the form left the screen")

    def clipboard_text(self):
        return self.session.x_clipboard()

    def iconic(self):
        return self.program.iconic()

    def restore(self):
        self.program.restore()

    def on_its_button(self, name):
        self.stays_on_top()
        self.assertIn("_NET_WM_STATE_HIDDEN", self.session.net_state(self.program.form), "not hidden on its button")
        shown = [self.session.property(window, "_NET_WM_NAME") for window in
                 self.session.run("xdotool", "search", "--pid", str(self.program.process.pid)).stdout.split()]
        self.assertFalse([title for title in shown if name in title], "the name on a window of the program")

    def stays_on_top(self):
        self.assertIn("_NET_WM_STATE_ABOVE", self.session.net_state(self.program.form), "not above other windows")

    def close_window(self):
        return self.program.close_window()

    def exit_code(self):
        return self.program.exit_code()

    def client_rect(self):
        return tuple(self.session.geometry(self.program.form))

    def client_pixels(self):
        return self.session.pixels(self.program.form)[2]

    def program_windows(self):
        return [title for title in (CAPTION,) + BOXES
                if any(self.session.state(window) == "Normal" for window in self.program.windows(title))]

    def wait_box(self, title):
        self.program.window(title)

    def read_box(self, title):
        _, (box_title, text, buttons) = self.program.copy_box(title)
        return box_title, text, buttons.split()

    def answer_box(self, title):
        box, (_, _, buttons) = self.program.copy_box(title)
        self.assertEqual(len(buttons.split()), 1, f"the box '{title}' has not one button: {buttons!r}")
        # A box of one button takes Escape as that button.
        self.program.answer_box(box, "Escape")

    def x_display(self):
        return self.session

    def hold_clipboard(self, milliseconds):
        # The other program takes the clipboard back each time it loses it,
        # for that long, or until released: ten bounds, as on Windows.
        taker = self.session.take_clipboard(OTHERS_TEXT, 10 * BOUND * 1000 if milliseconds is None else milliseconds)
        self.addCleanup(self.session.stop, taker)
        taker.text, taker.until_released = OTHERS_TEXT, milliseconds is None
        return taker

    def release_clipboard(self, holder):
        if holder.until_released:
            holder.send_signal(signal.SIGUSR1)
        if not select.select([holder.stdout], [], [], BOUND)[0]:
            self.fail(f"the other program said nothing of its hold within {BOUND} s: it never lost the clipboard")
        said = holder.stdout.readline().strip()
        match = re.fullmatch(r"took it back (\d+) times", said)
        self.assertTrue(match, f"the other program said {said!r}")
        self.assertGreater(int(match[1]), 0, "the other program never took the clipboard back")

    def regional_rows(self):
        return [(locale_name, locale_name) for locale_name in LOCALES]

    def accessible_window(self):
        def read():
            app = self.session.tree(self.program)
            return app and app["children"] and app["children"][0]["children"] and app
        app = wait_until(read, message="the program's window in the accessibility tree")
        self.assertEqual((app["name"], app["role"]), ("tolvane", "application"))
        self.assertEqual([(window["name"], window["role"]) for window in app["children"]], [(CAPTION, "dialog")])
        window = app["children"][0]
        return dict(window, lines=window["children"])

    def accessible_click(self, element):
        done = self.session.act(self.program, ACCESSIBLE_PATHS[element], "click")
        if element == NO_SUCH_ELEMENT:
            self.assertIsNone(done, "an element that is not there")
        else:
            self.assertTrue(done, "the click action did not run")

    def soak(self, clicks, sample_every):
        """The loop drives X itself (XTEST presses, the window manager's
        activation message, selection conversion), because a process per
        step would take longer than the program does."""
        x = self.x()
        form = int(self.program.form)
        left, top, _, _ = self.session.geometry(str(form))
        points = [(left + FORM[0], top + FORM[1]), (left + FORM_CORNER[0], top + FORM_CORNER[1])]

        def wm_state():
            value = x.property(form, "WM_STATE")
            return None if not value else int.from_bytes(value[:4], "little")

        def wait_state(state, what):
            # A short interval: the loop is as fast as the program it waits on.
            wait_until(lambda: wm_state() == state, BOUND, interval=0.002, message=what)

        pid = self.program.process.pid
        samples = [{"sample": 0, "rss_kib": resident_kib(pid)}]
        names, stamps = [], set()
        begun = time.monotonic()
        for click in range(1, clicks + 1):
            start = time.time()
            # Alternate points far apart, so that no two presses make a double click.
            x.click(*points[click % 2])
            wait_state(ICONIC_STATE, f"click {click} to send the form to its button")
            name = x.read_clipboard(BOUND)
            self.assertIn(name, expected_names(self.program.locale_name, start, time.time()), f"click {click}")
            # The time of taking the selection tells one click's name from the
            # same name of the click before.
            stamp = x.read_clipboard(BOUND, "TIMESTAMP")
            self.assertNotIn(stamp, stamps, f"click {click} left the clipboard as it was")
            stamps.add(stamp)
            names.append((click, name))
            x.activate(form)
            wait_state(NORMAL_STATE, f"the form to come back after click {click}")
            if click % sample_every == 0:
                samples.append({"sample": click, "rss_kib": resident_kib(pid)})
        elapsed = time.monotonic() - begun
        print(f"\n{clicks} clicks in {elapsed:.0f} s ({elapsed / clicks * 1000:.1f} ms per click and restore)")
        return names, samples

    def assert_run(self, program, locale_name, press, release):
        """A press and release that must put a name on the clipboard and
        send the form to its button; returns the name."""
        name = self.session.clipboard_name(lambda: program.press_release(press, release), locale_name, program.describe)
        wait_until(program.iconic, message="the form to go to its button")
        self.assertIn("_NET_WM_STATE_ABOVE", self.session.net_state(program.form))
        return name
