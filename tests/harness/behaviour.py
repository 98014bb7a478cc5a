"""What both programs do alike, written once as tables of cases that each
program's driver runs through the verbs of harness.driver: the Windows
program's (harness.windows_program) in tests/e2e, the Linux program's
(harness.linux_program) in tests/e2e_linux, and the emulated PC's guest
(tests/emulated), which runs the cases that harness.guest names.

Each class below is a group of cases, mixed into a driver's test case
before the driver: class ClickTest(SharedBehaviour, ProgramTestCase). A
case that one platform cannot run is skipped by that platform's driver,
which says why.
"""

import datetime
import os

from harness.driver import (BAD_STYLE_BUILD, BRIEFLY, EARLIER, FAULT, LINE1, LINE2, NO_STYLE_BUILD, NO_SUCH_ELEMENT,
                            UNTIL_RELEASED, WHOLE_WINDOW)
from harness.waits import wait_until
from harness.window import (BAD_STYLE, BOX_TITLE, BUSY, CAPTION, DARK_WINDOW, FORM, FORM_CORNER, INJECTED, LABEL1,
                            LABEL1_MIDDLE, LABEL2, LINES, NO_STYLE, OUTSIDE)

# Presses and releases that are clicks: the form and its labels take the
# click alike, and a press on the form released anywhere over it is one.
# Presses one after the other go to points far enough apart not to make a
# double click.
CLICKS = [
    ("on the background", FORM, FORM),
    ("on Label1", LABEL1, LABEL1),
    ("on Label2", LABEL2, LABEL2),
    ("press on the background, release over Label2", FORM, LABEL2),
]
# What is not a click: the action must not run.
NOT_CLICKS = [
    ("right button on the background", FORM, FORM, 3),
    ("middle button on Label1", LABEL1, LABEL1, 2),
    ("press on Label1, release on the background", LABEL1, FORM, 1),
    ("press on Label1, release on Label2", LABEL1_MIDDLE, LABEL2, 1),
    ("press on the background, release outside the window", FORM, OUTSIDE, 1),
]
KEYS = ["Tab", "Return", "space", "Escape"]

# The first click while another program's window is active.
FIRST_CLICKS = [("on the background", FORM), ("on Label1", LABEL1), ("on Label2", LABEL2)]

# Errors that escape the click's handler (the fault build's settings, and
# what its box says; an abort is silent).
ESCAPING_ERRORS = [
    ("an error", "copy:error", INJECTED["error"]),
    ("a nested error", "copy:nested", INJECTED["nested"]),
    ("a silent abort", "copy:abort", None),
]

# A screen reader's "click" of each element.
ACCESSIBLE_CLICKS = [("Label1", LINE1), ("Label2", LINE2), ("the window itself", WHOLE_WINDOW)]
# What the click of a screen reader meets when it fails: (what, build, fault,
# another program holding the clipboard, what the box says).
ACCESSIBLE_ERRORS = [
    ("an error in the action", FAULT, "copy:error", False, INJECTED["error"]),
    ("another program keeps the clipboard", None, None, True, BUSY),
]
# How far the ink of a line may stay inside the ends of its element's
# extents: the side bearings of its first and last glyphs.
BEARING = 3

# Two thousand clicks; resident memory is followed from the warm-up on, when
# caches made on first use (the first copy, the first minimising and
# restoring) are there. What it may grow by after that: a quarter of a
# page-sized allocation kept per click would pass it by the end, and a leaked
# off-screen bitmap of the paint (40 KB) a hundred times over, yet it leaves
# room for the allocator and the toolkit's caches settling in steps.
SOAK_CLICKS = int(os.environ.get("TOLVANE_SOAK_CLICKS", "2000"))  # fewer for a quick look by hand
SAMPLE_EVERY = 100
WARM_UP = 200
RSS_GROWTH_BOUND_KIB = 1024


