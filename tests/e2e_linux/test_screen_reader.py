#!/usr/bin/env python3
"""The native program heard through a real screen reader, Orca, as a blind
user's machine runs it: on the virtual display of test_accessibility (openbox,
a session bus and an accessibility bus of the test's own), with
speech-dispatcher and espeak-ng for speech, and Orca's debug file as the
record of all that it says: each utterance is a "SPEECH OUTPUT:" line. The
sound itself goes nowhere.

    python3 -m unittest -v test_screen_reader        (in tests/e2e_linux)

Needs Debian's orca, speech-dispatcher, espeak-ng and
speech-dispatcher-espeak-ng (which bring python3-gi and GTK 3 for the other
program's window, other_window.py).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import tty
import unittest
from pathlib import Path

from harness.atspi import AccessibleSession
from harness.linux_program import HELPERS, ProgramTest
from harness.waits import BOUND, wait_for_lock, wait_until
from harness.window import FORM, LINES

OTHER = "Another program"
# The events that Orca queues, and takes from its queue to work on, one after the other.
QUEUED = re.compile(r"EVENT MANAGER: Queueing ")
DEQUEUED = re.compile(r"EVENT MANAGER: Dequeued ")
# Where Orca's record says that it has done with an event: Orca 43 (Debian
# 12) and Orca 48 (Debian 13) word it differently.
WORKED = re.compile(r"\^\^\^\^\^ (?:PROCESS|FINISHED PRIORITY-\d+) OBJECT EVENT ")
# How many times the other window is activated before the test gives up on
# the bus ever carrying its activation.
ACTIVATIONS = 3
# What Orca prints, and then ends, when another Orca of this user runs.
OTHER_ORCA = "Another screen reader process is already running"
ORCA_STARTS = 5
# Orca runs once per user on the whole machine: the sessions of every test
# run take this lock in turn for theirs, from before it starts until it ends.
ORCA_LOCK = Path(tempfile.gettempdir(), f"tolvane-orca-{os.getuid()}.lock")
# An utterance in Orca's debug file; what may follow it on the line is a
# voice's name or settings, or the state of the connection.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?=[ {[]|$)", re.M)
# Where Orca moves its focus; Orca 43 and Orca 48 word their records differently.
FOCUS_MOVED = re.compile(r"Changing locus ?of ?focus from .* to (\[.*\])\. Notify", re.I)
# The lines of the record that tell how Orca followed the windows.
FOLLOWING = re.compile(r"^.*(?:OBJECT EVENT: window:|EVENT MANAGER: Dequeued .*window:|lacks state|can be active|not active"
                       r"|DEFAULT: |obsoleted|Changing locus ?of ?focus|active window to|SPEECH OUTPUT).*$", re.M)


def other_orcas():
    """Orca's own test for another Orca: one of this user, anywhere on the machine."""
    return subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True,
                          text=True).stdout.split()


def copy_terminal(terminal, path):
    """Copies what comes from the terminal to the file, as it comes, until
    the terminal is closed."""
    with path.open("ab") as copy:
        while True:
            try:
                data = os.read(terminal, 65536)
            except OSError:
                return
            if not data:
                return
            copy.write(data)
            copy.flush()


def group_alive(group):
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    return True


