"""The Windows program's driver: Tolvane.exe (or a test build of it) under
Wine on a virtual X display of the test class's own, clicked with real X
input, its clipboard read through Windows' own API, its windows read and
acted on through the probe."""

import collections
import datetime
import json
import os
import re
import subprocess
import time
import unittest

from harness import clipboard
from harness.driver import (BAD_STYLE_BUILD, EARLIER, FAULT, LINE1, LINE2, NO_STYLE_BUILD, NO_SUCH_ELEMENT,
                            PROGRAM as PROGRAM_BUILD, WHOLE_WINDOW, Driver)
from harness.names import US_TIME, parse_name
from harness.processes import resident_kib
from harness.waits import BOUND, log, wait_until
from harness.window import BOX_TITLE, CAPTION, DARK_WINDOW, FORM, FORM_CORNER, scaled
from harness.probe_client import ProbeError, program_state
from harness.wine import BUILD_DIR, SC_RESTORE, WM_CLOSE, WM_SYSCOMMAND, WinePrefix
from harness.x11 import Display

PROGRAM = os.path.join(BUILD_DIR, "src", "Tolvane.exe")
TEST_BUILDS = os.path.join(BUILD_DIR, "tests", "e2e")
INTERNATIONAL = r"HKCU\Control Panel\International"
X11_DRIVER = r"HKCU\Software\Wine\X11 Driver"
# The boxes that the program may show; one left open at a test's end fails it.
BOXES = (BOX_TITLE, "Error", "Application Error")


def test_build(name):
    return os.path.join(TEST_BUILDS, name + ".exe")


def edits_of(window):
    """The edit controls among a window's children, as the probe lists them."""
    return [child for child in window["children"] if child["class"].lower() == "edit"]


