#!/usr/bin/env python3
"""The native Linux program end to end, as a user meets it: on a virtual X
display (Xvfb) with openbox as the window manager, driven with xdotool, read
with xprop, xwininfo, xclip and ImageMagick's import.

Needs what scripts/install-deps.sh installs, and the linux preset built:
    python3 -m unittest -v test_linux        (in tests/e2e_linux)
CTest passes the executables in TOLVANE_* variables; by hand the ones of
build/linux are taken. Waits are bounds for a step to happen, never measures:
no result depends on how fast anything is.
"""
import itertools
import subprocess
import sys
import unittest
from pathlib import Path

from harness.behaviour import ClipboardCases, ErrorCases, SharedBehaviour, StyleCases
from harness.linux_program import (HELPERS, ICON, NOSTYLE, ProgramTest, font_files, icon_pixels, ink_ends,
                                   package_dependencies)
from harness.processes import stop_group
from harness.waits import wait_until
from harness.window import CLIENT, CLIENT_AT, DARK_TEXT, DARK_WINDOW, FORM


class BehaviourTest(SharedBehaviour, ErrorCases, StyleCases, ClipboardCases, ProgramTest):
    """The cases that both programs share; the regional settings are glibc's locales."""

class WindowTest(ProgramTest):
    def test_the_window_at_each_scale(self):
        for scale, client in CLIENT_AT.items():
            with self.subTest(scale=scale):
                program = self.launch(scale=scale)
                form = program.shown()
                self.assertEqual(self.session.geometry(form)[2:], client)
                hints = self.session.property(form, "WM_NORMAL_HINTS")
                self.assertIn("program specified minimum size: {} by {}".format(*client), hints)
                self.assertIn("program specified maximum size: {} by {}".format(*client), hints)
                self.assertIn("_NET_WM_STATE_ABOVE", self.session.net_state(form))
                actions = self.session.property(form, "_NET_WM_ALLOWED_ACTIONS")
                for allowed in ("MINIMIZE", "CLOSE", "MOVE"):
                    self.assertIn("_NET_WM_ACTION_" + allowed, actions)
                for refused in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
                    self.assertNotIn("_NET_WM_ACTION_" + refused, actions)
                self.assertEqual(self.session.cardinals(form, "_NET_WM_ICON"), icon_pixels(ICON))
                self.assertEqual(program.close_window(), 0, program.output())

    def test_the_first_showing_centres_the_frame_on_the_desktop_and_no_later_one(self):
        program = self.launch()
        form = program.shown()  # centred, or it gives up
        self.session.xdotool("windowmove", "--sync", form, "100", "120")
        moved = self.session.geometry(form)
        self.assertEqual(moved[:2], (100, 120))
        self.session.offer("earlier")
        program.click(FORM)
        wait_until(program.iconic, message="the form to go to its button")
        program.restore()
        self.assertEqual(self.session.geometry(form), moved)

    def test_the_client_is_painted_in_the_active_style(self):
        program = self.launch()
        width, height, pixels = self.session.pixels(program.shown())
        self.assertEqual((width, height), CLIENT)
        self.assertEqual({pixels[y][x] for y in range(height) for x in range(8)}, {DARK_WINDOW})
        self.assertIn(DARK_TEXT, {pixels[y][x] for y in range(height) for x in range(8, width)})

        # Without the style: the system's colours (a case of both programs,
        # harness.behaviour.StyleCases), and here the labels' own white, which
        # the Qt form's labels keep where the Windows ones take the system's.
        program = self.launch(NOSTYLE)
        box, _ = program.copy_box("Error")
        program.answer_box(box, "Escape")
        width, height, pixels = self.session.pixels(program.shown())
        face = pixels[height - 1][0]
        self.assertNotIn(face, (DARK_WINDOW, (255, 255, 255)))
        self.assertEqual({pixels[y][x] for y in range(height) for x in range(8)}, {face})
        self.assertEqual(pixels[0][8], (255, 255, 255))
        self.assertIn((0, 0, 0), {pixels[y][x] for y in range(height) for x in range(8, width)})


