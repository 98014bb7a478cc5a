#!/usr/bin/env python3
"""The first click on the program's window while another program's window is
active: under openbox, as in test_linux, with a plain window of the test's own
X client as the other program.

    python3 -m unittest -v test_first_click        (in tests/e2e_linux)
"""
import time
import unittest

import xclient
from test_linux import FORM, LABEL1, LABEL2, PROGRAM, Program, Session, expected_names, until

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
        until(lambda: self.other.active_window() == self.other_window,
              lambda: f"the other window to be active: {self.other.active_window()} is")

    def test_one_click_on_the_inactive_window_runs_the_action_at_once(self):
        for what, at in [("background", FORM), ("Label1", LABEL1), ("Label2", LABEL2)]:
            with self.subTest(what):
                if not self.program.normal():  # left so by a failed row
                    self.program.restore()
                self.activate_other()
                self.assertNotEqual(self.other.active_window(), self.form)
                holder = SESSION.offer("previous")
                self.addCleanup(SESSION.stop, holder)
                start = time.time()
                self.program.click(at)
                name = until(lambda: (SESSION.clipboard() or "previous") != "previous" and SESSION.clipboard(),
                             "a name on the clipboard")
                self.assertIn(name, expected_names("en_US.UTF-8", start, time.time()))
                until(self.program.iconic, "the form to go to its button")
                until(lambda: self.other.active_window() == self.other_window,
                      lambda: f"the other window to be active again: {self.other.active_window()} is")
                self.program.restore()


if __name__ == "__main__":
    unittest.main(verbosity=2)
