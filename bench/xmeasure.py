"""What bench/window/measure.py and bench/linux/measure.py share: a private Xvfb,
a small X client through ctypes, and one run of a program from its start to the
text of its click on the X clipboard.

Not a program of its own: the two scripts import it and add what their platform
needs (Wine's prefix, Xvfb's options, the set of programs).
"""

import collections
import ctypes
import functools
import os
import select
import statistics
import subprocess
import time

FIGURES = [
    ("first_paint_ms", "start to first paint, ms"),
    ("peak_memory_kib", "peak memory (VmHWM), MiB"),
    ("click_ms", "click to text on the X clipboard, ms"),
]

POLL = 0.001
TIMEOUT = 30.0

c_int, c_uint, c_long, c_ulong, c_void_p = ctypes.c_int, ctypes.c_uint, ctypes.c_long, ctypes.c_ulong, ctypes.c_void_p


def declare(library, name, restype, *argtypes):
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = argtypes


class Image(ctypes.Structure):
    _fields_ = [(name, c_int) for name in ("width", "height", "xoffset", "format")] + [("data", c_void_p)] + \
        [(name, c_int) for name in ("byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth",
                                    "bytes_per_line", "bits_per_pixel")]


class Attributes(ctypes.Structure):
    _fields_ = [(name, c_int) for name in ("x", "y", "width", "height", "border_width", "depth")] + \
        [("visual", c_void_p), ("root", c_ulong)] + \
        [(name, c_int) for name in ("class_", "bit_gravity", "win_gravity", "backing_store")] + \
        [("backing_planes", c_ulong), ("backing_pixel", c_ulong), ("save_under", c_int), ("colormap", c_ulong),
         ("map_installed", c_int), ("map_state", c_int), ("all_event_masks", c_long),
         ("your_event_mask", c_long), ("do_not_propagate_mask", c_long), ("override_redirect", c_int),
         ("screen", c_void_p)]


class Event(ctypes.Structure):
    """An XEvent (192 bytes): the fields every event has, then the rest as longs."""
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("window", c_ulong), ("l", c_ulong * 19)]