class ScreenReaderSession(AccessibleSession):
    """The accessible session with the speech server and Orca running on it."""

    def __init__(self):
        super().__init__()
        self.groups = []
        self.logs = []
        try:
            self.start_speech()
            self.start_orca()
            # Beside Orca, what the bus carries of window activations: an
            # activation that the bus never carried is news to no screen reader.
            self.bus = self.listen("window:activate")
        except BaseException:
            self.end()
            raise

    def start_group(self, command, log):
        """A process in a process group of its own, which close() ends whole;
        its output goes to the file `log` in the session's folder."""
        path = Path(self.home, log)
        output = path.open("w")
        self.logs.append(output)
        process = self.start(command, start_new_session=True, stdout=output, stderr=subprocess.STDOUT)
        self.groups.append(process)
        return process, path

    def start_speech(self):
        if not shutil.which("speech-dispatcher"):
            raise AssertionError("speech-dispatcher is not installed")
        # In the foreground, so that it stays in its group with the speech
        # modules it starts; one left from an earlier run would make Orca
        # hang or say nothing, and this session's HOME and runtime folder are new.
        # The sound goes to ALSA's null device: with no sound server to take
        # it, the speech modules would hang, and Orca with them.
        config = Path(self.home, "speech-dispatcher")
        shutil.copytree("/etc/speech-dispatcher", config)
        with (config / "speechd.conf").open("a") as settings:
            settings.write('\nAudioOutputMethod "alsa"\nAudioALSADevice "default"\n')
        Path(self.home, ".asoundrc").write_text("pcm.!default { type null }\n")
        server, self.speech_log = self.start_group(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", str(config)],
            "speech-dispatcher.log")
        runtime = Path(self.env["XDG_RUNTIME_DIR"])
        sockets = [runtime / "speech-dispatcher" / "speechd.sock",
                   Path(self.home, ".cache", "speech-dispatcher", "speechd.sock")]

        def ready():
            if server.poll() is not None:
                raise AssertionError(f"speech-dispatcher ended ({server.returncode}): "
                                     f"{self.speech_log.read_text(errors='replace')}")
            return any(socket.exists() for socket in sockets)
        wait_until(ready, message=lambda: f"speech-dispatcher's socket at {sockets}")

    def start_orca(self):
        if not shutil.which("orca"):
            raise AssertionError("orca is not installed")
        # Orca writes its debug file in blocks, so that the last of what it
        # said would wait there for the next block; to a terminal it writes
        # line by line. The test copies it from the terminal to a file.
        self.terminal, writer = os.openpty()
        tty.setraw(writer)
        self.writer = writer
        self.record = Path(self.home, "orca-debug.out")
        threading.Thread(target=copy_terminal, args=(self.terminal, self.record), daemon=True).start()
        # Without --replace, which would end every other Orca of this user.
        # Orca will not start while another Orca of this user runs anywhere
        # on the machine: another test run's holds ORCA_LOCK, and the
        # session waits for it; one of the user's own is waited for to end,
        # and Orca is started again if both started at once.
        self.take_orca_lock()
        for attempt in range(1, ORCA_STARTS + 1):
            wait_until(lambda: not other_orcas(), message="other screen readers of this user to end", timeout=BOUND * 20)
            self.orca, self.orca_log = self.start_group(["orca", f"--debug-file={os.ttyname(writer)}"], "orca.log")
            try:
                self.wait_to_hear("its first words", lambda said: said)
                return
            except AssertionError:
                if self.orca.poll() is None or OTHER_ORCA not in self.orca_log.read_text(errors="replace") \
                        or attempt == ORCA_STARTS:
                    raise
            print(f"Orca met another Orca of this user starting beside it; starting it again ({attempt})",
                  file=sys.stderr)

    def take_orca_lock(self):
        """Waits for another test run's Orca to end, and holds the lock
        until this session ends; a wait is logged."""
        self.orca_lock = ORCA_LOCK.open("a")
        wait_for_lock(self.orca_lock, "another test run's Orca", BOUND * 20)

    def end(self):
        # Killed, each group whole: Orca takes SIGTERM only when it next runs
        # code of its own, which may be a minute away while it waits for
        # events, and the speech server outlives SIGTERM. What Orca said is
        # all in its record by now.
        for leader in getattr(self, "groups", []):
            try:
                os.killpg(leader.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            leader.wait()
            wait_until(lambda: not group_alive(leader.pid), message=f"the processes of group {leader.pid} to end")
        for log in getattr(self, "logs", []):
            log.close()
        for end in ("writer", "terminal"):
            if getattr(self, end, None) is not None:
                os.close(getattr(self, end))
        if getattr(self, "orca_lock", None) is not None:
            self.orca_lock.close()  # the next test run's Orca may start
        super().end()

    def check_running(self):
        if self.orca.poll() is not None:
            raise AssertionError(f"Orca ended ({self.orca.returncode}): {self.orca_log.read_text(errors='replace')}")

    def text(self):
        return self.record.read_text(errors="replace") if self.record.exists() else ""

    def said(self):
        """All that Orca has said so far, one utterance after the other."""
        return SPOKEN.findall(self.text())

    def following(self):
        """How Orca has followed the windows, the last of it, from its record."""
        return "\n".join(FOLLOWING.findall(self.text())[-60:])

    def where_said(self, index):
        """Where in Orca's record the index-th utterance ends."""
        return list(SPOKEN.finditer(self.text()))[index].end()

    def wait_to_work_through(self, upto):
        """Waits for Orca to have worked through every event that it had
        queued by the place upto of its record."""
        def worked_through():
            self.check_running()
            text = self.text()
            queued = len(QUEUED.findall(text, 0, upto))
            taken = list(DEQUEUED.finditer(text))
            # Past the last of them: its work done, or the next taken up.
            return queued == 0 or len(taken) > queued or (
                len(taken) == queued and WORKED.search(text, taken[-1].end()) is not None)
        wait_until(worked_through, message=lambda: f"Orca to work through the events that it had queued when it "
                   f"read the lines; what it did last:\n{self.following()}", timeout=BOUND * 5)

    def focus_of_orca(self):
        """What Orca last moved its focus to, as its record names it."""
        moves = FOCUS_MOVED.findall(self.text())
        return moves[-1] if moves else None

    def wait_to_take_up(self, title):
        """Waits for Orca to have its focus in the window `title`. Orca works
        through the events one after the other, behind the desktop: an
        activation that it comes to once another window has become active is
        turned down, and then Orca takes no later activation of a window that
        it still holds to be active as news, and says nothing."""
        def taken():
            self.check_running()
            return title in (self.focus_of_orca() or "")
        wait_until(taken, message=lambda: f"Orca to move its focus to '{title}'; it is at {self.focus_of_orca()}; "
                             f"what it did last:\n{self.following()}", timeout=BOUND * 5)

    # Generous: Orca works through the events one after the other, slowly
    # on a busy machine.
    def wait_to_hear(self, what, heard, since=0, bound=BOUND * 5):
        """Waits for heard(the utterances from the since-th on) to give a true
        value, and returns it."""
        def probe():
            self.check_running()
            return heard(self.said()[since:])
        return wait_until(probe, message=lambda: f"Orca to say {what}; it said {self.said()[since:]}; what it did last:\n"
                                    f"{self.following()}", timeout=bound)


def in_order(texts):
    """A test of utterances: whether they hold each text, one after the
    other, in this order (an utterance may hold several)."""
    def heard(said):
        spoken = "\n".join(said)
        at = 0
        for text in texts:
            at = spoken.find(text, at)
            if at < 0:
                return False
            at += len(text)
        return True
    return heard


class ScreenReaderTest(ProgramTest):
    """What the screen reader's tests stand on. Each class below is a CTest
    test of its own, registered by its name, so that a test added to one
    runs with it."""

    # A session of each test's own: Orca keeps what it knows of earlier
    # windows and programs.
    session_class = ScreenReaderSession
    session_per_test = True
    accessible = True

    def setUp(self):
        super().setUp()
        self.addCleanup(lambda: print(f"{self.id()}: Orca said {self.session.said()}"))
        # Another program's window is active when the program starts.
        since = len(self.session.said())
        self.other = self.session.start(["/usr/bin/python3", str(HELPERS / "other_window.py"), OTHER],
                                        stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.session.stop, self.other)
        self.assertEqual(self.other.stdout.readline().strip(), "ready")
        # GTK's leader window has the title too, but it is never shown.
        self.other_window = wait_until(lambda: [window for window in self.session.run(
            "xdotool", "search", "--pid", str(self.other.pid), "--name", OTHER).stdout.split()
            if self.session.state(window) == "Normal"], message="the other window")[0]
        # A GTK program sends events to the bus only once it has a client:
        # Orca becomes one when the program has asked the bus who listens, a
        # moment after it is there, and an activation before that is heard by
        # no one. Reading its tree makes the test its client at once.
        wait_until(lambda: (self.session.application(self.other.pid) or {}).get("children"), message="the other program on the accessibility bus")
        self.activate_other()
        self.session.wait_to_hear(f"'{OTHER}'", in_order([OTHER]), since)

    def activate(self, window, what):
        self.session.xdotool("windowactivate", window)
        wait_until(lambda: self.session.run("xdotool", "getactivewindow").stdout.strip() == window, message=f"{what} to be active")

    def activate_other(self):
        """Makes the other window active, and waits for the bus to have
        carried its activation last. Activating it is the test's own doing:
        when the bus never carried it, the window goes to its button and is
        activated again."""
        for attempt in range(1, ACTIVATIONS + 1):
            self.activate(self.other_window, "the other window")
            try:
                wait_until(lambda: self.session.bus.last("window:activate") == OTHER, message=lambda: f"the accessibility bus to carry the other window's activation; the last that it "
                              f"carried was {self.session.bus.last('window:activate')!r}")
                return
            except AssertionError:
                if attempt == ACTIVATIONS:
                    raise
            print(f"the accessibility bus did not carry the other window's activation; it goes to its button "
                  f"and is activated again ({attempt})", file=sys.stderr)
            self.session.xdotool("windowminimize", self.other_window)
            wait_until(lambda: self.session.state(self.other_window) == "Iconic", message="the other window to go to its button")

    def on_the_bus(self):
        """The program, once it is on the accessibility bus."""
        program = self.launch()
        program.shown()
        # Qt tells the bus of a window's activation only once it has heard
        # who listens, a moment after the program is there: an activation
        # before that reaches no screen reader, with or without its lines.
        wait_until(lambda: (self.session.tree(program) or {}).get("children"), message="the program on the accessibility bus")
        return program

    def focus(self, program):
        """The user goes to another program and then to this one: Orca says
        the window's name and then both of its lines."""
        self.activate_other()
        # Qt lets the window go only a moment after the focus has: a quick
        # return would be no new activation.
        wait_until(lambda: "active" not in self.session.tree(program)["children"][0]["states"], message="the window to be inactive on the accessibility bus")
        # As a user waits to hear where the focus went: Orca may still be at
        # work on events from before, and an activation that it comes to late,
        # once the form is back, would be turned down; then the form would be
        # its active window still, and the return no news to it.
        self.session.wait_to_take_up(OTHER)
        said = len(self.session.said())
        self.activate(program.form, "the form")
        # The program's own event: if it never comes, Orca has nothing to say.
        wait_until(lambda: self.session.bus.last("window:activate") == "Tolvane", message="the accessibility bus to carry the form's activation")
        self.session.wait_to_hear(f"'Tolvane' and then {LINES}", in_order(["Tolvane"] + LINES), said)
        # Not read twice, and the proof that a second reading would have been
        # heard by now: Orca works through the events that reach it one after
        # the other, and a second reading could come only from an event that
        # the window's activation brought, which reached Orca before it had
        # read the lines once. The check waits until it has worked through
        # every event queued by then.
        spoken = self.session.said()
        first = next(k for k in range(said, len(spoken)) if in_order(["Tolvane"] + LINES)(spoken[said:k + 1]))
        upto = self.session.where_said(first)
        self.session.wait_to_work_through(upto)
        again = [utterance for utterance in self.session.said()[first + 1:] if any(line in utterance for line in LINES)]
        self.assertEqual(again, [], f"Orca read a line again: {self.session.said()[said:]}")


class ComesBackTest(ScreenReaderTest):
    def test_the_window_says_its_two_lines_when_it_gets_the_focus_and_when_it_comes_back(self):
        program = self.on_the_bus()
        self.focus(program)

        # A click sends it to its button, and the user brings it back. The
        # window manager may hand the focus to the other window on its own.
        said = len(self.session.said())
        name = self.session.clipboard_name(lambda: program.click(FORM), what=program.describe)
        wait_until(program.iconic, message="the form to go to its button")
        self.focus(program)
        self.assertTrue(program.normal())
        # Orca has worked through the click's events by now; the hidden edit
        # that made the name is nothing that it reads.
        self.assertFalse([text for text in self.session.said()[said:] if name in text or text == "selected"],
                         self.session.said()[said:])
        self.assertEqual(program.close_window(), 0, program.output())


class ReviewTest(ScreenReaderTest):
    def test_the_review_keys_read_each_line_and_click_it(self):
        program = self.on_the_bus()
        self.focus(program)
        # Orca's flat review on the keypad (its desktop layout): the current
        # line, the next one, the previous one, and a left click on the item.
        for key, line in [("KP_Up", LINES[0]), ("KP_Page_Up", LINES[1]), ("KP_Home", LINES[0]),
                          ("KP_Page_Up", LINES[1])]:
            with self.subTest(key=key):
                since = len(self.session.said())
                self.session.xdotool("key", key)
                self.assertEqual(self.session.wait_to_hear(repr(line), lambda said: said, since)[0], line)

        # Away from the window, so that a click where the pointer is would miss it.
        self.session.xdotool("mousemove", str(self.session.desktop[0] - 1), str(self.session.desktop[1] - 1))
        self.session.clipboard_name(lambda: self.session.xdotool("key", "KP_Divide"), what=program.describe)
        wait_until(program.iconic, message="the form to go to its button")


if __name__ == "__main__":
    unittest.main(verbosity=2)
