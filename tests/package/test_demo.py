"""The demo (scripts/demo.sh) tells what happened: the name the click put on
the clipboard, or what did not happen, with a non-zero exit code. Nothing
else reaches its output, at its end neither. On a desktop (--desktop) it
pictures each window as a user sees it, which is where the README's
pictures come from."""

import os
import re
import shutil
import subprocess
import unittest

from harness import ROOT
from harness.names import NAME
from harness.window import CLIENT, DARK_BORDER, DARK_CAPTIONS, DARK_WINDOW
from harness.x11 import Image

PROGRAM = os.environ.get("TOLVANE_PROGRAM", os.path.join(ROOT, "build", "linux", "src", "tolvane"))
FAULT_PROGRAM = os.environ.get("TOLVANE_FAULT_PROGRAM",
                               os.path.join(ROOT, "build", "linux", "tests", "e2e_linux", "tolvane_fault"))
WINDOWS_PROGRAM = os.environ.get("TOLVANE_WINDOWS_PROGRAM", os.path.join(ROOT, "build", "win64", "src", "Tolvane.exe"))
# The desktop of window.png, and how much of it shows around the window.
DESKTOP = (0x3A, 0x6E, 0xA5)
MARGIN = 24


def run_demo(program, out, *options, **variables):
    env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(LC_ALL="en_US.UTF-8", TOLVANE_DEMO_PROGRAM=program, **variables)
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh")] + list(options) + [out], env=env,
                          cwd="/", stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


def picture(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    return Image.from_ppm(data)


def box(pixels):
    """(left, top, right, bottom) of the points, right and bottom excluded."""
    return (min(x for x, _ in pixels), min(y for _, y in pixels),
            max(x for x, _ in pixels) + 1, max(y for _, y in pixels) + 1)


def new_wine_prefix():
    # A new prefix, as a first demo has: a setting kept from an earlier run would count.
    shutil.rmtree(os.path.join(ROOT, "build", "wineprefix-demo"), ignore_errors=True)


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
        new_wine_prefix()
        result = run_demo(WINDOWS_PROGRAM, self.out, "--windows")
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        image = picture(os.path.join(self.out, "before-click.png"))
        # The root is black: all that is not is the window.
        drawn = [(x, y) for y in range(image.height) for x in range(image.width) if image.pixel(x, y) != (0, 0, 0)]
        self.assertTrue(drawn, "nothing but the black root in the picture")
        left, top, right, bottom = box(drawn)
        self.assert_dark_frame(image, left, top, right, bottom)

    def assert_dark_frame(self, image, left, top, right, bottom):
        # The client area, 251 by 40, in the style's 1-pixel border below its 30-pixel caption.
        self.assertEqual((right - left, bottom - top), (253, 72), "the window's size with its frame, as pictured")
        middle = (left + right) // 2
        self.assertEqual(image.pixel(left, (top + bottom) // 2), DARK_BORDER, "the left border")
        self.assertIn(image.pixel(middle - 30, top + 4), DARK_CAPTIONS, "the caption bar")
        self.assertEqual(image.pixel(left + 4, bottom - 20), DARK_WINDOW, "the client area")

    def test_on_a_desktop_each_window_is_pictured_in_its_frame_with_the_desktop_around_it(self):
        cases = [
            # openbox's frame: its title bar above the client
            ("the Linux program, under a window manager", PROGRAM, []),
            # the frame that the program paints itself, in its dark style
            ("the Windows program", WINDOWS_PROGRAM, ["--windows"]),
        ]
        for what, program, options in cases:
            with self.subTest(what):
                if not os.path.exists(program):
                    self.skipTest("build the win64 preset first: %s is missing" % program)
                new_wine_prefix()
                result = run_demo(program, self.out, "--desktop", *options)
                self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
                window_png = os.path.join(self.out, "window.png")
                shots = " ".join(os.path.join(self.out, name) for name in ("before-click.png", "after-click.png"))
                self.assertRegex(result.stdout, r"\AClipboard: %s\nScreenshots: %s\nPicture: %s\n\Z"
                                 % (NAME.pattern, re.escape(shots), re.escape(window_png)))
                image = picture(window_png)
                ring = [(x, y) for y in range(image.height) for x in range(image.width)
                        if not (MARGIN <= x < image.width - MARGIN and MARGIN <= y < image.height - MARGIN)]
                self.assertEqual({image.pixel(x, y) for x, y in ring}, {DESKTOP},
                                 "the %d pixels around the window are not all the desktop" % MARGIN)
                left, top, right, bottom = MARGIN, MARGIN, image.width - MARGIN, image.height - MARGIN
                # Tight: each edge of the window is on the picture's inner edge.
                for edge, points in [("left", [(left, y) for y in range(top, bottom)]),
                                     ("right", [(right - 1, y) for y in range(top, bottom)]),
                                     ("top", [(x, top) for x in range(left, right)]),
                                     ("bottom", [(x, bottom - 1) for x in range(left, right)])]:
                    self.assertTrue(any(image.pixel(x, y) != DESKTOP for x, y in points),
                                    "more desktop than the margin on the %s" % edge)
                # The client, painted in its style, whole.
                client = box([(x, y) for y in range(top, bottom) for x in range(left, right)
                              if image.pixel(x, y) == DARK_WINDOW])
                self.assertEqual((client[2] - client[0], client[3] - client[1]), CLIENT, "the client's size")
                self.assertEqual({image.pixel(x, y) for x in range(client[0], client[0] + 8)
                                  for y in range(client[1], client[3])}, {DARK_WINDOW}, "the client's left edge")
                # A frame all round it, its caption bar above, with no desktop showing through.
                self.assertGreaterEqual(client[0] - left, 1, "no frame on the left")
                self.assertGreaterEqual(right - client[2], 1, "no frame on the right")
                self.assertGreaterEqual(bottom - client[3], 1, "no frame below")
                self.assertGreaterEqual(client[1] - top, 16, "no caption bar above the client")
                holes = [(x, y) for y in range(top, bottom) for x in range(left, right)
                         if image.pixel(x, y) == DESKTOP]
                self.assertEqual(holes, [], "the desktop shows through the window")
                if options:
                    self.assert_dark_frame(image, left, top, right, bottom)


if __name__ == "__main__":
    unittest.main()
