"""Checks the harness and the probe against the sample window, under Xvfb and Wine.

Needs the win64 build of tests/probe (probe.exe, probe_hook.dll and
sample_window.exe); harness/wine.py says where it looks and which environment
variables point elsewhere.
"""

import io
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

from harness import clipboard
from harness import wine as harness_wine
from harness.probe_client import ProbeError
from harness.waits import BOUND, wait_until
from harness.wine import PREFIX_DIR, PROBE_EXE, SAMPLE_WINDOW_EXE, WinePrefix, read_log, windows_path
from harness.x11 import Display

# What sample_window.cpp draws and puts on the clipboard.
SAMPLE_FILL = (0, 128, 255)
SAMPLE_TEXT = "sample text"
SAMPLE_CLIENT_SIZE = [300, 200]


def require_build():
    missing = [path for path in (PROBE_EXE, SAMPLE_WINDOW_EXE,
                                 os.path.join(os.path.dirname(PROBE_EXE), "probe_hook.dll"))
               if not os.path.isfile(path)]
    if missing:
        raise RuntimeError("build the win64 preset first; missing: " + ", ".join(missing))


class SampleTestCase(unittest.TestCase):
    """One display and one prefix for the class, a fresh sample window for each test."""

    wm = False

    @classmethod
    def setUpClass(cls):
        require_build()
        cls.display = Display(wm=cls.wm)
        cls.display.__enter__()
        cls.addClassCleanup(cls.display.stop)
        cls.wine = WinePrefix(PREFIX_DIR, cls.display, probe_exe=PROBE_EXE)
        cls.wine.__enter__()
        cls.addClassCleanup(cls.wine.stop)

    def start_sample(self):
        caption = "Sample " + self._testMethodName
        log = os.path.join(self.wine.log_dir, caption.replace(" ", "_") + ".log")
        process = self.wine.run(SAMPLE_WINDOW_EXE, "--caption", caption, "--log", windows_path(log))
        self.sample_process = process
        self.addCleanup(self.close_sample, caption, process)
        window = self.wine.find(caption)
        wait_until(lambda: any(line.startswith("ready") for line in read_log(log)),
                   message="the sample never logged that it was ready")
        return caption, log, window

    def close_sample(self, caption, process):
        if process.poll() is None:
            self.wine.end_program(process, (caption,))

    def info_when(self, caption, predicate, message):
        """The probe's info for the window, once predicate holds for it."""
        def matching():
            info = self.wine.info(caption)
            return info if predicate(info) else None
        return wait_until(matching, message=message)

    def wait_for_line(self, log, predicate, message):
        return wait_until(lambda: next((line for line in read_log(log) if predicate(line)), None),
                          message=message)

    @staticmethod
    def empty_spot(window):
        """A client point that no child control covers: the bottom right corner."""
        left, top, right, bottom = window["client_rect_screen"]
        return right - 20, bottom - 20


