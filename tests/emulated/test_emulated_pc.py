"""The release's 32-bit Windows program, the portable zip's Tolvane.exe and
the x86 installer, end to end in an emulated PC: this machine's kernel runs
no 32-bit code, so QEMU's software CPU (no KVM needed) runs a whole x86-64
PC with Debian 12 and 32-bit Wine, and in it the Windows tests of
tests/e2e and tests/package that matter most, with the i686 build of the
probe and of the test programs, and the i686 unit tests.

The PC's root disk is made from Debian packages alone (make_root.sh, with
debootstrap from the mirror that apt uses here), written as an ext4 image
without mounting anything, booted once to make the 32-bit Wine prefix that
each test run copies, and kept outside the clone, in a folder named by a
hash of the scripts that make it: a second run on this machine reuses it,
and a change of them makes a new one. Each step writes under a temporary
name that is renamed once the step is complete, so that a half-made disk is
never used; a kept one is checked before use and made again when damaged.

A test run boots the kept disk behind a throwaway overlay, with a second
disk that holds the tests, the programs and the test cases to run; the
guest writes each case's outcome there, and the host reads it back after
the power-off. The host follows the console: a kernel that oopses or
panics, a guest that never comes up or that falls silent, and a run that
takes too long all end the machine at once, with the console's last lines.

Needs root, qemu-system-x86, debootstrap, e2fsprogs, the mirror, the win32
preset's build and the release (kept by test_reproducible, or made here):
    python3 -m unittest -v test_emulated_pc        (in tests/emulated)
"""
import collections
import fcntl
import hashlib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path
from unittest import mock

from harness import ROOT, TESTS
from harness.debian import debian_mirror, note, remove
from harness.guest import GUEST_CASES, OTHER_CASES, check_guest_cases, guest_cases
from harness.release import git, released_dist

HERE = TESTS / "emulated"

BUILD32 = Path(os.environ.get("TOLVANE_WIN32_BUILD", ROOT / "build" / "win32"))
WORK = Path(os.environ.get("TOLVANE_EMULATED_WORK", ROOT / "build" / "emulated"))
# What the guest runs from the build: the probe, the test programs and the unit tests.
BUILD_FILES = ["tests/probe/probe.exe", "tests/probe/probe_hook.dll", "tests/probe/sample_window.exe",
               "tests/e2e/Tolvane_nostyle.exe", "tests/e2e/Tolvane_badstyle.exe", "tests/e2e/Tolvane_fault.exe",
               "tests/e2e/Tolvane_intl.exe", "tests/e2e/dwmapi.dll",
               "tests/core_tests.exe", "tests/platform_tests.exe", "tests/regional_tests.exe"]
TEST_FOLDERS = ["harness", "e2e", "package", "emulated"]

# Bounds of the emulated PC, in seconds: a step of a test (a window to show,
# a click to be handled) in an emulated CPU on a busy machine; the guest's
# kernel reaching its first process; the console's silence, which is longer
# than any step that fails (a probe may take twice a step), after which the
# guest says why; a whole boot to make the Wine prefix, and a test run.
STEP = 300
COMING_UP = 600
SILENCE = 4 * STEP
PREPARING = 2400
TESTING = 3600
# A kernel that hit one of these is broken and will not do the work; the
# others are the initramfs giving up on the root disk or its first process,
# and falling back to a shell that waits for a user.
KERNEL_FAULT = re.compile(r"Kernel panic|\bOops\b|\bBUG:|general protection fault")
BOOT_FAULT = re.compile(r"Target filesystem doesn't have|Gave up waiting for root|can't access tty|"
                        r"\(initramfs\)|No init found")
TEMPLATE = "/opt/tolvane/wine32-prefix"
QEMU = "qemu-system-x86_64"


def cache_folder():
    """Where the slow parts are kept between runs, outside the clone."""
    if os.environ.get("TOLVANE_TEST_CACHE"):
        return Path(os.environ["TOLVANE_TEST_CACHE"], "emulated-pc")
    if os.geteuid() == 0:
        return Path("/var/cache/tolvane-tests/emulated-pc")
    return Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache"), "tolvane-tests", "emulated-pc")


