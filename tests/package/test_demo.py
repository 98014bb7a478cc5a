"""The demo (scripts/demo.sh) tells what happened: the name the click put on
the clipboard, or what did not happen, with a non-zero exit code. Nothing
else reaches its output, at its end neither."""

import os
import re
import shutil
import subprocess
import unittest

from harness import ROOT
from harness.names import NAME
from harness.window import DARK_BORDER, DARK_CAPTIONS, DARK_WINDOW
from harness.x11 import Image

PROGRAM = os.environ.get("TOLVANE_PROGRAM", os.path.join(ROOT, "build", "linux", "src", "tolvane"))
FAULT_PROGRAM = os.environ.get("TOLVANE_FAULT_PROGRAM",
                               os.path.join(ROOT, "build", "linux", "tests", "e2e_linux", "tolvane_fault"))
WINDOWS_PROGRAM = os.environ.get("TOLVANE_WINDOWS_PROGRAM", os.path.join(ROOT, "build", "win64", "src", "Tolvane.exe"))


def run_demo(program, out, *options, **variables):
    env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(LC_ALL="en_US.UTF-8", TOLVANE_DEMO_PROGRAM=program, **variables)
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh")] + list(options) + [out], env=env,
                          cwd="/", stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


def picture(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    return Image.from_ppm(data)


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (PROGRAM, FAULT_PROGRAM):
            if not os.path.exists(path):
                raise unittest.SkipTest("build the linux preset first: %s is missing" % path)

    def setUp(self):
        self.out = os.path.normpath(os.path.join(os.path.dirname(PROGRAM), "..", "demo-test"))

    def test_a_name_on_the_clipboard_is_printed(self):
        result = run_demo(PROGRAM, self.out)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        shots = " ".join(os.path.join(self.out, name) for name in ("before-click.png", "after-click.png"))
        self.assertRegex(result.stdout, r"\AClipboard: %s\nScreenshots: %s\n\Z" % (NAME.pattern, re.escape(shots)))

    def test_what_did_not_happen_is_said_and_the_demo_fails(self):
        cases = [
            ("a build whose click never writes the clipboard", FAULT_PROGRAM, {"TOLVANE_FAULT": "copy:abort"},
             r"The click on Tolvane's window put no name on the clipboard within \d+ seconds; "
             r"it holds \"previous clipboard\"\. Screenshots: \S+/before-click\.png \S+/after-click\.png"),
            ("a program that ends at once", "/bin/false", {},
             r"Tolvane ended with exit code 1 before its window appeared\."),
        ]
        for what, program, variables, message in cases:
            with self.subTest(what):
                result = run_demo(program, self.out, **variables)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"\A%s\n\Z" % message)

    def test_the_windows_program_is_pictured_with_its_own_frame(self):
        if not os.path.exists(WINDOWS_PROGRAM):
            self.skipTest("build the win64 preset first: %s is missing" % WINDOWS_PROGRAM)
        # A new prefix, as a first demo has: a setting kept from an earlier run would count.
        shutil.rmtree(os.path.join(ROOT, "build", "wineprefix-demo"), ignore_errors=True)
        result = run_demo(WINDOWS_PROGRAM, self.out, "--windows")
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        image = picture(os.path.join(self.out, "before-click.png"))
        # The root is black: all that is not is the window.
        drawn = [(x, y) for y in range(image.height) for x in range(image.width) if image.pixel(x, y) != (0, 0, 0)]
        self.assertTrue(drawn, "nothing but the black root in the picture")
        left, top = min(x for x, _ in drawn), min(y for _, y in drawn)
        right, bottom = max(x for x, _ in drawn) + 1, max(y for _, y in drawn) + 1
        # The client area, 251 by 40, in the style's 1-pixel border below its 30-pixel caption.
        self.assertEqual((right - left, bottom - top), (253, 72), "the window's size with its frame, as pictured")
        middle = (left + right) // 2
        self.assertEqual(image.pixel(left, (top + bottom) // 2), DARK_BORDER, "the left border")
        self.assertIn(image.pixel(middle - 30, top + 4), DARK_CAPTIONS, "the caption bar")
        self.assertEqual(image.pixel(left + 4, bottom - 20), DARK_WINDOW, "the client area")


if __name__ == "__main__":
    unittest.main()
