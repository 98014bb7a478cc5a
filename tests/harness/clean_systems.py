"""Clean Debian 12 and 13 systems (debootstrap minbase, from the Debian
mirror that apt uses here), kept in build/clean-systems/ with the packages
that apt fetched; every test works on a fresh copy, which is unmounted and
removed after it. And the Linux program started in one of them, on a
display outside it, as its desktop entry says, clicked and closed."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import ROOT
from harness.debian import release_folder, remove
from harness.linux_program import Program, Session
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
    CACHE.mkdir(parents=True, exist_ok=True)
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


def add_locale(test, system):
    """Installs Debian's locales package, which must bring no library that
    the program could use, and makes a locale whose long time is not C's;
    returns its time pattern."""
    installed = system.packages()
    system.run("apt-get", "install", "-y", "-q", "--no-install-recommends", "locales")
    test.assertLessEqual(system.packages() - installed, LOCALE_PACKAGES)
    system.run("localedef", "-i", LOCALE.split(".")[0], "-f", "UTF-8", LOCALE)
    pattern = system.run("locale", "t_fmt", LC_ALL=LOCALE).stdout.strip()
    test.assertNotEqual(pattern, system.run("locale", "t_fmt", LC_ALL="C").stdout.strip())
    return pattern


def check_program_runs(test, system, pattern):
    """Starts the program as its desktop entry says, on a display outside
    the system, clicks it and closes it."""
    exec_line = re.search(r"^Exec=(.*)$", Path(system.path(DESKTOP_ENTRY)).read_text(), re.MULTILINE)[1]
    words = [word for word in shlex.split(exec_line) if not re.fullmatch(r"%[a-zA-Z]", word)]
    os.makedirs(system.path("/tmp/runtime"), mode=0o700)
    session = Session()
    test.addCleanup(session.end)
    program = Program(session, ["chroot", system.root] + words, locale_name=LOCALE, PATH=INSIDE_ENV["PATH"],
                      HOME="/root", XDG_RUNTIME_DIR="/tmp/runtime", TZ="UTC", QT_QPA_PLATFORM=None)
    test.addCleanup(program.end)
    program.shown()

    def names(start, end):
        # As the system's own locale data writes them.
        script = 'for s in $(seq %d %d); do date -d "@$s" "+Archi %%Y-%%-m-%%-d $0"; done' % (start, end)
        return {line.replace(":", ".") for line in
                system.run("sh", "-c", script, pattern, LC_ALL=LOCALE).stdout.splitlines()}

    session.clipboard_name(lambda: program.click(FORM), LOCALE, program.output, names)
    wait_until(program.iconic, message="the form to go to its button")
    program.restore()
    test.assertEqual(program.close_window(), 0, program.output())