CACHE = cache_folder()


def digest(*parts):
    hashed = hashlib.sha256()
    for part in parts:
        hashed.update(part if isinstance(part, bytes) else part.encode())
        hashed.update(b"\0")
    return hashed.hexdigest()[:16]


def run(command, timeout, what, **options):
    began = time.monotonic()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout,
                            **options)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%s exited with %d):\n%s%s" % (what, command[0], result.returncode,
                                                                     result.stdout[-3000:], result.stderr[-3000:]))
    return time.monotonic() - began


class GuestFailure(RuntimeError):
    """The emulated PC did not do its work: what happened, and the console's last lines."""

    def __init__(self, what, lines, console):
        super().__init__("%s\nThe console's last lines (all of it: %s):\n    %s"
                         % (what, console, "\n    ".join(lines) or "(nothing)"))


def boot(pc, work_image, console, bound, keep_root=False):
    """Boots the PC with the work disk as its second disk, follows its
    console (kept in the file console) until it powers off, and returns the
    seconds it took. Raises GuestFailure when its kernel fails, when it does
    not come up or falls silent for too long, when it ends without saying
    that its work finished, or when bound seconds pass; the machine is ended
    in every case. Unless keep_root, what the guest writes to its root disk
    goes to an overlay that QEMU throws away."""
    command = [QEMU, "-machine", "q35",
               # Without SMAP: with it, the guest kernel oopses on 32-bit Wine's return to its own segments.
               "-cpu", "max,-smap", "-smp", "2", "-m", "4096", "-accel", "tcg,thread=multi",
               "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot", "-nic", "none",
               "-kernel", str(pc / "vmlinuz"), "-initrd", str(pc / "initrd.img"),
               "-append", "root=/dev/vda rw console=ttyS0 init=/sbin/tolvane-init panic=-1",
               "-drive", "file=%s,if=virtio,format=raw%s" % (pc / "root.img", "" if keep_root else ",snapshot=on"),
               "-drive", "file=%s,if=virtio,format=raw" % work_image]
    began = time.monotonic()
    last = collections.deque(maxlen=40)
    failure = None
    finished = False
    up = False
    heard = began
    pending = b""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        with open(console, "wb") as log:
            while True:
                now = time.monotonic()
                if now - began > bound:
                    failure = "The emulated PC did not finish within %d s." % bound
                elif not up and now - began > COMING_UP:
                    failure = "The emulated PC did not come up: its kernel did not start its first process " \
                              "within %d s." % COMING_UP
                elif now - heard > SILENCE:
                    failure = "The emulated PC hangs: its console has been silent for %d s." % SILENCE
                if failure:
                    break
                if not select.select([process.stdout], [], [], 5)[0]:
                    continue
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break  # QEMU has ended: the guest powered off, or its kernel panicked
                log.write(chunk)
                log.flush()
                heard = time.monotonic()
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    text = line.decode("utf-8", errors="replace").rstrip("\r")
                    last.append(text)
                    up = up or text.startswith("tolvane-guest: up")
                    finished = finished or text.startswith("tolvane-guest: finished")
                    if KERNEL_FAULT.search(text) and not failure:
                        failure = "The emulated PC's kernel failed: %s" % text.strip()
                    elif BOOT_FAULT.search(text) and not up and not failure:
                        failure = "The emulated PC did not boot: %s" % text.strip()
                if failure:
                    # The rest of the kernel's report, briefly, then the machine goes.
                    settle = time.monotonic() + 5
                    while time.monotonic() < settle and select.select([process.stdout], [], [], 1)[0]:
                        chunk = os.read(process.stdout.fileno(), 65536)
                        if not chunk:
                            break
                        log.write(chunk)
                        last.extend(chunk.decode("utf-8", errors="replace").replace("\r", "").splitlines())
                    break
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdout.close()
    if pending:
        last.append(pending.decode("utf-8", errors="replace").rstrip("\r"))
    if not failure and not finished:
        failure = "The emulated PC ended (QEMU exit code %d) without finishing its work." % process.returncode
    if failure:
        raise GuestFailure(failure, list(last), console)
    return time.monotonic() - began