class ProbeAndHarnessTest(SampleTestCase):
    def test_find_describes_the_window(self):
        caption, _, _ = self.start_sample()
        # Activation follows the showing a moment later, later still on a busy machine.
        window = self.info_when(caption, lambda info: info["focus_is_window"] and info["foreground"],
                                "the sample never got the focus")
        self.assertEqual(window["caption"], caption)
        self.assertEqual(window["class_name"], "TolvaneSampleWindow")
        self.assertEqual(window["client_size"], SAMPLE_CLIENT_SIZE)
        left, top, right, bottom = window["client_rect_screen"]
        self.assertEqual([right - left, bottom - top], SAMPLE_CLIENT_SIZE)
        for flag in ("has_caption", "has_sysmenu", "has_minbox", "topmost", "visible", "focus_is_window",
                     "foreground"):
            self.assertTrue(window[flag], flag)
        for flag in ("has_maxbox", "has_thickframe", "iconic", "zoomed"):
            self.assertFalse(window[flag], flag)
        self.assertEqual(window["owner"], 0)
        self.assertEqual(window["dpi"], 96)
        self.assertEqual(window["dpi_in_owner"], 96)
        self.assertGreater(window["pid"], 0)
        self.assertEqual(window["focus"], window["hwnd"])
        children = {(child["class"], child["text"]) for child in window["children"]}
        self.assertEqual(children, {("Static", "Click to copy"), ("Button", "Copy")})

    def test_system_menu_state_is_read_in_the_owning_process(self):
        caption, _, _ = self.start_sample()
        # Wine sets the items' states from the window's style only when the
        # menu is about to open, so it is opened first (SC_KEYMENU with a space).
        self.wine.post(caption, harness_wine.WM_SYSCOMMAND, 0xF100, 0x20)
        window = self.info_when(caption, lambda info: info["sysmenu_maximize_grayed"],
                                "maximize never showed as grayed")
        self.assertIs(window["sysmenu_maximize_grayed"], True)
        self.assertIs(window["sysmenu_minimize_grayed"], False)
        self.wine.probe("key", caption, "VK_ESCAPE")

    def test_click_puts_text_on_the_x_clipboard(self):
        _, log, window = self.start_sample()
        self.display.click(*self.empty_spot(window))
        self.wait_for_line(log, lambda line: line == "copied", "the sample did not copy")
        self.assertEqual(self.wine.windows_clipboard(), SAMPLE_TEXT)
        wait_until(lambda: clipboard.read(self.display, owner_is=clipboard.TEST_BED) == SAMPLE_TEXT, message="X never saw the text")

    def test_x_clipboard_reaches_the_program(self):
        _, log, window = self.start_sample()
        clipboard.offer(self.display, "from X \u00e4")
        # Wine takes over the X clipboard's contents when it notices the
        # change, which can be after a click that follows at once.
        wait_until(lambda: self.wine.windows_clipboard() == "from X \u00e4",
                   message="Wine never saw the X clipboard")
        self.display.click(*self.empty_spot(window), button=3)
        line = self.wait_for_line(log, lambda line: line.startswith("paste"), "the sample did not paste")
        self.assertEqual(line, "paste from X \u00e4")

    def test_held_clipboard_makes_open_fail(self):
        _, log, window = self.start_sample()
        holder = self.wine.hold_clipboard(60000)
        self.display.click(*self.empty_spot(window))
        self.wait_for_line(log, lambda line: line.startswith("clipboard-busy"),
                           "the sample never found the clipboard held")
        self.assertNotIn("copied", read_log(log))
        holder.terminate()
        holder.wait(BOUND)
        # Free again once another process can open it.
        wait_until(lambda: self.try_hold_clipboard(), message="the clipboard stayed held")
        # Somewhere else: a second click on the same spot could make a double click.
        x, y = self.empty_spot(window)
        self.display.click(x - 100, y)
        self.wait_for_line(log, lambda line: line == "copied", "the sample did not copy after the hold")

    def try_hold_clipboard(self):
        try:
            return self.wine.probe("hold-clipboard", 0)
        except ProbeError:
            return None

    def test_hold_clipboard_ends_by_itself(self):
        holder = self.wine.hold_clipboard(200)
        self.assertEqual(holder.wait(BOUND), 0)
        self.assertEqual(self.wine.probe("hold-clipboard", 0), {"held": True})

    def test_minimise_through_syscommand(self):
        caption, log, _ = self.start_sample()
        self.wine.post(caption, harness_wine.WM_SYSCOMMAND, harness_wine.SC_MINIMIZE)
        window = self.info_when(caption, lambda info: info["iconic"], "the window did not minimise")
        self.assertEqual(window["window_rect"][:2], [-32000, -32000])
        self.assertIn("syscommand 0xF020", read_log(log))
        self.wine.post(caption, harness_wine.WM_SYSCOMMAND, harness_wine.SC_RESTORE)
        wait_until(lambda: not self.wine.info(caption)["iconic"], message="the window did not restore")

    def test_dpichanged_arrives_with_its_rectangle(self):
        caption, log, _ = self.start_sample()
        result = self.wine.probe("send-dpichanged", caption, 144, 40, 50, 520, 410)
        self.assertTrue(result["sent"])
        self.assertIn("dpichanged 144 144 40 50 520 410", read_log(log))
        self.assertEqual(self.wine.info(caption)["window_rect"], [40, 50, 520, 410])

    def test_set_dpi_reaches_programs_started_after(self):
        self.addCleanup(self.wine.set_dpi, 96)
        self.wine.set_dpi(144)
        self.assertEqual(self.wine.reg_get(harness_wine.DESKTOP_KEY, "LogPixels"), 144)
        _, log, window = self.start_sample()
        self.assertEqual(window["dpi"], 144)
        self.assertEqual(window["dpi_in_owner"], 144)
        self.assertIn("ready dpi=144", read_log(log))

    def test_registry_values(self):
        key = r"HKCU\Software\Tolvane harness test"
        self.addCleanup(self.wine.reg_delete, key)
        self.wine.reg_set(key, "Text", "two  spaces")
        self.wine.reg_set(key, "Number", 0x12345, "REG_DWORD")
        self.assertEqual(self.wine.reg_get(key, "Text"), "two  spaces")
        self.assertEqual(self.wine.reg_get(key, "number"), 0x12345)
        self.assertTrue(self.wine.reg_delete(key, "Number"))
        self.assertIsNone(self.wine.reg_get(key, "Number"))
        self.assertFalse(self.wine.reg_delete(key, "Number"))
        self.assertTrue(self.wine.reg_delete(key))
        self.assertIsNone(self.wine.reg_get(key, "Text"))

    def test_screenshot_pixels(self):
        _, _, window = self.start_sample()
        picture = self.display.screenshot(os.path.join(self.wine.log_dir, "screen.png"))
        self.assertEqual((picture.width, picture.height), (self.display.width, self.display.height))
        x, y = self.empty_spot(window)
        self.assertEqual(picture.pixel(x, y), SAMPLE_FILL)
        left, top, _, _ = window["window_rect"]
        self.assertNotEqual(picture.pixel(left - 5, top - 5), SAMPLE_FILL)
        self.assertTrue(os.path.getsize(os.path.join(self.wine.log_dir, "screen.png")) > 0)

    def test_mouse_down_move_up_and_double_click(self):
        _, log, window = self.start_sample()
        left, top, _, _ = window["client_rect_screen"]
        self.display.mouse_down(left + 200, top + 100)
        self.display.move(left + 220, top + 120)
        self.display.mouse_up(left + 250, top + 150)
        self.wait_for_line(log, lambda line: line == "up 250 150", "no button-up where it was let go")
        self.assertIn("down 200 100", read_log(log))
        self.display.double_click(left + 150, top + 160)
        self.wait_for_line(log, lambda line: line == "dblclick 150 160", "no double click")

    def test_posted_and_real_keys(self):
        caption, log, _ = self.start_sample()
        self.assertTrue(self.wine.probe("key", caption, "A")["posted"])
        self.wait_for_line(log, lambda line: line == "char 97", "the posted key was not translated")
        self.assertIn("key 65", read_log(log))
        self.display.key("b")
        self.wait_for_line(log, lambda line: line == "char 98", "the real key did not arrive")

    def test_button_child_can_be_clicked_by_its_rectangle(self):
        _, log, window = self.start_sample()
        button = next(child for child in window["children"] if child["class"] == "Button")
        left, top, right, bottom = button["rect"]
        self.display.click((left + right) // 2, (top + bottom) // 2)
        self.wait_for_line(log, lambda line: line == "button", "the button was not pressed")

    def test_close_and_wait_gone(self):
        caption, log, _ = self.start_sample()
        self.assertTrue(self.wine.post(caption, harness_wine.WM_CLOSE)["posted"])
        self.assertEqual(self.wine.probe("wait-gone", caption, 20000), {"gone": True})
        self.assertEqual(self.sample_process.wait(BOUND), 0)
        self.assertEqual(read_log(log)[-2:], ["close", "exit"])

    def test_run_waits_and_reports_the_exit_code(self):
        self.assertEqual(self.wine.probe("run", "cmd.exe", "/c", "exit 3"), {"exit_code": 3})

    def test_find_fails_when_no_window_appears(self):
        caption, _, _ = self.start_sample()
        with self.assertRaises(ProbeError) as raised:
            self.wine.probe("find", "No Such Window", 200)
        self.assertEqual(raised.exception.returncode, 1)
        # Why, in the probe's words, and what was there instead.
        text = str(raised.exception)
        self.assertIn('timed out waiting for a window with caption "No Such Window"', text)
        self.assertRegex(text, r'windows then: .*"%s" \(TolvaneSampleWindow, pid \d+\)' % caption)
        self.assertIn("Wine processes then: ", text)
        with self.assertRaises(ProbeError) as raised:
            self.wine.probe("no-such-command")
        self.assertEqual(raised.exception.returncode, 2)


class FakeWineTest(unittest.TestCase):
    """The harness's own logic around Wine, with scripts in Wine's place
    that fail as Wine has been seen to fail."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tolvane-fake-wine-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.prefix = os.path.join(self.folder, "prefix")
        self.calls = os.path.join(self.folder, "calls")
        for name, constant in (("wine", "WINE"), ("wineserver", "WINESERVER")):
            patcher = mock.patch.object(harness_wine, constant, os.path.join(self.folder, name))
            patcher.start()
            self.addCleanup(patcher.stop)
        self.fake("wineserver", "exit 0")
        self.stderr = io.StringIO()
        patcher = mock.patch.object(sys, "stderr", self.stderr)
        patcher.start()
        self.addCleanup(patcher.stop)

    def fake(self, name, body):
        path = os.path.join(self.folder, name)
        with open(path, "w") as script:
            script.write('#!/bin/sh\necho "$*" >> %s\n%s\n' % (self.calls, body))
        os.chmod(path, 0o755)

    def wineboot_failing(self, times):
        """wine whose wineboot -i fails the first times, as it once did, before it makes the prefix."""
        self.fake("wine", """
case "$*" in
"wineboot -i")
    if [ $(grep -c '^wineboot -i$' %s) -le %d ]; then
        echo "wine: could not load kernel32.dll, status c0000135" >&2
        exit 1
    fi
    touch "$WINEPREFIX/system.reg" ;;
