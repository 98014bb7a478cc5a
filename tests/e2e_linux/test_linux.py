#!/usr/bin/env python3
"""The native Linux program end to end, as a user meets it: on a virtual X
display (Xvfb) with openbox as the window manager, driven with xdotool, read
with xprop, xwininfo, xclip and ImageMagick's import.

Needs what scripts/install-deps.sh installs, and the linux preset built:
    python3 -m unittest -v test_linux        (in tests/e2e_linux)
CTest passes the executables in TOLVANE_* variables; by hand the ones of
build/linux are taken. Waits are bounds for a step to happen, never measures:
no result depends on how fast anything is.
"""
import itertools
import locale
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD = HERE.parents[1] / "build" / "linux"


def built(variable, default):
    return os.environ.get(variable) or str(BUILD / default)


PROGRAM = built("TOLVANE_PROGRAM", "src/tolvane")
NOSTYLE = built("TOLVANE_NOSTYLE", "tests/e2e_linux/tolvane_nostyle")
BADSTYLE = built("TOLVANE_BADSTYLE", "tests/e2e_linux/tolvane_badstyle")
FAULT = built("TOLVANE_FAULT_PROGRAM", "tests/e2e_linux/tolvane_fault")
ICON = built("TOLVANE_ICON", "icons/Form1.ico")
CPACK_CONFIG = built("TOLVANE_CPACK_CONFIG", "CPackConfig.cmake")

# Seconds that a step may take before the test gives up on it: enough for a
# slow machine busy with other work. A step slower than SLOW is reported on
# stderr, so that a slow-down shows in the log long before it fails.
BOUND = 60
SLOW = 5
CLIENT = (251, 40)  # the client area in logical pixels
DARK_WINDOW = (0x20, 0x20, 0x20)  # Windows10Dark.style: Color.Window
DARK_TEXT = (0xF0, 0xF0, 0xF0)  # and Color.StaticText

# Points of the client area, in logical pixels. The labels start at x = 8
# and are one text line high, at y = 0 and y = 21. Presses one after the
# other go to points far enough apart not to make a double click.
FORM = (3, 18)
FORM_CORNER = (245, 38)
LABEL1 = (12, 6)
LABEL1_MIDDLE = (60, 6)
LABEL2 = (12, 28)
OUTSIDE = (-40, -40)  # left of and above the window


def until(probe, what, bound=BOUND):
    """Polls probe until it gives a true value, which it returns. `what` may
    be a function, asked only when the wait has failed."""
    started = time.monotonic()
    while True:
        value = probe()
        elapsed = time.monotonic() - started
        if value:
            if elapsed > SLOW:
                print(f"slow: {elapsed:.1f} s waiting for {what() if callable(what) else what}", file=sys.stderr)
            return value
        if elapsed > bound:
            raise AssertionError(f"gave up waiting for {what() if callable(what) else what} after {elapsed:.1f} s")
        time.sleep(0.05)


def expected_names(locale_name, start, end):
    """Every name that a click between the two moments may give: the date
    without leading zeros and the locale's own time text, ':' made '.'."""
    saved = locale.setlocale(locale.LC_ALL)
    locale.setlocale(locale.LC_ALL, locale_name)
    try:
        pattern = locale.nl_langinfo(locale.T_FMT)
        names = set()
        for second in range(int(start), int(end) + 1):
            moment = time.localtime(second)
            text = time.strftime(pattern, moment).replace(":", ".")
            names.add(f"Archi {moment.tm_year}-{moment.tm_mon}-{moment.tm_mday} {text}")
        return names
    finally:
        locale.setlocale(locale.LC_ALL, saved)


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


