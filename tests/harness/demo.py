"""What the demo (scripts/demo.sh), which the run command runs where there
is no display, prints when it worked."""

import datetime
import os
import re

from harness.names import CLOCK_TIME, parse_name


def assert_demo_ran(test, result, started, clock=datetime.datetime.now, path=lambda name: name):
    """The run command succeeded and printed a name stamped between `started`
    and now by `clock`, and the paths of two fresh screenshots, which `path`
    finds from here."""
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    match = re.search(r"^Clipboard: (.*)$", result.stdout, re.MULTILINE)
    stamped = parse_name(match and match.group(1), CLOCK_TIME)
    test.assertIsNotNone(stamped, result.stdout)
    test.assertLessEqual(started, stamped)
    test.assertLessEqual(stamped, clock())
    shots = re.search(r"^Screenshots: (.*)$", result.stdout, re.MULTILINE).group(1).split()
    test.assertEqual(len(shots), 2)
    for shot in map(path, shots):
        with open(shot, "rb") as file:
            test.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")
        test.assertGreaterEqual(datetime.datetime.fromtimestamp(int(os.path.getmtime(shot))), started)
