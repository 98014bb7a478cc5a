"""The release's apt repository on clean Debian 12 and Debian 13 systems, as a
user sets it up: tolvane.sources copied into /etc/apt/sources.list.d/, then
`apt-get update` and `apt-get install tolvane`; the program runs and gives a
name on a click. A later release of a higher version, served in its place,
comes with `apt-get upgrade`. A repository whose Packages was changed after
it was signed, and one signed by another key, are refused by
`apt-get update` with apt's own error, and nothing is installed.

Both releases are made here by scripts/release.sh --signed, with throwaway
keys (harness.signing): the first from the commit under test, the second
from a scratch commit on top of it that raises the project's version. The
repository is served over HTTP on 127.0.0.1, which the chroot shares with
this machine; apt in the chroot has nothing but tolvane.sources to trust it.

Needs root, debootstrap, the network to the Debian mirror, and what
scripts/install-deps.sh installs:
    python3 -m unittest -v test_apt_repository        (in tests/package)
"""

import functools
import gzip
import http.server
import os
import re
import shutil
import tempfile
import threading
import time
import unittest

from harness.clean_systems import (CACHE, SUITES, WORK, System, add_locale, check_program_runs, finish_base,
                                   host_debian_version, start_base)
from harness.debian import debian_mirror, note, remove
from harness.release import clone, git, run_release
from harness.signing import Keyring, Keys, TimeStampServer, run, signing_env

SUITE = "dists/stable"
INDEX = SUITE + "/main/binary-amd64/Packages"


class RepositoryServer:
    """Serves, on 127.0.0.1 at a port that the system picks, whichever
    folder it is told to: a link that is moved, so that apt finds one
    repository or the other at the same address."""

    def __init__(self, folder):
        self.link = os.path.join(folder, "served")
        handler = functools.partial(Quiet, directory=self.link)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def serve(self, repository):
        scratch = self.link + ".new"
        os.symlink(repository, scratch)
        os.replace(scratch, self.link)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def signed_release(folder, output, env):
    started = time.monotonic()
    result = run_release(folder, output, env, options=["--signed"])
    if result.returncode != 0:
        raise AssertionError("the signed release of %s failed:\n%s%s" % (folder, result.stdout[-4000:],
                                                                         result.stderr[-4000:]))
    version = re.search(r"^Release (\S+) of commit", result.stdout, re.MULTILINE).group(1)
    note("\nThe signed release %s made in %.0f s" % (version, time.monotonic() - started))
    return version


def raised(version):
    """The version with its last number one higher."""
    numbers = version.split(".")
    return ".".join(numbers[:-1] + [str(int(numbers[-1]) + 1)])


WORK_DIR = KEYS = STAMPS = KEYRING = OTHER = SERVER = FIRST = SECOND = VERSIONS = None


def setUpModule():
    global WORK_DIR, KEYS, STAMPS, KEYRING, OTHER, SERVER, FIRST, SECOND, VERSIONS
    CACHE.mkdir(parents=True, exist_ok=True)
    remove(WORK)
    for partial in CACHE.glob("base-*.partial"):
        remove(partial)
    making = {suite: start_base(suite, debian_mirror()) for suite in SUITES}
    WORK_DIR = tempfile.mkdtemp(prefix="tolvane-apt-")
    KEYS = Keys(os.path.join(WORK_DIR, "keys"))
    STAMPS = TimeStampServer(KEYS)
    KEYRING = Keyring()
    OTHER = Keyring()
    SERVER = RepositoryServer(WORK_DIR)
    try:
        env = signing_env(KEYS, KEYS.pkcs12("code"), STAMPS, KEYRING, TOLVANE_APT_URL=SERVER.url)
        commit = git("rev-parse", "HEAD")
        first = clone(os.path.join(WORK_DIR, "first"), commit)
        FIRST = os.path.join(WORK_DIR, "first-dist")
        first_version = signed_release(first, FIRST, env)
        shutil.rmtree(first)

        # The next release: the same sources, a higher version.
        second = clone(os.path.join(WORK_DIR, "second"), commit)
        project = os.path.join(second, "CMakeLists.txt")
        with open(project) as file:
            text = file.read()
        with open(project, "w") as file:
            file.write(text.replace("VERSION %s " % first_version, "VERSION %s " % raised(first_version), 1))
        git("-c", "user.name=Tolvane test", "-c", "user.email=test@invalid", "commit", "--quiet", "-a",
            "-m", "A later version", cwd=second)
        SECOND = os.path.join(WORK_DIR, "second-dist")
        second_version = signed_release(second, SECOND, env)
        shutil.rmtree(second)
        VERSIONS = (first_version, second_version)
        if second_version != raised(first_version):
            raise AssertionError("the scratch commit made version %s, not %s" % (second_version, raised(first_version)))
    except BaseException:
        for process in making.values():
            if process is not None:
                process.kill()
                process.wait()
        tearDownModule()
        raise
    for suite, process in making.items():
        finish_base(suite, process)


def tearDownModule():
    for running in (SERVER, STAMPS, KEYRING, OTHER):
        if running is not None:
            running.stop()
    remove(WORK)
    if WORK_DIR:
        shutil.rmtree(WORK_DIR, ignore_errors=True)


