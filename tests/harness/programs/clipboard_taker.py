#!/usr/bin/env python3
"""A program that will not let go of the CLIPBOARD selection: it owns it
with a text of its own and, each time another program takes it, takes it
back at once, for the given number of milliseconds from the first time it
loses it, or until it gets SIGUSR1 (its release). Then it stops taking it
back, but goes on serving its text while it still owns the selection.

    clipboard_taker.py TEXT MILLISECONDS

Prints "ready" once it owns the selection, then "took it back N times"
when the time is up or it is released. Standard library only.

It stands for a program that answers at once, and must stay one on a busy
machine, where an ordinary process may wait many milliseconds for a CPU
after the news of its loss has come: longer than the first wait of the
program under test, which would then keep the selection. So it runs with
real-time scheduling, ahead of every ordinary process (the X server, which
carries the news both ways, must run so too while it runs; see
Session.take_clipboard).
"""
import os
import signal
import sys
import time

from harness.xclient import SELECTION_CLEAR, SELECTION_REQUEST, Client


class Released(Exception):
    pass


def release(*_):
    raise Released


def main(text, milliseconds):
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(os.sched_get_priority_min(os.SCHED_FIFO)))
    except PermissionError:
        raise SystemExit("real-time scheduling refused (it needs root or CAP_SYS_NICE): without it a busy "
                         "machine can make this program too late to take the selection back")
    taker = Client()
    taker.text = text
    if not taker.own(taker.CLIPBOARD):
        raise SystemExit("the server did not give the selection")
    print("ready", flush=True)

    def answer(event):
        """Serves a request for the text, or takes the selection back; whether it did that."""
        if event.type == SELECTION_REQUEST:
            taker.serve(event.request)
        elif event.type == SELECTION_CLEAR:
            taker.own(taker.CLIPBOARD)
            return True
        return False

    # The time counts from the first taking back.
    taken_back = 0
    signal.signal(signal.SIGUSR1, release)
    try:
        for event in taker.events():
            if answer(event):
                taken_back = 1
                break
        for event in taker.events(until=time.monotonic() + milliseconds / 1000):
            taken_back += answer(event)
    except Released:
        pass
    signal.signal(signal.SIGUSR1, signal.SIG_IGN)
    print(f"took it back {taken_back} times", flush=True)
    for event in taker.events():
        if event.type == SELECTION_CLEAR:
            taker.text = None
        elif event.type == SELECTION_REQUEST:
            taker.serve(event.request)


if __name__ == "__main__":
    try:
        main(sys.argv[1], int(sys.argv[2]))
    except KeyboardInterrupt:
        sys.exit(0)
