"""Tolvane.exe end to end: real windows under Wine on a virtual X display,
real clicks, the clipboard read back with xclip, window state from the probe."""

import datetime
import os
import tempfile
import unittest

from harness.behaviour import SharedBehaviour
from harness.names import US_TIME, parse_name
from harness.waits import BOUND, wait_until
from harness.window import BOX_TITLE as TITLE
from harness.window import (BAD_STYLE, CAPTION, CLIENT, CLIENT_AT, DARK_BORDER, DARK_CAPTIONS, DARK_WINDOW, INJECTED,
                            NO_STYLE)
from harness.windows_program import (EARLIER, INTERNATIONAL, PROGRAM, ProgramTestCase, program_state,
                                     test_build)
from harness.wine import BUILD_DIR, SC_CLOSE, SC_MINIMIZE, SC_RESTORE, WM_CLOSE, WM_SYSCOMMAND


class BehaviourTest(SharedBehaviour, ProgramTestCase):
    """The cases that both programs share."""


class WindowTest(ProgramTestCase):
    def test_window_as_described_and_centred_on_the_desktop(self):
        self.start()
        # Activation follows the showing a moment later, later still on a busy machine.
        window = wait_until(lambda: (lambda w: w if w["focus_is_window"] else None)(self.wine.info(CAPTION)),
                            message="the window never got the focus")
        self.assertEqual(window["caption"], "Tolvane")
        self.assertEqual(window["client_size"], list(CLIENT))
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

    def test_double_click_leaves_a_name_and_the_window_minimised(self):
        self.start()
        self.put_on_clipboard(EARLIER)
        before = datetime.datetime.now()
        window = self.wine.info(CAPTION)
        self.display.double_click(*self.client_point(window, 12, 27))
        name = self.new_name()
        wait_until(self.is_iconic, message="the window did not minimise")
        # Whatever of the second click reached the program has been handled then.
        with self.wine.held(CAPTION):
            pass
        self.assert_name(self.clipboard(), before, datetime.datetime.now())
        self.assertTrue(self.is_iconic())

    def test_minimise_command_minimises_and_restoring_keeps_the_place(self):
        _, window = self.start()
        self.wine.post(CAPTION, WM_SYSCOMMAND, SC_MINIMIZE)
        wait_until(self.is_iconic, message="the window did not minimise")
        self.restore()
        self.assertEqual(self.wine.info(CAPTION)["window_rect"], window["window_rect"], "never centred again")

    def test_closing_ends_the_process_with_exit_code_0(self):
        # Alt+F4 is a case that both programs share.
        for how in [("post", WM_CLOSE, 0), ("post", WM_SYSCOMMAND, SC_CLOSE)]:
            with self.subTest(how):
                process, _ = self.start()
                self.assertEqual(self.close(process, how), 0)


class ClipboardTest(ProgramTestCase):
    def test_a_short_hold_is_waited_for(self):
        self.start()
        self.put_on_clipboard(EARLIER)
        holder = self.wine.hold_clipboard(100)
        self.click_client(3, 20)
        self.assertIsNotNone(parse_name(self.new_name(), US_TIME))
        wait_until(self.is_iconic, message="the window did not minimise")
        holder.wait(BOUND)

    def test_a_long_hold_shows_the_error_and_keeps_the_window(self):
        self.start()
        self.put_on_clipboard(EARLIER)
        # Held until the box is there, however late a busy machine delivers
        # the click: a hold of a few seconds could end before it.
        holder = self.wine.hold_clipboard(BOUND * 10 * 1000)
        self.addCleanup(holder.kill)
        self.click_client(3, 20)
        box = self.wine.find(TITLE)
        texts = " ".join(child["text"] for child in box["children"])
        self.assertIn("could not be put on the clipboard", texts)
        self.assertFalse(self.is_iconic())
        self.wine.post(TITLE, WM_CLOSE)
        self.wine.probe("wait-gone", TITLE, BOUND * 1000)
        holder.terminate()
        holder.wait(BOUND)
        wait_until(self.clipboard_free, message="the clipboard stayed held after its holder ended")
        self.assertEqual(self.clipboard(), EARLIER)

        self.click_client(3, 20)
        self.assertIsNotNone(parse_name(self.new_name(), US_TIME))
        wait_until(self.is_iconic, message="the window did not minimise")


