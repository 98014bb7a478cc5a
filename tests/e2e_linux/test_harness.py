"""The test bed itself, where no program is needed: its displays before any
program runs on them, the driver interface's check of a driver, the
emulated PC's list of cases, the names and how they are read, the text
lines of a screenshot, the waits and the reads of the X clipboard (Wine's
side of the harness is tried in tests/e2e/test_harness.py)."""

import datetime
import io
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from harness import clipboard, waits, xclient
from harness.debian import FRONTEND_LOCK, host_dpkg
from harness.driver import Driver
from harness.guest import GUEST_CASES, check_guest_cases, guest_test_cases
from harness.names import CLOCK_TIME, H24_TIME, US_TIME, expected_names, locale_moment, parse_name
from harness.waits import BOUND, wait_until
from harness.windows_program import text_lines
from harness.x11 import Display


class KeyboardTest(unittest.TestCase):
    def test_the_first_key_on_a_display_changes_no_keyboard(self):
        # Openbox makes all its key grabs anew when the keyboard changes, and
        # a key that comes while it does so passes it by.
        display = Display(wm=True).__enter__()
        self.addCleanup(display.stop)
        client = xclient.Client(display.name)
        self.addCleanup(client.close)
        client.hear_keyboard_changes()
        display.key("alt+F4")
        self.assertEqual(client.keyboard_changes(), [], "the X server changed the keyboard (XKB events)")


class DriverInterfaceTest(unittest.TestCase):
    def test_a_driver_whose_verb_takes_other_arguments_is_refused(self):
        with self.assertRaisesRegex(TypeError, r"press_release"):
            type("Wrong", (Driver,), {"press_release": lambda self, press, release: None})

    def test_a_driver_that_leaves_a_verb_out_cannot_be_made(self):
        wrong = type("Partial", (Driver,), {"key": lambda self, name: None})
        with self.assertRaisesRegex(TypeError, r"abstract"):
            wrong()


class GuestCasesTest(unittest.TestCase):
    def test_every_case_that_the_emulated_pc_runs_is_there(self):
        check_guest_cases()

    def test_a_misnamed_case_or_group_is_named(self):
        _, chosen, missing = guest_test_cases(GUEST_CASES[:1] + [("StyleCases", "test_no_such_case", {}, ""),
                                                                ("NoSuchCases", "test_x", {}, "")])
        self.assertEqual(len(chosen), 1)
        self.assertEqual([why for _, why in missing], ["no case test_no_such_case in StyleCases",
                                                       "no group of cases NoSuchCases in harness.guest.groups()"])


