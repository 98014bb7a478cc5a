"""The test bed itself: its displays before any program runs on them, the
driver interface's check of a driver, and the emulated PC's list of cases."""

import unittest

from harness import xclient
from harness.driver import Driver
from harness.guest import GUEST_CASES, check_guest_cases, guest_test_cases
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