esac
exit 0""" % (self.calls, times))

    def test_a_failed_prefix_creation_is_made_again_and_logged(self):
        self.wineboot_failing(1)
        wine = WinePrefix(self.prefix, display=":99", probe_exe=None)
        wine.start()
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "system.reg")))
        log = self.stderr.getvalue()
        self.assertIn("attempt 1 of %d" % harness_wine.SETUP_ATTEMPTS, log)
        self.assertIn("wineboot -i exited with 1: wine: could not load kernel32.dll", log)

    def test_a_prefix_that_never_starts_fails_with_wines_words(self):
        self.wineboot_failing(harness_wine.SETUP_ATTEMPTS)
        wine = WinePrefix(self.prefix, display=":99", probe_exe=None)
        with self.assertRaises(RuntimeError) as raised:
            wine.start()
        self.assertIn("could not load kernel32.dll", str(raised.exception))
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "system.reg")), "no half-made prefix is left")

    def test_a_probe_that_fails_silently_still_says_how_and_what_was_there(self):
        self.fake("wine", """
case "$2" in
list) echo '{"windows": [{"hwnd": 1, "pid": 32, "visible": true, "rect": [0, 0, 9, 9], "exstyle": 0,
                          "owner": 0, "class_name": "TForm1", "caption": "Tolvane"}]}' ;;
