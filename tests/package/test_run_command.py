"""The README's run command where a new user on a server or in a container
tries it first: no display at all. It shows the program at work on a
virtual display instead and succeeds."""

import datetime
import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def assert_demo_ran(test, result, started, clock=datetime.datetime.now, path=lambda name: name):
    """The run command succeeded and printed a name stamped between `started`
    and now by `clock`, and the paths of two fresh screenshots, which `path`
    finds from here."""
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    match = re.search(r"^Clipboard: Archi (\d{4}-\d{1,2}-\d{1,2}) (\d{1,2})\.(\d\d)\.(\d\d)(?: ([AP]M))?$",
                      result.stdout, re.MULTILINE)
    test.assertIsNotNone(match, result.stdout)
    hour = int(match.group(2))
    if match.group(5):
        hour = hour % 12 + (12 if match.group(5) == "PM" else 0)
    stamped = datetime.datetime.strptime(match.group(1), "%Y-%m-%d").replace(
        hour=hour, minute=int(match.group(3)), second=int(match.group(4)))
    test.assertLessEqual(started, stamped)
    test.assertLessEqual(stamped, clock())
    shots = re.search(r"^Screenshots: (.*)$", result.stdout, re.MULTILINE).group(1).split()
    test.assertEqual(len(shots), 2)
    for shot in map(path, shots):
        with open(shot, "rb") as file:
            test.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")
        test.assertGreaterEqual(datetime.datetime.fromtimestamp(int(os.path.getmtime(shot))), started)


class RunWithoutDisplayTest(unittest.TestCase):
    def test_runs_the_demo_and_succeeds(self):
        env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["LC_ALL"] = "en_US.UTF-8"
        started = datetime.datetime.now().replace(microsecond=0)
        result = subprocess.run(["bash", os.path.join(ROOT, "scripts", "run.sh")], env=env, cwd="/",
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=2300)
        assert_demo_ran(self, result, started)


if __name__ == "__main__":
    unittest.main()