def tampered_copy(name, change):
    """A copy of the first release's repository, changed after it was signed."""
    folder = os.path.join(WORK_DIR, name)
    if not os.path.isdir(folder):
        shutil.rmtree(folder + ".part", ignore_errors=True)
        shutil.copytree(os.path.join(FIRST, "apt"), folder + ".part")
        change(folder + ".part")
        os.rename(folder + ".part", folder)
    return folder


def changed_index(folder):
    """Another package's stanza added to Packages, and to the compressed
    copy that apt fetches first."""
    index = os.path.join(folder, INDEX)
    with open(index, "a") as file:
        file.write("\nPackage: tolvane-extra\nVersion: 1\nArchitecture: amd64\nFilename: pool/main/t/tolvane/none.deb\n"
                   "Size: 1\nSHA256: %s\nDescription: not signed\n" % ("0" * 64))
    with open(index, "rb") as plain, gzip.GzipFile(index + ".gz", "wb", mtime=0) as packed:
        packed.write(plain.read())


def signed_by_another_key(folder):
    release = os.path.join(folder, SUITE, "Release")
    for name, options in (("InRelease", ["--clearsign"]), ("Release.gpg", ["--armor", "--detach-sign"])):
        os.remove(os.path.join(folder, SUITE, name))
        run("gpg", "--batch", "--digest-algo", "SHA512", *options, "--output", os.path.join(folder, SUITE, name), release,
            env=OTHER.env)


class AptRepositoryTest(unittest.TestCase):
    def set_up_source(self, system):
        """What a user does once: the release's tolvane.sources into apt's folder."""
        shutil.copy(os.path.join(FIRST, "tolvane.sources"), system.path("/etc/apt/sources.list.d/tolvane.sources"))

    def installed_version(self, system):
        result = system.run("dpkg-query", "-W", "-f", "${db:Status-Status} ${Version}", "tolvane", check=False)
        return result.stdout.split()[1] if result.returncode == 0 and result.stdout.startswith("installed ") else None

    def check_install_and_upgrade(self, suite):
        began = time.monotonic()
        with System(suite) as system:
            SERVER.serve(os.path.join(FIRST, "apt"))
            self.set_up_source(system)
            system.run("apt-get", "update")
            system.run("apt-get", "install", "-y", "-q", "--no-install-recommends", "tolvane")
            self.assertEqual(self.installed_version(system), VERSIONS[0])
            check_program_runs(self, system, add_locale(self, system))

            SERVER.serve(os.path.join(SECOND, "apt"))
            system.run("apt-get", "update")
            upgrade = system.run("apt-get", "upgrade", "-y")
            self.assertEqual(self.installed_version(system), VERSIONS[1], upgrade.stdout + upgrade.stderr)
            note("\n%s: apt-get upgrade said:\n%s%s" % (SUITES[suite], upgrade.stdout, upgrade.stderr))
        note("\n%s: installed and upgraded from the repository in %.0f s" % (SUITES[suite], time.monotonic() - began))

    def check_refusals(self, suite):
        cases = [
            ("its Packages changed after signing", tampered_copy("changed-index", changed_index),
             r"Hash Sum mismatch|File has unexpected size"),
            ("signed by another key", tampered_copy("other-key", signed_by_another_key),
             r"The repository '%s/? stable InRelease' is not signed" % re.escape(SERVER.url.rstrip("/"))),
        ]
        for what, repository, error in cases:
            # Each on a system that never had the repository: one that had
            # would keep its earlier index, and say so in a warning only.
            with self.subTest(what), System(suite) as system:
                self.set_up_source(system)
                SERVER.serve(repository)
                result = system.run("apt-get", "update", check=False)
                said = result.stdout + result.stderr
                self.assertNotEqual(result.returncode, 0, "apt-get update took a repository %s:\n%s" % (what, said))
                self.assertRegex(said, error, "apt-get update's words for a repository %s" % what)
                note("\n%s, a repository %s: apt-get update said:\n%s" % (SUITES[suite], what, said.strip()))
                result = system.run("apt-get", "install", "-y", "-q", "--no-install-recommends", "tolvane",
                                    check=False)
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIsNone(self.installed_version(system))

    def skip_unless_debian_12_host(self):
        # A package made on a later release asks for that release's libraries.
        if host_debian_version() > 12:
            self.skipTest("the release made on Debian %d is for Debian %d and later"
                          % (host_debian_version(), host_debian_version()))

    def test_debian_12_installs_and_upgrades(self):
        self.skip_unless_debian_12_host()
        self.check_install_and_upgrade("bookworm")

    def test_debian_13_installs_and_upgrades(self):
        self.check_install_and_upgrade("trixie")

    def test_debian_12_refuses_a_changed_or_foreign_repository(self):
        self.skip_unless_debian_12_host()
        self.check_refusals("bookworm")

    def test_debian_13_refuses_a_changed_or_foreign_repository(self):
        self.check_refusals("trixie")


if __name__ == "__main__":
    unittest.main()