class SharedBehaviour:
    """Clicks, what is not a click, closing, and the names in regional settings."""

    def back_on_screen(self):
        if self.iconic():  # left so by a failed row
            self.restore()

    def test_a_click_anywhere_on_the_window_gives_a_name_and_sends_it_to_its_button(self):
        self.open_window()
        for what, press, release in CLICKS:
            with self.subTest(what):
                self.back_on_screen()
                name = self.name_after(lambda: self.press_release(press, release))
                wait_until(self.iconic, message="the window did not go to its button after a click " + what)
                self.on_its_button(name)
                # Back from its button, it is above the others again and takes the next click.
                self.restore()
                self.stays_on_top()

    def test_other_buttons_presses_released_elsewhere_and_keys_do_nothing(self):
        self.open_window()
        for what, press, release, button in NOT_CLICKS:
            with self.subTest(what):
                self.back_on_screen()
                self.nothing_ran(lambda: self.press_release(press, release, button))
        for key in KEYS:
            with self.subTest(key=key):
                self.back_on_screen()
                self.nothing_ran(lambda: self.key(key))
        with self.subTest("a click after all that"):
            self.back_on_screen()
            self.name_after(lambda: self.press_release(FORM_CORNER, FORM_CORNER))

    def test_closed_as_a_user_closes_it_the_program_ends_with_exit_code_0(self):
        self.open_window()
        self.assertEqual(self.close_window(), 0)

    # The rows of regional settings to run; None for all of them (the
    # emulated PC's guest takes one: each is a start of the program, a minute
    # or more there).
    regional_only = None

    def test_the_regional_settings_shape_the_name_of_each_click(self):
        rows = [(what, setting) for what, setting in self.regional_rows()
                if self.regional_only is None or what in self.regional_only]
        self.assertTrue(rows, "no row of regional settings named %s among %s"
                        % (self.regional_only, [what for what, _ in self.regional_rows()]))
        for index, (what, setting) in enumerate(rows):
            _, press, release = CLICKS[index % len(CLICKS)]
            with self.subTest(what):
                self.open_window(regional=setting)
                self.name_after(lambda: self.press_release(press, release))
                wait_until(self.iconic, message="the window did not go to its button")
                # Back from the button, the next click gives a name of the same settings.
                self.restore()
                self.name_after(lambda: self.press_release(FORM_CORNER, FORM_CORNER))
                wait_until(self.iconic, message="the window did not go to its button the second time")
                self.restore()
                self.assertEqual(self.close_window(), 0)


class FirstClickCases:
    """The first click on the window while another program's window is
    active, as a user coming from another program clicks it."""

    def test_one_click_on_the_inactive_window_runs_the_action_at_once(self):
        for what, at in FIRST_CLICKS:
            with self.subTest(what):
                self.open_window()
                self.activate_other()
                self.name_after(lambda: self.press_release(at, at))
                wait_until(self.iconic, message="the window did not go to its button")
                wait_until(self.other_is_active, message="the other window did not become active again")


class ErrorCases:
    """An error that escapes the click's handler: its box, and the program going on."""

    def test_an_error_in_the_action_shows_its_box_and_the_program_goes_on(self):
        for what, fault, message in ESCAPING_ERRORS:
            with self.subTest(what):
                self.open_window(FAULT, fault)
                if message is None:
                    self.nothing_ran(lambda: self.press_release(FORM, FORM))
                else:
                    self.put_earlier()
                    self.press_release(FORM, FORM)
                    self.wait_box(BOX_TITLE)
                    self.assertFalse(self.iconic(), "the window went to its button")
                    self.assertEqual(self.clipboard_text(), EARLIER, "the clipboard while the box is open")
                    self.assertEqual(self.read_box(BOX_TITLE), (BOX_TITLE, message, ["OK"]))
                    self.answer_box(BOX_TITLE)
                    self.assertFalse(self.iconic(), "the window went to its button")
                self.assertNotIn(BOX_TITLE, self.program_windows())
                # The fault strikes once: the next click works, which it could
                # not with a box left open.
                self.name_after(lambda: self.press_release(FORM_CORNER, FORM_CORNER))
                wait_until(self.iconic, message="the window did not go to its button")
                self.assertNotIn(BOX_TITLE, self.program_windows())
                self.restore()
                self.assertEqual(self.close_window(), 0)


class StyleCases:
    """The program built without its style, or with it damaged."""

    def test_a_missing_style_is_reported_and_the_program_goes_on_in_the_system_look(self):
        self.start_program(NO_STYLE_BUILD)
        self.wait_box("Error")
        self.assertNotIn(CAPTION, self.program_windows(), "the window came before the box was answered")
        self.assertEqual(self.read_box("Error"), ("Error", NO_STYLE, ["Close"]))
        self.answer_box("Error")
        self.window_shown()
        # The system's face, light, all over the background left of the labels.
        pixels = self.client_pixels()
        face = pixels[len(pixels) - 1][0]
        self.assertNotEqual(face, DARK_WINDOW, "the style's colour without the style")
        self.assertGreater(min(face), 0xB0, "the system look is light: %s" % (face,))
        self.assertEqual({row[x] for row in pixels for x in range(8)}, {face})
        self.name_after(lambda: self.press_release(FORM, FORM))
        wait_until(self.iconic, message="the window did not go to its button")
        self.restore()
        self.assertEqual(self.close_window(), 0)

    def test_a_damaged_style_stops_start_up_with_exit_code_1(self):
        self.put_earlier()
        self.start_program(BAD_STYLE_BUILD)
        self.wait_box("Application Error")
        self.assertNotIn(CAPTION, self.program_windows())
        self.assertEqual(self.read_box("Application Error"), ("Application Error", BAD_STYLE, ["OK"]))
        self.answer_box("Application Error")
        self.assertEqual(self.exit_code(), 1)
        self.assertEqual(self.clipboard_text(), EARLIER, "the clipboard after the program ended")