class RegionalSettingsTest(ProgramTestCase):
    # The user's overrides, and the time text that they give.
    time_formats = [
        ({"sTimeFormat": "HH:mm:ss"}, r"(?P<h>[01]\d|2[0-3])\.(?P<m>\d\d)\.(?P<s>\d\d)"),
        ({"sTimeFormat": "HH.mm"}, r"(?P<h>[01]\d|2[0-3])\.(?P<m>\d\d)"),
        ({"sTimeFormat": "hh:mm:ss tt", "s1159": "a. m.", "s2359": "p. m."},
         r"(?P<h>0[1-9]|1[0-2])\.(?P<m>\d\d)\.(?P<s>\d\d) (?P<ampm>a\. m\.|p\. m\.)"),
        ({"sTimeFormat": "tt h'h'mm", "s1159": "AM", "s2359": "PM"},
         r"(?P<ampm>AM|PM) (?P<h>1[0-2]|[1-9])h(?P<m>\d\d)"),
    ]

    def test_the_users_time_format_shapes_the_name(self):
        names = ["sTimeFormat", "s1159", "s2359"]
        saved = {name: self.wine.reg_get(INTERNATIONAL, name) for name in names}
        self.addCleanup(lambda: [self.wine.reg_set(INTERNATIONAL, n, v) for n, v in saved.items() if v is not None])
        for overrides, pattern in self.time_formats:
            with self.subTest(overrides):
                for name, value in overrides.items():
                    self.wine.reg_set(INTERNATIONAL, name, value)
                process, _ = self.start()
                self.put_on_clipboard(EARLIER)
                before = datetime.datetime.now().replace(second=0)
                self.click_client(3, 20)
                name = self.new_name()
                self.assert_name(name, before, datetime.datetime.now(), pattern)
                self.assertEqual(self.close(process), 0, program_state(process))

    def test_the_intl_announcement_refreshes_the_settings(self):
        regional = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
        self.addCleanup(os.unlink, regional.name)

        def settings(lines):
            with open(regional.name, "w", encoding="utf-8") as file:
                file.write("\n".join(lines) + "\n")

        settings(["hh:nn:ss", ":", "AM", "PM"])
        self.start(test_build("Tolvane_intl"), env={"TOLVANE_REGIONAL_FILE": regional.name})
        twenty_four = r"(?P<h>[01]\d|2[0-3])\.(?P<m>\d\d)\.(?P<s>\d\d)"
        marked = r"(?P<h>[01]\d|2[0-3])h(?P<m>\d\d)m(?P<s>\d\d)"

        def name_after_click():
            self.put_on_clipboard(EARLIER)
            self.click_client(3, 20)
            name = self.new_name()
            wait_until(self.is_iconic, message="the window did not minimise")
            self.restore()
            return name

        self.assertIsNotNone(parse_name(name_after_click(), twenty_four))
        settings(["hh'h'nn'm'ss", ":", "AM", "PM"])
        for section in ["intlx", "Intl ", "Windows"]:
            self.wine.probe("settingchange", section)
        self.assertIsNotNone(parse_name(name_after_click(), twenty_four), "only \"intl\" refreshes")
        self.wine.probe("settingchange", "intl")
        self.assertIsNotNone(parse_name(name_after_click(), marked))


