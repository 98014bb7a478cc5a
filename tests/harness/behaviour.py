"""What both programs do alike, written once as tables of cases that each
program's driver runs: the Windows program's (harness.windows_program) in
tests/e2e/test_program.py, and the Linux program's (harness.linux_program)
in tests/e2e_linux/test_linux.py. A driver is a unittest.TestCase with
these verbs:

    open_window()                       the program started and its window shown
    press_release(press, release, button=1)
                                        real mouse input at points of the client area
    key(name)                           a real key press to the window
    name_after(action)                  the name that action put on the clipboard, read
                                        where a paste reads it, checked against the clock
    nothing_ran(action)                 asserts that action put nothing on the clipboard
                                        and left the window shown, once the program has
                                        handled all of it
    iconic()                            whether the window is on its taskbar button
    restore()                           the window brought back from its button
    on_its_button(name)                 asserts what the platform shows of a window on
                                        its button after a click that gave name
    stays_on_top()                      asserts that the window is above other windows
    close_window()                      closed as a user closes it; the exit code
"""

from harness.waits import wait_until
from harness.window import FORM, FORM_CORNER, LABEL1, LABEL1_MIDDLE, LABEL2, OUTSIDE

# Presses and releases that are clicks: the form and its labels take the
# click alike, and a press on the form released anywhere over it is one.
# Presses one after the other go to points far enough apart not to make a
# double click.
CLICKS = [
    ("on the background", FORM, FORM),
    ("on Label1", LABEL1, LABEL1),
    ("on Label2", LABEL2, LABEL2),
    ("press on the background, release over Label2", FORM, LABEL2),
]
# What is not a click: the action must not run.
NOT_CLICKS = [
    ("right button on the background", FORM, FORM, 3),
    ("middle button on Label1", LABEL1, LABEL1, 2),
    ("press on Label1, release on the background", LABEL1, FORM, 1),
    ("press on Label1, release on Label2", LABEL1_MIDDLE, LABEL2, 1),
    ("press on the background, release outside the window", FORM, OUTSIDE, 1),
]
KEYS = ["Tab", "Return", "space", "Escape"]


class SharedBehaviour:
    """The cases; mixed into a driver's test case."""

    def back_on_screen(self):
        if self.iconic():  # left so by a failed row
            self.restore()

    def test_a_click_anywhere_on_the_window_gives_a_name_and_sends_it_to_its_button(self):
        self.open_window()
        for what, press, release in CLICKS:
            with self.subTest(what):
                self.back_on_screen()
                name = self.name_after(lambda: self.press_release(press, release))
                wait_until(self.iconic, message="the window did not go to its button after a click " + what)
                self.on_its_button(name)
                # Back from its button, it is above the others again and takes the next click.
                self.restore()
                self.stays_on_top()

    def test_other_buttons_presses_released_elsewhere_and_keys_do_nothing(self):
        self.open_window()
        for what, press, release, button in NOT_CLICKS:
            with self.subTest(what):
                self.back_on_screen()
                self.nothing_ran(lambda: self.press_release(press, release, button))
        for key in KEYS:
            with self.subTest(key=key):
                self.back_on_screen()
                self.nothing_ran(lambda: self.key(key))
        with self.subTest("a click after all that"):
            self.back_on_screen()
            self.name_after(lambda: self.press_release(FORM_CORNER, FORM_CORNER))

    def test_closed_as_a_user_closes_it_the_program_ends_with_exit_code_0(self):
        self.open_window()
        self.assertEqual(self.close_window(), 0)