class ProgramChecks:
    """Clicks on the program's window and what they put on the clipboard, for
    a test case with a WinePrefix in self.wine on the Display self.display."""

    def client_point(self, window, x, y):
        left, top, _, _ = window["client_rect_screen"]
        return left + x, top + y

    def click_client(self, x, y, button=1):
        window = self.wine.info(CAPTION)
        self.display.click(*self.client_point(window, x, y), button=button)

    def put_on_clipboard(self, text):
        """Has an xclip of the test's own hold text, once Wine's clipboard has it too."""
        clipboard.offer(self.display, text)
        wait_until(lambda: self.bridged_read(text) == text, message="the text did not reach Wine's clipboard")

    def bridged_read(self, offered, patience_ms=0):
        """Wine's clipboard, read through the probe, where the test bed's xclip
        offered the text `offered`, and where no program of the prefix has put
        anything since (set-up, or a check that nothing ran).

        Such a text is rendered to Windows programs by Wine's bridge, the
        clipboard thread of the prefix's explorer.exe, which now and then
        leaves the WM_RENDERFORMAT of a read unanswered until its X
        connection gets an event (seen: the probe waiting in the
        SendMessage of GetClipboardData, explorer's threads idle in
        GetMessage, and both going on at once when another X client took
        the selection). Such a read is ended after READ_AGAIN_SECONDS and,
        when the window it waited for is not the program's, the text is
        offered again, an X event that the bridge wakes for, with a line in
        the log. A read that waited for the program's window fails: that is
        the program's."""
        deadline = time.monotonic() + BOUND
        while True:
            try:
                return self.wine.windows_clipboard(patience_ms, timeout=clipboard.READ_AGAIN_SECONDS, explain=False)
            except ProbeError as error:
                owner = re.search(r"owner is window (\S+) of process (\d+)", error.stderr)
                program = [w["pid"] for w in self.wine.probe("list", explain=False)["windows"]
                           if w["caption"] == CAPTION] if owner else []
                if error.returncode is not None or time.monotonic() > deadline or owner is None or \
                        int(owner[2]) in program:
                    error.add_note(self.wine.state())
                    raise
                log("Wine's clipboard bridge (window %s of process %s) did not render the test bed's %r within "
                    "%d s; offering it again" % (owner[1], owner[2], offered, clipboard.READ_AGAIN_SECONDS))
                clipboard.offer(self.display, offered)

    def clipboard_text_other_than(self, earlier=EARLIER):
        """The first text on the clipboard other than earlier, read where a
        Windows program's paste reads it, through the probe. (The shared
        cases' verb is name_instead_of, which checks the name too.)"""
        reads = []  # (what a read found, how long it took)
        began = datetime.datetime.now()

        def read_new_name():
            started = time.monotonic()
            try:
                text = self.wine.windows_clipboard(patience_ms=1000)
                found = "the earlier text" if text == earlier else "nothing" if text is None else "other"
            except ProbeError as error:
                text, found = None, "a clipboard held open (%s)" % error.stderr.strip()
            reads.append((found, time.monotonic() - started))
            return text if text not in (None, earlier) else None

        def failure():
            counts = collections.Counter(what for what, _ in reads)
            return "no new name on the clipboard (reads from %s on: %s; the slowest took %.1f s); %s" % (
                began.strftime("%H:%M:%S.%f")[:-4], ", ".join("%s %d times" % item for item in counts.items()),
                max(seconds for _, seconds in reads), self.situation())

        return wait_until(read_new_name, message=failure)

    def situation(self):
        """What the window and both sides of the clipboard show now, for a
        failure message: whether the action ran, and where its name stopped."""
        parts = ["the X clipboard: %r" % clipboard.read(self.display, owner_is=clipboard.TEST_BED, timeout=5)]
        try:
            parts.append("Wine's clipboard: %r" % self.wine.windows_clipboard())
            window = self.wine.info(CAPTION)
            parts.append("the window: %s, %s, %s; its edit holds %r" % (
                "minimised" if window["iconic"] else "not minimised",
                "active" if window["foreground"] else "not active",
                "has the mouse captured" if window["capture_is_window"] else "has no capture",
                [edit["text"] for edit in edits_of(window)]))
        except ProbeError as error:
            parts.append("the probe failed: %s" % error)
        parts.append(self.wine.state())
        return "\n  ".join(parts)

    def assert_name(self, name, before, after, time_pattern=US_TIME):
        self.assertNotIn("\n", name)
        moment = parse_name(name, time_pattern)
        self.assertIsNotNone(moment, "not a name of the expected form: %r" % name)
        self.assertLessEqual(before.replace(microsecond=0), moment)
        self.assertLessEqual(moment, after)

    def check_runs_and_gives_a_name(self, process):
        """A program started some other way (an installed one, from its
        shortcut): its window comes up, a click puts a name on the clipboard
        and sends it to its button, and closing it ends it (with exit code 0,
        when process is the program's own). Returns the name."""
        self.wine.find(CAPTION)
        wait_until(lambda: self.wine.info(CAPTION)["visible"], message="the window was never shown")
        self.put_on_clipboard(EARLIER)
        before = datetime.datetime.now()
        self.click_client(*FORM)
        name = self.clipboard_text_other_than()
        self.assert_name(name, before, datetime.datetime.now())
        wait_until(self.iconic, message="the window did not minimise")
        self.wine.post(CAPTION, WM_CLOSE)
        self.wine.probe("wait-gone", CAPTION, BOUND * 1000)
        if process is not None:
            self.assertEqual(process.wait(BOUND), 0, program_state(process))
        return name

    def iconic(self):
        return self.wine.info(CAPTION)["iconic"]

    def restore(self):
        # What Windows' taskbar does for a click on the button of an iconic
        # window: SwitchToThisWindow, which sends it this.
        self.wine.post(CAPTION, WM_SYSCOMMAND, SC_RESTORE)
        wait_until(lambda: not self.iconic(), message="the window did not come back")


# The builds of the program that the shared cases start.
BUILDS = {PROGRAM_BUILD: PROGRAM, FAULT: test_build("Tolvane_fault"), NO_STYLE_BUILD: test_build("Tolvane_nostyle"),
          BAD_STYLE_BUILD: test_build("Tolvane_badstyle")}
