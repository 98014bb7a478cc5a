"""The test bed's own displays, before any program runs on them."""

import unittest

from harness import xclient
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
