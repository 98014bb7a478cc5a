"""The verbs that a program's driver gives the shared cases (harness.behaviour),
written once: the Windows program's driver (harness.windows_program) and the
Linux program's (harness.linux_program) each implement every one of them,
with these signatures, and mean by each what is written here. A driver that
leaves a verb out cannot be made; one whose verb takes other arguments is
refused when its class is made.

What a verb does differently on each platform is how the platform does it,
never what it means: restore() is what the platform's taskbar does for a
click on the window's button, say, which on Windows is a WM_SYSCOMMAND
SC_RESTORE (what SwitchToThisWindow sends an iconic window) and on an X
desktop a _NET_ACTIVE_WINDOW message to the window manager."""

import abc
import inspect

from harness import xclient
from harness.waits import wait_until

# What the clipboard holds before an action whose name the test waits for:
# a text of the test bed's own, owned by the test bed.
EARLIER = "earlier clipboard content"

# The builds of the program that a case may start.
PROGRAM = "program"  # the program as it is released
FAULT = "fault"  # its action fails once, as the fault setting says (tests/e2e/faults_on.cpp)
NO_STYLE_BUILD = "nostyle"  # built without its style
BAD_STYLE_BUILD = "badstyle"  # built with its style damaged

# How long another program holds the clipboard: a moment, or until the test lets it go.
BRIEFLY = 100
UNTIL_RELEASED = None

# The elements that a screen reader finds in the window.
LINE1, LINE2, WHOLE_WINDOW, NO_SUCH_ELEMENT = "line 1", "line 2", "the window", "no such element"


