"""The client of the probe (tests/probe): the probe run to its end for its
line of JSON, started in the background, or holding a window's thread
still; the windows that it finds and reads, the messages that it posts, the
clipboard as a Windows program reads and holds it. Mixed into
harness.wine.WinePrefix, whose Wine commands it runs: its call(), run(),
state(), env, probe_exe, wine_command(), Timeout, not_started() and
started_again_when_lost()."""

import contextlib
import json
import select
import subprocess
import time

from harness.processes import stop
from harness.waits import BOUND, wait_until


class ProbeError(RuntimeError):
    """A probe that failed (returncode) or did not end (returncode None): what
    it printed, and what was there at that moment (see WinePrefix.state)."""

    def __init__(self, args, returncode, stderr, stdout="", state="", seconds=None):
        if returncode is None:
            ending = "did not end within %.0f s" % seconds
        else:
            ending = "exited with %d" % returncode
            if seconds is not None:
                ending += " after %.1f s" % seconds
        text = "probe %s %s: %s" % (" ".join(args), ending, stderr.strip() or "(nothing on stderr)")
        if stdout.strip():
            text += "\n  on stdout: " + stdout.strip()
        if state:
            text += "\n  " + state
        super().__init__(text)
        self.returncode = returncode
        self.stderr = stderr


class Hold:
    """A probe that holds a window's thread still (WinePrefix.held)."""

    def __init__(self, wine, process, err_path):
        self.wine, self.process, self.err_path = wine, process, err_path
        self.started = time.monotonic()

    def answer(self, word, retry_start=False):
        """Waits for the probe's line that says word. Returns None then;
        when Wine could not start the probe and retry_start, what it said."""
        ready, _, _ = select.select([self.process.stdout], [], [], BOUND * 2)
        line = self.process.stdout.readline() if ready else b""
        try:
            if json.loads(line) == {word: True}:
                return None
        except ValueError:
            pass
        if ready:
            returncode = self.process.wait(BOUND)
        else:
            self.process.kill()
            returncode = self.process.wait()
        with open(self.err_path, "rb") as err:
            said = err.read().decode("cp437", errors="replace")
        if retry_start and self.wine.not_started(returncode, said):
            return said
        raise ProbeError(self.process.args[1:], returncode if ready else None, said, line.decode(errors="replace"),
                         self.wine.state(), seconds=time.monotonic() - self.started)

    def settle(self):
        self.process.stdin.write(b"settle\n")
        self.process.stdin.flush()
        self.answer("settled")

    def end(self):
        try:
            self.process.stdin.close()  # lets the thread go
            self.process.wait(BOUND)
        except (OSError, subprocess.TimeoutExpired):
            stop(self.process)
        self.process.stdout.close()


def read_file(path):
    with open(path, "rb") as file:
        return file.read().decode("utf-8", errors="replace")


def program_state(process):
    """How a program started with WinePrefix.run stands, for a failure message."""
    if process.poll() is None:
        return "still running"
    return "exited with %d; its stderr: %s" % (process.returncode,
                                             read_file(process.stderr_path).strip() or "(nothing)")


class ProbeClient:
    def run_probe(self, *args, ready):
        """Starts the probe with args in the background, as run does, and
        returns its Popen once ready() is true or the probe has ended. Now
        and then Wine fails to make the process, while the prefix's last
        programs are ending, and the probe ends at once, silent, where it
        always says why it fails: nothing of it ran, so it is started again,
        twice at most, and the log says so."""
        def start(last):
            process = self.run(self.probe_exe, *args)
            wait_until(lambda: process.poll() is not None or ready(),
                       message=lambda: "the probe's %s was not ready; the probe: %s" % (args[0], program_state(process)))
            said = read_file(process.stdout_path) + read_file(process.stderr_path) if process.poll() is not None else ""
            lost = not last and process.poll() is not None and self.not_started(process.returncode, said)
            return process, said if lost else None

        return self.started_again_when_lost("the probe's " + args[0], start)

    def probe(self, *args, timeout=BOUND * 2, explain=True):
        """Runs the probe to its end and returns its JSON.

        Raises ProbeError when it fails or does not end within timeout
        seconds, with what it printed and, if explain, what was there then.
        """
        if not self.probe_exe:
            raise RuntimeError("WinePrefix has no probe_exe")
        args = [str(arg) for arg in args]
        started = time.monotonic()
        try:
            # The probe says why whenever it fails.
            returncode, out, err = self.call([self.wine_command(), self.probe_exe] + args, timeout=timeout,
                                             name="probe-" + args[0], always_prints=True)
        except self.Timeout as error:
            raise ProbeError(args, None, error.stderr, error.stdout, self.state() if explain else "",
                             seconds=timeout) from None
        if returncode != 0:
            raise ProbeError(args, returncode, err, out, self.state() if explain else "",
                             seconds=time.monotonic() - started)
        return json.loads(out)

    @contextlib.contextmanager
    def held(self, caption):
        """Holds the thread of the window with this caption still for the
        with block, from the moment when it has handled and painted all that
        came before; it then handles only the messages sent to it. What the
        screen shows meanwhile is what the program painted, and nothing that
        it would do only later (on a timer, say) can mend that. Yields a Hold,
        whose settle() returns once the thread has handled and painted what
        was sent to it since."""
        def start(last):
            _, err_path = self._log_paths("probe-hold")
            with open(err_path, "wb") as err:
                process = subprocess.Popen([self.wine_command(), self.probe_exe, "hold", caption], env=self.env,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
            hold = Hold(self, process, err_path)
            try:
                lost = hold.answer("held", retry_start=not last)
            except BaseException:
                hold.end()
                raise
            if lost is not None:
                hold.end()
            return hold, lost

        hold = self.started_again_when_lost("the probe's hold", start)
        try:
            yield hold
        finally:
            hold.end()

    def find(self, caption, timeout_ms=BOUND * 1000):
        """The probe's info for the top-level window with this caption, once there is one."""
        return self.probe("find", caption, timeout_ms, timeout=timeout_ms / 1000 + BOUND)

    def info(self, caption):
        return self.probe("info", caption)

    def post(self, caption, message, wparam=0, lparam=0, explain=True):
        return self.probe("post", caption, message, wparam, lparam, explain=explain)

    def windows_clipboard(self, patience_ms=0, timeout=BOUND * 2, explain=True):
        """The clipboard's text as Windows programs of the prefix see it, or None.

        The probe opens the clipboard as a paste does; patience_ms is how long
        it may wait for a program that holds it open to let go. A probe that
        has not ended within timeout seconds fails, saying on its stderr
        whose window it waited for to render the text."""
        return self.probe("clipboard-text", patience_ms, timeout=timeout, explain=explain)["text"]

    def hold_clipboard(self, milliseconds):
        """Starts the probe holding the clipboard open; returns its Popen once it holds it."""
        process = self.run(self.probe_exe, "hold-clipboard", milliseconds)

        def holding():
            if process.poll() is not None:
                raise ProbeError(["hold-clipboard"], process.returncode, read_file(process.stderr_path))
            return '"held": true' in read_file(process.stdout_path)

        wait_until(holding, message="the probe did not get the clipboard")
        return process