class ErrorBoxTest(ProgramTestCase):
    def test_an_error_in_the_action_shows_the_box_and_the_program_goes_on(self):
        for kind, message in INJECTED.items():
            with self.subTest(kind):
                process, _ = self.start(test_build("Tolvane_fault"), env={"TOLVANE_FAULT": "copy:" + kind})
                self.put_on_clipboard(EARLIER)
                self.click_client(3, 20)
                box = self.wine.find(TITLE)
                self.assertIn(message, [child["text"] for child in box["children"]])
                self.assertFalse(self.is_iconic())
                self.wine.post(TITLE, WM_CLOSE)
                self.wine.probe("wait-gone", TITLE, BOUND * 1000)
                self.assertEqual(self.clipboard(), EARLIER)
                self.click_client(3, 20)
                self.assertIsNotNone(parse_name(self.new_name(), US_TIME))
                self.assertEqual(self.close(process), 0, program_state(process))

    def test_a_silent_abort_shows_nothing(self):
        self.start(test_build("Tolvane_fault"), env={"TOLVANE_FAULT": "copy:abort"})
        self.put_on_clipboard(EARLIER)
        self.click_client(3, 20)
        self.assert_nothing_ran()
        self.assertNotIn(TITLE, [w["caption"] for w in self.wine.probe("list")["windows"]])


class StartUpTest(ProgramTestCase):
    def test_the_start_show_command_is_honoured(self):
        for show, expected in [(3, "zoomed"), (7, "iconic"), (1, None), (4, None)]:
            with self.subTest(show=show):
                runner = self.wine.run(self.wine.probe_exe, "run-show", show, PROGRAM)
                self.addCleanup(self.stop, runner)
                window = self.wine.find(CAPTION)
                for state in ("zoomed", "iconic"):
                    self.assertEqual(window[state], state == expected, state)
                self.wine.post(CAPTION, WM_CLOSE)
                self.assertEqual(runner.wait(BOUND), 0)
                with open(runner.stdout_path) as out:
                    self.assertIn('"exit_code": 0', out.read())

    def test_a_missing_style_is_reported_and_the_program_goes_on_in_the_system_look(self):
        process, dialog = self.start(test_build("Tolvane_nostyle"), caption="Error")
        texts = [child["text"] for child in dialog["children"]]
        self.assertTrue(any(NO_STYLE in text for text in texts), texts)
        buttons = [child for child in dialog["children"] if child["text"].replace("&", "") == "Close"]
        self.assertEqual(len(buttons), 1, texts)
        self.assertNotIn(CAPTION, [w["caption"] for w in self.wine.probe("list")["windows"]])
        left, top, right, bottom = buttons[0]["rect"]
        self.display.click((left + right) // 2, (top + bottom) // 2)
        window = self.wine.find(CAPTION)
        image = self.display.screenshot()
        self.assertGreater(min(image.pixel(*self.client_point(window, 3, 20))), 0xB0, "the system look")
        self.put_on_clipboard(EARLIER)
        self.click_client(3, 20)
        name = self.new_name()
        self.assertIsNotNone(parse_name(name, US_TIME), "not a name of the expected form: %r" % name)
        self.wine.post(CAPTION, WM_SYSCOMMAND, SC_RESTORE)
        self.assertEqual(self.close(process), 0, program_state(process))

    def test_a_damaged_style_stops_start_up_with_exit_code_1(self):
        self.put_on_clipboard(EARLIER)
        process, box = self.start(test_build("Tolvane_badstyle"), caption="Application Error")
        self.assertIn(BAD_STYLE, [child["text"] for child in box["children"]])
        self.assertNotIn(CAPTION, [w["caption"] for w in self.wine.probe("list")["windows"]])
        self.wine.post("Application Error", WM_CLOSE)
        self.assertEqual(process.wait(BOUND), 1, program_state(process))
        self.assertEqual(self.clipboard(), EARLIER, "the clipboard after the program ended")


class DpiTest(ProgramTestCase):
    dpi = 144

    test_both_lines_are_whole = WindowTest.test_both_lines_are_whole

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


class StyleTest(ProgramTestCase):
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


class NarrowDesktopTest(ProgramTestCase):
    width, height = 200, 600

    def test_a_window_wider_than_the_desktop_starts_at_its_left_edge(self):
        _, window = self.start()
        left, top, right, bottom = window["window_rect"]
        self.assertEqual(left, 0)
        self.assertEqual(top, 300 - (bottom - top) // 2)


if __name__ == "__main__":
    unittest.main()
