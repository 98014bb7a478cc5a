"""Virtual X displays (Xvfb) with or without openbox, input through xdotool,
screenshots through ImageMagick, and what the X server and the window manager
say of a window (xprop, xwininfo)."""

import os
import re
import select
import subprocess
import shutil
import tempfile
import time

from harness.processes import stop
from harness.waits import BOUND, wait_until

_displays = []  # entered Display objects, innermost last


def display_name(display=None):
    """The name of display, of the innermost Display entered, or $DISPLAY."""
    if display is None:
        if _displays:
            return _displays[-1].name
        return os.environ.get("DISPLAY")
    if isinstance(display, Display):
        return display.name or display.env.get("DISPLAY")
    return str(display)


def x_env(display=None):
    env = dict(os.environ) if not isinstance(display, Display) else dict(display.env)
    name = display_name(display)
    if name:
        env["DISPLAY"] = name
    return env


def x_tool(args, display=None, timeout=BOUND):
    return subprocess.run(args, env=x_env(display), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def xdotool(*args, display=None):
    result = x_tool(["xdotool"] + [str(arg) for arg in args], display)
    if result.returncode != 0:
        raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)),
                                                      result.stderr.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


_PPM_FIELD = re.compile(rb"\s*(?:#[^\n]*\n\s*)*(\S+)")


