"""Cases of the Windows program alone that two beds run: tests/e2e, on the
64-bit build under the host's Wine, and the emulated PC's guest, on the
release's 32-bit build (by name, from harness.guest.GUEST_CASES). They
are the Windows program's own: its window's styles and the system's
window objects, its own frame, and a change of DPI, which X never sends a
Qt program. Mixed, like the shared cases, into harness.windows_program's
ProgramTestCase."""

import os

from harness.waits import wait_until
from harness.window import (CAPTION, CLIENT, CLIENT_AT, DARK_BORDER, DARK_CAPTIONS, DARK_WINDOW, LINE_ORIGINS, LINES,
                            scaled)
from harness.windows_program import bright, text_lines
from harness.wine import BUILD_DIR


class WindowsCases:
    def test_the_window_as_described_and_centred_on_the_desktop(self):
        self.start()
        # Activation follows the showing a moment later, later still on a busy machine.
        window = wait_until(lambda: (lambda w: w if w["focus_is_window"] else None)(self.wine.info(CAPTION)),
                            message="the window never got the focus")
        self.assertEqual(window["caption"], "Tolvane")
        self.assertEqual(window["client_size"], list(CLIENT_AT[self.dpi / 96] if self.dpi != 96 else CLIENT))
        for flag, expected in [("has_caption", True), ("has_sysmenu", True), ("has_minbox", True),
                               ("has_maxbox", False), ("has_thickframe", False), ("topmost", True),
                               ("visible", True), ("iconic", False), ("zoomed", False),
                               ("sysmenu_maximize_grayed", True), ("sysmenu_minimize_grayed", False),
                               ("focus_is_window", True)]:
            self.assertEqual(window[flag], expected, flag)
        self.assertEqual(window["owner"], 0, "the main window has its own taskbar button")
        left, top, right, bottom = window["window_rect"]
        self.assertEqual((left, top), (self.width // 2 - (right - left) // 2, self.height // 2 - (bottom - top) // 2))
        self.assertFalse(any(child["visible"] for child in window["children"]))

        windows = [w for w in self.wine.probe("list")["windows"] if w["pid"] == window["pid"]]
        application = [w for w in windows if w["class_name"] == "TApplication"]
        self.assertEqual(len(application), 1)
        self.assertEqual(application[0]["caption"], "")
        self.assertFalse(application[0]["visible"])
        self.assertTrue(application[0]["exstyle"] & 0x80, "a tool window: no taskbar button")
        self.assertEqual([w["caption"] for w in windows if w["visible"]], ["Tolvane"])

    def test_both_lines_are_whole(self):
        _, window = self.start()
        self.assert_both_lines_whole(window)

    def test_the_dark_frame_and_client_are_painted_from_the_style(self):
        _, window = self.start()
        self.text_lines_when(window, lambda lines: len(lines) == 2, "light text on the dark client, two lines")
        image = self.display.screenshot(os.path.join(BUILD_DIR, "e2e-dark-style.png"))
        left, top, right, bottom = window["window_rect"]
        c_left, c_top, c_right, c_bottom = window["client_rect_screen"]
        self.assertEqual((c_left - left, c_top - top, right - c_right, bottom - c_bottom), (1, 31, 1, 1))
        self.assertEqual(image.pixel(left, (top + bottom) // 2), DARK_BORDER)
        self.assertIn(image.pixel((left + right) // 2 - 30, top + 4), DARK_CAPTIONS)
        self.assertEqual(image.pixel(c_left + 3, c_top + 20), DARK_WINDOW)



class WindowsHighDpiCases:
    """For a test case at 144 DPI: one X screen never tells a DPI change, so
    the case sends WM_DPICHANGED itself."""

    def test_scaled_at_144_and_back_at_96_by_the_suggested_rectangle(self):
        _, window = self.start()
        self.assertEqual(window["dpi_in_owner"], 144)
        self.assertEqual(window["client_size"], list(CLIENT_AT[1.5]))
        lines_144 = self.text_lines_when(window, lambda lines: len(lines) == 2 and lines[1][0] - lines[0][0] == 32,
                                         "two lines, Label2's top 32 rows below Label1's")

        left, top, _, _ = window["window_rect"]
        outer_at_96 = (253, 72)  # the style's frame at 96 DPI: 1 pixel, and 30 for the caption
        self.wine.probe("send-dpichanged", CAPTION, 96, left, top, left + outer_at_96[0], top + outer_at_96[1])
        window = wait_until(lambda: (lambda w: w if w["client_size"] == [251, 40] else None)(self.wine.info(CAPTION)),
                            10, message="the window did not take the suggested rectangle")
        self.assertEqual(window["window_rect"], [left, top, left + 253, top + 72])
        lines_96 = self.text_lines_when(window, lambda lines: len(lines) == 2 and lines[1][0] - lines[0][0] == 21,
                                        "two lines, Label2's top 21 rows below Label1's")
        # The text is half as tall again at 144 DPI (a pixel either way for rounding).
        self.assertAlmostEqual(lines_144[0][1], lines_96[0][1] * 1.5, delta=1.5)


ROLE_SYSTEM_CLIENT = 10
ROLE_SYSTEM_STATICTEXT = 41
STATE_SYSTEM_INVISIBLE = 0x8000
STATE_SYSTEM_READONLY = 0x40
STATE_SYSTEM_FOCUSED = 0x4

# Each label's place in the client area at 96 DPI.
LABELS = [(child, LINES[child - 1], LINE_ORIGINS[child - 1]) for child in (1, 2)]


class ActiveAccessibilityFacts:
    """What Active Accessibility alone says of the window: roles, states,
    the focus and the description read with it, navigation and hit tests."""
    def test_the_client_area_reads_as_its_two_labels_in_active_accessibility(self):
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
                self.assertEqual((c_left, c_top), (left + scaled(x, self.dpi), top + scaled(y, self.dpi)))
                self.assertGreater(width, 0)
                self.assertLessEqual(c_left + width, right, "inside the client area")
                self.assertLessEqual(c_top + height, bottom, "inside the client area")
                # The painted line lies in the rectangle that a screen reader's mouse routing goes to.
                self.assertLessEqual(c_top - top, line_top)
                self.assertLessEqual(line_top + line_height, c_top - top + height)
                self.assertEqual(child["hit_at_centre"], number)
                self.assertEqual((child["previous"], child["next"]),
                                 (number - 1 if number > 1 else None, number + 1 if number < 2 else None))
