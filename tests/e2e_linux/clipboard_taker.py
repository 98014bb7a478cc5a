#!/usr/bin/env python3
"""A program that will not let go of the CLIPBOARD selection: it owns it
with a text of its own and, each time another program takes it, takes it
back at once, for the given number of milliseconds from the first time it
loses it. Then it stops taking it back, but goes on serving its text while
it still owns the selection.

    clipboard_taker.py TEXT MILLISECONDS

Prints "ready" once it owns the selection, then "took it back N times"
when the time is up. Standard library only.
"""
import sys
import time

from xclient import SELECTION_CLEAR, SELECTION_REQUEST, Client


def main(text, milliseconds):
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
    for event in taker.events():
        if answer(event):
            taken_back = 1
            break
    for event in taker.events(until=time.monotonic() + milliseconds / 1000):
        taken_back += answer(event)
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
