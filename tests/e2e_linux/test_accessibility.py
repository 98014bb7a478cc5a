#!/usr/bin/env python3
"""The native program as a screen reader finds it: its accessibility tree
read from the AT-SPI bus, and the objects' "click" actions run through it,
on a virtual X display with openbox, a session bus of the test's own and the
accessibility bus that at-spi2-core's launcher starts on it. The cases are
those of both programs (harness.behaviour.AccessibilityCases); what AT-SPI
alone says (roles, states) is here.

    python3 -m unittest -v test_accessibility        (in tests/e2e_linux)

The tree is read by harness/programs/atspi_reader.py (pyatspi, under /usr/bin/python3).
"""
import unittest

from harness.atspi import AccessibleSession
from harness.behaviour import AccessibilityCases
from harness.linux_program import ProgramTest
from harness.window import LINES


class AccessibilityTest(AccessibilityCases, ProgramTest):
    session_class = AccessibleSession
    accessible = True

    def test_the_lines_are_labels_of_a_dialog_shown_and_enabled(self):
        # AT-SPI's own words: a screen reader reads a dialog's labels after
        # its name, and a description of the window would be read besides.
        self.open_window()
        window = self.accessible_window()
        self.assertEqual(window["description"], "")
        self.assertEqual([(line["name"], line["role"], line["children"]) for line in window["lines"]],
                         [(LINES[0], "label", []), (LINES[1], "label", [])])
        for line in window["lines"]:
            self.assertTrue({"showing", "visible", "enabled"} <= set(line["states"]), line["states"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
