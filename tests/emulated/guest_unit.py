"""The unit tests of a Windows build, each executable run to its end under
Wine in a prefix of its own (their regional settings test changes the
prefix's). Where the harness's Wine runs the build: the 32-bit one in the
emulated PC; the 64-bit one runs them through CTest."""

import os
import shutil
import unittest

from harness.waits import BOUND
from harness.wine import BUILD_DIR, PREFIX_TEMPLATE, WINE, WinePrefix

UNIT_TESTS = ["core_tests", "platform_tests", "regional_tests"]
PREFIX = os.environ.get("TOLVANE_UNIT_PREFIX", os.path.join(BUILD_DIR, "unit-prefix"))


class UnitTest(unittest.TestCase):
    def test_the_unit_tests_pass(self):
        # No display, no settings of the end-to-end tests: Wine starts the
        # prefix's server with the first program.
        shutil.rmtree(PREFIX, ignore_errors=True)
        if PREFIX_TEMPLATE:
            shutil.copytree(PREFIX_TEMPLATE, PREFIX, symlinks=True)
        wine = WinePrefix(PREFIX, probe_exe=None)
        self.addCleanup(wine.stop)
        for name in UNIT_TESTS:
            with self.subTest(name):
                exe = os.path.join(BUILD_DIR, "tests", name + ".exe")
                self.assertTrue(os.path.exists(exe), exe + " is missing")
                returncode, out, err = wine.call([WINE, exe, "--gtest_brief=1"], timeout=BOUND * 10, name=name)
                self.assertEqual(returncode, 0, "%s exited with %d:\n%s%s" % (name, returncode, out[-6000:], err[-2000:]))
                self.assertRegex(out, r"\[  PASSED  \] \d+ tests?", name)


if __name__ == "__main__":
    unittest.main()
