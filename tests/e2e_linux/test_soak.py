#!/usr/bin/env python3
"""Two thousand clicks on the native program, each followed by a restore
from the taskbar button, on a virtual X display with openbox.

Every click must put a fresh name of the right form on the clipboard and
send the window to its button, and the program's resident memory must not
keep growing once it is warm. The loop drives X itself (XTEST presses, the
window manager's activation message, selection conversion) because a
process per step would take longer than the program does.

    python3 -m unittest -v test_soak        (in tests/e2e_linux)

Prints the memory samples. TOLVANE_SOAK_CLICKS changes the number of
clicks (for a quick look by hand).
"""
import os
import re
import time
import unittest
from pathlib import Path

from harness.linux_program import PROGRAM, Program, Session
from harness.names import expected_names
from harness.waits import BOUND, wait_until
from harness.window import FORM, FORM_CORNER
from harness.xclient import Client

CLICKS = int(os.environ.get("TOLVANE_SOAK_CLICKS", "2000"))
SAMPLE_EVERY = 100
WARM_UP = 200
# What the resident memory may grow after the warm-up: a quarter of a
# page-sized allocation kept per click would already pass it by the end, yet
# it leaves room for the allocator and Qt's caches settling in steps.
RSS_GROWTH_BOUND_KIB = 1024
STEP_BOUND = BOUND  # seconds that one step may take before the test gives up on it

NORMAL_STATE, ICONIC_STATE = 1, 3


def resident_kib(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+) kB", status)[1])


class SoakTest(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.x = Client(self.session.env["DISPLAY"])
        self.addCleanup(self.x.close)

    def wm_state(self, window):
        value = self.x.property(window, "WM_STATE")
        return None if not value else int.from_bytes(value[:4], "little")

    def wait_state(self, window, state, what):
        # A short interval: the loop is as fast as the program it waits on.
        wait_until(lambda: self.wm_state(window) == state, STEP_BOUND, interval=0.002, message=what)

    def test_two_thousand_clicks_each_give_a_name_and_memory_stays_flat(self):
        program = Program(self.session, PROGRAM, locale_name="en_US.UTF-8")
        self.addCleanup(program.end)
        form = int(program.shown())
        left, top, _, _ = self.session.geometry(str(form))
        points = [(left + FORM[0], top + FORM[1]), (left + FORM_CORNER[0], top + FORM_CORNER[1])]

        samples = [(0, resident_kib(program.process.pid))]
        stamps = set()
        begun = time.monotonic()
        for click in range(1, CLICKS + 1):
            start = time.time()
            # Alternate points far apart, so that no two presses make a double click.
            self.x.click(*points[click % 2])
            self.wait_state(form, ICONIC_STATE, f"click {click} to send the form to its button")
            name = self.x.read_clipboard(STEP_BOUND)
            self.assertIn(name, expected_names("en_US.UTF-8", start, time.time()), f"click {click}")
            # The time of taking the selection tells one click's name from the
            # same name of the click before.
            stamp = self.x.read_clipboard(STEP_BOUND, "TIMESTAMP")
            self.assertNotIn(stamp, stamps, f"click {click} left the clipboard as it was")
            stamps.add(stamp)
            self.x.activate(form)
            self.wait_state(form, NORMAL_STATE, f"the form to come back after click {click}")
            if click % SAMPLE_EVERY == 0:
                samples.append((click, resident_kib(program.process.pid)))
        elapsed = time.monotonic() - begun

        print(f"\n{CLICKS} clicks in {elapsed:.0f} s ({elapsed / CLICKS * 1000:.1f} ms per click and restore)")
        print("clicks  resident KiB")
        for click, kib in samples:
            print(f"{click:6}  {kib:12}")
        warm = [kib for click, kib in samples if click >= WARM_UP]
        if warm:
            growth = max(warm) - warm[0]
            print(f"growth after {WARM_UP} clicks: {growth} KiB (bound {RSS_GROWTH_BOUND_KIB} KiB)")
            self.assertLessEqual(growth, RSS_GROWTH_BOUND_KIB)
        self.assertEqual(program.close(), 0, program.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
