"""Waiting on a condition, with one bound for every step of every test bed.

A test gives up on a step (a window to show, a click to be handled, a
process to end) after BOUND seconds: enough for a slow machine busy with
other work, since a test fails only when the program is wrong. Set
TOLVANE_STEP_SECONDS to change it; the probe and the emulated PC's guest
get the same value. A step slower than SLOW seconds is logged, so that a
slow-down shows in the log long before it reaches the bound."""

import fcntl
import os
import sys
import time

BOUND = int(os.environ.get("TOLVANE_STEP_SECONDS", "60"))
SLOW = 5


class WaitTimeout(TimeoutError, AssertionError):
    """A condition that did not come within its bound: a failure of the test
    (AssertionError), and a timeout to code that retries its own set-up."""


def log(text):
    """A line on the test's stderr, which CTest keeps in its log."""
    sys.stderr.write("harness: %s\n" % text)
    sys.stderr.flush()


def report_if_slow(started, what):
    """Logs what took longer than SLOW seconds since started; returns the seconds."""
    elapsed = time.monotonic() - started
    if elapsed > SLOW:
        log("%s took %.1f s" % (what, elapsed))
    return elapsed


def describe(message):
    return message() if callable(message) else message


def wait_until(predicate, timeout=BOUND, interval=0.05, message=None):
    """Polls predicate until it returns something true, and returns that.

    Raises WaitTimeout when timeout seconds pass first, with message, or
    with what message() returns when it is a function (asked only then, so
    that it can say what was seen). The wait is at least timeout seconds;
    how much longer is the machine's business.
    """
    started = time.monotonic()
    deadline = started + timeout
    while True:
        value = predicate()
        if value:
            what = message if isinstance(message, str) else getattr(predicate, "__name__", "a condition")
            report_if_slow(started, 'a wait (failing, it would say: "%s")' % what)
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout("%s (gave up after %.1f s)" % (describe(message) or "condition not met",
                                                             time.monotonic() - started))
        time.sleep(interval)


def wait_for_lock(file, whose, timeout=BOUND):
    """Takes an exclusive lock on the open file, a POSIX record lock as dpkg
    and apt take theirs, waiting at most timeout seconds while whose holds
    it; a wait is logged. The lock goes with the file's closing."""
    began = time.monotonic()

    def taken():
        try:
            fcntl.lockf(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False

    wait_until(taken, timeout, interval=0.5, message=f"{whose} to let go of {file.name}")
    if time.monotonic() - began > 1:
        log(f"waited {time.monotonic() - began:.0f} s for {whose} to let go of {file.name}")