*) exit 1 ;;
esac""")
        wine = WinePrefix(self.prefix, display=":99", probe_exe="probe.exe", log_dir=self.folder)
        with self.assertRaises(ProbeError) as raised:
            wine.post("Tolvane", harness_wine.WM_CLOSE)
        text = str(raised.exception)
        self.assertRegex(text, r"^probe post Tolvane 16 0 0 exited with 1 after [\d.]+ s: \(nothing on stderr\)")
        self.assertIn('windows then: "Tolvane" (TForm1, pid 32)', text)

    def test_a_probe_that_does_not_end_is_stopped_and_reported(self):
        self.fake("wine", 'case "$2" in list) echo \'{"windows": []}\' ;; *) echo "looking" >&2; exec sleep 60 ;; esac')
        wine = WinePrefix(self.prefix, display=":99", probe_exe="probe.exe", log_dir=self.folder)
        with self.assertRaises(ProbeError) as raised:
            wine.probe("find", "Tolvane", timeout=1)
        self.assertIsNone(raised.exception.returncode)
        self.assertIn("probe find Tolvane did not end within 1 s: looking", str(raised.exception))
        self.assertIn("windows then: none", str(raised.exception))

    def test_a_program_that_wine_could_not_make_is_started_again(self):
        # Wine's start.exe, as it answered once while the prefix's last
        # programs were ending, and as it answers for a program not there.
        could_not = "Application could not be started, or no application associated with the specified file.\\n"
        self.fake("wine", """
