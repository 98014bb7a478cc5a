"""Tolvane.exe soaked under Wine: two thousand clicks in a row, each read
back, with the objects and the memory of its process followed throughout (a
case of both programs, harness.behaviour.SoakCases; the clicking is the
driver's soak, done by the probe inside the prefix, and the bounds of the
objects and heap that Windows counts are the driver's soak_bounds)."""

import unittest

from harness.behaviour import SoakCases
from harness.windows_program import ProgramTestCase


class SoakTest(SoakCases, ProgramTestCase):
    pass


if __name__ == "__main__":
    unittest.main()
