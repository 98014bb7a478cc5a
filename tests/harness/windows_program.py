"""The Windows program's driver: Tolvane.exe (or a test build of it) under
Wine on a virtual X display of the test class's own, clicked with real X
input, its clipboard read through Windows' own API, its windows read and
acted on through the probe."""

import collections
import datetime
import os
import time
import unittest

from harness import clipboard
from harness.names import US_TIME, parse_name
from harness.waits import BOUND, wait_until
from harness.window import BOX_TITLE, CAPTION, DARK_WINDOW, FORM, FORM_CORNER, scaled
from harness.wine import (BUILD_DIR, SC_RESTORE, WM_CLOSE, WM_SYSCOMMAND, ProbeError, WinePrefix,
                          program_state)
from harness.x11 import Display

PROGRAM = os.path.join(BUILD_DIR, "src", "Tolvane.exe")
TEST_BUILDS = os.path.join(BUILD_DIR, "tests", "e2e")
INTERNATIONAL = r"HKCU\Control Panel\International"
X11_DRIVER = r"HKCU\Software\Wine\X11 Driver"
EARLIER = "earlier clipboard content"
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
        wait_until(lambda: self.wine.windows_clipboard() == text,
                   message="the text did not reach Wine's clipboard")

    def new_name(self):
        """The first text on the clipboard other than EARLIER, read where a
        Windows program's paste reads it, through the probe."""
        reads = []  # (what a read found, how long it took)
        began = datetime.datetime.now()

        def read_new_name():
            started = time.monotonic()
            try:
                text = self.wine.windows_clipboard(patience_ms=1000)
                found = "EARLIER" if text == EARLIER else "nothing" if text is None else "other"
            except ProbeError as error:
                text, found = None, "a clipboard held open (%s)" % error.stderr.strip()
            reads.append((found, time.monotonic() - started))
            return text if text not in (None, EARLIER) else None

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
        name = self.new_name()
        self.assert_name(name, before, datetime.datetime.now())
        wait_until(self.is_iconic, message="the window did not minimise")
        self.wine.post(CAPTION, WM_CLOSE)
        self.wine.probe("wait-gone", CAPTION, BOUND * 1000)
        if process is not None:
            self.assertEqual(process.wait(BOUND), 0, program_state(process))
        return name

    def is_iconic(self):
        return self.wine.info(CAPTION)["iconic"]

    def restore(self):
        self.wine.post(CAPTION, WM_SYSCOMMAND, SC_RESTORE)
        wait_until(lambda: not self.is_iconic(), message="the window did not come back")


class ProgramTestCase(ProgramChecks, unittest.TestCase):
    width, height, dpi = 1280, 800, 96
    window_manager = False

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

    def close(self, process, how=("post", WM_CLOSE, 0)):
        if how[0] == "post":
            self.wine.post(CAPTION, how[1], how[2])
        else:
            self.display.key(*how[1:])
        return process.wait(BOUND)

    # The verbs of the cases that both programs share (harness.behaviour).
    def open_window(self):
        self.process, _ = self.start()

    def press_release(self, press, release, button=1):
        """Real mouse input: a press and a release at points of the client area."""
        window = self.wine.info(CAPTION)
        if press == release:
            self.display.click(*self.client_point(window, *press), button=button)
        else:
            self.display.mouse_down(*self.client_point(window, *press), button=button)
            self.display.move(*self.client_point(window, *release))
            self.display.mouse_up(*self.client_point(window, *release), button=button)

    def key(self, name):
        self.display.key(name)

    def name_after(self, action):
        self.put_on_clipboard(EARLIER)
        before = datetime.datetime.now()
        action()
        name = self.new_name()
        self.assert_name(name, before, datetime.datetime.now())
        return name

    def nothing_ran(self, action):
        self.put_on_clipboard(EARLIER)
        action()
        self.assert_nothing_ran()
        window = self.wine.info(CAPTION)
        self.assertFalse([child for child in window["children"] if child["visible"]], "a child came to be shown")

    def iconic(self):
        return self.is_iconic()

    def on_its_button(self, name):
        window = self.wine.info(CAPTION)
        self.assertTrue(window["topmost"])
        self.assertEqual(window["window_rect"][:2], [-32000, -32000])
        # The name went through the hidden edit's copy, which holds it still.
        self.assertEqual([(e["text"], e["visible"]) for e in edits_of(window)], [(name, False)])

    def stays_on_top(self):
        self.assertTrue(self.wine.info(CAPTION)["topmost"], "not above other windows")

    def close_window(self):
        return self.close(self.process, ("key", "alt+F4"))

    def clipboard(self):
        """The clipboard's text as a paste in a Windows program reads it, or None."""
        return self.wine.windows_clipboard(patience_ms=1000)

    def input_handled(self):
        """Returns once the window's thread has taken and handled all the input
        given before: a real Shift press comes after it in the input's order,
        and the thread's own key state shows when it has taken that. Ends
        at once when the window is on its button, where no key reaches it.
        Keys go to the window under the pointer, which a release outside the
        window leaves elsewhere: it comes back first."""
        window = self.wine.info(CAPTION)
        if window["iconic"]:
            return
        self.display.move(*self.client_point(window, *FORM_CORNER))
        self.display.input("keydown", "shift")
        try:
            wait_until(lambda: self.is_iconic() or self.wine.probe("shift-state", CAPTION)["shift_down"],
                       message="the window's thread never took the Shift press that followed the input")
        finally:
            self.display.input("keyup", "shift")

    def assert_nothing_ran(self):
        self.input_handled()
        self.assertEqual(self.clipboard(), EARLIER)
        self.assertFalse(self.is_iconic())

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