class Image:
    """An RGB picture read from binary PPM, with pixels addressed as (x, y)."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    @classmethod
    def from_ppm(cls, data):
        fields = []
        position = 0
        while len(fields) < 4:
            match = _PPM_FIELD.match(data, position)
            if not match:
                raise ValueError("not a binary PPM")
            fields.append(match.group(1))
            position = match.end()
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(fields[1]), int(fields[2])
        # One whitespace byte separates the header from the samples.
        rgb = data[position + 1:position + 1 + width * height * 3]
        if len(rgb) != width * height * 3:
            raise ValueError("PPM is cut short")
        return cls(width, height, rgb)

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) is outside %dx%d" % (x, y, self.width, self.height))
        offset = (y * self.width + x) * 3
        return tuple(self.rgb[offset:offset + 3])

    def rows(self):
        """The pixels as rows of (r, g, b)."""
        return [[self.pixel(x, y) for x in range(self.width)] for y in range(self.height)]


def screenshot(path=None, display=None, window="root"):
    """The whole screen (or one window, by its X id) as an Image; also saved
    to path (any format ImageMagick writes) if given."""
    result = x_tool(["import", "-window", str(window), "-depth", "8", "ppm:-"], display, timeout=BOUND)
    if result.returncode != 0:
        raise RuntimeError("import failed: " + result.stderr.decode(errors="replace"))
    if path:
        if path.endswith(".ppm"):
            with open(path, "wb") as file:
                file.write(result.stdout)
        else:
            subprocess.run(["convert", "ppm:-", path], input=result.stdout, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=BOUND)
    return Image.from_ppm(result.stdout)


class Display:
    """A fresh Xvfb on a free display number, optionally with openbox as the
    window manager. env is the environment of the programs started on it."""

    def __init__(self, width=1280, height=1024, wm=False):
        self.width = width
        self.height = height
        self.wm = wm
        self.number = None
        self.name = None
        self.env = dict(os.environ)
        self.xvfb = None
        self._wm = None
        self._config = None
        self.holders = []  # the xclip processes that harness.clipboard.offer started

    def __enter__(self):
        try:
            self._start_xvfb()
            self._first_key()
            if self.wm:
                self._start_wm()
        except BaseException:
            self.stop()
            raise
        _displays.append(self)
        return self

    def __exit__(self, *exc):
        self.stop()

    def _start_xvfb(self):
        # -displayfd makes Xvfb pick a free number itself and write it once it
        # accepts connections, so there is no race for a number and no polling.
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx24" % (self.width, self.height), "-noreset", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(write_end)
            write_end = None
            text = b""
            deadline = time.monotonic() + BOUND
            while not text.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise RuntimeError("Xvfb did not report a display number within %d s" % BOUND)
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise RuntimeError("Xvfb exited with %s" % self.xvfb.wait())
                text += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.number = int(text)
        self.name = ":%d" % self.number
        self.env["DISPLAY"] = self.name

    def _first_key(self):
        """The first key that XTEST types on a display makes the X server
        take the XTEST keyboard's keymap for the core keyboard, which it
        announces to every client with a MappingNotify. Openbox answers that
        by dropping all its key grabs and making them again, a round trip
        each: a key that comes meanwhile goes to the focused window instead
        (an Alt+F4 that the program got and openbox never saw, on two busy
        cores). Typed here, before any client listens, that first key
        changes nothing that anyone holds."""
        self.input("key", "shift")

    def _wm_running(self):
        if self._wm.poll() is not None:
            raise RuntimeError("openbox exited with %s" % self._wm.returncode)
        result = self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        return result.returncode == 0 and "window id" in result.stdout

    def _start_wm(self):
        # Openbox animates minimising and restoring: a window already back in
        # its normal state would still be on its way, and clicks would miss it.
        self._config = tempfile.mkdtemp(prefix="tolvane-openbox-")
        config = os.path.join(self._config, "rc.xml")
        with open("/etc/xdg/openbox/rc.xml") as source, open(config, "w") as target:
            target.write(source.read().replace("<animateIconify>yes</animateIconify>",
                                               "<animateIconify>no</animateIconify>"))
        self._wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", config], env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(self._wm_running, message="openbox did not take over the display")

    def stop(self):
        if self in _displays:
            _displays.remove(self)
        for holder in self.holders:
            stop(holder)
        self.holders = []
        if self._wm:
            stop(self._wm)
            self._wm = None
        if self.xvfb:
            stop(self.xvfb)
            self.xvfb = None
        if self._config:
            shutil.rmtree(self._config, ignore_errors=True)
            self._config = None

    def run(self, *command, check=False, input=None):
        """A command run to its end on this display, its output as text."""
        return subprocess.run([str(part) for part in command], env=self.env, capture_output=True, text=True,
                              check=check, input=input, timeout=BOUND)

    def xdotool(self, *args):
        return xdotool(*args, display=self)

    # Input, as a user's mouse and keyboard give it.
    def input(self, *args):
        """xdotool's input commands, and then a round trip to the X server on
        the same connection: once this returns, the server has made the
        events of the input and queued them for the programs that get them,
        ahead of anything that another client asks for later (a read of the
        clipboard, a key press that stands for "all handled")."""
        return self.xdotool(*args, "getmouselocation")

    def move(self, x, y):
        self.input("mousemove", x, y)

    def click(self, x, y, button=1):
        self.input("mousemove", x, y, "click", button)

    def double_click(self, x, y, button=1):
        # Well inside the 500 ms double-click time that Windows and Wine default to.
        self.input("mousemove", x, y, "click", "--repeat", 2, "--delay", 80, button)

    def mouse_down(self, x, y, button=1):
        self.input("mousemove", x, y, "mousedown", button)

    def mouse_up(self, x, y, button=1):
        self.input("mousemove", x, y, "mouseup", button)

    def key(self, *keys):
        """Real key presses (X keysym names such as "a", "Return", "ctrl+c")
        to the focused window: unlike posted messages these change the
        keyboard state, so shortcuts with Ctrl or Alt work."""
        self.input("key", *keys)

    def screenshot(self, path=None, window="root"):
        return screenshot(path, display=self, window=window)

    # What the X server and the window manager say of a window (its X id).
    def property(self, window, name):
        result = self.run("xprop", "-id", window, "-notype", name)
        return result.stdout if result.returncode == 0 and "not found" not in result.stdout else ""

    def state(self, window):
        """WM_STATE: "Normal", "Iconic", "Withdrawn", or None when unmanaged."""
        found = re.search(r"window state: (\w+)", self.property(window, "WM_STATE"))
        return found[1] if found else None

    def net_state(self, window):
        return re.findall(r"_NET_WM_STATE_\w+", self.property(window, "_NET_WM_STATE"))

    def cardinals(self, window, name):
        text = self.run("xprop", "-id", window, "-notype", "-f", name, "32c", "=$0+\n", name).stdout
        return [int(value) for value in re.findall(r"\d+", text.partition("=")[2])]

    def geometry(self, window):
        """The window's inside on the screen: (left, top, width, height)."""
        info = self.run("xwininfo", "-id", window, check=True).stdout

        def field(label):
            return int(re.search(label + r":\s+(-?\d+)", info)[1])

        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def desktop(self):
        """The screen's (width, height), as the X server tells it."""
        root = self.run("xwininfo", "-root", check=True).stdout
        return tuple(int(re.search(label + r":\s+(\d+)", root)[1]) for label in ("Width", "Height"))