class HostDpkgTest(unittest.TestCase):
    def test_dpkg_waits_for_another_package_manager_to_let_go(self):
        # Another package manager, as apt takes the lock; it says when it lets go.
        holder = subprocess.Popen([sys.executable, "-c", "import fcntl, sys, time\n"
                                   "lock = open(sys.argv[1], 'a'); fcntl.lockf(lock, fcntl.LOCK_EX)\n"
                                   "print('held', flush=True); time.sleep(2)\n"
                                   "print('letting go', flush=True); lock.close()", FRONTEND_LOCK],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        with mock.patch.object(sys, "stderr", io.StringIO()) as stderr:
            host_dpkg("--audit")
        self.assertTrue(select.select([holder.stdout], [], [], 0)[0],
                        "dpkg ran while the other package manager held the lock")
        self.assertEqual(holder.stdout.readline().strip(), "letting go")
        self.assertIn("for another package manager to let go", stderr.getvalue())


class NamesTest(unittest.TestCase):
    def test_a_name_is_read_back_by_its_time_pattern(self):
        for text, pattern, moment in [
                ("Archi 2026-12-15 3.07.09 PM", US_TIME, datetime.datetime(2026, 12, 15, 15, 7, 9)),
                ("Archi 2026-12-15 12.07.09 AM", US_TIME, datetime.datetime(2026, 12, 15, 0, 7, 9)),
                ("Archi 2026-1-5 15.07.09", H24_TIME, datetime.datetime(2026, 1, 5, 15, 7, 9)),
                ("Archi 2026-1-5 9.07.09", CLOCK_TIME, datetime.datetime(2026, 1, 5, 9, 7, 9)),
                ("Archi 2026-1-5 9.07.09 PM", CLOCK_TIME, datetime.datetime(2026, 1, 5, 21, 7, 9)),
                ("Archi 2026-01-05 15.07.09", H24_TIME, None),  # the date's leading zero
                ("Archi 2026-1-5 15:07:09", H24_TIME, None),  # a colon left in
                ("Archi 2026-13-5 15.07.09", H24_TIME, None),
                ("archi 2026-1-5 15.07.09", H24_TIME, None), (None, US_TIME, None)]:
            with self.subTest(text=text):
                self.assertEqual(parse_name(text, pattern), moment)

    def test_each_locales_names_are_read_back_to_their_second(self):
        # Across noon, where a twelve-hour clock turns.
        noon = time.mktime((2026, 12, 15, 12, 0, 0, 0, 0, -1))
        for locale_name in ["en_US.UTF-8", "de_DE.UTF-8", "fi_FI.UTF-8", "ja_JP.UTF-8"]:
            with self.subTest(locale=locale_name):
                names = expected_names(locale_name, noon - 2, noon + 2)
                self.assertEqual(len(names), 5, names)
                moments = {name: locale_moment(name, locale_name) for name in names}
                self.assertNotIn(None, moments.values(), f"names that read back as no moment: {moments}")
                self.assertEqual(sorted(moments.values()),
                                 [datetime.datetime.fromtimestamp(noon + step) for step in range(-2, 3)])
                self.assertIsNone(locale_moment("Archi 2026-12-15 not a time", locale_name))


class TextLinesTest(unittest.TestCase):
    def test_runs_of_rows_are_the_lines(self):
        for rows, lines in [([], []), ([4], [(4, 1)]), ([3, 4, 5, 9, 10], [(3, 3), (9, 2)]),
                            ([0, 2, 4], [(0, 1), (2, 1), (4, 1)])]:
            with self.subTest(rows=rows):
                self.assertEqual(text_lines(rows), lines)


class WaitTest(unittest.TestCase):
    def test_a_wait_that_fails_says_what_was_seen(self):
        seen = iter(range(1000))
        with self.assertRaises(TimeoutError) as raised:
            wait_until(lambda: False, 0.2, message=lambda: "still %d" % next(seen))
        # How long after its bound a wait gives up is the machine's business:
        # a busy one may come back to it a second later.
        found = re.fullmatch(r"still 0 \(gave up after (\d+\.\d) s\)", str(raised.exception))
        self.assertTrue(found, str(raised.exception))
        self.assertGreaterEqual(float(found[1]), 0.2)

    def test_a_slow_wait_is_reported(self):
        moments = iter([0.0, 0.0, waits.SLOW + 1.0])
        with mock.patch.object(waits.time, "monotonic", lambda: next(moments)), \
                mock.patch.object(sys, "stderr", io.StringIO()) as stderr:
            answers = iter([None, "done"])
            self.assertEqual(wait_until(lambda: next(answers), message="the window did not minimise"), "done")
        self.assertEqual(stderr.getvalue(), 'harness: a wait (failing, it would say: "the window did not minimise") '
                                            'took %.1f s\n' % (waits.SLOW + 1.0))


class ClipboardReadTest(unittest.TestCase):
    """Reads of the X clipboard, with a script in xclip's place whose first
    request gets no answer, as one has been seen to get none."""

    def setUp(self):
        folder = tempfile.mkdtemp(prefix="tolvane-fake-xclip-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "xclip"), "w") as script:
            script.write('#!/bin/sh\necho asked >> %s/asked\n'
                         '[ $(wc -l < %s/asked) -gt 1 ] && [ ! -e %s/deaf ] && exec echo "the text"\n'
                         'exec sleep 60\n' % (folder, folder, folder))
        os.chmod(os.path.join(folder, "xclip"), 0o755)
        self.folder = folder
        for patcher in (mock.patch.dict(os.environ, {"PATH": folder + os.pathsep + os.environ["PATH"]}),
                        mock.patch.object(clipboard, "READ_AGAIN_SECONDS", 0.5),
                        mock.patch.object(sys, "stderr", io.StringIO())):
            patcher.start()
            self.addCleanup(patcher.stop)

    def test_an_unanswered_read_is_asked_again(self):
        self.assertEqual(clipboard.read(":99", owner_is=clipboard.TEST_BED, timeout=BOUND), "the text\n")
        self.assertRegex(sys.stderr.getvalue(),
                         r"xclip -o had no answer from the clipboard's owner \(.*\) within 0.5 s; asking again")

    def test_reads_that_are_never_answered_end_at_the_bound(self):
        open(os.path.join(self.folder, "deaf"), "w").close()
        self.assertIsNone(clipboard.read(":99", owner_is=clipboard.TEST_BED, timeout=3))
        with open(os.path.join(self.folder, "asked")) as asked:
            self.assertGreater(len(asked.readlines()), 1)

    def test_a_program_that_does_not_answer_fails_the_read_at_once(self):
        # Where the program owns the clipboard, its silence is its fault: no second request.
        with self.assertRaises(AssertionError) as raised:
            clipboard.read(":99", owner_is=clipboard.PROGRAM, timeout=2)
        self.assertIn("did not answer a request for UTF8_STRING within 2 s", str(raised.exception))
        with open(os.path.join(self.folder, "asked")) as asked:
            self.assertEqual(len(asked.readlines()), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
