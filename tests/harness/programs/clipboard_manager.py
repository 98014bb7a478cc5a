#!/usr/bin/env python3
"""A clipboard manager that keeps the CLIPBOARD selection only by the
freedesktop.org handover: it owns CLIPBOARD_MANAGER and, when a program asks
it to convert SAVE_TARGETS, takes the program's text and serves it on.

Real clipboard managers also watch the selection and take every text as it
comes, so with them the text survives a program that never hands it over.
This one does nothing else, so a text that survives here was handed over.

Prints "ready" once it owns CLIPBOARD_MANAGER and "saved <text>" for each
handover, then serves until it is terminated. Standard library only.
"""
import sys

from harness.xclient import NONE, SELECTION_NOTIFY, SELECTION_REQUEST, Client, SelectionRequest


class Manager(Client):
    def __init__(self):
        super().__init__()
        self.CLIPBOARD_MANAGER = self.atom("CLIPBOARD_MANAGER")
        self.SAVE_TARGETS = self.atom("SAVE_TARGETS")
        self.handover = None  # the SAVE_TARGETS request being served

    def run(self):
        if not self.own(self.CLIPBOARD_MANAGER):
            raise SystemExit("another clipboard manager runs")
        self.x.XFlush(self.display)
        print("ready", flush=True)
        for event in self.events():
            if event.type == SELECTION_REQUEST:
                self.on_request(event.request)
            elif event.type == SELECTION_NOTIFY and event.notify.requestor == self.window:
                self.on_converted(event.notify)

    def on_request(self, request):
        if request.selection == self.CLIPBOARD_MANAGER and request.target == self.SAVE_TARGETS:
            if self.handover is not None:
                self.reply(request, NONE)
                return
            # A copy: the event buffer is reused for the next event.
            self.handover = SelectionRequest.from_buffer_copy(request)
            self.x.XConvertSelection(self.display, self.CLIPBOARD, self.UTF8_STRING, self.STORED, self.window,
                                     request.time)
        else:
            self.serve(request)

    def on_converted(self, notify):
        handover, self.handover = self.handover, None
        if handover is None:
            return
        if notify.property == NONE:
            self.reply(handover, NONE)
            return
        value = self.property(self.window, "_TOLVANE_TEST_STORED", delete=True)
        if value is None:
            self.reply(handover, NONE)
            return
        self.text = value.decode("utf-8", "replace")
        self.x.XSetSelectionOwner(self.display, self.CLIPBOARD, self.window, handover.time)
        # The program waits for this answer before it ends.
        self.reply(handover, handover.property)
        print("saved " + self.text, flush=True)


if __name__ == "__main__":
    try:
        Manager().run()
    except KeyboardInterrupt:
        sys.exit(0)