class FontTest(ProgramTest):
    def painted(self, form, scale):
        """A screenshot of the client area once both lines are on it:
        (width, pixels, the rows of each line); Label2's starts at y = 21."""
        def shot():
            width, height, pixels = self.session.pixels(form)
            bands = (range(0, round(21 * scale)), range(round(21 * scale), height))
            drawn = all(any(DARK_TEXT in pixels[y] for y in band) for band in bands)
            return drawn and (width, pixels, bands)
        return wait_until(shot, message="the form to show both lines")

    def test_both_lines_are_whole_at_each_scale_with_the_fonts_that_the_package_brings(self):
        # DejaVu Sans, the sans serif of a bare Debian and of Xfce and MATE, is
        # a sixth wider than the form's design font and was cut off.
        dejavu = [path for path in font_files("fonts-dejavu-core")
                  if Path(path).name.startswith("DejaVuSans") and "Mono" not in path]
        brought = [path for package in package_dependencies() for path in font_files(package)]
        self.assertTrue(brought, "the package brings no fonts")
        fonts = {"DejaVu Sans alone": self.session.fonts("dejavu", dejavu),
                 "with the package's fonts": self.session.fonts("package", dejavu + brought)}
        for scale in (1, 1.25, 1.5, 2):
            shots = {}
            for name, config in fonts.items():
                with self.subTest(scale=scale, fonts=name):
                    program = self.launch(scale=scale, FONTCONFIG_FILE=config)
                    width, pixels, bands = self.painted(program.shown(), scale)
                    # A cut line ends in a letter at the edge; a whole one
                    # leaves a gap of background after its last dot.
                    for line, rows in enumerate(bands, start=1):
                        self.assertLess(ink_ends(pixels, rows, DARK_WINDOW), width - 2 * scale,
                                        f"line {line} reaches the right edge")
                    shots[name] = pixels
                    self.assertEqual(program.close_window(), 0, program.output())
            if len(shots) == 2:  # else a row has failed already
                with self.subTest(scale=scale, fonts="both"):
                    # The package's font is the one drawn, not DejaVu Sans made smaller.
                    first, second = shots.values()
                    self.assertTrue(first != second, "the same text with and without the package's fonts")


class ExitTest(ProgramTest):
    def start_diodon(self):
        """Diodon, on a session bus of its own; its process group is the bus,
        Diodon and the Zeitgeist store that the bus starts for it."""
        manager = self.session.start(["dbus-run-session", "--", "diodon"], start_new_session=True)
        self.addCleanup(stop_group, manager)
        # Diodon takes only what comes to the clipboard once it is ready, not
        # what is there when it starts: offer texts until it takes one.
        offered = itertools.count()

        def takes_a_text():
            text = f"for diodon {next(offered)}"
            holder = self.session.offer(text)
            try:
                wait_until(lambda: self.diodon_has(text), timeout=1)
            except TimeoutError:
                pass
            self.session.stop(holder)
            return self.diodon_has(text)

        wait_until(takes_a_text, message="diodon to take a first text")
        return manager

    def diodon_has(self, text):
        """Diodon hands each text that it takes to Zeitgeist, whose database
        then holds it; the database's journal comes and goes as it writes."""
        store = Path(self.session.home, ".local", "share", "zeitgeist")
        for path in store.glob("activity.sqlite*"):
            try:
                if text.encode() in path.read_bytes():
                    return True
            except FileNotFoundError:
                pass
        return False

    def start_handover_manager(self):
        manager = self.session.start([sys.executable, str(HELPERS / "clipboard_manager.py")], stdout=subprocess.PIPE,
                                text=True, start_new_session=True)
        self.addCleanup(stop_group, manager)
        self.assertEqual(manager.stdout.readline().strip(), "ready")
        return manager

    def test_closing_ends_the_program_and_a_clipboard_manager_keeps_the_name(self):
        for manager in [None, "diodon", "handover"]:
            with self.subTest(manager=manager):
                running = {None: lambda: None, "diodon": self.start_diodon,
                           "handover": self.start_handover_manager}[manager]()
                program = self.launch()
                program.shown()
                name = self.assert_run(program, "en_US.UTF-8", FORM, FORM)
                if manager == "diodon":
                    wait_until(lambda: self.diodon_has(name), message="diodon to take the name")
                program.restore()
                self.assertEqual(program.close_window(), 0, program.output())
                if manager is None:
                    self.assertIsNone(self.clipboard_text())
                    continue
                wait_until(lambda: self.clipboard_text() == name, message=lambda: f"the name {name!r} to outlive the program: the clipboard holds {self.clipboard_text()!r}, "
                              f"the manager {'runs' if running.poll() is None else 'has exited'}")
                if manager == "handover":
                    self.assertEqual(running.stdout.readline().strip(), "saved " + name)
                stop_group(running)


if __name__ == "__main__":
    unittest.main(verbosity=2)
