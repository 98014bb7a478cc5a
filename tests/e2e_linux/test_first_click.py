#!/usr/bin/env python3
"""The first click on the program's window while another program's window is
active: under openbox, as in test_linux, with a plain window of the test's own
X client as the other program.

    python3 -m unittest -v test_first_click        (in tests/e2e_linux)
"""
import unittest

from harness import xclient
from harness.linux_program import PROGRAM, Program, Session
from harness.waits import wait_until
from harness.window import FORM, LABEL1, LABEL2

SESSION = None


def setUpModule():
    global SESSION
    SESSION = Session()


def tearDownModule():
    SESSION.close()


class FirstClickTest(unittest.TestCase):
    def setUp(self):
        self.other = xclient.Client(SESSION.env["DISPLAY"])
        self.addCleanup(self.other.close)
        self.other_window = self.other.show_window("Another program", 300, 200)
        self.program = Program(SESSION, PROGRAM)
        self.addCleanup(self.program.end)
        self.form = int(self.program.shown())

    def activate_other(self):
        self.other.activate(self.other_window)
        wait_until(lambda: self.other.active_window() == self.other_window, message=lambda: f"the other window to be active: {self.other.active_window()} is")

    def test_one_click_on_the_inactive_window_runs_the_action_at_once(self):
        for what, at in [("background", FORM), ("Label1", LABEL1), ("Label2", LABEL2)]:
            with self.subTest(what):
                if not self.program.normal():  # left so by a failed row
                    self.program.restore()
                self.activate_other()
                self.assertNotEqual(self.other.active_window(), self.form)
                SESSION.new_name(lambda: self.program.click(at), what=self.program.describe)
                wait_until(self.program.iconic, message="the form to go to its button")
                wait_until(lambda: self.other.active_window() == self.other_window, message=lambda: f"the other window to be active again: {self.other.active_window()} is")
                self.program.restore()


if __name__ == "__main__":
    unittest.main(verbosity=2)