# The user's overrides of the regional settings, and the time text that they give.
TIME_FORMATS = [
    ("HH:mm:ss", {"sTimeFormat": "HH:mm:ss"}, r"(?P<h>[01]\d|2[0-3])\.(?P<m>\d\d)\.(?P<s>\d\d)"),
    ("HH.mm", {"sTimeFormat": "HH.mm"}, r"(?P<h>[01]\d|2[0-3])\.(?P<m>\d\d)"),
    ("hh:mm:ss tt, a. m. and p. m.", {"sTimeFormat": "hh:mm:ss tt", "s1159": "a. m.", "s2359": "p. m."},
     r"(?P<h>0[1-9]|1[0-2])\.(?P<m>\d\d)\.(?P<s>\d\d) (?P<ampm>a\. m\.|p\. m\.)"),
    ("tt h'h'mm", {"sTimeFormat": "tt h'h'mm", "s1159": "AM", "s2359": "PM"},
     r"(?P<ampm>AM|PM) (?P<h>1[0-2]|[1-9])h(?P<m>\d\d)"),
]
OVERRIDES = ["sTimeFormat", "s1159", "s2359"]
E_INVALIDARG = "0x80070057"
ACCESSIBLE_CHILD = {LINE1: 1, LINE2: 2, WHOLE_WINDOW: 0, NO_SUCH_ELEMENT: 3}
# Client points (at 96 DPI) left of both labels: the form's background.
# Under Wine without a window manager the X pointer motion of one click's
# move can reach the program after the next click's move, so a press and
# its release may land on different points of this list; on the background
# that is still one click, where a press on a label released beside it is
# rightly none. The points are more than the double-click distance apart,
# so every click is a single click.
SOAK_POINTS = [(3, 5), (3, 20), (3, 35)]
SOAK_DEADLINE = 1500  # seconds; the probe gives up on any one step after 60 s


def follow_lines(process, path, on_line, timeout):
    """Hands each complete line the process writes to path to on_line, until
    it exits; kills it when it has not within timeout seconds."""
    read = {"offset": 0, "pending": b""}

    def read_on():
        finished = process.poll() is not None
        with open(path, "rb") as file:
            file.seek(read["offset"])
            data = file.read()
        read["offset"] += len(data)
        *lines, read["pending"] = (read["pending"] + data).split(b"\n")
        for line in lines:
            if line.strip():
                on_line(line.decode("utf-8"))
        return finished

    try:
        wait_until(read_on, timeout=timeout, interval=0.01, message="the probe's soak did not end in time")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


