#!/usr/bin/env python3
"""Clicks at a point of a wlroots compositor's (sway's) output, as a mouse
would: a virtual pointer (wlr-virtual-pointer-unstable-v1) is added to the
seat, moved there and pressed, so the Wayland client under the point gets
the pointer's enter, press and release. The Wayland wire protocol by hand;
standard library only.

    python3 wayland_pointer.py X Y WIDTH HEIGHT     (WIDTH x HEIGHT: the output)

Once the pointer is on the seat it writes "ready" and waits for a line on its
standard input before it moves and clicks.

WAYLAND_DISPLAY names the compositor's socket (a path, or a name in
XDG_RUNTIME_DIR)."""
import os
import socket
import struct
import sys
import time

BUTTON_LEFT = 0x110  # BTN_LEFT of linux/input-event-codes.h
DISPLAY_ID, REGISTRY_ID = 1, 2


class Connection:
    def __init__(self):
        name = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
        path = name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        self.next_id = 2
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def send(self, target, opcode, arguments=b""):
        self.socket.sendall(struct.pack("<II", target, (8 + len(arguments)) << 16 | opcode) + arguments)

    def events(self):
        """(object, opcode, arguments) of each event, as they come."""
        while True:
            while len(self.buffer) >= 8:
                target, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                arguments, self.buffer = self.buffer[8:size], self.buffer[size:]
                yield target, word & 0xFFFF, arguments
            data = self.socket.recv(65536)
            if not data:
                raise SystemExit("the compositor closed the connection")
            self.buffer += data

    def roundtrip(self, handle=lambda target, opcode, arguments: None):
        """Hands every event to `handle` until the compositor has done all
        that was asked before."""
        callback = self.new_id()
        self.send(DISPLAY_ID, 0, struct.pack("<I", callback))  # wl_display.sync
        for target, opcode, arguments in self.events():
            if target == DISPLAY_ID and opcode == 0:  # wl_display.error
                raise SystemExit("protocol error: " + read_string(arguments, 8)[0])
            if target == callback:
                return
            handle(target, opcode, arguments)


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def read_string(data, offset):
    (length,) = struct.unpack_from("<I", data, offset)
    end = offset + 4 + length
    return data[offset + 4:end - 1].decode(), end + (-length % 4)


def main():
    x, y, width, height = (int(value) for value in sys.argv[1:5])
    wayland = Connection()
    wayland.send(DISPLAY_ID, 1, struct.pack("<I", REGISTRY_ID))  # wl_display.get_registry
    globals_ = {}

    def registry(target, opcode, arguments):
        if target == REGISTRY_ID and opcode == 0:  # wl_registry.global
            (name,) = struct.unpack_from("<I", arguments)
            interface, _ = read_string(arguments, 4)
            globals_[interface] = name

    wayland.roundtrip(registry)
    interface = "zwlr_virtual_pointer_manager_v1"
    if interface not in globals_:
        raise SystemExit("the compositor offers no virtual pointers")
    manager = wayland.new_id()
    wayland.send(REGISTRY_ID, 0, struct.pack("<I", globals_[interface]) + string(interface) +
                 struct.pack("<II", 1, manager))  # wl_registry.bind
    pointer = wayland.new_id()
    wayland.send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer on the default seat
    wayland.roundtrip()
    # The seat has a pointer from now on, and its clients take theirs when they
    # hear it; whoever runs us says when the program under the point has.
    print("ready", flush=True)
    sys.stdin.readline()
    stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF
    for offset, (opcode, arguments) in enumerate([
            (1, struct.pack("<IIIII", stamp, x, y, width, height)),  # motion_absolute
            (4, struct.pack("<I", stamp)),  # frame
            (2, struct.pack("<III", stamp + 50, BUTTON_LEFT, 1)),  # button pressed
            (4, struct.pack("<I", stamp + 50)),
            (2, struct.pack("<III", stamp + 100, BUTTON_LEFT, 0)),  # button released
            (4, struct.pack("<I", stamp + 100))]):
        wayland.send(pointer, opcode, arguments)
        wayland.roundtrip()
    wayland.send(pointer, 8)  # destroy
    wayland.roundtrip()


if __name__ == "__main__":
    main()