def make_disk(folder, image, size):
    """An ext4 image holding the folder, made without mounting anything."""
    if image.exists():
        image.unlink()
    return run(["mke2fs", "-q", "-t", "ext4", "-d", str(folder), str(image), size], 600, "making the disk " + image.name)


def read_back(image, inside, outside):
    """Copies a file of the disk image to outside; False when it is not there."""
    if outside.exists():
        outside.unlink()
    subprocess.run(["debugfs", "-R", "dump %s %s" % (inside, outside), str(image)], stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=120)
    return outside.exists()


def listed(image, folder):
    result = subprocess.run(["debugfs", "-R", "ls -p %s" % folder, str(image)], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=120)
    # Lines of "/inode/mode/uid/gid/name/size/".
    return [fields[5] for fields in (line.split("/") for line in result.stdout.splitlines()) if len(fields) > 6
            and fields[5] not in (".", "..")]


def remove_others(keep):
    """Removes what was kept for other scripts: one machine's worth is enough."""
    for entry in CACHE.iterdir():
        if entry.name.split("-")[0] == keep.name.split("-")[0] and entry != keep:
            remove(entry)


def made_root():
    """The kept root folder that make_root.sh made, made first if missing."""
    script = HERE / "make_root.sh"
    root = CACHE / ("root-" + digest(script.read_bytes()))
    if (root / "tolvane-made").is_file() and any((root / "boot").glob("vmlinuz-*")):
        return root
    partial = root.with_name(root.name + ".partial")
    remove(partial)
    remove(root)
    note("\nMaking the emulated PC's system from the Debian mirror (minutes) in %s" % root)
    seconds = run(["bash", str(script), str(partial), debian_mirror()], 3600, "make_root.sh")
    (partial / "tolvane-made").write_text("made by make_root.sh in %.0f s\n" % seconds)
    partial.rename(root)
    note("The system made in %.0f s" % seconds)
    remove_others(root)
    return root


def intact(pc, key):
    """A kept PC whose stamp is its key, with its files, and whose disk's file system is clean."""
    try:
        if (pc / "stamp").read_text().strip() != key:
            return False
    except OSError:
        return False
    if not all((pc / name).is_file() for name in ("root.img", "vmlinuz", "initrd.img")):
        return False
    return subprocess.run(["e2fsck", "-fn", str(pc / "root.img")], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600).returncode == 0


