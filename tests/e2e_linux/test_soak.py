#!/usr/bin/env python3
"""Two thousand clicks on the native program, each followed by a restore
from the taskbar button, on a virtual X display with openbox (a case of both
programs, harness.behaviour.SoakCases; the loop is the driver's soak).

    python3 -m unittest -v test_soak        (in tests/e2e_linux)

Prints the memory samples.
"""
import unittest

from harness.behaviour import SoakCases
from harness.linux_program import ProgramTest


class SoakTest(SoakCases, ProgramTest):
    pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
