"""Xlib through ctypes, the little of it that the tests' own X clients need:
owning the CLIPBOARD selection and answering requests for its text, reading
another owner's, reading window properties, showing a plain window of their
own, asking the window manager to activate a window and which one it holds
active, waiting for the window manager to catch up, pressing mouse buttons
through the XTEST extension, and hearing the X server change the keyboard.
For loops too long to spend a process on each step. Standard library only."""
import ctypes
import ctypes.util
import select
import time

Atom = ctypes.c_ulong
Window = ctypes.c_ulong
Time = ctypes.c_ulong
Bool = ctypes.c_int

PROPERTY_NOTIFY = 28
SELECTION_CLEAR = 29
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
CLIENT_MESSAGE = 33
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
STRUCTURE_NOTIFY_MASK = 1 << 17
PROPERTY_CHANGE_MASK = 1 << 22
PROP_MODE_REPLACE = 0
ANY_PROPERTY_TYPE = 0
CURRENT_TIME = 0
NONE = 0
XKB_USE_CORE_KEYBOARD = 0x100
XKB_NEW_KEYBOARD_NOTIFY_MASK = 1 << 0
XKB_MAP_NOTIFY_MASK = 1 << 1


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", Time)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", Time)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class PropertyNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
                ("display", ctypes.c_void_p), ("window", Window), ("atom", Atom), ("time", Time),
                ("state", ctypes.c_int)]


class XkbAny(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", Bool),
                ("display", ctypes.c_void_p), ("time", Time), ("xkb_type", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest), ("notify", SelectionNotify),
                ("message", ClientMessage), ("property", PropertyNotify), ("xkb", XkbAny),
                ("pad", ctypes.c_long * 24)]


def load_xlib():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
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
    xlib.XStoreName.argtypes = [ctypes.c_void_p, Window, ctypes.c_char_p]
    xlib.XMapWindow.argtypes = [ctypes.c_void_p, Window]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, Bool]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
    xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
    xlib.XkbQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 5
    xlib.XkbSelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    return xlib


def load_xtest():
    xtest = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_ulong]
    xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, Bool, ctypes.c_ulong]
    return xtest


