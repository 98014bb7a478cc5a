"""The release, made twice by scripts/release.sh from two clones of the
current commit in two different folders, one after the other: the same
files, byte for byte, and every time inside them the commit's."""

import datetime
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

from harness.release import clone, git, release

def read(path):
    with open(path, "rb") as file:
        return file.read()


class ReproducibleReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tolvane-reproducible-")
        cls.commit = git("rev-parse", "HEAD")
        cls.epoch = int(git("log", "-1", "--format=%ct", cls.commit))
        # Different folders, of different lengths, so that no build path can hide.
        cls.dists = []
        for source in ("one/tolvane", "second-clone/somewhere/deeper/tolvane"):
            folder = clone(os.path.join(cls.work, source), cls.commit)
            cls.dists.append(os.path.join(cls.work, source.split("/")[0] + "-dist"))
            cls.log = release(folder, cls.dists[-1])
            # Nothing of a build is needed after it but its dist/.
            shutil.rmtree(os.path.join(folder, "build"))
        cls.dist = cls.dists[0]
        # Kept for the test on clean systems, by commit, the latest only.
        keep = os.environ.get("TOLVANE_RELEASE_DIST")
        if keep:
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(cls.dist, os.path.join(keep, cls.commit))
        cls.version = re.search(r"^Release (\S+) of commit", cls.log, re.MULTILINE).group(1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dist, name)

    def test_both_builds_are_identical(self):
        first, second = (sorted(os.listdir(dist)) for dist in self.dists)
        version = self.version
        self.assertEqual(first, sorted(["SHA256SUMS", "tolvane_%s_amd64.deb" % version, "Tolvane-%s-x86.msi" % version,
                                        "Tolvane-%s-x64.msi" % version, "Tolvane-%s-x86.zip" % version]))
        self.assertEqual(first, second)
        for name in first:
            digest = [hashlib.sha256(read(os.path.join(dist, name))).hexdigest() for dist in self.dists]
            with self.subTest(file=name):
                self.assertEqual(digest[0], digest[1])
        print("\nSizes of the files of the release:")
        for name in first:
            print("  %9d  %s" % (os.path.getsize(self.path(name)), name))

    def test_it_says_that_it_is_unsigned(self):
        # Made without keys: the signed test has the other case.
        self.assertRegex(self.log.splitlines()[-1], r"^UNSIGNED release \S+: no signing key was given")
        self.assertNotIn("SHA256SUMS.asc", os.listdir(self.dist))

    def test_checksums_hold(self):
        result = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.dist,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 4)

    def test_the_times_inside_are_the_commits(self):
        commit_time = datetime.datetime.fromtimestamp(self.epoch, datetime.timezone.utc).replace(tzinfo=None)
        with zipfile.ZipFile(self.path("Tolvane-%s-x86.zip" % self.version)) as archive:
            # A zip entry's time counts in steps of two seconds.
            for entry in archive.infolist():
                self.assertEqual(datetime.datetime(*entry.date_time), commit_time.replace(second=commit_time.second & ~1))
            program = archive.read("Tolvane.exe")
        header = struct.unpack_from("<I", program, 0x3C)[0]
        self.assertEqual(program[header:header + 4], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<I", program, header + 8)[0], self.epoch, "the PE time stamp")

        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.path("tolvane_%s_amd64.deb" % self.version)],
                              check=True, capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            self.assertEqual({member.mtime for member in tar.getmembers()}, {self.epoch})

        for arch in ("x86", "x64"):
            summary = subprocess.run(["msiinfo", "suminfo", self.path("Tolvane-%s-%s.msi" % (self.version, arch))],
                                     check=True, capture_output=True, text=True, env=dict(os.environ, TZ="UTC")).stdout
            for field in ("Created", "Last saved"):
                text = re.search(r"^%s: (.*)$" % field, summary, re.MULTILINE).group(1)
                self.assertEqual(datetime.datetime.strptime(text, "%a %b %d %H:%M:%S %Y"), commit_time, field)

    def test_the_released_package_passes_lintian(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", self.path("tolvane_%s_amd64.deb" % self.version)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