class ClipboardCases:
    """Another program holding the clipboard when the click writes it."""

    def test_a_program_holding_the_clipboard_for_a_moment_is_waited_for(self):
        self.open_window()
        holder = self.hold_clipboard(BRIEFLY)
        name = self.name_instead_of(holder.text, lambda: self.press_release(FORM, FORM))
        wait_until(self.iconic, message="the window did not go to its button")
        self.release_clipboard(holder)
        self.assertEqual(self.clipboard_text(), name)

    def test_a_program_keeping_the_clipboard_gets_the_error_box_and_the_window_stays(self):
        self.open_window()
        # Held until the box is there, however late a busy machine delivers
        # the click: a hold of a few seconds could end before it.
        holder = self.hold_clipboard(UNTIL_RELEASED)
        self.press_release(FORM, FORM)
        self.wait_box(BOX_TITLE)
        self.assertFalse(self.iconic(), "the window went to its button")
        self.release_clipboard(holder)
        self.assertEqual(self.clipboard_text(), holder.text, "the clipboard after the other program let go")
        self.assertEqual(self.read_box(BOX_TITLE), (BOX_TITLE, BUSY, ["OK"]))
        self.answer_box(BOX_TITLE)
        self.assertFalse(self.iconic(), "the window went to its button")
        # Once the other program lets go, a click works again.
        self.name_after(lambda: self.press_release(FORM_CORNER, FORM_CORNER))
        wait_until(self.iconic, message="the window did not go to its button")