case "$1" in
reg) if [ "$2" = query ]; then
         [ $(grep -c '^reg query ' %s) -gt 1 ] && printf '\\n    Value    REG_DWORD    0x1\\n' && exit 0
         exit 1
     fi
     [ $(grep -c '^reg add ' %s) -gt 1 ] && exit 0 ;;
probe.exe) [ $(grep -c '^probe.exe ' %s) -gt 1 ] && echo '{"found": true}' && exit 0; exit 1 ;;
quiet) exit 1 ;;
missing) printf '%sShellExecuteEx failed: File not found.\\r\\n'; exit 1 ;;
esac
printf '%sShellExecuteEx failed: Internal error.\\r\\n'
exit 1""" % (self.calls, self.calls, self.calls, could_not, could_not))
        wine = WinePrefix(self.prefix, display=":99", probe_exe="probe.exe", log_dir=self.folder)
        wine.reg_set(r"HKCU\Software\Tolvane", "Value", 1, "REG_DWORD")
        # reg.exe says why whenever it fails; a silent exit 1 is a lost start.
        self.assertEqual(wine.reg_get(r"HKCU\Software\Tolvane", "Value"), 1)
        # The probe always says why it fails; a silent exit 1 is a start that Wine lost.
        self.assertEqual(wine.probe("info", "Tolvane"), {"found": True})
        self.assertEqual(wine.call([harness_wine.WINE, "quiet"])[0], 1)
        self.assertEqual(wine.call([harness_wine.WINE, "missing"])[0], 1)
        returncode, out, _ = wine.call([harness_wine.WINE, "never"])
        self.assertEqual(returncode, 1)
        self.assertIn("ShellExecuteEx failed: Internal error.", out)
        with open(self.calls) as calls:
            self.assertEqual([line.split()[0] for line in calls],
                             ["reg", "reg", "reg", "reg", "probe.exe", "probe.exe", "quiet", "missing", "never", "never",
                              "never"])
        self.assertRegex(self.stderr.getvalue(), r"^harness: Wine could not start reg add \(Application could not")
        self.assertIn("harness: Wine could not start reg query (nothing printed); starting it again", self.stderr.getvalue())
        self.assertIn("harness: Wine could not start probe.exe info (nothing printed); starting it again",
                      self.stderr.getvalue())


class WindowManagerTest(SampleTestCase):
    wm = True

    def test_window_under_openbox(self):
        _, log, window = self.start_sample()
        self.assertEqual(window["client_size"], SAMPLE_CLIENT_SIZE)
        self.display.click(*self.empty_spot(window))
        self.wait_for_line(log, lambda line: line == "copied", "the sample did not copy")
        wait_until(lambda: clipboard.read(self.display, owner_is=clipboard.TEST_BED) == SAMPLE_TEXT, message="X never saw the text")
        picture = self.display.screenshot()
        self.assertEqual(picture.pixel(*self.empty_spot(window)), SAMPLE_FILL)


if __name__ == "__main__":
    unittest.main()
