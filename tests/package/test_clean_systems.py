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
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import ROOT
from harness.debian import debian_mirror, note, release_folder, remove
from harness.demo import assert_demo_ran
from harness.linux_program import Program, Session
from harness.release import clone, git, released_dist
from harness.waits import wait_until
from harness.window import FORM

CACHE = Path(ROOT, "build", "clean-systems")
WORK = CACHE / "work"
SUITES = {"bookworm": "Debian 12", "trixie": "Debian 13"}
DESKTOP_ENTRY = "/usr/share/applications/org.tolvane.Tolvane.desktop"
LOCALE = "en_US.UTF-8"
# What `locales` brings along: it must add no library that the program could use.
LOCALE_PACKAGES = {"locales", "libc-l10n"}
INSIDE_ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
              "LC_ALL": "C.UTF-8", "TZ": "UTC", "DEBIAN_FRONTEND": "noninteractive"}


def host_debian_version():
    """The major version of the Debian release that these tests run on."""
    fields = dict(line.split("=", 1) for line in Path("/etc/os-release").read_text().splitlines() if "=" in line)
    return int(fields.get("VERSION_ID", "0").strip('"').split(".")[0] or 0)


def start_base(suite, mirror):
    """Starts debootstrap for a base system that is not kept yet; None if it is."""
    if (CACHE / f"base-{suite}").is_dir():
        return None
    partial = CACHE / f"base-{suite}.partial"
    remove(partial)
    with open(CACHE / f"base-{suite}.log", "wb") as log:
        return subprocess.Popen(["debootstrap", "--variant=minbase", suite, str(partial), mirror],
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def finish_base(suite, process):
    if process is None:
        return
    partial = CACHE / f"base-{suite}.partial"
    code = process.wait(1800)
    release_folder(partial)  # debootstrap's own mounts, when it failed
    if code != 0:
        raise RuntimeError(f"debootstrap {suite} failed:\n" + (CACHE / f"base-{suite}.log").read_text()[-4000:])
    # No service starts in a chroot when a package is installed.
    policy = partial / "usr/sbin/policy-rc.d"
    policy.write_text("#!/bin/sh\nexit 101\n")
    policy.chmod(0o755)
    partial.rename(CACHE / f"base-{suite}")


def released_package(commit):
    """The Debian package of the release of the commit."""
    return next(released_dist(commit, WORK).glob("tolvane_*_amd64.deb"))


class System:
    """A fresh copy of a clean base system, with what a chroot needs mounted
    while it is open; unmounted and removed when it closes."""

    def __init__(self, suite):
        self.suite = suite
        WORK.mkdir(parents=True, exist_ok=True)
        self.root = tempfile.mkdtemp(dir=WORK, prefix=suite + "-")

    def __enter__(self):
        try:
            subprocess.run(["cp", "-a", str(CACHE / f"base-{self.suite}") + "/.", self.root], check=True)
            archives = CACHE / f"apt-{self.suite}"
            (archives / "partial").mkdir(parents=True, exist_ok=True)
            for command in (["-t", "proc", "proc", "/proc"], ["--bind", "/dev", "/dev"],
                            ["--make-private", "/dev"], ["--bind", "/dev/pts", "/dev/pts"],
                            ["-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/dev/shm"],
                            ["--bind", str(archives), "/var/cache/apt/archives"]):
                command[-1] = self.path(command[-1])
                subprocess.run(["mount"] + command, check=True, capture_output=True)
            # Written in place of a link, which would lead out of the system.
            resolver = self.path("/etc/resolv.conf")
            if os.path.islink(resolver):
                os.unlink(resolver)
            shutil.copyfile("/etc/resolv.conf", resolver)
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *failure):
        self.close()

    def close(self):
        remove(self.root)

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def run(self, *command, check=True, timeout=1800, **environment):
        env = dict(INSIDE_ENV, **environment)
        result = subprocess.run(["chroot", self.root] + list(command), env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("in %s, %s failed (%d):\n%s%s" % (
                self.suite, shlex.join(command), result.returncode, result.stdout[-4000:], result.stderr[-4000:]))
        return result

    def packages(self):
        return set(self.run("dpkg-query", "-W", "-f", "${Package}\n").stdout.split())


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

            # A locale whose long time is not C's, from Debian's own package.
            installed = system.packages()
            system.run("apt-get", "install", "-y", "-q", "--no-install-recommends", "locales")
            self.assertLessEqual(system.packages() - installed, LOCALE_PACKAGES)
            system.run("localedef", "-i", LOCALE.split(".")[0], "-f", "UTF-8", LOCALE)
            pattern = system.run("locale", "t_fmt", LC_ALL=LOCALE).stdout.strip()
            self.assertNotEqual(pattern, system.run("locale", "t_fmt", LC_ALL="C").stdout.strip())

            listed = system.run("dpkg", "-L", "tolvane").stdout.split()
            self.check_run(system, pattern)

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

    def check_run(self, system, pattern):
        """Starts the program as its desktop entry says, on a display outside
        the system, clicks it and closes it."""
        exec_line = re.search(r"^Exec=(.*)$", Path(system.path(DESKTOP_ENTRY)).read_text(), re.MULTILINE)[1]
        words = [word for word in shlex.split(exec_line) if not re.fullmatch(r"%[a-zA-Z]", word)]
        os.makedirs(system.path("/tmp/runtime"), mode=0o700)
        session = Session()
        self.addCleanup(session.close)
        program = Program(session, ["chroot", system.root] + words, locale_name=LOCALE, PATH=INSIDE_ENV["PATH"],
                          HOME="/root", XDG_RUNTIME_DIR="/tmp/runtime", TZ="UTC", QT_QPA_PLATFORM=None)
        self.addCleanup(program.end)
        program.shown()

        def names(start, end):
            # As the system's own locale data writes them.
            script = 'for s in $(seq %d %d); do date -d "@$s" "+Archi %%Y-%%-m-%%-d $0"; done' % (start, end)
            return {line.replace(":", ".") for line in
                    system.run("sh", "-c", script, pattern, LC_ALL=LOCALE).stdout.splitlines()}

        session.new_name(lambda: program.click(FORM), LOCALE, program.output, names)
        wait_until(program.iconic, message="the form to go to its button")
        program.restore()
        self.assertEqual(program.close(), 0, program.output())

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
