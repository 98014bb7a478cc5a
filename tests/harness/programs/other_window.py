#!/usr/bin/python3
"""Another program's window that a screen reader knows: a plain GTK 3
window, which reaches the accessibility bus as every GTK program does, so
that a screen reader follows the focus into it and out of it again. Needs
Debian's python3-gi and gir1.2-gtk-3.0, which belong to /usr/bin/python3.

    other_window.py TITLE        prints "ready" once the window is shown
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(300, 200)
    # The test activates it once the program sends its events to the bus:
    # an activation by the window manager when it is mapped could come too early.
    window.set_focus_on_map(False)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
