"""Tolvane.exe under Wine with a window manager (openbox), clicked once while
another X client's window is active, as a user coming from another program
clicks it (a case of both programs, harness.behaviour.FirstClickCases)."""

import unittest

from harness.behaviour import FirstClickCases
from harness.windows_program import ProgramTestCase


class FirstClickTest(FirstClickCases, ProgramTestCase):
    # With openbox framing the window Wine's idea of the client area and the
    # program's own frame insets disagree; with Wine drawing the frame (the
    # class sets Decorated to "N") the X window is the whole window, as on
    # Windows. openbox centres the other window too: the program's, above
    # every other, lies over part of it, as over a program that the user
    # works in.
    window_manager = True


if __name__ == "__main__":
    unittest.main()
