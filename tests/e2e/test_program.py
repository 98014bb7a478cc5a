"""Tolvane.exe end to end: real windows under Wine on a virtual X display,
real clicks, the clipboard read back through Windows' own API, window state
from the probe. The cases of both programs (harness.behaviour) run here with
the Windows driver; the cases below hold for the Windows program alone, and
each says why.
"""

import datetime
import os
import tempfile
import unittest

from harness.behaviour import ClipboardCases, ErrorCases, SharedBehaviour, StyleCases
from harness.names import parse_name
from harness.waits import BOUND, wait_until
from harness.window import CAPTION
from harness.windows_cases import WindowsCases, WindowsHighDpiCases
from harness.windows_program import EARLIER, PROGRAM, ProgramTestCase, test_build
from harness.probe_client import program_state
from harness.wine import SC_CLOSE, SC_MINIMIZE, WM_CLOSE, WM_SYSCOMMAND


class BehaviourTest(SharedBehaviour, ErrorCases, StyleCases, ClipboardCases, ProgramTestCase):
    """The cases that both programs share; the regional settings are the
    user's overrides of the time format."""


class WindowTest(WindowsCases, ProgramTestCase):
    # Here alone for now: the double click, WM_SYSCOMMAND's minimise and the
    # Windows messages that close a window are cases that no Linux driver
    # verb gives yet (the Linux bed has no double-click case).
    def test_double_click_leaves_a_name_and_the_window_minimised(self):
        self.start()
        self.put_on_clipboard(EARLIER)
        before = datetime.datetime.now()
        window = self.wine.info(CAPTION)
        self.display.double_click(*self.client_point(window, 12, 27))
        self.clipboard_text_other_than()
        wait_until(self.iconic, message="the window did not minimise")
        # Whatever of the second click reached the program has been handled then.
        with self.wine.held(CAPTION):
            pass
        self.assert_name(self.clipboard_text(), before, datetime.datetime.now())
        self.assertTrue(self.iconic())

    def test_minimise_command_minimises_and_restoring_keeps_the_place(self):
        _, window = self.start()
        self.wine.post(CAPTION, WM_SYSCOMMAND, SC_MINIMIZE)
        wait_until(self.iconic, message="the window did not minimise")
        self.restore()
        self.assertEqual(self.wine.info(CAPTION)["window_rect"], window["window_rect"], "never centred again")

    def test_closing_ends_the_process_with_exit_code_0(self):
        # Alt+F4 is a case that both programs share; these are Windows' own messages.
        for how in [("post", WM_CLOSE, 0), ("post", WM_SYSCOMMAND, SC_CLOSE)]:
            with self.subTest(how):
                process, _ = self.start()
                self.assertEqual(self.end_with(process, how), 0)


class RegionalSettingsTest(ProgramTestCase):
    # The names in the user's time formats are a case of both programs;
    # WM_SETTINGCHANGE is Windows' own.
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
            name = self.clipboard_text_other_than()
            wait_until(self.iconic, message="the window did not minimise")
            self.restore()
            return name

        self.assertIsNotNone(parse_name(name_after_click(), twenty_four))
        settings(["hh'h'nn'm'ss", ":", "AM", "PM"])
        for section in ["intlx", "Intl ", "Windows"]:
            self.wine.probe("settingchange", section)
        self.assertIsNotNone(parse_name(name_after_click(), twenty_four), "only \"intl\" refreshes")
        self.wine.probe("settingchange", "intl")
        self.assertIsNotNone(parse_name(name_after_click(), marked))


class StartUpTest(ProgramTestCase):
    # The show command that a Windows program is started with (STARTUPINFO).
    def test_the_start_show_command_is_honoured(self):
        for show, expected in [(3, "zoomed"), (7, "iconic"), (1, None), (4, None)]:
            with self.subTest(show=show):
                runner = self.wine.run_probe("run-show", show, PROGRAM, ready=lambda: any(
                    w["caption"] == CAPTION for w in self.wine.probe("list")["windows"]))
                self.addCleanup(self.stop, runner)
                self.assertIsNone(runner.poll(), "the probe that starts the program ended before the window came: "
                                  + program_state(runner))
                window = self.wine.find(CAPTION)
                for state in ("zoomed", "iconic"):
                    self.assertEqual(window[state], state == expected, state)
                self.wine.post(CAPTION, WM_CLOSE)
                self.assertEqual(runner.wait(BOUND), 0)
                with open(runner.stdout_path) as out:
                    self.assertIn('"exit_code": 0', out.read())


class DpiTest(WindowsHighDpiCases, ProgramTestCase):
    dpi = 144

    def test_both_lines_are_whole_at_144(self):
        _, window = self.start()
        self.assert_both_lines_whole(window)


class NarrowDesktopTest(ProgramTestCase):
    # Wine's virtual screen follows the X screen's size; Qt's windows are
    # placed by openbox, which keeps them on a screen of any size.
    width, height = 200, 600

    def test_a_window_wider_than_the_desktop_starts_at_its_left_edge(self):
        _, window = self.start()
        left, top, right, bottom = window["window_rect"]
        self.assertEqual(left, 0)
        self.assertEqual(top, 300 - (bottom - top) // 2)


if __name__ == "__main__":
    unittest.main()
