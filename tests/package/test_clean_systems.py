"""The released Debian package on clean Debian 12 and Debian 13 systems
(debootstrap minbase, from the Debian mirror that apt uses here), and the
README's run command on the clean Debian 13 one.

The package is made by scripts/release.sh from a clone of the commit under
test, installed with apt-get from the .deb without recommended packages, so
that its Depends alone must bring all that the program needs, and nothing of
the tests is in the system yet: the X server, the window manager and the
tools that drive them run outside it, and reach the program through X's
socket. The program is started as its desktop entry's Exec line says; a
click gives a name in the locale's form (en_US, whose long time is 12-hour)
and sends the window to its button, closing it ends the program with exit
code 0, and `apt-get purge` leaves none of the package's files.

Each base system is made once and kept in build/clean-systems/ with the
packages that apt fetched; every test works on a fresh copy of it, which is
unmounted and removed after it, also when the test fails (what a killed run
left is unmounted and removed at the next start). The run command, which
installs the build's packages and builds the program, takes the longest.

Needs root, debootstrap, the network to the mirror, and what
scripts/install-deps.sh installs:
    python3 -m unittest -v test_clean_systems        (in tests/package)
"""
import datetime
import os
import re
import shutil
import time
import unittest

from harness.clean_systems import (CACHE, LOCALE, SUITES, WORK, System, add_locale, check_program_runs, finish_base,
                                   host_debian_version, start_base)
from harness.debian import debian_mirror, note, remove
from harness.demo import assert_demo_ran
from harness.release import clone, git, released_dist


def released_package(commit):
    """The Debian package of the release of the commit."""
    return next(released_dist(commit, WORK).glob("tolvane_*_amd64.deb"))


class CleanSystemTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        CACHE.mkdir(parents=True, exist_ok=True)
        # What a run killed on its way left behind.
        remove(WORK)
        for partial in CACHE.glob("base-*.partial"):
            remove(partial)
        cls.commit = git("rev-parse", "HEAD")
        began = time.monotonic()
        mirror = debian_mirror()
        making = {suite: start_base(suite, mirror) for suite in SUITES}
        try:
            cls.deb = released_package(cls.commit)
        except BaseException:
            for process in making.values():
                if process is not None:
                    process.kill()
                    process.wait()
            raise
        for suite, process in making.items():
            finish_base(suite, process)
        note(f"\nThe release and the base systems ready after {time.monotonic() - began:.0f} s")

    @classmethod
    def tearDownClass(cls):
        remove(WORK)

    def test_debian_12_package(self):
        # A package made on a later release asks for that release's libraries.
        if host_debian_version() > 12:
            self.skipTest("the release made on Debian %d is for Debian %d and later"
                          % (host_debian_version(), host_debian_version()))
        self.check_package("bookworm")

    def test_debian_13_package(self):
        self.check_package("trixie")

    def check_package(self, suite):
        began = time.monotonic()
        with System(suite) as system:
            system.run("apt-get", "update", "-qq")
            before = system.packages()
            shutil.copy(self.deb, system.path("/tmp"))
            system.run("apt-get", "install", "-y", "-q", "--no-install-recommends", "/tmp/" + self.deb.name)
            self.assertIn("tolvane", system.packages() - before)

            # The program and Qt's X11 plugin find every library they link.
            owners = system.run("dpkg-query", "-S", "*/platforms/libqxcb.so", check=False).stdout
            plugin = re.findall(r"^\S+: (\S+)$", owners, re.MULTILINE)
            self.assertEqual(len(plugin), 1, "Qt's xcb plugin installed once: " + owners)
            for binary in ["/usr/bin/tolvane"] + plugin:
                linked = system.run("ldd", binary).stdout
                self.assertNotIn("not found", linked, binary)

            pattern = add_locale(self, system)
            listed = system.run("dpkg", "-L", "tolvane").stdout.split()
            check_program_runs(self, system, pattern)

            system.run("apt-get", "purge", "-y", "-q", "tolvane")
            self.assertNotEqual(system.run("dpkg-query", "-W", "tolvane", check=False).returncode, 0,
                                "dpkg still knows tolvane after the purge")
            left = []
            for name in listed:
                if os.path.isdir(system.path(name)) and not os.path.islink(system.path(name)):
                    # A folder stays only while another package has it too.
                    if system.run("dpkg-query", "-S", name, check=False).returncode != 0:
                        left.append(name)
                elif os.path.lexists(system.path(name)):
                    left.append(name)
            self.assertEqual(left, [], "files of the package left after apt-get purge")
        note(f"\n{SUITES[suite]}: the package checked in {time.monotonic() - began:.0f} s")

    def test_debian_13_run_command(self):
        began = time.monotonic()
        with System("trixie") as system:
            clone(system.path("/root/tolvane"), self.commit)
            clock = lambda: datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
            started = clock().replace(microsecond=0)
            # As a new user runs it there: no display.
            result = system.run("bash", "/root/tolvane/scripts/run.sh", check=False, timeout=3000, LC_ALL=LOCALE)
            assert_demo_ran(self, result, started, clock, system.path)
        note(f"\nDebian 13: the run command checked in {time.monotonic() - began:.0f} s")


if __name__ == "__main__":
    unittest.main()
