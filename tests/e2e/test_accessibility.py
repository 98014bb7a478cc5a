"""Tolvane.exe as a screen reader finds it under Wine: the probe, another
process, asks for the window's client area through Active Accessibility
(AccessibleObjectFromWindow), reads its elements and runs their default
actions, as a screen reader does."""

import datetime
import unittest

from harness.names import US_TIME, parse_name
from harness.waits import BOUND, wait_until
from harness.window import BOX_TITLE as TITLE
from harness.window import CAPTION, INJECTED, LINE_ORIGINS, LINES
from harness.windows_program import EARLIER, ProgramTestCase, bright, test_build, text_lines
from harness.wine import WM_CLOSE, ProbeError

ROLE_SYSTEM_CLIENT = 10
ROLE_SYSTEM_STATICTEXT = 41
STATE_SYSTEM_INVISIBLE = 0x8000
STATE_SYSTEM_READONLY = 0x40
STATE_SYSTEM_FOCUSED = 0x4
E_INVALIDARG = "0x80070057"

# Each label's place in the client area at 96 DPI.
LABELS = [(child, LINES[child - 1], LINE_ORIGINS[child - 1]) for child in (1, 2)]


class AccessibilityTest(ProgramTestCase):
    def scaled(self, length):
        """A length at 96 DPI in the pixels of the test's DPI, rounded as MulDiv rounds."""
        return (length * self.dpi * 2 + 96) // 192

    def test_the_client_area_reads_as_its_two_labels_where_they_are_painted(self):
        _, window = self.start()
        tree = self.wine.probe("accessible", CAPTION)
        left, top, right, bottom = window["client_rect_screen"]
        self.assertEqual((tree["name"], tree["role"], tree["default_action"]), (CAPTION, ROLE_SYSTEM_CLIENT, "click"))
        # The client holds the focus, so a screen reader reads its name, role
        # and description when the window comes up: the description says both lines.
        self.assertTrue(tree["state"] & STATE_SYSTEM_FOCUSED, tree["state"])
        self.assertEqual(tree["description"], " ".join(name for _, name, _ in LABELS))
        self.assertEqual(tree["location"], [left, top, right - left, bottom - top])
        self.assertEqual((tree["window"], tree["parent_window"]), (window["hwnd"], window["hwnd"]),
                         "the system's window object is its parent")
        # Only the labels: the hidden edit is no element.
        self.assertEqual(tree["child_count"], 2)
        self.assertEqual(tree["listed"], [1, 2])
        self.assertEqual((tree["first_child"], tree["last_child"]), (1, 2))

        # The rows of light text on the dark client, one run per line.
        lines = text_lines(self.client_rows_with(window, bright))
        self.assertEqual(len(lines), 2)
        for child, (number, name, (x, y)), (line_top, line_height) in zip(tree["children"], LABELS, lines):
            with self.subTest(name):
                self.assertEqual(child["id"], number)
                self.assertEqual((child["name"], child["description"], child["role"], child["default_action"]),
                                 (name, None, ROLE_SYSTEM_STATICTEXT, "click"))
                self.assertTrue(child["state"] & STATE_SYSTEM_READONLY)
                self.assertFalse(child["state"] & STATE_SYSTEM_INVISIBLE)
                c_left, c_top, width, height = child["location"]
                self.assertEqual((c_left, c_top), (left + self.scaled(x), top + self.scaled(y)))
                self.assertGreater(width, 0)
                self.assertLessEqual(c_left + width, right, "inside the client area")
                self.assertLessEqual(c_top + height, bottom, "inside the client area")
                # The painted line lies in the rectangle that a screen reader's mouse routing goes to.
                self.assertLessEqual(c_top - top, line_top)
                self.assertLessEqual(line_top + line_height, c_top - top + height)
                self.assertEqual(child["hit_at_centre"], number)
                self.assertEqual((child["previous"], child["next"]),
                                 (number - 1 if number > 1 else None, number + 1 if number < 2 else None))

    def test_the_default_action_of_each_element_runs_the_click(self):
        self.start()
        for what, child in [("Label1", 1), ("Label2", 2), ("the window itself", 0)]:
            with self.subTest(what):
                self.put_on_clipboard(EARLIER)
                before = datetime.datetime.now()
                self.wine.probe("accessible-do", CAPTION, child)
                name = self.new_name()
                after = datetime.datetime.now()
                # Back first, so that a wrong name fails this element alone.
                wait_until(self.is_iconic, message="the window did not minimise")
                self.restore()
                self.assert_name(name, before, after)

        with self.subTest("no such element"):
            self.put_on_clipboard(EARLIER)
            with self.assertRaises(ProbeError) as raised:
                self.wine.probe("accessible-do", CAPTION, 3)
            self.assertIn(E_INVALIDARG, str(raised.exception))
            self.assert_nothing_ran()

    def test_an_error_in_the_action_reaches_the_error_box(self):
        process, _ = self.start(test_build("Tolvane_fault"), env={"TOLVANE_FAULT": "copy:error"})
        self.put_on_clipboard(EARLIER)
        self.wine.probe("accessible-do", CAPTION, 2)
        box = self.wine.find(TITLE)
        self.assertIn(INJECTED["error"], [child["text"] for child in box["children"]])
        self.assertFalse(self.is_iconic())
        self.wine.post(TITLE, WM_CLOSE)
        self.wine.probe("wait-gone", TITLE, BOUND * 1000)
        self.assertEqual(self.clipboard(), EARLIER)
        self.wine.probe("accessible-do", CAPTION, 2)
        self.assertIsNotNone(parse_name(self.new_name(), US_TIME))
        self.assertEqual(self.close(process), 0)


class HighDpiAccessibilityTest(ProgramTestCase):
    """At 144 DPI the labels are scaled, and so are the places a screen reader is told."""
    dpi = 144
    scaled = AccessibilityTest.scaled
    test_the_client_area_reads_as_its_two_labels_where_they_are_painted = (
        AccessibilityTest.test_the_client_area_reads_as_its_two_labels_where_they_are_painted)


if __name__ == "__main__":
    unittest.main()
