"""The Linux program as screen readers find it: a session bus and the
accessibility bus that at-spi2-core's launcher starts on it, and
tests/e2e_linux/atspi_reader.py (pyatspi, under Debian's own Python) to read
the tree, run actions and listen to the bus's events."""

import json
import os
import subprocess
import threading

from harness.linux_program import HELPERS, Session
from harness.waits import wait_until

READER = HELPERS / "atspi_reader.py"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class AccessibleSession(Session):
    """The test's display with a session bus and an accessibility bus."""

    def __init__(self):
        super().__init__()
        read, write = os.pipe()
        self.start(["dbus-daemon", "--session", "--nofork", f"--print-address={write}"], pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The launcher puts the accessibility bus's address on the root window.
        self.start([BUS_LAUNCHER, "--launch-immediately"])
        wait_until(lambda: "unix:" in self.run("xprop", "-root", "AT_SPI_BUS").stdout, message="the accessibility bus")

    def tree(self, program):
        """The program's accessibility tree, or None while it has none."""
        return self.application(program.process.pid)

    def application(self, pid):
        """The accessibility tree of the process `pid`, or None while it has
        none. Reading it makes the reader a client of that program, and a GTK
        or Qt program sends events to the bus only once it has a client."""
        result = self.run("/usr/bin/python3", str(READER), "tree", str(pid), check=True)
        return json.loads(result.stdout)

    def listen(self, *kinds):
        """What the bus carries of those kinds of events from now on, heard as
        a screen reader hears them."""
        return BusListener(self, kinds)

    def act(self, program, path, action):
        result = self.run("/usr/bin/python3", str(READER), "act", str(program.process.pid), path, action,
                          check=True)
        return json.loads(result.stdout)


class BusListener:
    """atspi_reader.py listening on the session's accessibility bus; its
    events gather in `heard`, a dict for each."""

    def __init__(self, session, kinds):
        self.heard = []
        self.process = session.start(["/usr/bin/python3", str(READER), "listen", *kinds],
                                     stdout=subprocess.PIPE, text=True)
        started = threading.Event()
        threading.Thread(target=self.gather, args=(started,), daemon=True).start()
        wait_until(lambda: started.is_set() or self.process.poll() is not None, message="the listener on the accessibility bus")
        if not started.is_set():
            raise AssertionError(f"the listener on the accessibility bus ended ({self.process.returncode})")

    def gather(self, started):
        for line in self.process.stdout:
            if line.strip() == "listening":
                started.set()
            else:
                self.heard.append(json.loads(line))

    def last(self, kind):
        """The name of the source of the last event of that kind, or None."""
        names = [event.get("name") for event in list(self.heard) if event["type"] == kind]
        return names[-1] if names else None