class Client:
    """A connection with a window of its own, which may own selections and
    answers requests for the CLIPBOARD text that it holds."""

    def __init__(self, display=None):
        self.x = load_xlib()
        self.display = self.x.XOpenDisplay(display.encode() if display else None)
        if not self.display:
            raise RuntimeError("cannot open the display %s" % display)
        root = self.x.XDefaultRootWindow(self.display)
        self.window = self.x.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        self.CLIPBOARD = self.atom("CLIPBOARD")
        self.TARGETS = self.atom("TARGETS")
        self.UTF8_STRING = self.atom("UTF8_STRING")
        self.ATOM = self.atom("ATOM")
        self.STORED = self.atom("_TOLVANE_TEST_STORED")
        self.text = None  # what this client serves while it owns CLIPBOARD

    def close(self):
        self.x.XCloseDisplay(self.display)

    def atom(self, name):
        return self.x.XInternAtom(self.display, name.encode(), 0)

    def own(self, selection, time_=CURRENT_TIME):
        """Asks for the selection; whether the server gave it."""
        self.x.XSetSelectionOwner(self.display, selection, self.window, time_)
        return self.x.XGetSelectionOwner(self.display, selection) == self.window

    def events(self, until=None):
        """The events as they come; stops at the monotonic time `until`."""
        connection = self.x.XConnectionNumber(self.display)
        event = Event()
        while True:
            self.x.XFlush(self.display)
            if not self.x.XPending(self.display):
                left = None if until is None else until - time.monotonic()
                if left is not None and left <= 0:
                    return
                select.select([connection], [], [], left)
                continue
            self.x.XNextEvent(self.display, ctypes.byref(event))
            yield event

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

    def serve(self, request):
        """Answers a request for the CLIPBOARD text, or refuses it."""
        if request.selection != self.CLIPBOARD or self.text is None:
            self.reply(request, NONE)
        elif request.target == self.TARGETS:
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

    def property(self, window, name, delete=False):
        """A window property's raw bytes (32-bit items as C longs), or None."""
        kind, fmt = Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        self.x.XGetWindowProperty(self.display, window, self.atom(name), 0, 1 << 20, delete, ANY_PROPERTY_TYPE,
                                  ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                  ctypes.byref(data))
        if not data:
            return None
        size = {8: 1, 16: ctypes.sizeof(ctypes.c_short), 32: ctypes.sizeof(ctypes.c_long)}[fmt.value]
        value = ctypes.string_at(data, count.value * size)
        self.x.XFree(data)
        return value

    def read_clipboard(self, bound, target="UTF8_STRING"):
        """The CLIPBOARD in that form as its owner gives it (text for
        UTF8_STRING, bytes otherwise), or None when it gives none; waits at
        most `bound` seconds for the answer."""
        self.x.XConvertSelection(self.display, self.CLIPBOARD, self.atom(target), self.STORED, self.window,
                                 CURRENT_TIME)
        for event in self.events(until=time.monotonic() + bound):
            if event.type == SELECTION_NOTIFY and event.notify.requestor == self.window:
                if event.notify.property == NONE:
                    return None
                value = self.property(self.window, "_TOLVANE_TEST_STORED", delete=True)
                if value is None or target != "UTF8_STRING":
                    return value
                return value.decode("utf-8", "replace")
        raise TimeoutError("the clipboard's owner did not answer")

    def activate(self, window):
        """Asks the window manager to activate the window, as a pager does
        (which brings it back from its button)."""
        message = Event()
        message.message.type = CLIENT_MESSAGE
        message.message.window = window
        message.message.message_type = self.atom("_NET_ACTIVE_WINDOW")
        message.message.format = 32
        message.message.data[0] = 2  # from a pager: the user asked
        self.x.XSendEvent(self.display, self.x.XDefaultRootWindow(self.display), 0,
                          SUBSTRUCTURE_REDIRECT_MASK | SUBSTRUCTURE_NOTIFY_MASK, ctypes.byref(message))
        self.x.XFlush(self.display)

    def window_manager_caught_up(self, bound):
        """Returns once the window manager has handled every event that came
        to it before this call, waiting at most `bound` seconds: it answers a
        _NET_REQUEST_FRAME_EXTENTS for a window that it has not framed by
        setting the window's _NET_FRAME_EXTENTS, when it comes to the request
        among its events."""
        root = self.x.XDefaultRootWindow(self.display)
        window = self.x.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        try:
            self.x.XSelectInput(self.display, window, PROPERTY_CHANGE_MASK)
            message = Event()
            message.message.type = CLIENT_MESSAGE
            message.message.window = window
            message.message.message_type = self.atom("_NET_REQUEST_FRAME_EXTENTS")
            message.message.format = 32
            self.x.XSendEvent(self.display, root, 0, SUBSTRUCTURE_REDIRECT_MASK | SUBSTRUCTURE_NOTIFY_MASK,
                              ctypes.byref(message))
            extents = self.atom("_NET_FRAME_EXTENTS")
            for event in self.events(until=time.monotonic() + bound):
                if event.type == PROPERTY_NOTIFY and event.property.window == window and \
                        event.property.atom == extents:
                    return
            raise TimeoutError("the window manager did not answer a request for frame extents within %g s" % bound)
        finally:
            self.x.XDestroyWindow(self.display, window)
            self.x.XFlush(self.display)

    def show_window(self, title, width, height):
        """Maps a plain white top-level window, which the window manager
        frames and places like any other program's; returns it."""
        window = self.x.XCreateSimpleWindow(self.display, self.x.XDefaultRootWindow(self.display), 0, 0, width,
                                            height, 0, 0, 0xFFFFFF)
        self.x.XStoreName(self.display, window, title.encode())
        self.x.XMapWindow(self.display, window)
        self.x.XSync(self.display, 0)
        return window

    def active_window(self):
        """The window that the window manager says is active (0 for none), or
        None while it says nothing."""
        value = self.property(self.x.XDefaultRootWindow(self.display), "_NET_ACTIVE_WINDOW")
        return ctypes.c_ulong.from_buffer_copy(value).value if value else None

    def ping(self, window, bound):
        """Sends the window a _NET_WM_PING, as a window manager does, and
        waits at most `bound` seconds for its client to send it back to the
        root window. A client answers a ping when it comes to it among the
        events before it, so that one ping after another is answered only
        once the client has handled the events that came before the first."""
        root = self.x.XDefaultRootWindow(self.display)
        if not getattr(self, "hears_pings", False):
            self.x.XSelectInput(self.display, root, STRUCTURE_NOTIFY_MASK)
            self.hears_pings = True
        self.pings = getattr(self, "pings", 0) + 1
        message = Event()
        message.message.type = CLIENT_MESSAGE
        message.message.window = window
        message.message.message_type = self.atom("WM_PROTOCOLS")
        message.message.format = 32
        message.message.data[0] = self.atom("_NET_WM_PING")
        message.message.data[1] = self.pings  # the time field, which tells this ping from others
        message.message.data[2] = window
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(message))
        for event in self.events(until=time.monotonic() + bound):
            if event.type == CLIENT_MESSAGE and event.message.window == root and \
                    event.message.data[1] == self.pings and event.message.data[2] == window:
                return
        raise TimeoutError("window 0x%x did not answer a ping within %g s" % (window, bound))

    def hear_keyboard_changes(self):
        """From now on, keyboard_changes() counts the times that the X
        server gives the core keyboard another device's keymap or changes
        its keymap (XKB's NewKeyboardNotify and MapNotify)."""
        codes = [ctypes.c_int() for _ in range(3)]
        major, minor = ctypes.c_int(1), ctypes.c_int(0)
        if not self.x.XkbQueryExtension(self.display, *map(ctypes.byref, codes + [major, minor])):
            raise RuntimeError("the X server has no XKB")
        self.xkb_event = codes[1].value
        mask = XKB_NEW_KEYBOARD_NOTIFY_MASK | XKB_MAP_NOTIFY_MASK
        self.x.XkbSelectEvents(self.display, XKB_USE_CORE_KEYBOARD, mask, mask)
        self.x.XSync(self.display, 0)

    def keyboard_changes(self):
        """The changes heard so far, each an XKB event type, once the X
        server has sent all that it made before this call."""
        self.x.XSync(self.display, 0)
        return [event.xkb.xkb_type for event in self.events(until=time.monotonic())
                if event.type == self.xkb_event]

    def click(self, x, y, button=1):
        """A press and release at a point of the screen, as the X server
        gets them from a mouse."""
        if not hasattr(self, "xtest"):
            self.xtest = load_xtest()
        self.xtest.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtest.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.xtest.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x.XFlush(self.display)