def read_ppm(data):
    """(width, height, rows of (r, g, b)) of a binary PPM."""
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(fields[1]), int(fields[2])
    body = data[fields.end():]
    return width, height, [[tuple(body[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                           for y in range(height)]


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


class Session:
    """An X display with a window manager, and the tools that work on it."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="tolvane-e2e-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.processes = []
        self.takers = []  # the clipboard takers running
        self.holders = []  # the xclip that offer() started last
        read, write = os.pipe()
        self.xvfb = self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-noreset",
                                "-nolisten", "tcp"], pass_fds=(write,))
        os.close(write)
        with os.fdopen(read, "rb") as pipe:
            number = pipe.readline().strip().decode()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "DISPLAY": ":" + number,
                    "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "xcb", "LC_ALL": "C.UTF-8"}
        # The clock's zone, and the options of a sanitizer build under test.
        self.env.update({name: value for name, value in os.environ.items()
                         if name == "TZ" or name.endswith("SAN_OPTIONS")})
        # Openbox animates minimising and restoring: a window already back in
        # its normal state would still be on its way, and clicks would miss it.
        config = os.path.join(self.home, "openbox.xml")
        Path(config).write_text(Path("/etc/xdg/openbox/rc.xml").read_text().replace(
            "<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>"))
        self.start(["openbox", "--sm-disable", "--config-file", config])
        until(lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
              "openbox to manage the display")
        root = self.run("xwininfo", "-root", check=True).stdout
        self.desktop = tuple(int(re.search(label + r":\s+(\d+)", root)[1]) for label in ("Width", "Height"))

    def start(self, command, **options):
        options.setdefault("env", getattr(self, "env", None))
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(BOUND)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.takers:
            self.takers.remove(process)
            if not self.takers and self.xvfb.poll() is None:
                os.sched_setscheduler(self.xvfb.pid, os.SCHED_OTHER, os.sched_param(0))

    def close(self):
        for process in reversed(self.processes):
            self.stop(process)
        shutil.rmtree(self.home, ignore_errors=True)

    def run(self, *command, check=False, input=None):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, check=check, input=input,
                              timeout=BOUND)

    def xdotool(self, *arguments):
        self.run("xdotool", *arguments, check=True)

    # The CLIPBOARD selection.
    def clipboard(self, target="UTF8_STRING"):
        """The selection's text, or None when no one holds it."""
        result = self.run("xclip", "-selection", "clipboard", "-o", "-t", target)
        return result.stdout if result.returncode == 0 else None

    def take_clipboard(self, text, milliseconds):
        """Starts clipboard_taker.py, a program that owns the selection with
        `text` and takes it back at once each time it loses it, for that long;
        returns it once it owns the selection. It runs ahead of every ordinary
        process, and so does the X server, which carries the news both ways,
        until the last such program is stopped (with stop): then a busy machine
        cannot make it late."""
        taker = self.start([sys.executable, str(HERE / "clipboard_taker.py"), text, str(milliseconds)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.takers.append(taker)
        os.sched_setscheduler(self.xvfb.pid, os.SCHED_FIFO, os.sched_param(os.sched_get_priority_min(os.SCHED_FIFO)))
        said = taker.stdout.readline().strip()
        if said != "ready":
            self.stop(taker)
            raise AssertionError(f"the clipboard taker is not ready: it said {said!r}, exit code {taker.returncode}, "
                                 f"stderr {taker.stderr.read()!r}")
        return taker

    def offer(self, text):
        """Makes an xclip process hold the selection with `text`."""
        # An earlier holder of the same text would answer the wait below
        # before the new one has taken the selection.
        for earlier in self.holders:
            self.stop(earlier)
        holder = self.start(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE)
        self.holders = [holder]
        holder.stdin.write(text.encode())
        holder.stdin.close()
        until(lambda: self.clipboard() == text, "xclip to hold the clipboard")
        return holder

    # Windows, by their properties.
    def property(self, window, name):
        result = self.run("xprop", "-id", window, "-notype", name)
        return result.stdout if result.returncode == 0 and "not found" not in result.stdout else ""

    def state(self, window):
        found = re.search(r"window state: (\w+)", self.property(window, "WM_STATE"))
        return found[1] if found else None

    def net_state(self, window):
        return re.findall(r"_NET_WM_STATE_\w+", self.property(window, "_NET_WM_STATE"))

    def cardinals(self, window, name):
        text = self.run("xprop", "-id", window, "-notype", "-f", name, "32c", "=$0+\n", name).stdout
        return [int(value) for value in re.findall(r"\d+", text.partition("=")[2])]

    def geometry(self, window):
        """The client area on the screen: (left, top, width, height)."""
        info = self.run("xwininfo", "-id", window, check=True).stdout
        field = lambda label: int(re.search(label + r":\s+(-?\d+)", info)[1])
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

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

    def screenshot(self, window):
        shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, check=True, timeout=BOUND)
        return read_ppm(shot.stdout)


class Program:
    """One run of a build of the program: its path, or a command line. A
    variable of the environment given as None is taken out of the session's."""

    def __init__(self, session, path, locale_name="en_US.UTF-8", scale=1, **environment):
        self.session = session
        self.scale = scale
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
        return until(lambda: (self.windows(title) or [None])[0], lambda: f"a window '{title}'; {self.describe()}")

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
        self.form = self.window("Tolvane")
        until(lambda: self.session.state(self.form) == "Normal", "the form to be shown")
        if self.scale == 1:
            # The program finishes centring once the window manager has framed the window.
            until(self.centred, lambda: f"the frame to be centred on {self.session.desktop}: it is {self.frame()}")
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
        self.session.xdotool("mousemove", *self.point(press), "mousedown", str(button),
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
        self.session.xdotool("windowactivate", self.form)
        until(self.normal, "the form to come back from its button")

    def copy_box(self, title):
        """The text of a message box, as its Ctrl+C copies it: (title, text, buttons)."""
        box = self.window(title)
        self.session.xdotool("windowactivate", "--sync", box)
        holder = self.session.offer("before the copy")
        self.session.xdotool("key", "--clearmodifiers", "ctrl+c")
        text = until(lambda: (self.session.clipboard() or "before the copy") != "before the copy" and
                     self.session.clipboard(), f"the box '{title}' to copy its text")
        self.session.stop(holder)
        parts = [part.strip() for part in text.split("---------------------------") if part.strip()]
        return box, tuple(parts)

    def answer_box(self, box, key):
        self.session.xdotool("windowactivate", "--sync", box)
        self.session.xdotool("key", "--clearmodifiers", key)
        until(lambda: self.session.state(box) in (None, "Withdrawn"), "the box to close")

    def close(self):
        """Closes the form as a user does, and returns the exit code."""
        self.session.xdotool("windowactivate", "--sync", self.form)
        self.session.xdotool("key", "--clearmodifiers", "alt+F4")
        return self.exit_code()

    def exit_code(self):
        try:
            return self.process.wait(BOUND)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end; {self.describe()}") from None

    def end(self):
        self.session.stop(self.process)
        self.log.close()


SESSION = None


def setUpModule():
    global SESSION
    SESSION = Session()


def tearDownModule():
    SESSION.close()


class ProgramTest(unittest.TestCase):
    def launch(self, path=PROGRAM, **options):
        program = Program(SESSION, path, **options)
        self.addCleanup(program.end)
        return program

    def assert_run(self, program, locale_name, press, release):
        """A press and release that must put a name on the clipboard and
        send the form to its button."""
        holder = SESSION.offer("previous")
        self.addCleanup(SESSION.stop, holder)
        start = time.time()
        program.press_release(press, release)
        name = until(lambda: (SESSION.clipboard() or "previous") != "previous" and SESSION.clipboard(),
                     "a name on the clipboard")
        self.assertIn(name, expected_names(locale_name, start, time.time()))
        until(program.iconic, "the form to go to its button")
        self.assertIn("_NET_WM_STATE_ABOVE", SESSION.net_state(program.form))
        return name


class ClickTest(ProgramTest):
    def test_a_click_puts_the_name_on_the_clipboard_and_minimises_every_time(self):
        cases = [
            ("en_US.UTF-8", FORM, FORM),
            ("de_DE.UTF-8", LABEL1, LABEL1),
            ("fi_FI.UTF-8", LABEL2, LABEL2),
            # The form took the press: a release anywhere in it is a click.
            ("ja_JP.UTF-8", FORM, LABEL1),
        ]
        for locale_name, press, release in cases:
            with self.subTest(locale=locale_name, press=press, release=release):
                program = self.launch(locale_name=locale_name)
                program.shown()
                self.assert_run(program, locale_name, press, release)
                # Back from the button, the next click minimises again.
                program.restore()
                self.assert_run(program, locale_name, FORM_CORNER, FORM_CORNER)
                self.assertEqual(program.close(), 0, program.output())

    def test_other_buttons_and_presses_released_elsewhere_do_nothing(self):
        cases = [
            ("right button on the form", FORM, FORM, 3),
            ("middle button on a label", LABEL1, LABEL1, 2),
            ("press on Label1, release on the form", LABEL1, FORM, 1),
            ("press on Label1, release on Label2", LABEL1_MIDDLE, LABEL2, 1),
            ("press on the form, release outside the window", FORM, OUTSIDE, 1),
        ]
        program = self.launch()
        program.shown()
        # The program holds the clipboard, so that each reading of it is
        # answered by the program after all that it was sent before.
        self.assert_run(program, "en_US.UTF-8", FORM_CORNER, FORM_CORNER)
        program.restore()
        for what, press, release, button in cases:
            with self.subTest(what):
                if not program.normal():  # left so by a failed row
                    program.restore()
                before = SESSION.clipboard("TIMESTAMP")
                program.press_release(press, release, button)
                # Two readings: the first may be answered before the gesture's
                # events reach the form, the second cannot.
                SESSION.clipboard("TIMESTAMP")
                self.assertEqual(SESSION.clipboard("TIMESTAMP"), before, "the clipboard was taken again")
                self.assertTrue(program.normal(), "the form left the screen")
        # And the form still takes a click.
        self.assert_run(program, "en_US.UTF-8", FORM_CORNER, FORM_CORNER)


class WindowTest(ProgramTest):
    def test_the_window_at_each_scale(self):
        for scale, client in [(1, CLIENT), (1.5, (377, 60)), (2, (502, 80))]:
            with self.subTest(scale=scale):
                program = self.launch(scale=scale)
                form = program.shown()
                self.assertEqual(SESSION.geometry(form)[2:], client)
                hints = SESSION.property(form, "WM_NORMAL_HINTS")
                self.assertIn("program specified minimum size: {} by {}".format(*client), hints)
                self.assertIn("program specified maximum size: {} by {}".format(*client), hints)
                self.assertIn("_NET_WM_STATE_ABOVE", SESSION.net_state(form))
                actions = SESSION.property(form, "_NET_WM_ALLOWED_ACTIONS")
                for allowed in ("MINIMIZE", "CLOSE", "MOVE"):
                    self.assertIn("_NET_WM_ACTION_" + allowed, actions)
                for refused in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
                    self.assertNotIn("_NET_WM_ACTION_" + refused, actions)
                self.assertEqual(SESSION.cardinals(form, "_NET_WM_ICON"), icon_pixels(ICON))
                self.assertEqual(program.close(), 0, program.output())

    def test_the_first_showing_centres_the_frame_on_the_desktop_and_no_later_one(self):
        program = self.launch()
        form = program.shown()  # centred, or it gives up
        SESSION.xdotool("windowmove", "--sync", form, "100", "120")
        moved = SESSION.geometry(form)
        self.assertEqual(moved[:2], (100, 120))
        SESSION.offer("previous")
        program.click(FORM)
        until(program.iconic, "the form to go to its button")
        program.restore()
        self.assertEqual(SESSION.geometry(form), moved)

    def test_the_client_is_painted_in_the_active_style(self):
        program = self.launch()
        width, height, pixels = SESSION.screenshot(program.shown())
        self.assertEqual((width, height), CLIENT)
        self.assertEqual({pixels[y][x] for y in range(height) for x in range(8)}, {DARK_WINDOW})
        self.assertIn(DARK_TEXT, {pixels[y][x] for y in range(height) for x in range(8, width)})

        # Without the style: the system's colours, and the labels' own white.
        program = self.launch(NOSTYLE)
        box, _ = program.copy_box("Error")
        program.answer_box(box, "Escape")
        width, height, pixels = SESSION.screenshot(program.shown())
        face = pixels[height - 1][0]
        self.assertNotIn(face, (DARK_WINDOW, (255, 255, 255)))
        self.assertEqual({pixels[y][x] for y in range(height) for x in range(8)}, {face})
        self.assertEqual(pixels[0][8], (255, 255, 255))
        self.assertIn((0, 0, 0), {pixels[y][x] for y in range(height) for x in range(8, width)})


class FontTest(ProgramTest):
    def painted(self, form, scale):
        """A screenshot of the client area once both lines are on it:
        (width, pixels, the rows of each line); Label2's starts at y = 21."""
        def shot():
            width, height, pixels = SESSION.screenshot(form)
            bands = (range(0, round(21 * scale)), range(round(21 * scale), height))
            drawn = all(any(DARK_TEXT in pixels[y] for y in band) for band in bands)
            return drawn and (width, pixels, bands)
        return until(shot, "the form to show both lines")

    def test_both_lines_are_whole_at_each_scale_with_the_fonts_that_the_package_brings(self):
        # DejaVu Sans, the sans serif of a bare Debian and of Xfce and MATE, is
        # a sixth wider than the form's design font and was cut off.
        dejavu = [path for path in font_files("fonts-dejavu-core")
                  if Path(path).name.startswith("DejaVuSans") and "Mono" not in path]
        brought = [path for package in package_dependencies() for path in font_files(package)]
        self.assertTrue(brought, "the package brings no fonts")
        fonts = {"DejaVu Sans alone": SESSION.fonts("dejavu", dejavu),
                 "with the package's fonts": SESSION.fonts("package", dejavu + brought)}
        for scale in (1, 1.25, 1.5, 2):
            shots = {}
            for name, config in fonts.items():
                with self.subTest(scale=scale, fonts=name):
                    program = self.launch(scale=scale, FONTCONFIG_FILE=config)
                    width, pixels, bands = self.painted(program.shown(), scale)
                    # A cut line ends in a letter at the edge; a whole one
                    # leaves a gap of background after its last dot.
                    for line, rows in enumerate(bands, start=1):
                        self.assertLess(ink_ends(pixels, rows, DARK_WINDOW), width - 2 * scale,
                                        f"line {line} reaches the right edge")
                    shots[name] = pixels
                    self.assertEqual(program.close(), 0, program.output())
            if len(shots) == 2:  # else a row has failed already
                with self.subTest(scale=scale, fonts="both"):
                    # The package's font is the one drawn, not DejaVu Sans made smaller.
                    first, second = shots.values()
                    self.assertTrue(first != second, "the same text with and without the package's fonts")


class ErrorTest(ProgramTest):
    def test_an_error_in_a_click_is_shown_and_the_program_goes_on(self):
        for fault, message in [("copy", "Injected failure"), ("copy:nested", "Injected inner failure"),
                               ("copy:abort", None)]:
            with self.subTest(fault=fault):
                program = self.launch(FAULT, TOLVANE_FAULT=fault)
                program.shown()
                holder = SESSION.offer("previous")
                self.addCleanup(SESSION.stop, holder)
                program.click(FORM)
                if message is not None:
                    box, text = program.copy_box("Tolvane...")
                    self.assertEqual(text, ("Tolvane...", message, "OK"))
                    program.answer_box(box, "Return")
                self.assertTrue(program.normal())
                # The fault strikes once: the next click works, which it could
                # not with a box left open.
                self.assert_run(program, "en_US.UTF-8", FORM_CORNER, FORM_CORNER)
                self.assertEqual(program.windows("Tolvane..."), [])

    def test_a_style_that_is_not_there_is_reported_and_the_program_goes_on(self):
        program = self.launch(NOSTYLE)
        box, text = program.copy_box("Error")
        self.assertEqual(text, ("Error", "Style 'Windows10 Dark' not found", "Close"))
        program.answer_box(box, "Escape")
        program.shown()
        self.assertEqual(program.close(), 0, program.output())

    def test_a_damaged_style_ends_the_program_with_the_application_error_box(self):
        program = self.launch(BADSTYLE)
        box, text = program.copy_box("Application Error")
        self.assertEqual(text, ("Application Error", "Unable to load style 'WINDOWSDARK'", "OK"))
        self.assertEqual(program.windows("Tolvane"), [])
        program.answer_box(box, "Return")
        self.assertEqual(program.exit_code(), 1)


class ClipboardTest(ProgramTest):
    BUSY = ("The file name could not be put on the clipboard, because another program is holding it. "
            "Click again to try once more.")

    def hold(self, text, milliseconds):
        """Starts a program that takes the selection back each time it loses
        it, for that long; it says when it stops."""
        taker = SESSION.take_clipboard(text, milliseconds)
        self.addCleanup(SESSION.stop, taker)
        return taker

    def taken_back(self, taker):
        """Waits for the taker to stop; how often it took the selection back."""
        return int(re.fullmatch(r"took it back (\d+) times", taker.stdout.readline().strip())[1])

    def test_a_program_that_takes_the_clipboard_back_for_a_moment_is_outlasted(self):
        program = self.launch()
        program.shown()
        taker = self.hold("the other program's", 100)
        start = time.time()
        program.click(FORM)
        until(program.iconic, "the form to go to its button")
        self.assertGreater(self.taken_back(taker), 0, "the test's program never took the clipboard back")
        self.assertIn(SESSION.clipboard(), expected_names("en_US.UTF-8", start, time.time()))

    def test_a_program_that_keeps_the_clipboard_gets_the_error_box_and_the_form_stays(self):
        program = self.launch()
        program.shown()
        taker = self.hold("the other program's", 4000)
        program.click(FORM)
        program.window("Tolvane...")
        self.assertTrue(program.normal())
        self.assertGreater(self.taken_back(taker), 0)
        self.assertEqual(SESSION.clipboard(), "the other program's")
        box, text = program.copy_box("Tolvane...")
        self.assertEqual(text, ("Tolvane...", self.BUSY, "OK"))
        program.answer_box(box, "Return")
        self.assertTrue(program.normal())
        # Once the other program lets go, a click works again.
        self.assert_run(program, "en_US.UTF-8", FORM_CORNER, FORM_CORNER)


class ExitTest(ProgramTest):
    def start_diodon(self):
        """Diodon, on a session bus of its own; its process group is the bus,
        Diodon and the Zeitgeist store that the bus starts for it."""
        manager = SESSION.start(["dbus-run-session", "--", "diodon"], start_new_session=True)
        self.addCleanup(self.stop_group, manager)
        # Diodon takes only what comes to the clipboard once it is ready, not
        # what is there when it starts: offer texts until it takes one.
        offered = itertools.count()

        def takes_a_text():
            text = f"for diodon {next(offered)}"
            holder = SESSION.offer(text)
            deadline = time.monotonic() + 1
            while not self.diodon_has(text) and time.monotonic() < deadline:
                time.sleep(0.05)
            SESSION.stop(holder)
            return self.diodon_has(text)

        until(takes_a_text, "diodon to take a first text")
        return manager

    @staticmethod
    def stop_group(process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
        SESSION.stop(process)

    def diodon_has(self, text):
        """Diodon hands each text that it takes to Zeitgeist, whose database then holds it."""
        store = Path(SESSION.home, ".local", "share", "zeitgeist")
        return any(text.encode() in path.read_bytes() for path in store.glob("activity.sqlite*"))

    def start_handover_manager(self):
        manager = SESSION.start([sys.executable, str(HERE / "clipboard_manager.py")], stdout=subprocess.PIPE,
                                text=True, start_new_session=True)
        self.addCleanup(self.stop_group, manager)
        self.assertEqual(manager.stdout.readline().strip(), "ready")
        return manager

    def test_closing_ends_the_program_and_a_clipboard_manager_keeps_the_name(self):
        for manager in [None, "diodon", "handover"]:
            with self.subTest(manager=manager):
                running = {None: lambda: None, "diodon": self.start_diodon,
                           "handover": self.start_handover_manager}[manager]()
                program = self.launch()
                program.shown()
                name = self.assert_run(program, "en_US.UTF-8", FORM, FORM)
                if manager == "diodon":
                    until(lambda: self.diodon_has(name), "diodon to take the name")
                program.restore()
                self.assertEqual(program.close(), 0, program.output())
                if manager is None:
                    self.assertIsNone(SESSION.clipboard())
                    continue
                until(lambda: SESSION.clipboard() == name,
                      lambda: f"the name {name!r} to outlive the program: the clipboard holds {SESSION.clipboard()!r}, "
                              f"the manager {'runs' if running.poll() is None else 'has exited'}")
                if manager == "handover":
                    self.assertEqual(running.stdout.readline().strip(), "saved " + name)
                self.stop_group(running)


if __name__ == "__main__":
    unittest.main(verbosity=2)
