"""The dark frame of Tolvane.exe under Wine: what the program asks of the
desktop compositor, read back through a dwmapi.dll of the tests' own that
records its calls, and the caption bar in screenshots after everything that
could have Windows paint its standard caption over the dark one."""

import json
import os
import shutil
import tempfile
import unittest

from harness.names import US_TIME, parse_name
from harness.waits import BOUND, wait_until
from harness.window import CAPTION, DARK_CAPTIONS
from harness.windows_program import EARLIER, PROGRAM, ProgramTestCase, test_build
from harness.wine import BUILD_DIR, SAMPLE_WINDOW_EXE, SC_RESTORE, WM_SYSCOMMAND, read_log, windows_path

RECORDER = os.environ.get("TOLVANE_DWM_RECORDER", os.path.join(BUILD_DIR, "tests", "e2e", "dwmapi.dll"))
SAMPLE_CAPTION = "Sample"

DWMWA_NCRENDERING_POLICY = 2
DWMNCRP_DISABLED = 1
WM_DWMCOMPOSITIONCHANGED = 0x031E
WM_NCUAHDRAWCAPTION = 0x00AE
WM_NCUAHDRAWFRAME = 0x00AF

ACTIVE_CAPTION, INACTIVE_CAPTION = DARK_CAPTIONS
CAPTION_HEIGHT = 30  # at 96 DPI, below the 1-pixel border
BUTTON_WIDTH = 46


