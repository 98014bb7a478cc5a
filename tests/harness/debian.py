"""Debian systems of the tests' own (debootstrap, chroot): the mirror that
this machine takes its packages from, folders with mounts and processes in
them, released and removed; and dpkg on this machine itself, in turn with
any other package manager."""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from harness.waits import wait_for_lock


def note(text):
    print(text, file=sys.stderr, flush=True)


# The lock that apt and dpkg take before they change this machine's packages.
FRONTEND_LOCK = "/var/lib/dpkg/lock-frontend"


def host_dpkg(*args, wait=600):
    """dpkg with args on this machine, once no other package manager (an
    upgrade, another test run) holds the package database, for at most
    `wait` seconds: the lock is taken here and held for dpkg, as apt does
    (DPKG_FRONTEND_LOCKED). A wait is logged. Returns dpkg's result."""
    with open(FRONTEND_LOCK, "a") as lock:
        wait_for_lock(lock, "another package manager", wait)
        return subprocess.run(["dpkg", *args], env=dict(os.environ, DPKG_FRONTEND_LOCKED="1"),
                              capture_output=True, text=True, check=True)


def debian_mirror():
    """The Debian archive that apt takes this machine's own release from."""
    codename = re.search(r"^VERSION_CODENAME=(\S+)$", Path("/etc/os-release").read_text(), re.MULTILINE)[1]
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        for stanza in re.split(r"\n\s*\n", Path(path).read_text()):
            fields = dict(re.findall(r"^([\w-]+):\s*(.*)$", stanza, re.MULTILINE))
            if ("deb" in fields.get("Types", "").split() and codename in fields.get("Suites", "").split()
                    and fields.get("Enabled", "yes") != "no"):
                return fields["URIs"].split()[0]
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if os.path.exists(path):
            for uri, suite in re.findall(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+(\S+)", Path(path).read_text(),
                                         re.MULTILINE):
                if suite == codename:
                    return uri
    raise RuntimeError(f"no apt source of {codename} on this machine")


def mounts_under(folder):
    prefix = os.path.realpath(folder) + "/"
    points = []
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            point = re.sub(r"\\([0-7]{3})", lambda code: chr(int(code[1], 8)), line.split()[1])
            if point.startswith(prefix):
                points.append(point)
    return points


def stop_processes_under(folder):
    """Kills what still runs with its root in the folder: a program of a
    failed test, or a daemon that a package's script started."""
    prefix = os.path.realpath(folder) + "/"
    for link in glob.glob("/proc/[0-9]*/root"):
        try:
            if (os.readlink(link) + "/").startswith(prefix):
                os.kill(int(link.split("/")[2]), signal.SIGKILL)
        except OSError:
            pass  # gone meanwhile, or not ours to read


def release_folder(folder):
    """Unmounts all that is mounted in the folder, deepest first (lazily
    where a mount is still busy), so that it can be removed."""
    stop_processes_under(folder)
    for _ in range(5):
        points = mounts_under(folder)
        if not points:
            return
        for point in sorted(points, key=len, reverse=True):
            if subprocess.run(["umount", point], capture_output=True).returncode != 0:
                subprocess.run(["umount", "--lazy", point], capture_output=True)
    raise RuntimeError(f"still mounted: {mounts_under(folder)}")


def remove(folder):
    if os.path.lexists(folder):
        release_folder(folder)
        shutil.rmtree(folder)