class AccessibilityCases:
    """The window as a screen reader finds it, through the platform's
    accessibility interface (Active Accessibility, AT-SPI)."""

    def test_the_window_reads_as_its_two_lines_where_they_are_painted(self):
        self.open_window()
        left, top, width, height = self.client_rect()
        window = self.accessible_window()
        self.assertEqual(window["name"], CAPTION)
        self.assertEqual(list(window["extents"]), [left, top, width, height])
        self.assertIn("click", window["actions"])
        self.assertEqual([line["name"] for line in window["lines"]], LINES, "the elements: only the two lines")
        boxes = []
        for line in window["lines"]:
            with self.subTest(line["name"]):
                self.assertEqual(line["actions"], ["click"])
                self.assertFalse(line["description"], "a description would be read besides the line")
                x, y, w, h = line["extents"]
                self.assertTrue(w > 0 and h > 0, line["extents"])
                self.assertTrue(left <= x and x + w <= left + width and top <= y and y + h <= top + height,
                                "%s is not inside the client area %s" % (line["extents"], [left, top, width, height]))
                boxes.append((x - left, y - top, x - left + w, y - top + h))
        self.assertLessEqual(boxes[0][3], boxes[1][1], "the lines overlap")

        # Every pixel of ink is inside a line's extents, and each line's ink
        # reaches nearly to the ends of its extents: the rectangle that a
        # screen reader's mouse routing goes to is where the line is painted.
        outside = []

        def ink():
            found = [[] for _ in boxes]
            outside.clear()
            for y, row in enumerate(self.client_pixels()):
                for x, pixel in enumerate(row):
                    if pixel == DARK_WINDOW:
                        continue
                    inside = [i for i, (l, t, r, b) in enumerate(boxes) if l <= x < r and t <= y < b]
                    if inside:
                        found[inside[0]].append(x)
                    else:
                        outside.append((x, y))
            return all(found) and found

        columns = wait_until(ink, message="both lines to be painted")
        self.assertFalse(outside, "ink outside the lines' extents %s, at %s" % (boxes, outside[:10]))
        for (l, _, r, _), xs in zip(boxes, columns):
            self.assertLessEqual(min(xs) - l, BEARING, "the ink starts at %d, the extents at %d" % (min(xs), l))
            self.assertLessEqual(r - 1 - max(xs), BEARING, "the ink ends at %d, the extents at %d" % (max(xs), r - 1))

    def test_the_click_action_of_each_line_and_of_the_window_runs_the_click(self):
        self.open_window()
        self.accessible_window()
        for what, element in ACCESSIBLE_CLICKS:
            with self.subTest(what):
                if self.iconic():  # left so by a failed row
                    self.restore()
                self.name_after(lambda: self.accessible_click(element))
                wait_until(self.iconic, message="the window did not go to its button")
                # On its button it is the same window, which a screen reader
                # names when it comes back.
                self.assertEqual(self.accessible_window()["name"], CAPTION)
                self.restore()
        with self.subTest("no such element"):
            self.nothing_ran(lambda: self.accessible_click(NO_SUCH_ELEMENT))
        # The hidden edit has been made and used by now, and is still no element.
        self.assertEqual([line["name"] for line in self.accessible_window()["lines"]], LINES)
        # The keyboard still does nothing, with a screen reader there too.
        for key in KEYS:
            with self.subTest(key=key):
                self.nothing_ran(lambda: self.key(key))
        self.assertEqual(self.close_window(), 0)

    def test_an_error_in_the_click_is_shown_while_the_screen_reader_has_its_answer(self):
        for what, build, fault, held, message in ACCESSIBLE_ERRORS:
            with self.subTest(what):
                if build is None:
                    self.open_window()
                else:
                    self.open_window(build, fault)
                self.accessible_window()
                if held:
                    holder = self.hold_clipboard(UNTIL_RELEASED)
                    earlier = holder.text
                else:
                    self.put_earlier()
                    earlier = EARLIER
                # The call returns while the box is still to come, or open.
                self.accessible_click(LINE1)
                self.wait_box(BOX_TITLE)
                self.assertFalse(self.iconic(), "the window went to its button")
                if held:
                    self.release_clipboard(holder)
                self.assertEqual(self.clipboard_text(), earlier, "the clipboard after the failed click")
                self.assertEqual(self.read_box(BOX_TITLE), (BOX_TITLE, message, ["OK"]))
                self.answer_box(BOX_TITLE)
                self.assertFalse(self.iconic(), "the window went to its button")
                # And the next click from the screen reader works.
                self.name_after(lambda: self.accessible_click(LINE2))
                wait_until(self.iconic, message="the window did not go to its button")
                self.restore()
                self.assertEqual(self.close_window(), 0)


class SoakCases:
    """Two thousand clicks in a row, each read back, with the program's memory
    (and the platform's own counts of what it holds) followed throughout."""

    def test_two_thousand_clicks_each_give_a_name_and_memory_stays_bounded(self):
        self.open_window()
        before = datetime.datetime.now().replace(microsecond=0)
        names, samples = self.soak(SOAK_CLICKS, SAMPLE_EVERY)
        after = datetime.datetime.now()
        print_samples(samples)

        self.assertEqual([click for click, _ in names], list(range(1, SOAK_CLICKS + 1)))
        earlier = before
        for click, name in names:
            moment = self.moment_of(name) if name is not None else None
            self.assertIsNotNone(moment, "click %d: not a name of the expected form: %r" % (click, name))
            self.assertTrue(earlier <= moment <= after, "click %d: %r is not between the one before (%s) and the end "
                            "(%s)" % (click, name, earlier, after))
            earlier = moment

        by_clicks = {sample["sample"]: sample for sample in samples}
        for key, warm_up, bound, what in [("rss_kib", WARM_UP, RSS_GROWTH_BOUND_KIB, "KiB resident")] + \
                self.soak_bounds:
            base = by_clicks[warm_up]
            for sample in samples:
                if sample["sample"] >= warm_up:
                    self.assertLessEqual(sample[key] - base[key], bound, "%s after %d clicks: %d, after %d: %d"
                                         % (what, warm_up, base[key], sample["sample"], sample[key]))
        self.assertEqual(self.close_window(), 0)


def print_samples(samples):
    keys = [key for key in samples[0] if key != "sample"] if samples else []
    print("\n%7s" % "clicks" + "".join(" %10s" % key for key in keys))
    for sample in samples:
        print("%7d" % sample["sample"] + "".join(" %10s" % round(sample[key], 1) for key in keys))
    base = next((sample for sample in samples if sample["sample"] == WARM_UP), None)
    if base and samples[-1] is not base:
        print("growth from %d to %d clicks: %s" % (WARM_UP, samples[-1]["sample"], ", ".join(
            "%s %+d" % (key, samples[-1][key] - base[key]) for key in keys)))
