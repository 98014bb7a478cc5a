"""The README's run command where a new user on a server or in a container
tries it first: no display at all. It shows the program at work on a
virtual display instead and succeeds."""

import datetime
import os
import subprocess
import unittest

from harness import ROOT
from harness.demo import assert_demo_ran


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
