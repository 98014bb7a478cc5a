#!/usr/bin/env python3
"""The native program as a screen reader finds it: its accessibility tree
read from the AT-SPI bus, and the objects' "click" actions run through it,
on a virtual X display with openbox, a session bus of the test's own and the
accessibility bus that at-spi2-core's launcher starts on it.

    python3 -m unittest -v test_accessibility        (in tests/e2e_linux)

The tree is read by atspi_reader.py (pyatspi, under /usr/bin/python3).
"""
import unittest

from harness.atspi import AccessibleSession
from harness.linux_program import PROGRAM, Program
from harness.waits import wait_until
from harness.window import BOX_TITLE, CAPTION, DARK_WINDOW, LINES

# How far the ink of a line may stay inside the ends of its object's
# extents: the side bearings of its first and last glyphs.
BEARING = 3


SESSION = None


def setUpModule():
    global SESSION
    SESSION = AccessibleSession()


def tearDownModule():
    SESSION.close()


class AccessibilityTest(unittest.TestCase):
    def launch(self):
        program = Program(SESSION, PROGRAM, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.addCleanup(program.end)
        program.shown()
        return program

    def window(self, program):
        """The application and its one window, once the window has children."""
        def read():
            app = SESSION.tree(program)
            return app and app["children"] and app["children"][0]["children"] and app
        app = wait_until(read, message="the program's window in the accessibility tree")
        self.assertEqual((app["name"], app["role"]), ("tolvane", "application"))
        self.assertEqual([(window["name"], window["role"]) for window in app["children"]], [("Tolvane", "dialog")])
        return app["children"][0]

    def assert_two_lines(self, window):
        self.assertEqual([(child["name"], child["role"], child["children"]) for child in window["children"]],
                         [(LINES[0], "label", []), (LINES[1], "label", [])])

    def test_the_window_reads_as_its_two_lines_where_they_are_painted(self):
        program = self.launch()
        left, top, width, height = SESSION.geometry(program.form)
        window = self.window(program)
        self.assert_two_lines(window)
        self.assertEqual(window["extents"], [left, top, width, height])
        self.assertIn("click", window["actions"])
        # A screen reader reads a dialog's labels after its name; a
        # description of the window or of a line would be read besides.
        self.assertEqual(window["description"], "")
        boxes = []
        for line in window["children"]:
            self.assertEqual(line["actions"], ["click"], line["name"])
            self.assertEqual(line["description"], "", line["name"])
            self.assertTrue({"showing", "visible", "enabled"} <= set(line["states"]), line["states"])
            x, y, w, h = line["extents"]
            self.assertTrue(w > 0 and h > 0, line["extents"])
            self.assertTrue(left <= x and x + w <= left + width and top <= y and y + h <= top + height,
                            f"{line['name']}: {line['extents']} is not inside the client area "
                            f"{[left, top, width, height]}")
            boxes.append((x - left, y - top, x - left + w, y - top + h))
        self.assertLessEqual(boxes[0][3], boxes[1][1], "the lines overlap")

        # Every pixel of ink is inside a line's extents, and each line's ink
        # reaches nearly to the ends of its extents.
        def ink():
            _, _, pixels = SESSION.pixels(program.form)
            found = [[] for _ in boxes]
            for y, row in enumerate(pixels):
                for x, pixel in enumerate(row):
                    if pixel == DARK_WINDOW:
                        continue
                    inside = [i for i, (l, t, r, b) in enumerate(boxes) if l <= x < r and t <= y < b]
                    self.assertTrue(inside, f"ink at {(x, y)} outside the lines' extents {boxes}")
                    found[inside[0]].append((x, y))
            return all(found) and found
        for (l, t, r, b), points in zip(boxes, wait_until(ink, message="both lines to be painted")):
            xs = [x for x, _ in points]
            self.assertLessEqual(min(xs) - l, BEARING, f"the ink starts at {min(xs)}, the extents at {l}")
            self.assertLessEqual(r - 1 - max(xs), BEARING, f"the ink ends at {max(xs)}, the extents at {r - 1}")

    def test_the_click_action_of_each_line_and_of_the_window_runs_the_click(self):
        program = self.launch()
        self.window(program)
        for what, path in [("Label1", "0.0"), ("Label2", "0.1"), ("the window", "0")]:
            with self.subTest(what):
                if not program.normal():  # left so by a failed row
                    program.restore()
                SESSION.new_name(lambda: self.assertTrue(SESSION.act(program, path, "click")))
                wait_until(program.iconic, message="the form to go to its button")
                # On its button it is the same window, which a screen reader
                # names when it comes back.
                self.assertEqual(SESSION.tree(program)["children"][0]["name"], CAPTION)
                program.restore()

        # The hidden edit has been made and used by now, and is still not there.
        self.assert_two_lines(self.window(program))

        # The keyboard still does nothing. The program holds the clipboard,
        # so each reading of it is answered after the keys before it.
        before = SESSION.clipboard("TIMESTAMP")
        for key in ("Tab", "Return", "space", "Escape"):
            with self.subTest(key=key):
                SESSION.xdotool("key", "--clearmodifiers", key)
                SESSION.clipboard("TIMESTAMP")
                self.assertEqual(SESSION.clipboard("TIMESTAMP"), before, "the clipboard was taken again")
                self.assertTrue(program.normal(), "the form left the screen")
        self.assertEqual(program.close(), 0, program.output())

    def test_an_error_in_the_click_is_shown_while_the_screen_reader_has_its_answer(self):
        program = self.launch()
        self.window(program)
        # Another program keeps the clipboard: the click ends in the error box.
        taker = SESSION.take_clipboard("the other program's", 4000)
        self.addCleanup(SESSION.stop, taker)
        # The call returns while the box is still to come, or open.
        self.assertTrue(SESSION.act(program, "0.0", "click"))
        program.window(BOX_TITLE)
        self.assertTrue(program.normal())
        self.assertRegex(taker.stdout.readline(), r"took it back [1-9]")  # and has stopped now
        self.assertEqual(SESSION.clipboard(), "the other program's")
        box, text = program.copy_box(BOX_TITLE)
        self.assertEqual(text[0], BOX_TITLE)
        self.assertIn("another program is holding it", text[1])
        program.answer_box(box, "Return")
        self.assertTrue(program.normal())
        # And the next click from the screen reader works.
        SESSION.new_name(lambda: self.assertTrue(SESSION.act(program, "0.1", "click")))
        wait_until(program.iconic, message="the form to go to its button")


if __name__ == "__main__":
    unittest.main(verbosity=2)