class ProgramTestCase(ProgramChecks, Driver, unittest.TestCase):
    width, height, dpi = 1280, 800, 96
    window_manager = False
    process = None
    time_pattern = US_TIME

    # A leak on the click's path leaves one object per click: 1,800 after the
    # warm-up, and still 18 if only one click in a hundred leaks. A couple
    # allow for an object that Wine makes late for a cache of its own.
    # The heap is measured from later on. Wine 10's heap has a
    # low-fragmentation front end, as Windows' has, and Wine 8's has not: once
    # a block size has been allocated 2,048 times, or has more than 16 blocks
    # live, the heap takes a group of such blocks from itself at once, which
    # HeapWalk shows as one busy block, and HeapQueryInformation's
    # compatibility value turns from 0 to 2 (ntdll's bin_try_enable). The
    # click's path reaches that for its sizes within its first few hundred
    # clicks (a step of some 125 KiB between 300 and 500 clicks under Wine 10),
    # once; after that the figure does not move by itself. 12 KiB over the
    # 1,400 clicks after that is 9 bytes a click: a leaked name string (some
    # 60 bytes) or clipboard block shows several times over.
    soak_bounds = [("gdi", 200, 2, "GDI objects"), ("user", 200, 2, "USER objects"),
                   ("handles", 200, 2, "kernel handles"), ("heap_bytes", 600, 12 * 1024, "heap bytes in use")]

    @classmethod
    def setUpClass(cls):
        for path in (PROGRAM, test_build("Tolvane_fault")):
            if not os.path.exists(path):
                raise unittest.SkipTest("build the win64 preset first: %s is missing" % path)
        cls.display = Display(cls.width, cls.height, wm=cls.window_manager).__enter__()
        try:
            cls.wine = WinePrefix(display=cls.display, dpi=cls.dpi).__enter__()
            # Wine then draws no frame of its own and leaves ours to show, as on Windows.
            cls.wine.reg_set(X11_DRIVER, "Decorated", "N")
        except BaseException:
            cls.display.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wine.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def start(self, exe=PROGRAM, env=None, caption=CAPTION):
        process = self.wine.run(exe, env=env)
        self.addCleanup(self.stop, process)
        window = None
        if caption:
            # The window exists hidden before it is shown (and centred).
            try:
                self.wine.find(caption)
            except ProbeError as error:
                error.add_note("the program: " + program_state(process))
                raise
            window = wait_until(lambda: (lambda w: w if w["visible"] else None)(self.wine.info(caption)),
                                message=lambda: caption + " was never shown; the program: " + program_state(process))
        return process, window

    def stop(self, process):
        """Ends a program at the test's end. A box that it still shows then
        was never answered by the test: it fails the test, with its text."""
        left = []
        if process.poll() is None:
            try:
                shown = [w["caption"] for w in self.wine.probe("list", explain=False)["windows"]
                         if w["visible"] and w["caption"] in BOXES]
                for caption in shown:
                    texts = [child["text"] for child in self.wine.info(caption)["children"] if child["text"]]
                    left.append('"%s": %s' % (caption, " / ".join(texts)))
            except ProbeError as error:
                left.append("(the boxes could not be read: %s)" % error)
            self.wine.end_program(process, BOXES + (CAPTION,))
        if left:
            raise AssertionError("the program still showed a box at the test's end: " + "; ".join(left))

    def end_with(self, process, how=("post", WM_CLOSE, 0)):
        """Closes the window the way how says (a posted message, or keys),
        and returns the program's exit code."""
        if how[0] == "post":
            self.wine.post(CAPTION, how[1], how[2])
        else:
            self.display.key(*how[1:])
        return process.wait(BOUND)

    # The verbs of the driver interface (harness.driver), for the shared cases.
    def start_program(self, build=PROGRAM_BUILD, fault=None, regional=None):
        if self.process is not None:
            self.stop(self.process)
        if regional is not None:
            overrides, self.time_pattern = regional
            saved = {name: self.wine.reg_get(INTERNATIONAL, name) for name in OVERRIDES}
            self.addCleanup(lambda: [self.wine.reg_set(INTERNATIONAL, n, v) for n, v in saved.items() if v is not None])
            for name, value in overrides.items():
                self.wine.reg_set(INTERNATIONAL, name, value)
        else:
            self.time_pattern = US_TIME
        self.process, _ = self.start(BUILDS[build], env={"TOLVANE_FAULT": fault} if fault else None, caption=None)

    def window_shown(self):
        try:
            self.wine.find(CAPTION)
        except ProbeError as error:
            error.add_note("the program: " + program_state(self.process))
            raise
        wait_until(lambda: self.wine.info(CAPTION)["visible"],
                   message=lambda: CAPTION + " was never shown; the program: " + program_state(self.process))

    def design_point(self, window, at):
        """Where a point of the client area, given in design units (pixels at
        96 DPI), is on the screen at the window's DPI."""
        return self.client_point(window, scaled(at[0], self.dpi), scaled(at[1], self.dpi))

    def press_release(self, press, release, button=1):
        window = self.wine.info(CAPTION)
        if press == release:
            self.display.click(*self.design_point(window, press), button=button)
        else:
            self.display.mouse_down(*self.design_point(window, press), button=button)
            self.display.move(*self.design_point(window, release))
            self.display.mouse_up(*self.design_point(window, release), button=button)

    def key(self, name):
        self.keyboard_to_window()
        self.display.key(name)

    def keyboard_to_window(self):
        """Windows gives keys to the foreground window wherever the pointer
        is; the bare X server of these tests gives them to the window under
        the pointer (its focus is PointerRoot, and Wine leaves it so), which
        a click on a box, or a release outside, leaves elsewhere. The pointer
        goes over the form's background first, where a user's keys would go.
        False, with nothing moved, when the window is on its button."""
        window = self.wine.info(CAPTION)
        if window["iconic"]:
            return False
        self.display.move(*self.design_point(window, FORM_CORNER))
        return True

    def put_earlier(self):
        self.put_on_clipboard(EARLIER)

    def name_instead_of(self, text, action):
        # A pattern without seconds gives the minute of the click.
        before = datetime.datetime.now().replace(microsecond=0)
        if "(?P<s>" not in self.time_pattern:
            before = before.replace(second=0)
        action()
        name = self.clipboard_text_other_than(text)
        self.assert_name(name, before, datetime.datetime.now(), self.time_pattern)
        return name

    def moment_of(self, name):
        return parse_name(name, self.time_pattern)

    def nothing_ran(self, action):
        self.put_on_clipboard(EARLIER)
        action()
        self.input_handled()
        self.assertEqual(self.clipboard_text(), EARLIER, "the clipboard was taken")
        self.assertFalse(self.iconic(), "the window went to its button")
        window = self.wine.info(CAPTION)
        self.assertFalse([child for child in window["children"] if child["visible"]], "a child came to be shown")

    def on_its_button(self, name):
        window = self.wine.info(CAPTION)
        self.assertTrue(window["topmost"], "not above other windows")
        self.assertEqual(window["window_rect"][:2], [-32000, -32000], "not where Windows keeps an iconic window")
        # The name went through the hidden edit's copy, which holds it still, out of sight.
        self.assertEqual([(e["text"], e["visible"]) for e in edits_of(window)], [(name, False)])

    def stays_on_top(self):
        self.assertTrue(self.wine.info(CAPTION)["topmost"], "not above other windows")

    def close_window(self):
        self.keyboard_to_window()
        try:
            return self.end_with(self.process, ("key", "alt+F4"))
        except subprocess.TimeoutExpired:
            window = self.wine.info(CAPTION)
            raise AssertionError("the program did not end within %d s of Alt+F4; its window is %sthe foreground "
                                 "window, %s the focus; the program: %s"
                                 % (BOUND, "" if window["foreground"] else "not ",
                                    "with" if window["focus_is_window"] else "without",
                                    program_state(self.process))) from None

    def exit_code(self):
        try:
            return self.process.wait(BOUND)
        except Exception:
            raise AssertionError("the program did not end: " + program_state(self.process)) from None

    def client_rect(self):
        left, top, right, bottom = self.wine.info(CAPTION)["client_rect_screen"]
        return left, top, right - left, bottom - top

    def client_pixels(self):
        # Wine copies what a window painted to the X server a moment after
        # the paint: the thread held once it has painted all it was asked to.
        with self.wine.held(CAPTION):
            image = self.display.screenshot()
        left, top, width, height = self.client_rect()
        return [[image.pixel(x, y) for x in range(left, left + width)] for y in range(top, top + height)]

    def program_windows(self):
        return [w["caption"] for w in self.wine.probe("list")["windows"] if w["visible"] and w["caption"]]

    def wait_box(self, title):
        self.wine.find(title)
        wait_until(lambda: self.wine.info(title)["visible"], message="the box '%s' was never shown" % title)

    def read_box(self, title):
        children = self.wine.info(title)["children"]
        buttons = [child["text"].replace("&", "") for child in children
                   if child["class"].lower() == "button" and child["visible"]]
        texts = [child["text"] for child in children
                 if child["class"].lower() != "button" and child["visible"] and child["text"]]
        return title, " ".join(texts), buttons

    def answer_box(self, title):
        buttons = [child for child in self.wine.info(title)["children"]
                   if child["class"].lower() == "button" and child["visible"]]
        self.assertEqual(len(buttons), 1, "the box '%s' has not one button: %s" % (title, buttons))
        left, top, right, bottom = buttons[0]["rect"]
        self.display.click((left + right) // 2, (top + bottom) // 2)
        self.wine.probe("wait-gone", title, BOUND * 1000)

    def x_display(self):
        return self.display

    def activate_other(self):
        super().activate_other()
        wait_until(lambda: not self.wine.info(CAPTION)["foreground"],
                   message="Wine still has the program in the foreground")

    def hold_clipboard(self, milliseconds):
        # The probe holds the clipboard open, as a Windows program does, with
        # the earlier text on it.
        self.put_on_clipboard(EARLIER)
        holder = self.wine.hold_clipboard(BOUND * 10 * 1000 if milliseconds is None else milliseconds)
        self.addCleanup(holder.kill)
        holder.text, holder.until_released = EARLIER, milliseconds is None
        return holder

    def release_clipboard(self, holder):
        if holder.until_released:
            holder.terminate()
        holder.wait(BOUND)
        wait_until(self.clipboard_free, message="the clipboard stayed held after its holder ended")

    def regional_rows(self):
        return [(what, (overrides, pattern)) for what, overrides, pattern in TIME_FORMATS]

    def accessible_window(self):
        tree = self.wine.probe("accessible", CAPTION)
        return {"name": tree["name"], "extents": tree["location"], "actions": [tree["default_action"]],
                "description": tree["description"],
                "lines": [{"name": child["name"], "extents": child["location"], "actions": [child["default_action"]],
                           "description": child["description"]} for child in tree["children"]]}

    def accessible_click(self, element):
        if element != NO_SUCH_ELEMENT:
            self.wine.probe("accessible-do", CAPTION, ACCESSIBLE_CHILD[element])
            return
        with self.assertRaises(ProbeError) as raised:
            self.wine.probe("accessible-do", CAPTION, ACCESSIBLE_CHILD[element], explain=False)
        self.assertIn(E_INVALIDARG, str(raised.exception))

    def soak(self, clicks, sample_every):
        """The probe's "soak" clicks inside the prefix, since starting a Wine
        process per step would cost more than the step; this side reads the
        program's resident memory each time the probe prints its counts."""
        # wine64 becomes the Windows process itself, so its pid is the one started.
        with open("/proc/%d/comm" % self.process.pid) as comm:
            self.assertEqual(comm.read().strip(), "Tolvane.exe")
        header, names, samples = {}, [], []

        def on_line(text):
            record = json.loads(text)
            if "soak" in record:
                header.update(record)
            elif "click" in record:
                names.append((record["click"], record["name"]))
            elif "sample" in record:
                record["rss_kib"] = resident_kib(self.process.pid)
                record.pop("ms", None)
                samples.append(record)

        points = [coordinate for point in SOAK_POINTS for coordinate in point]
        started = time.monotonic()
        driver = self.wine.run(self.wine.probe_exe, "soak", CAPTION, clicks, sample_every, *points)
        follow_lines(driver, driver.stdout_path, on_line, SOAK_DEADLINE)
        elapsed = time.monotonic() - started
        print("\n%d clicks in %.1f s (%.1f ms a click, restore included)"
              % (len(names), elapsed, 1000 * elapsed / max(len(names), 1)))
        for what, how in header.get("counted_by", {}).items():
            print("%s counted by %s" % (what, how))
        with open(driver.stderr_path, encoding="utf-8", errors="replace") as err:
            self.assertEqual(driver.returncode, 0, "the soak stopped: " + err.read().strip())
        # Counts that read nothing would pass every bound: the program has at
        # least its three windows (TApplication, the form, the edit), GDI
        # objects, kernel handles and heap blocks.
        base = samples[0] if samples else {}
        self.assertGreaterEqual(base.get("user", 0), 3, base)
        for key in ("gdi", "handles", "heap_bytes"):
            self.assertGreater(base.get(key, 0), 0, key)
        # The X side of the clipboard, which a user pastes from, follows to the last name.
        last = names[-1][1] if names else None
        wait_until(lambda: clipboard.read(self.display, owner_is=clipboard.TEST_BED) == last,
                   message="the X clipboard does not hold the last name %r" % last)
        return names, samples

    def clipboard_text(self):
        """The clipboard's text as a paste in a Windows program reads it, or
        None, where the test bed offered EARLIER before the program ran."""
        return self.bridged_read(EARLIER, patience_ms=1000)

    def input_handled(self):
        """Returns once the window's thread has taken and handled all the input
        given before: a real Shift press comes after it in the input's order,
        and the thread's own key state shows when it has taken that. Ends
        at once when the window is on its button, where no key reaches it.
        The Shift press goes where keys go (keyboard_to_window)."""
        if not self.keyboard_to_window():
            return
        self.display.input("keydown", "shift")
        try:
            wait_until(lambda: self.iconic() or self.wine.probe("shift-state", CAPTION)["shift_down"],
                       message="the window's thread never took the Shift press that followed the input")
        finally:
            self.display.input("keyup", "shift")

    def assert_both_lines_whole(self, window):
        """Each label's ink ends short of the client area's right edge.

        The labels reach past it when the text is too wide for the window, and
        their text is cut at the edge. A line cut between two glyphs stops a
        gap short of the edge, so a whole one must stop short by more.
        """
        wait_until(lambda: len(text_lines(self.client_rows_with(window, bright))) == 2,
                   message="the two lines of text were not painted")
        image = self.display.screenshot(os.path.join(BUILD_DIR, "e2e-lines-%d.png" % self.dpi))
        left, top, right, bottom = window["client_rect_screen"]
        label2_top = top + scaled(21, self.dpi)
        for what, rows in [("Label1", range(top, label2_top)), ("Label2", range(label2_top, bottom))]:
            with self.subTest(what, dpi=self.dpi):
                ink = [x - left for x in range(left, right)
                       if any(image.pixel(x, y) != DARK_WINDOW for y in rows)]
                self.assertTrue(ink, "no text painted")
                self.assertLess(ink[-1], right - left - scaled(4, self.dpi),
                                "the line's ink ends at column %d of a client area %d wide: cut off at its edge"
                                % (ink[-1], right - left))

    def clipboard_free(self):
        """True once another process of the prefix can open the clipboard."""
        try:
            return self.wine.probe("hold-clipboard", 0, explain=False)["held"]
        except ProbeError:
            return False

    def menus_open(self):
        return [w for w in self.wine.probe("list")["windows"] if w["class_name"] == "#32768" and w["visible"]]

    def text_lines_when(self, window, expected, what):
        """The runs of rows with light text in the client area, once expected
        holds for them: Wine copies what a window painted to the X server a
        moment after the paint."""
        seen = [None]

        def matching():
            seen[0] = text_lines(self.client_rows_with(window, bright))
            return expected(seen[0])

        wait_until(matching, message=lambda: "%s; the runs of text rows seen (top, height): %s" % (what, seen[0]))
        return seen[0]

    def client_rows_with(self, window, predicate):
        """The client rows (from its top) holding a pixel for which predicate is true."""
        image = self.display.screenshot()
        left, top, right, bottom = window["client_rect_screen"]
        return [y - top for y in range(top, bottom)
                if any(predicate(image.pixel(x, y)) for x in range(left, right))]


def text_lines(rows):
    """(first row, height) of each run of consecutive rows."""
    runs = []
    for row in rows:
        if runs and row == runs[-1][0] + runs[-1][1]:
            runs[-1][1] += 1
        else:
            runs.append([row, 1])
    return [tuple(run) for run in runs]


def bright(pixel):
    return min(pixel) >= 0x90
