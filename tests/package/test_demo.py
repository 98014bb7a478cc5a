"""The demo (scripts/demo.sh) tells what happened: the name the click put on
the clipboard, or what did not happen, with a non-zero exit code. Nothing
else reaches its output, at its end neither."""

import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("TOLVANE_PROGRAM", os.path.join(ROOT, "build", "linux", "src", "tolvane"))
FAULT_PROGRAM = os.environ.get("TOLVANE_FAULT_PROGRAM",
                               os.path.join(ROOT, "build", "linux", "tests", "e2e_linux", "tolvane_fault"))


def run_demo(program, out, **variables):
    env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(LC_ALL="en_US.UTF-8", TOLVANE_DEMO_PROGRAM=program, **variables)
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh"), out], env=env, cwd="/",
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (PROGRAM, FAULT_PROGRAM):
            if not os.path.exists(path):
                raise unittest.SkipTest("build the linux preset first: %s is missing" % path)

    def setUp(self):
        self.out = os.path.normpath(os.path.join(os.path.dirname(PROGRAM), "..", "demo-test"))

    def test_a_name_on_the_clipboard_is_printed(self):
        result = run_demo(PROGRAM, self.out)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        shots = " ".join(os.path.join(self.out, name) for name in ("before-click.png", "after-click.png"))
        self.assertRegex(result.stdout, r"\AClipboard: Archi \d{4}-\d{1,2}-\d{1,2} [^\n:]+\n"
                                        r"Screenshots: %s\n\Z" % re.escape(shots))

    def test_what_did_not_happen_is_said_and_the_demo_fails(self):
        cases = [
            ("a build whose click never writes the clipboard", FAULT_PROGRAM, {"TOLVANE_FAULT": "copy:abort"},
             r"The click on Tolvane's window put no name on the clipboard within \d+ seconds; "
             r"it holds \"previous clipboard\"\. Screenshots: \S+/before-click\.png \S+/after-click\.png"),
            ("a program that ends at once", "/bin/false", {},
             r"Tolvane ended with exit code 1 before its window appeared\."),
        ]
        for what, program, variables, message in cases:
            with self.subTest(what):
                result = run_demo(program, self.out, **variables)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"\A%s\n\Z" % message)


if __name__ == "__main__":
    unittest.main()