class CompositorTest(ProgramTestCase):
    """The program's calls into the recording dwmapi.dll, which Wine loads
    for the program's process only (WINEDLLOVERRIDES) from the system
    directory of the tests' prefix, where the program looks for it."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(RECORDER):
            raise unittest.SkipTest("build the win64 preset first: %s is missing" % RECORDER)
        super().setUpClass()
        system_dll = os.path.join(cls.wine.path, "drive_c", "windows", "system32", "dwmapi.dll")
        saved = system_dll + ".tolvane-saved"
        if not os.path.exists(saved):
            shutil.copy2(system_dll, saved)
        shutil.copy2(RECORDER, system_dll)
        # Wine's own placeholder goes back, whatever happens to the tests.
        cls.restore_system_dll = lambda: shutil.move(saved, system_dll)

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.restore_system_dll()

    def start_recorded(self, exe, caption=CAPTION):
        log = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False)
        log.close()
        os.unlink(log.name)
        self.addCleanup(lambda: os.path.exists(log.name) and os.unlink(log.name))
        env = {"WINEDLLOVERRIDES": "mscoree,mshtml=;dwmapi=n", "TOLVANE_DWM_LOG": windows_path(log.name)}
        process, window = self.start(exe, env=env, caption=caption)
        return process, window, lambda: [json.loads(line) for line in read_log(log.name)]

    def handled_queue(self):
        """Returns once the program has handled what was posted to it before:
        a click's input comes after posted messages, and it leaves a name."""
        self.put_on_clipboard(EARLIER)
        self.click_client(3, 20)
        self.assertIsNotNone(parse_name(self.clipboard_text_other_than(), US_TIME))
        wait_until(self.iconic, message="the window did not minimise")
        self.restore()

    def test_the_dark_style_turns_off_the_compositors_frame_of_the_main_window(self):
        _, window, calls = self.start_recorded(PROGRAM)
        expected = {"function": "DwmSetWindowAttribute", "hwnd": window["hwnd"],
                    "attribute": DWMWA_NCRENDERING_POLICY, "size": 4, "value": DWMNCRP_DISABLED}
        self.assertEqual(calls(), [expected], "made once, when the window is made")
        # Windows 7 and Vista announce each change of composition, which
        # may have reset the policy.
        self.wine.post(CAPTION, WM_DWMCOMPOSITIONCHANGED)
        self.assertEqual(wait_until(lambda: (lambda c: c if len(c) > 1 else None)(calls()),
                                    message="nothing made again after the composition changed"),
                         [expected, expected])

    def test_the_system_look_leaves_the_compositor_alone(self):
        _, dialog, calls = self.start_recorded(test_build("Tolvane_nostyle"), caption="Error")
        close = [child for child in dialog["children"] if child["text"].replace("&", "") == "Close"]
        left, top, right, bottom = close[0]["rect"]
        self.display.click((left + right) // 2, (top + bottom) // 2)
        self.wine.find(CAPTION)
        self.wine.post(CAPTION, WM_DWMCOMPOSITIONCHANGED)
        self.handled_queue()
        self.assertEqual(calls(), [])


class CaptionTest(ProgramTestCase):
    """Screenshots of the caption bar after what makes DefWindowProc paint the
    standard caption: Wine, told to leave the frame to the program, paints
    it where Windows would."""

    def caption_rows(self, window, action=None):
        """The colours of the caption bar's top and bottom pixel rows across
        its whole width, but where an open menu covers them, as the program
        has painted them for all that came before, and for action if given.
        The program is held still meanwhile, handling only what is sent to
        it (which is how action reaches it): a caption painted wrong and
        mended a moment later, on a timer say, is still wrong here."""
        menus = [menu["rect"] for menu in self.menus_open()]
        with self.wine.held(CAPTION) as still:
            if action:
                action()
                still.settle()
            image = self.display.screenshot()
        left, top, right, _ = window["window_rect"]
        rows = (top + 3, top + CAPTION_HEIGHT - 2)
        return {image.pixel(x, y) for y in rows for x in range(left + 1, right - 1)
                if not any(m_left <= x < m_right and m_top <= y < m_bottom
                           for m_left, m_top, m_right, m_bottom in menus)}

    def assert_caption(self, colour, what, action=None):
        window = self.wine.info(CAPTION)
        self.assertEqual(self.caption_rows(window, action), {colour}, what)

    def start_active(self):
        _, window = self.start()
        wait_until(lambda: self.wine.info(CAPTION)["foreground"], message="the window never became active")
        self.assert_caption(ACTIVE_CAPTION, "the active caption at the start")
        return window

    def test_activation_changes_keep_the_dark_caption(self):
        self.start_active()
        sample = self.wine.run(SAMPLE_WINDOW_EXE, "--caption", SAMPLE_CAPTION)
        self.addCleanup(self.stop_sample, sample)
        self.wine.find(SAMPLE_CAPTION)
        self.assert_caption(INACTIVE_CAPTION, "another window is active",
                            lambda: self.wine.probe("activate", SAMPLE_CAPTION))
        self.assert_caption(ACTIVE_CAPTION, "active again", lambda: self.wine.probe("activate", CAPTION))

    def stop_sample(self, process):
        self.wine.post(SAMPLE_CAPTION, 0x0010)
        process.wait(BOUND)

    def test_messages_that_repaint_the_standard_caption_keep_the_dark_one(self):
        self.start_active()
        cases = [
            ("WM_SETTEXT", ("set-text", CAPTION, CAPTION)),
            ("WM_SETICON", ("set-icon", CAPTION)),
            ("WM_NCUAHDRAWCAPTION", ("send", CAPTION, WM_NCUAHDRAWCAPTION, 0, 0)),
            ("WM_NCUAHDRAWFRAME", ("send", CAPTION, WM_NCUAHDRAWFRAME, 0, 0)),
        ]
        for what, command in cases:
            with self.subTest(what):
                self.assert_caption(ACTIVE_CAPTION, what, lambda: self.wine.probe(*command))

    def test_a_press_on_a_caption_button_released_outside_keeps_the_dark_caption(self):
        window = self.start_active()
        left, top, right, _ = window["window_rect"]
        middle = top + 1 + CAPTION_HEIGHT // 2
        for what, x in [("close", right - 1 - BUTTON_WIDTH // 2), ("minimise", right - 1 - BUTTON_WIDTH * 3 // 2)]:
            with self.subTest(what):
                self.display.mouse_down(x, middle)
                self.display.move(left - 60, top - 60)
                self.display.mouse_up(left - 60, top - 60)
                window = self.wine.info(CAPTION)
                self.assertFalse(window["iconic"])
                self.assert_caption(ACTIVE_CAPTION, what)

    def test_the_system_menu_keeps_the_dark_caption(self):
        window = self.start_active()
        left, top, right, _ = window["window_rect"]
        icon = (left + 1 + 8 + 8, top + 1 + CAPTION_HEIGHT // 2)
        caption = ((left + right) // 2, top + 1 + CAPTION_HEIGHT // 2)
        caption_bottom = top + 1 + CAPTION_HEIGHT
        # Where the menu's top left goes: below the caption bar, or at the pointer.
        openers = [
            ("click on the icon", lambda: self.display.click(*icon), (left + 1, caption_bottom)),
            ("Alt+Space", lambda: self.display.key("alt+space"), (left + 1, caption_bottom)),
            ("right click on the caption", lambda: self.display.click(*caption, button=3), caption),
        ]
        for what, open_menu, place in openers:
            with self.subTest(what):
                open_menu()
                menus = wait_until(self.menus_open, message="no system menu")
                self.assertEqual([menu["rect"][:2] for menu in menus], [list(place)])
                self.assert_caption(ACTIVE_CAPTION, what + ": menu open")
                self.display.key("Escape")
                wait_until(lambda: not self.menus_open(), message="the system menu stayed")
                self.assert_caption(ACTIVE_CAPTION, what + ": menu closed")
                self.assertFalse(self.wine.info(CAPTION)["iconic"])

    def test_a_command_of_the_system_menu_is_carried_out(self):
        self.start_active()
        self.display.key("alt+space")
        wait_until(self.menus_open, message="no system menu")
        self.display.key("n")  # Minimize
        wait_until(self.iconic, message="the system menu's Minimize did not minimise")
        self.wine.post(CAPTION, WM_SYSCOMMAND, SC_RESTORE)


if __name__ == "__main__":
    unittest.main()
