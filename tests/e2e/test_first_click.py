"""Tolvane.exe under Wine with a window manager (openbox), clicked once while
another X client's window is active, as a user coming from another program
clicks it."""

import datetime
import os
import re
import subprocess
import unittest

from harness import xclient
from harness.waits import BOUND, wait_until
from harness.window import CAPTION
from harness.windows_program import EARLIER, ProgramTestCase

# The tests' own X clients live with the Linux program's tests.


class FirstClickTest(ProgramTestCase):
    # With openbox framing the window Wine's idea of the client area and the
    # program's own frame insets disagree; with Wine drawing the frame (the
    # class sets Decorated to "N") the X window is the whole window, as on
    # Windows.
    window_manager = True

    def setUp(self):
        # openbox centres this window too: the program's, above every other,
        # lies over part of it, as over a program that the user works in.
        self.other = xclient.Client(self.display.name)
        self.addCleanup(self.other.close)
        self.other_window = self.other.show_window("Another program", 300, 200)

    def program_x_window(self):
        """The X window that Wine made for the program's window."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(CAPTION)],
                               env=dict(os.environ, **self.display.env), capture_output=True, text=True,
                               timeout=BOUND).stdout.split()
        return int(found[0]) if len(found) == 1 else None

    def activate_other(self):
        self.other.activate(self.other_window)
        wait_until(lambda: self.other.active_window() == self.other_window,
                   message="the other window did not become active")

    def test_one_click_on_the_inactive_window_runs_the_action_at_once(self):
        # At 96 DPI: Label1 from (8, 0), Label2 from (8, 21); left of x 8 is background.
        for what, point in [("background", (3, 20)), ("Label1", (12, 6)), ("Label2", (12, 27))]:
            with self.subTest(what):
                process, _ = self.start()
                try:
                    self.click_while_another_is_active(point)
                finally:
                    self.stop(process)

    def click_while_another_is_active(self, point):
        program = wait_until(self.program_x_window, message="no X window of the program")
        self.activate_other()
        self.assertNotEqual(self.other.active_window(), program)
        wait_until(lambda: not self.wine.info(CAPTION)["foreground"],
                   message="Wine still has the program in the foreground")
        self.put_on_clipboard(EARLIER)

        before = datetime.datetime.now()
        self.click_client(*point)
        self.assert_name(self.new_name(), before, datetime.datetime.now())
        wait_until(self.is_iconic, message="the window did not minimise")
        wait_until(lambda: self.other.active_window() == self.other_window,
                   message="the other window did not become active again")


if __name__ == "__main__":
    unittest.main()
