#!/usr/bin/python3
"""Reads a running program's accessibility tree from the AT-SPI bus, as a
screen reader does, and runs its objects' actions. A process of its own for
each reading, so that nothing that libatspi keeps from an earlier one is
taken for the program's present state. Needs Debian's python3-pyatspi, which
belongs to /usr/bin/python3.

    atspi_reader.py tree PID                the program's tree, as JSON
    atspi_reader.py act PID PATH ACTION     runs the action named ACTION of
                                            the object at PATH (child indices
                                            from the application, "0.1")
    atspi_reader.py listen EVENT...         prints "listening" once it listens
                                            for those events, as a screen
                                            reader does, and then a JSON line
                                            for each event that the bus brings

The environment names the session bus (DBUS_SESSION_BUS_ADDRESS) and the X
display, through which libatspi finds the accessibility bus.
"""
import json
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def actions(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(index) for index in range(action.nActions)]


def extents(accessible):
    try:
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return [box.x, box.y, box.width, box.height]


def describe(accessible):
    return {
        "name": accessible.name,
        "role": accessible.getRoleName(),
        "description": accessible.description,
        "states": sorted(pyatspi.stateToString(state) for state in accessible.getState().getStates()),
        "extents": extents(accessible),
        "actions": actions(accessible),
        "children": [describe(accessible.getChildAtIndex(index)) for index in range(accessible.childCount)],
    }


def listen(kinds):
    def heard(event):
        try:
            line = {"type": event.type, "name": event.source.name, "role": event.source.getRoleName()}
        except Exception as error:  # the object may be gone by now
            line = {"type": event.type, "error": str(error)}
        print(json.dumps(line), flush=True)
    for kind in kinds:
        pyatspi.Registry.registerEventListener(heard, kind)
    print("listening", flush=True)
    pyatspi.Registry.start()


def main():
    if sys.argv[1] == "listen":
        listen(sys.argv[2:])
        return
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        print("null")
        return
    if command == "tree":
        print(json.dumps(describe(app)))
    elif command == "act":
        target = app
        for index in (int(part) for part in sys.argv[3].split(".")):
            target = target.getChildAtIndex(index) if target is not None else None
        if target is None:
            print("null")  # no such element, as a screen reader is told
            return
        names = actions(target)
        done = sys.argv[4] in names and target.queryAction().doAction(names.index(sys.argv[4]))
        print(json.dumps(bool(done)))
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
