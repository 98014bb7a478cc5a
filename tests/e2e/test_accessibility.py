"""Tolvane.exe as a screen reader finds it under Wine: the probe, another
process, asks for the window's client area through Active Accessibility
(AccessibleObjectFromWindow), reads its elements and runs their default
actions, as a screen reader does. The cases are those of both programs
(harness.behaviour.AccessibilityCases); what Active Accessibility alone says
(roles, states, the focus, navigation, hit tests) is a case of the Windows
program alone (harness.windows_cases), here at 96 and 144 DPI."""

import unittest

from harness.behaviour import AccessibilityCases
from harness.windows_cases import ActiveAccessibilityFacts
from harness.windows_program import ProgramTestCase

class AccessibilityTest(ActiveAccessibilityFacts, AccessibilityCases, ProgramTestCase):
    pass


class HighDpiAccessibilityTest(ActiveAccessibilityFacts, ProgramTestCase):
    """At 144 DPI the labels are scaled, and so are the places a screen reader is told."""
    dpi = 144


if __name__ == "__main__":
    unittest.main()