class Driver(abc.ABC):
    """Mixed into a unittest.TestCase before it; one program run at a time."""

    # The program: started, shown, its input.
    @abc.abstractmethod
    def start_program(self, build=PROGRAM, fault=None, regional=None):
        """Starts that build of the program (ending one that this test
        started before), with fault for the FAULT build and regional, a row
        of regional_rows(), for its regional settings; returns at once."""

    @abc.abstractmethod
    def window_shown(self):
        """Waits for the program's window to be shown, in its place."""

    def open_window(self, build=PROGRAM, fault=None, regional=None):
        """start_program, then window_shown."""
        self.start_program(build, fault, regional)
        self.window_shown()

    @abc.abstractmethod
    def press_release(self, press, release, button=1):
        """Real mouse input: a press and a release at points of the client
        area (harness.window), in design units (pixels at 96 DPI), which the
        driver scales as the platform scales the window."""

    @abc.abstractmethod
    def key(self, name):
        """A real key press (an xdotool key name) to the window, where a
        user's keys go: the pointer or the focus is put on the window first,
        as the platform needs, unless it is on its button."""

    @abc.abstractmethod
    def input_handled(self):
        """Returns once the program has taken and handled all the input given
        before: a barrier that the program itself answers, never a pause."""

    # What an action did.
    @abc.abstractmethod
    def put_earlier(self):
        """Puts EARLIER on the clipboard, owned by the test bed, once a paste
        would read it."""

    @abc.abstractmethod
    def name_instead_of(self, text, action):
        """Runs action and returns the first text on the clipboard other than
        text, read where a paste reads it, once it is a name that the
        program's regional settings give for a moment of the wait. Fails,
        saying what the clipboard and the window showed, when no such name
        comes."""

    def name_after(self, action):
        """The name that action puts on the clipboard in place of EARLIER."""
        self.put_earlier()
        return self.name_instead_of(EARLIER, action)

    @abc.abstractmethod
    def moment_of(self, name):
        """The moment (a naive datetime, to the second) that a name of the
        program's regional settings gives, or None for no such name."""

    @abc.abstractmethod
    def nothing_ran(self, action):
        """Puts EARLIER on the clipboard, runs action and, once the program
        has handled all the input that came before (input_handled,
        not a pause), asserts that the clipboard still holds EARLIER and
        that the window is shown and not on its button."""

    @abc.abstractmethod
    def clipboard_text(self):
        """The clipboard's text, read where a paste reads it, or None."""

    # The window.
    @abc.abstractmethod
    def iconic(self):
        """Whether the window is on its taskbar button now."""

    @abc.abstractmethod
    def restore(self):
        """Brings the window back from its button as the platform's taskbar
        does, and waits until it is shown and off its button."""

    @abc.abstractmethod
    def on_its_button(self, name):
        """Asserts what the platform keeps of a window on its button after a
        click that gave name: out of sight, above other windows still, and
        the name on no window of the program."""

    @abc.abstractmethod
    def stays_on_top(self):
        """Asserts that the window is above other windows."""

    @abc.abstractmethod
    def close_window(self):
        """Closes the window as a user does (Alt+F4); returns the exit code."""

    @abc.abstractmethod
    def exit_code(self):
        """Waits for the program to end by itself; returns its exit code."""

    @abc.abstractmethod
    def client_rect(self):
        """The client area on the screen: (left, top, width, height)."""

    @abc.abstractmethod
    def client_pixels(self):
        """A screenshot of the client area: rows of (r, g, b), the top row first."""

    @abc.abstractmethod
    def program_windows(self):
        """The captions of the program's windows that are shown now."""

    # Boxes. One left open when a test ends fails that test, quoted.
    @abc.abstractmethod
    def wait_box(self, title):
        """Waits for the program to show a box of that title."""

    @abc.abstractmethod
    def read_box(self, title):
        """What the box of that title says: (title, its text, [its buttons]).
        It leaves a text of the test bed's own on the clipboard as it was."""

    @abc.abstractmethod
    def answer_box(self, title):
        """Answers the box of that title with its one button, and waits for
        it to be gone."""

    # Another program.
    @abc.abstractmethod
    def x_display(self):
        """The X display (harness.x11.Display) that the program's window is on."""

    def activate_other(self):
        """Shows a window of another program (made once per test) and makes
        it the active one, once the platform says so (the program's window
        is then inactive)."""
        if getattr(self, "other_window", None) is None:
            self.other = xclient.Client(self.x_display().name)
            self.addCleanup(self.other.close)
            self.addCleanup(setattr, self, "other_window", None)
            self.other_window = self.other.show_window("Another program", 300, 200)
        self.other.activate(self.other_window)
        wait_until(self.other_is_active,
                   message=lambda: f"the other window to be active: {self.other.active_window()} is")

    def other_is_active(self):
        """Whether the other program's window is the active one."""
        return self.other.active_window() == self.other_window

    @abc.abstractmethod
    def hold_clipboard(self, milliseconds):
        """Starts another program that keeps the clipboard from the program
        for that long (BRIEFLY), or until release_clipboard (UNTIL_RELEASED);
        returns it once it holds the clipboard, with the text that the
        clipboard holds meanwhile as its `text`."""

    @abc.abstractmethod
    def release_clipboard(self, holder):
        """Ends the other program's hold (waits for a brief one to end by
        itself), asserting that it did keep the clipboard from the program."""

    # Regional settings.
    @abc.abstractmethod
    def regional_rows(self):
        """The platform's regional settings that the names are tried in:
        [(what, setting)], the setting for start_program."""

    # Accessibility: the window as a screen reader finds it.
    @abc.abstractmethod
    def accessible_window(self):
        """The window as the platform's accessibility interface gives it, once
        it gives its lines: a dict with "name", "extents" (left, top,
        width, height on the screen), "actions", "description", and "lines":
        [{"name", "extents", "actions", "description"}]."""

    @abc.abstractmethod
    def accessible_click(self, element):
        """Runs the "click" action of an element (LINE1, LINE2, WHOLE_WINDOW)
        through the accessibility interface, as a screen reader does; for
        NO_SUCH_ELEMENT, asserts that the interface refuses it."""

    # Many clicks.
    @abc.abstractmethod
    def soak(self, clicks, sample_every):
        """Clicks the window that many times, each click followed by a
        restore, as fast as the program takes them; returns ([(click, name)],
        [samples]), a sample ({"sample": clicks so far, "rss_kib": the
        program's resident memory, and the platform's own counts}) every
        sample_every clicks, from 0 on."""

    # What the platform's program may grow by, over the clicks after each
    # warm-up: [(sample key, warm-up clicks, bound, what it is)].
    soak_bounds = []

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for name, verb in vars(Driver).items():
            if not callable(verb) or name.startswith("_"):
                continue
            own = getattr(cls, name)
            if own is verb:
                continue
            wanted, given = inspect.signature(verb), inspect.signature(own)
            if list(wanted.parameters) != list(given.parameters):
                raise TypeError("%s.%s%s: the driver interface has %s%s" % (cls.__name__, name, given, name, wanted))
