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
import ctypes
import ctypes.util
import select
import sys

Atom = ctypes.c_ulong
Window = ctypes.c_ulong
Time = ctypes.c_ulong
Bool = ctypes.c_int

SELECTION_CLEAR = 29
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
PROP_MODE_REPLACE = 0
ANY_PROPERTY_TYPE = 0
CURRENT_TIME = 0
NONE = 0


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", Time)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", Time)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest), ("notify", SelectionNotify),
                ("pad", ctypes.c_long * 24)]


def load_xlib():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = Window
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCreateSimpleWindow.restype = Window
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XInternAtom.restype = Atom
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, Bool]
    xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, Time]
    xlib.XGetSelectionOwner.restype = Window
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]
    xlib.XConvertSelection.argtypes = [ctypes.c_void_p, Atom, Atom, Atom, Window, Time]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, Bool, ctypes.c_long, ctypes.POINTER(Event)]
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_void_p, ctypes.c_int]
    xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, Bool, Atom,
                                        ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_void_p)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    return xlib


class Manager:
    def __init__(self):
        self.x = load_xlib()
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("cannot open the display")
        root = self.x.XDefaultRootWindow(self.display)
        self.window = self.x.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        atom = lambda name: self.x.XInternAtom(self.display, name.encode(), 0)
        self.CLIPBOARD = atom("CLIPBOARD")
        self.CLIPBOARD_MANAGER = atom("CLIPBOARD_MANAGER")
        self.SAVE_TARGETS = atom("SAVE_TARGETS")
        self.TARGETS = atom("TARGETS")
        self.UTF8_STRING = atom("UTF8_STRING")
        self.ATOM = atom("ATOM")
        self.STORED = atom("_TOLVANE_TEST_STORED")
        self.text = None
        self.handover = None  # the SAVE_TARGETS request being served

    def run(self):
        self.x.XSetSelectionOwner(self.display, self.CLIPBOARD_MANAGER, self.window, CURRENT_TIME)
        if self.x.XGetSelectionOwner(self.display, self.CLIPBOARD_MANAGER) != self.window:
            raise SystemExit("another clipboard manager runs")
        self.x.XFlush(self.display)
        print("ready", flush=True)
        connection = self.x.XConnectionNumber(self.display)
        event = Event()
        while True:
            if not self.x.XPending(self.display):
                select.select([connection], [], [])
                continue
            self.x.XNextEvent(self.display, ctypes.byref(event))
            if event.type == SELECTION_REQUEST:
                self.on_request(event.request)
            elif event.type == SELECTION_NOTIFY and event.notify.requestor == self.window:
                self.on_converted(event.notify)
            self.x.XFlush(self.display)

    def reply(self, request, property_):
        answer = Event()
        answer.notify.type = SELECTION_NOTIFY
        answer.notify.send_event = 1
        answer.notify.requestor = request.requestor
        answer.notify.selection = request.selection
        answer.notify.target = request.target
        answer.notify.property = property_
        answer.notify.time = request.time
        self.x.XSendEvent(self.display, request.requestor, 0, 0, ctypes.byref(answer))

    def on_request(self, request):
        if request.selection == self.CLIPBOARD_MANAGER and request.target == self.SAVE_TARGETS:
            if self.handover is not None:
                self.reply(request, NONE)
                return
            # A copy: the event buffer is reused for the next event.
            self.handover = SelectionRequest.from_buffer_copy(request)
            self.x.XConvertSelection(self.display, self.CLIPBOARD, self.UTF8_STRING, self.STORED, self.window,
                                     request.time)
        elif request.selection == self.CLIPBOARD and self.text is not None:
            if request.target == self.TARGETS:
                atoms = (Atom * 2)(self.TARGETS, self.UTF8_STRING)
                self.x.XChangeProperty(self.display, request.requestor, request.property, self.ATOM, 32,
                                       PROP_MODE_REPLACE, atoms, 2)
                self.reply(request, request.property)
            elif request.target == self.UTF8_STRING:
                data = self.text.encode()
                self.x.XChangeProperty(self.display, request.requestor, request.property, self.UTF8_STRING, 8,
                                       PROP_MODE_REPLACE, data, len(data))
                self.reply(request, request.property)
            else:
                self.reply(request, NONE)
        else:
            self.reply(request, NONE)

    def on_converted(self, notify):
        handover, self.handover = self.handover, None
        if handover is None:
            return
        if notify.property == NONE:
            self.reply(handover, NONE)
            return
        kind, fmt = Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        self.x.XGetWindowProperty(self.display, self.window, self.STORED, 0, 1 << 20, 1, ANY_PROPERTY_TYPE,
                                  ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                  ctypes.byref(data))
        if not data:
            self.reply(handover, NONE)
            return
        self.text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
        self.x.XFree(data)
        self.x.XSetSelectionOwner(self.display, self.CLIPBOARD, self.window, handover.time)
        # The program waits for this answer before it ends.
        self.reply(handover, handover.property)
        print("saved " + self.text, flush=True)


if __name__ == "__main__":
    try:
        Manager().run()
    except KeyboardInterrupt:
        sys.exit(0)