class X:
    """Just enough of Xlib, XFixes and XTest through ctypes.

    ask_again: None when one clipboard request always gets its answer (a
    native owner); otherwise the seconds after which an unanswered request is
    made again, and the pause between two reads of the clipboard (Wine).
    """

    SELECTION_NOTIFY = 31
    CLIENT_MESSAGE = 33
    IS_VIEWABLE = 2
    Z_PIXMAP = 2
    SUBSTRUCTURE_NOTIFY = 1 << 19

    def __init__(self, display_name, ask_again=None):
        self.ask_again = ask_again
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        fixes = ctypes.CDLL("libXfixes.so.3")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        declare(x11, "XOpenDisplay", c_void_p, ctypes.c_char_p)
        declare(x11, "XDefaultRootWindow", c_ulong, c_void_p)
        declare(x11, "XInternAtom", c_ulong, c_void_p, ctypes.c_char_p, c_int)
        declare(x11, "XCreateSimpleWindow", c_ulong, c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_uint,
                c_ulong, c_ulong)
        declare(x11, "XQueryTree", c_int, c_void_p, c_ulong, c_void_p, c_void_p, c_void_p, c_void_p)
        declare(x11, "XFetchName", c_int, c_void_p, c_ulong, c_void_p)
        declare(x11, "XFree", c_int, c_void_p)
        declare(x11, "XGetWindowAttributes", c_int, c_void_p, c_ulong, c_void_p)
        declare(x11, "XGetImage", ctypes.POINTER(Image), c_void_p, c_ulong, c_int, c_int, c_uint, c_uint,
                c_ulong, c_int)
        declare(x11, "XDestroyImage", c_int, ctypes.POINTER(Image))
        declare(x11, "XConvertSelection", c_int, c_void_p, c_ulong, c_ulong, c_ulong, c_ulong, c_ulong)
        declare(x11, "XGetWindowProperty", c_int, c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong,
                c_void_p, c_void_p, c_void_p, c_void_p, c_void_p)
        declare(x11, "XSendEvent", c_int, c_void_p, c_ulong, c_int, c_long, c_void_p)
        declare(x11, "XNextEvent", c_int, c_void_p, c_void_p)
        declare(x11, "XSync", c_int, c_void_p, c_int)
        declare(x11, "XSelectInput", c_int, c_void_p, c_ulong, c_long)
        for name in ("XPending", "XFlush", "XConnectionNumber", "XCloseDisplay"):
            declare(x11, name, c_int, c_void_p)
        declare(fixes, "XFixesQueryExtension", c_int, c_void_p, c_void_p, c_void_p)
        declare(fixes, "XFixesSelectSelectionInput", None, c_void_p, c_ulong, c_ulong, c_ulong)
        declare(self.xtest, "XTestFakeMotionEvent", c_int, c_void_p, c_int, c_int, c_int, c_ulong)
        declare(self.xtest, "XTestFakeButtonEvent", c_int, c_void_p, c_uint, c_int, c_ulong)

        # Windows come and go under us (Wine's more than most): a request on
        # one that has just gone, or is not viewable yet, must fail quietly,
        # not end the script.
        self._ignore_errors = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda display, error: 0)
        x11.XSetErrorHandler(self._ignore_errors)

        self.dpy = x11.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display_name)
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.fd = x11.XConnectionNumber(self.dpy)
        atoms = {name: x11.XInternAtom(self.dpy, name.encode(), False)
                 for name in ("CLIPBOARD", "UTF8_STRING", "TOLVANE_BENCH", "WM_PROTOCOLS", "WM_DELETE_WINDOW")}
        self.atoms = atoms
        self.own = x11.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        base, error = c_int(), c_int()
        if not fixes.XFixesQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(error)):
            raise RuntimeError("the X server has no XFIXES")
        self.owner_notify = base.value
        # The clipboard is read once its owner has changed, not polled while
        # the program works: under Wine every read makes Wine open the
        # Windows clipboard, and a program that opens it meanwhile fails and
        # tries again later (Tolvane after 25 ms).
        fixes.XFixesSelectSelectionInput(self.dpy, self.own, atoms["CLIPBOARD"], 1)
        # Wakes the wait for a window when one is mapped, instead of a poll
        # that would take CPU from the program's start-up.
        x11.XSelectInput(self.dpy, self.root, X.SUBSTRUCTURE_NOTIFY)
        x11.XSync(self.dpy, False)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def events(self, timeout):
        """The events that are queued, or else those that come within timeout seconds."""
        if not self.x11.XPending(self.dpy):
            select.select([self.fd], [], [], max(timeout, 0))
        found = []
        while self.x11.XPending(self.dpy):
            event = Event()
            self.x11.XNextEvent(self.dpy, ctypes.byref(event))
            found.append(event)
        return found

    def find_window(self, name):
        """The viewable top-level window called name and its attributes, or (None, None).

        With no window manager, top-level windows are children of the root.
        """
        root, parent, children, count = c_ulong(), c_ulong(), c_void_p(), c_uint()
        if not self.x11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return None, None
        windows = ctypes.cast(children, ctypes.POINTER(c_ulong))[:count.value]
        if children:
            self.x11.XFree(children)
        for window in windows:
            text = ctypes.c_char_p()
            if not self.x11.XFetchName(self.dpy, window, ctypes.byref(text)):
                continue
            title = text.value
            self.x11.XFree(text)
            attributes = Attributes()
            if title == name.encode() and \
                    self.x11.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)) and \
                    attributes.map_state == X.IS_VIEWABLE:
                return window, attributes
        return None, None

    def shows_text(self, window, attributes):
        """True when enough pixels of the window stand out from its ground: its text.

        Until the first paint the window shows the black root behind it or
        its own plain background (under Wine, plain black), and a ground
        alone, whatever its colour, shows nothing.
        """
        image = self.x11.XGetImage(self.dpy, window, 0, 0, attributes.width, attributes.height,
                                   0xFFFFFFFF, X.Z_PIXMAP)
        if not image:
            return False
        try:
            if image.contents.bits_per_pixel != 32:
                raise RuntimeError("expected 32 bits a pixel, got %d" % image.contents.bits_per_pixel)
            data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
            first = 0 if image.contents.byte_order == 0 else 1  # where blue is
        finally:
            self.x11.XDestroyImage(image)
        # The commonest colour of every 16th pixel; whole ints keep the scan
        # below in C, which a 1 ms poll needs.
        ground = collections.Counter(data[i:i + 4] for i in range(0, len(data), 64)).most_common(1)[0][0]
        text = 0
        for channel in range(first, first + 3):
            text |= int.from_bytes(data[channel::4].translate(contrast_table(ground[channel])), "little")
        return text.bit_count() >= 20

    def move(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XSync(self.dpy, False)

    def click(self):
        self.xtest.XTestFakeButtonEvent(self.dpy, 1, True, 0)
        self.xtest.XTestFakeButtonEvent(self.dpy, 1, False, 0)
        self.x11.XFlush(self.dpy)

    def request_clipboard(self):
        self.x11.XConvertSelection(self.dpy, self.atoms["CLIPBOARD"], self.atoms["UTF8_STRING"],
                                   self.atoms["TOLVANE_BENCH"], self.own, 0)
        self.x11.XFlush(self.dpy)

    def clipboard_answer(self, event):
        """The text a SelectionNotify event brings, or None when the owner gave none."""
        if event.l[2] == 0:  # the property: None when the conversion failed
            return None
        kind, size, count, left, data = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
        if self.x11.XGetWindowProperty(self.dpy, self.own, self.atoms["TOLVANE_BENCH"], 0, 1 << 16, True, 0,
                                       ctypes.byref(kind), ctypes.byref(size), ctypes.byref(count),
                                       ctypes.byref(left), ctypes.byref(data)) != 0 or not data:
            return None
        text = ctypes.string_at(data, count.value).decode("utf-8", errors="replace")
        self.x11.XFree(data)
        return text

    def clipboard_text(self):
        """The clipboard as text, or None when nobody offers text.

        A native owner answers every request from its event loop, and the
        server answers for an absent one. But when Wine cannot open the
        Windows clipboard for a request, its answer can stay in its output
        buffer until its next X request: there the question is asked again
        while no answer comes.
        """
        self.events(0)  # a late answer to an earlier question
        deadline = time.perf_counter() + TIMEOUT
        while time.perf_counter() < deadline:
            self.request_clipboard()
            asked = time.perf_counter()
            again = min(asked + (self.ask_again or TIMEOUT), deadline)
            while time.perf_counter() < again:
                for event in self.events(again - time.perf_counter()):
                    if event.type == X.SELECTION_NOTIFY and event.window == self.own:
                        return self.clipboard_answer(event)
        raise TimeoutError("nobody answered a clipboard request")

    def close_window(self, window):
        """What a window manager sends for the close button (Wine turns it into WM_CLOSE)."""
        event = Event(type=X.CLIENT_MESSAGE, window=window)
        event.l[0] = self.atoms["WM_PROTOCOLS"]
        event.l[1] = 32  # the format
        event.l[2] = self.atoms["WM_DELETE_WINDOW"]
        self.x11.XSendEvent(self.dpy, window, False, 0, ctypes.byref(event))
        self.x11.XFlush(self.dpy)


@functools.lru_cache(maxsize=None)
def contrast_table(ground):
    """Maps a colour sample to 1 where it is far enough from the ground's to be text."""
    return bytes(1 if abs(value - ground) >= 0x40 else 0 for value in range(256))


def start_xvfb(options=()):
    # -displayfd: Xvfb picks a free number and writes it once it accepts connections.
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", *options,
                             "-noreset", "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    text = b""
    try:
        while not text.endswith(b"\n"):
            if not select.select([read_end], [], [], TIMEOUT)[0]:
                raise RuntimeError("Xvfb did not report a display number")
            chunk = os.read(read_end, 64)
            if not chunk:
                raise RuntimeError("Xvfb exited with %s" % xvfb.wait())
            text += chunk
    except BaseException:
        xvfb.kill()
        xvfb.wait()
        raise
    finally:
        os.close(read_end)
    return xvfb, ":%d" % int(text)


def peak_memory_kib(process, exe):
    # The pid must still be the program, not a number the system gave again.
    # Under Wine too: wine64 execs its preloader and then becomes the Windows
    # process itself, which names itself after the .exe.
    name = os.path.basename(exe)[:15]
    with open("/proc/%d/comm" % process.pid) as comm:
        if comm.read().strip() != name:
            raise RuntimeError("process %d is not %s" % (process.pid, name))
    with open("/proc/%d/status" % process.pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM for process %d" % process.pid)


def wait_first_paint(x, process, name, started):
    window = attributes = None
    while True:
        if process.poll() is not None:
            raise RuntimeError("%s exited with %s before it painted" % (name, process.returncode))
        if time.perf_counter() - started > TIMEOUT:
            raise TimeoutError("%s did not paint its text" % name)
        if window is None:
            window, attributes = x.find_window(name)
        if window is None:
            # Sleeps through the start-up: something is mapped, or a while
            # passes to see whether the program is still there.
            x.events(0.05)
        elif x.shows_text(window, attributes):
            return window, attributes, (time.perf_counter() - started) * 1000
        else:
            time.sleep(POLL)


def click_to_text(x, name, text_start, before):
    clicked = time.perf_counter()
    x.click()
    deadline = clicked + TIMEOUT
    # Under Wine the X selection changes hands once the program has closed
    # the Windows clipboard with the new text in it.
    while not any(event.type == x.owner_notify for event in x.events(deadline - time.perf_counter())):
        if time.perf_counter() > deadline:
            raise TimeoutError("%s did not take the clipboard" % name)
    while True:
        text = x.clipboard_text()
        if text and text.startswith(text_start) and text != before:
            return (time.perf_counter() - clicked) * 1000
        if time.perf_counter() > deadline:
            raise TimeoutError("%s put no new text on the clipboard" % name)
        time.sleep(x.ask_again or POLL)


def run_once(x, env, name, exe, text_start, launcher=()):
    started = time.perf_counter()
    process = subprocess.Popen([*launcher, exe], env=env, cwd=os.path.dirname(exe), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window, attributes, first_paint = wait_first_paint(x, process, name, started)
        # The click should find the program idle, with the pointer already over it.
        time.sleep(0.5)
        x.move(attributes.x + attributes.width // 2, attributes.y + attributes.height // 2)
        time.sleep(0.1)
        before = x.clipboard_text()
        x.events(0)
        click = click_to_text(x, name, text_start, before)
        memory = peak_memory_kib(process, exe)
        x.close_window(window)
        try:
            # Without a window manager Wine waits 2 s for one to withdraw the
            # closing window; past that, the program is killed below.
            process.wait(10)
        except subprocess.TimeoutExpired:
            pass
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return {"first_paint_ms": first_paint, "peak_memory_kib": memory, "click_ms": click}


def measure_all(x, env, programs, runs, launcher=()):
    """Every figure of every program, runs times each: values[figure][label] is a list.

    programs: (label, window name, executable, how its clipboard text starts).
    The programs take turns, so that a slow spell of the machine falls on all
    of them alike.
    """
    values = {key: {program[0]: [] for program in programs} for key, _ in FIGURES}
    # The first run of each is not counted: it pays for the page cache.
    for run in range(runs + 1):
        for label, name, exe, text_start in programs:
            figures = run_once(x, env, name, exe, text_start, launcher)
            if run:
                for key, value in figures.items():
                    values[key][label].append(value)
    return values


def summary(samples):
    return {"median": statistics.median(samples), "min": min(samples), "max": max(samples), "values": samples}


def ratio(figure, label, baseline):
    return figure[label]["median"] / figure[baseline]["median"]


def print_table(figures, labels, ratios, width, rows=None):
    """The figures as text (rows: [(key, label)], FIGURES unless given): one
    column per program, then one per (label, baseline) ratio."""
    header = "%-44s" % "" + "".join(" %-*s" % (width, label) for label in labels) + \
        "".join(" %-18s" % ("%s/%s" % pair) for pair in ratios)
    print(header.rstrip())
    for key, label_text in rows or FIGURES:
        scale = 1024 if key == "peak_memory_kib" else 1
        figure = figures[key]
        cells = ["%.1f (%.1f-%.1f)" % tuple(figure[label][stat] / scale for stat in ("median", "min", "max"))
                 for label in labels]
        line = "%-44s" % label_text + "".join(" %-*s" % (width, cell) for cell in cells) + \
            "".join(" %-18s" % ("%.2f" % ratio(figure, *pair)) for pair in ratios)
        print(line.rstrip())


def qt_version(exe):
    """The Qt a program loads, as the loader resolves it."""
    try:
        ldd = subprocess.run(["ldd", exe], stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout
        path = next(line.split("=>")[1].split()[0] for line in ldd.splitlines() if "libQt6Core" in line)
        return "Qt " + os.path.basename(os.path.realpath(path)).split(".so.")[1]
    except (OSError, StopIteration, IndexError):
        return "Qt (version unknown)"
