"""The X clipboard (the CLIPBOARD selection), read and written with xclip.

One rule for an owner that does not answer a read. Where the owner is the
program under test (the Linux program), a request without an answer is the
program's fault: the read fails the test and says so. Where the owner is a
part of the test bed (Wine's bridge between the Windows and the X
clipboard, or a test's own xclip), an unanswered request is asked again,
as X clients do (Qt gives up a conversion after 5 s), with a line in the
log; the Windows program's own clipboard is read through Windows' API
(harness.wine.WinePrefix.windows_clipboard), where a user's paste reads it.
"""

import subprocess
import time

from harness.processes import stop
from harness.waits import BOUND, WaitTimeout, log, wait_until
from harness.x11 import display_name, x_env

PROGRAM = "program"
TEST_BED = "test bed"
# How long one read waits for an owner of the test bed before asking again.
READ_AGAIN_SECONDS = 10


def _xclip_out(display, target, seconds):
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target], env=x_env(display),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=seconds)
    if result.returncode != 0 or not result.stdout:
        return None
    return result.stdout.decode("utf-8", errors="replace")


def owner(display=None):
    """The X window that owns the selection now, as a text for a failure message."""
    from harness.xclient import Client
    try:
        client = Client(display_name(display))
    except RuntimeError as error:
        return "unknown: %s" % error
    try:
        window = client.x.XGetSelectionOwner(client.display, client.CLIPBOARD)
        return "window 0x%x" % window if window else "no one"
    finally:
        client.close()


def read(display=None, target="UTF8_STRING", owner_is=PROGRAM, timeout=BOUND):
    """The selection in that form (text), or None when it is empty or no one holds it.

    owner_is says who answers: PROGRAM (no answer within timeout fails the
    test) or TEST_BED (asked again every READ_AGAIN_SECONDS until timeout,
    then None)."""
    started = time.monotonic()
    if owner_is == PROGRAM:
        try:
            return _xclip_out(display, target, timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("the program, which holds the clipboard (%s), did not answer a request for %s "
                              "within %d s" % (owner(display), target, timeout)) from None
    deadline = started + timeout
    while True:
        seconds = max(min(READ_AGAIN_SECONDS, deadline - time.monotonic()), 0.1)
        try:
            return _xclip_out(display, target, seconds)
        except subprocess.TimeoutExpired:
            if time.monotonic() >= deadline:
                return None
            log("xclip -o had no answer from the clipboard's owner (%s) within %g s; asking again"
                % (owner(display), round(seconds, 1)))


def offer(display, text):
    """Has an xclip of the test's own hold the selection with text; returns
    it once the selection reads back as text. An earlier holder of the
    display is stopped first, as it could answer that read for the new one."""
    for earlier in display.holders:
        stop(earlier)
    holder = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], env=x_env(display),
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    display.holders = [holder]
    holder.stdin.write(text.encode("utf-8"))
    holder.stdin.close()
    wait_until(lambda: read(display, owner_is=TEST_BED) == text,
               message=lambda: "xclip did not take the clipboard with %r: it holds %r, xclip %s"
               % (text, read(display, owner_is=TEST_BED, timeout=5),
                  "runs" if holder.poll() is None else "exited with %d" % holder.returncode))
    return holder