def ready_pc():
    """The kept PC (root disk, kernel and initrd, with a made Wine prefix),
    made first when it is missing, out of date or damaged; while another run
    makes it, this one waits."""
    CACHE.mkdir(parents=True, exist_ok=True)
    with open(CACHE / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return _ready_pc()


def _ready_pc():
    script = HERE / "make_root.sh"
    key = digest(script.read_bytes(), (HERE / "init.sh").read_bytes(), (HERE / "prepare.sh").read_bytes())
    pc = CACHE / ("pc-" + key)
    began = time.monotonic()
    if intact(pc, key):
        note("\nThe emulated PC kept in %s (checked in %.0f s)" % (pc, time.monotonic() - began))
        return pc
    root = made_root()
    partial = pc.with_name(pc.name + ".partial")
    remove(partial)
    remove(pc)
    partial.mkdir()
    kernels = sorted((root / "boot").glob("vmlinuz-*"))
    shutil.copyfile(kernels[-1], partial / "vmlinuz")
    shutil.copyfile(root / "boot" / ("initrd.img-" + kernels[-1].name[len("vmlinuz-"):]), partial / "initrd.img")
    image = partial / "root.img"
    seconds = make_disk(root, image, "6G")
    # The first process is written into the image: the kept folder stays as
    # make_root.sh left it. (debugfs writes into its current folder, by name.)
    (partial / "requests").write_text("cd /usr/sbin\nwrite %s tolvane-init\nsif tolvane-init mode 0100755\n"
                                      % (HERE / "init.sh"))
    run(["debugfs", "-w", "-f", str(partial / "requests"), str(image)], 120, "writing the first process into the disk")
    (partial / "requests").unlink()
    note("The root disk made in %.0f s; booting it once to make the 32-bit Wine prefix" % seconds)

    work = partial / "work"
    work.mkdir()
    shutil.copyfile(HERE / "prepare.sh", work / "run")
    seconds = boot(partial, make_disk_for(work, partial / "work.img"), partial / "console.log", PREPARING,
                   keep_root=True)
    if "\nprepared" not in (partial / "console.log").read_text(errors="replace").replace("\r", ""):
        raise GuestFailure("The emulated PC did not finish making its Wine prefix.",
                           (partial / "console.log").read_text(errors="replace").splitlines()[-40:],
                           partial / "console.log")
    shutil.rmtree(work)
    (partial / "work.img").unlink()
    (partial / "stamp").write_text(key + "\n")
    partial.rename(pc)
    note("The Wine prefix made in a boot of %.0f s; the emulated PC ready after %.0f s in all"
         % (seconds, time.monotonic() - began))
    remove_others(pc)
    return pc


def make_disk_for(folder, image):
    make_disk(folder, image, "1G")
    return image


def release_files(dist):
    """The x86 installer and the portable zip of a release folder, and its version."""
    zips = sorted(dist.glob("Tolvane-*-x86.zip"))
    if not zips:
        raise RuntimeError("no portable zip in the release " + str(dist))
    version = re.fullmatch(r"Tolvane-(.+)-x86\.zip", zips[0].name)[1]
    return dist / ("Tolvane-%s-x86.msi" % version), zips[0], version


class WatchdogTest(unittest.TestCase):
    """What the host says of a PC that fails, with a script in QEMU's place
    that prints what such a PC's console would."""

    def test_a_failing_pc_is_ended_and_described(self):
        cases = [
            ("an oops", "echo 'tolvane-guest: up after 9 s'; echo 'BUG: unable to handle page fault'; "
                        "echo 'Oops: 0000 [#1] PREEMPT SMP'; exec sleep 600",
             "The emulated PC's kernel failed: BUG: unable to handle page fault"),
            ("no first process", "echo \"Target filesystem doesn't have requested /sbin/tolvane-init.\"; exec sleep 600",
             "The emulated PC did not boot: Target filesystem doesn't have requested /sbin/tolvane-init."),
            ("a hang", "echo 'tolvane-guest: up after 9 s'; echo 'tolvane-guest: a test ...'; exec sleep 600",
             "The emulated PC hangs: its console has been silent for 2 s."),
            ("a power-off before the end", "echo 'tolvane-guest: up after 9 s'; exit 0",
             "The emulated PC ended (QEMU exit code 0) without finishing its work."),
        ]
        with tempfile.TemporaryDirectory(prefix="tolvane-watchdog-") as folder:
            for what, script, message in cases:
                with self.subTest(what):
                    fake = Path(folder, "qemu")
                    fake.write_text("#!/bin/sh\n" + script + "\n")
                    fake.chmod(0o755)
                    began = time.monotonic()
                    with mock.patch.multiple(sys.modules[__name__], QEMU=str(fake), SILENCE=2, COMING_UP=30), \
                            self.assertRaises(GuestFailure) as raised:
                        boot(Path(folder), Path(folder, "work.img"), Path(folder, "console.log"), 60)
                    self.assertTrue(str(raised.exception).startswith(message + "\n"), str(raised.exception))
                    self.assertIn("tolvane", str(raised.exception).split("last lines")[1], "the console's lines")
                    self.assertLess(time.monotonic() - began, 30, "ended at once, not at the bound")


class EmulatedPcTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Before the PC takes minutes to find a misnamed case out.
        check_guest_cases()
        missing = [name for name in BUILD_FILES if not (BUILD32 / name).is_file()]
        if missing:
            raise unittest.SkipTest("build the win32 preset first: %s missing in %s" % (", ".join(missing), BUILD32))
        began = time.monotonic()
        remove(WORK)
        WORK.mkdir(parents=True)
        cls.pc = ready_pc()
        msi, portable, version = release_files(released_dist(git("rev-parse", "HEAD"), WORK))

        disk = WORK / "disk"
        for folder in TEST_FOLDERS:
            shutil.copytree(TESTS / folder, disk / "tolvane" / "tests" / folder,
                            ignore=shutil.ignore_patterns("__pycache__", "*.cpp", "*.txt"))
        for name in BUILD_FILES:
            (disk / "build" / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(BUILD32 / name, disk / "build" / name)
        # The program under test is the one that users download.
        with zipfile.ZipFile(portable) as archive:
            (disk / "build" / "src").mkdir(parents=True)
            (disk / "build" / "src" / "Tolvane.exe").write_bytes(archive.read("Tolvane.exe"))
        (disk / "dist").mkdir()
        for path in (msi, portable):
            shutil.copyfile(path, disk / "dist" / path.name)
        (disk / "results").mkdir()
        shutil.copyfile(HERE / "run_tests.sh", disk / "run")
        environment = {
            "TOLVANE_WINEARCH": "win32", "TOLVANE_STEP_SECONDS": str(STEP), "TOLVANE_BUILD_DIR": "/work/build",
            "TOLVANE_PREFIX_TEMPLATE": TEMPLATE, "TOLVANE_E2E_PREFIX": "/root/e2e-prefix",
            "TOLVANE_INSTALLER_PREFIX": "/root/installer-prefix", "TOLVANE_UNIT_PREFIX": "/root/unit-prefix",
            "TOLVANE_VERSION": version, "TOLVANE_INSTALLER_X86": "/work/dist/" + msi.name,
            "TOLVANE_PORTABLE_ZIP": "/work/dist/" + portable.name,
            "TOLVANE_RELEASE_PROGRAM": "/work/build/src/Tolvane.exe"}
        (disk / "cases.json").write_text(json.dumps({"environment": environment, "shared": GUEST_CASES,
                                                     "cases": [case for case, _ in OTHER_CASES]}, indent=1))
        cls.work_image = make_disk_for(disk, WORK / "work.img")
        shutil.rmtree(disk)
        note("The work disk ready after %.0f s; the emulated PC runs the tests" % (time.monotonic() - began))

        cls.console = WORK / "console.log"
        try:
            seconds = boot(cls.pc, cls.work_image, cls.console, TESTING)
        finally:
            cls.results = {}
            if read_back(cls.work_image, "/results/results.json", WORK / "results.json"):
                cls.results = json.loads((WORK / "results.json").read_text())
            for name in listed(cls.work_image, "/build"):
                if name.endswith(".png"):
                    read_back(cls.work_image, "/build/" + name, WORK / name.replace(".png", "-i686.png"))
        note("The emulated PC's test run took %.0f s (%.0f s since the start); console: %s; screenshots: %s"
             % (seconds, time.monotonic() - began, cls.console,
                " ".join(str(path) for path in sorted(WORK.glob("*-i686.png"))) or "none"))

    def test_the_32_bit_program_passes_the_windows_tests(self):
        records = self.results.get("records", {})
        for case, what in guest_cases():
            with self.subTest(what):
                record = records.get(case)
                if record is None:
                    # A class that could not be set up ran none of its cases.
                    holder = "setUpClass (%s)" % case.rsplit(".", 1)[0]
                    record = records.get(holder, {"outcome": "not run", "detail": "no outcome from the guest"})
                if record["outcome"] != "ok":
                    self.fail("32-bit, in the emulated PC: %s %s:\n%s" % (case, record["outcome"], record["detail"]))
        self.assertTrue(self.results.get("finished"), "the guest's test run did not finish")


if __name__ == "__main__":
    if sys.argv[1:] == ["--make"]:
        # Only the kept PC, made if need be: scripts/test.sh has it made
        # beside the builds, and the test then finds it ready.
        print(ready_pc())
    else:
        unittest.main()
