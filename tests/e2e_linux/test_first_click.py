#!/usr/bin/env python3
"""The first click on the program's window while another program's window is
active: under openbox, as in test_linux, with a plain window of the test's own
X client as the other program (a case of both programs, harness.behaviour).

    python3 -m unittest -v test_first_click        (in tests/e2e_linux)
"""
import unittest

from harness.behaviour import FirstClickCases
from harness.linux_program import ProgramTest


class FirstClickTest(FirstClickCases, ProgramTest):
    pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
