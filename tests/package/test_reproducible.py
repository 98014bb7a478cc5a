"""The release, made twice by scripts/release.sh from two clones in two
different folders, one after the other: the first of the current commit,
the second of the commit that the first one's build record names, with a
package that the build does not use installed in between (or removed, if
the machine had it), and a file that git does not track in the second
clone. The same files, byte for byte, the apt repository's among them, and
every time inside them the commit's.

Also what the release says of itself: each bill of materials is valid
CycloneDX 1.6 (the published JSON schema, checked by Debian's
python3-jsonschema); the Windows ones name the upstream libraries that the
linker's map shows taken into the program, with the versions that their
own headers and packages give and the CPE names and package URLs that
scanners match, and the Debian package's names each package of its
Depends; the build record is a .buildinfo whose Installed-Build-Depends is
what Debian's own dpkg-genbuildinfo gathers for the release's packages;
the apt repository is unsigned and says so. A TOLVANE_APT_URL that is no
plain http(s) URL (TOLVANE_APT_URL, TOLVANE_DOWNLOAD_URL), and a tree
with changes to tracked files, stop the release before it builds."""

import datetime
import email.utils
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

from harness import ROOT
from harness.debian import host_dpkg
from harness.release import (clone, cpe_fields, cyclonedx_errors, fields, files_in, genbuildinfo_depends, git,
                             purl_fields, release, run_release, unused_package, without_keys)

# Debian's package database, which the release reads and a package installed or removed changes.
DPKG_STATUS = "/var/lib/dpkg/status"

def read(path):
    with open(path, "rb") as file:
        return file.read()


class ReproducibleReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tolvane-reproducible-")
        # Removed after the package swap is undone, which may install from it.
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.commit = git("rev-parse", "HEAD")
        cls.epoch = int(git("log", "-1", "--format=%ct", cls.commit))
        # Different folders, of different lengths, so that no build path can hide.
        cls.dists = []
        cls.maps = os.path.join(cls.work, "maps")
        commit = cls.commit
        for source in ("one/tolvane", "second-clone/somewhere/deeper/tolvane"):
            folder = clone(os.path.join(cls.work, source), commit)
            cls.dists.append(os.path.join(cls.work, source.split("/")[0] + "-dist"))
            if len(cls.dists) == 2:
                # Left out of the release, as every file that git does not track.
                with open(os.path.join(folder, "src", "notes.txt"), "w") as file:
                    file.write("a maintainer's notes, never committed\n")
                cls.swap_unused_package()
            log = release(folder, cls.dists[-1])
            if len(cls.dists) == 1:
                cls.log = log
                # What the linker took, as it said it, for the bills of materials.
                for build in ("win32", "win64"):
                    os.makedirs(os.path.join(cls.maps, build))
                    shutil.copy(os.path.join(folder, "build", "release", build, "Tolvane.map"),
                                os.path.join(cls.maps, build))
                # The second release is made from what the first one's build record names.
                record = [name for name in os.listdir(cls.dists[0]) if name.endswith(".buildinfo")]
                if len(record) != 1:
                    raise AssertionError("the release holds no one build record: %s" % os.listdir(cls.dists[0]))
                commit = fields(read(os.path.join(cls.dists[0], record[0])).decode())["X-Tolvane-Commit"]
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
    def swap_unused_package(cls):
        """Installs a package that the release does not use, or removes it if
        the machine has it; the class puts it back as it was."""
        name, deb = unused_package(cls.work)
        had = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", name], capture_output=True,
                             text=True).stdout == "installed"
        with open(DPKG_STATUS, "rb") as file:
            before = file.read()
        command = ["--purge", name] if had else ["--install", deb]
        host_dpkg(*command)
        cls.addClassCleanup(host_dpkg, *(["--install", deb] if had else ["--purge", name]))
        with open(DPKG_STATUS, "rb") as file:
            if file.read() == before:
                raise AssertionError("dpkg %s changed nothing in the package database" % " ".join(command))
        cls.swapped = "%s %s" % ("removed" if had else "installed", name)

    def path(self, name):
        return os.path.join(self.dist, name)

    def artefacts(self):
        version = self.version
        return ["tolvane_%s_amd64.deb" % version, "Tolvane-%s-x86.msi" % version, "Tolvane-%s-x64.msi" % version,
                "Tolvane-%s-x86.zip" % version]

    def test_both_builds_are_identical(self):
        first, second = (files_in(dist) for dist in self.dists)
        version = self.version
        self.assertEqual(first, sorted(
            self.artefacts() + [name + ".cdx.json" for name in self.artefacts()]
            + ["SHA256SUMS", "tolvane_%s_amd64.buildinfo" % version, "tolvane.sources", "index.html", "tolvane.json"]
            + ["winget/manifests/t/Tolvane/Tolvane/%s/Tolvane.Tolvane%s.yaml" % (version, kind)
               for kind in ("", ".installer", ".locale.en-US")]
            + ["apt/pool/main/t/tolvane/tolvane_%s_amd64.deb" % version, "apt/dists/stable/Release",
               "apt/dists/stable/main/binary-amd64/Packages", "apt/dists/stable/main/binary-amd64/Packages.gz"]))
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
        self.assertRegex(self.log.splitlines()[-1], r"^UNSIGNED release \S+: no signing key was given.*; "
                                                    r"its apt repository is unsigned too, and apt refuses it$")
        self.assertNotIn("SHA256SUMS.asc", os.listdir(self.dist))
        for signature in ("InRelease", "Release.gpg"):
            self.assertFalse(os.path.exists(self.path("apt/dists/stable/" + signature)), signature)
        sources = read(self.path("tolvane.sources")).decode()
        self.assertNotIn("Signed-By", fields(sources))
        self.assertIn("# UNSIGNED release", sources)

    def test_checksums_hold(self):
        result = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.dist,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(sorted(line.split(": ")[0] for line in result.stdout.splitlines()),
                         [name for name in files_in(self.dist) if name != "SHA256SUMS" and not name.startswith("apt/")])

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

    def bill(self, artefact):
        with open(self.path(artefact + ".cdx.json")) as file:
            return json.load(file)

    def test_each_bill_of_materials_is_valid_cyclonedx_of_its_artefact(self):
        for artefact in self.artefacts():
            with self.subTest(artefact):
                self.assertEqual(cyclonedx_errors(self.path(artefact + ".cdx.json")), [])
                bill = self.bill(artefact)
                self.assertEqual(bill["specVersion"], "1.6")
                program = bill["metadata"]["component"]
                self.assertEqual(program["version"], self.version)
                self.assertIn({"name": "tolvane:artefact", "value": artefact}, program["properties"])
                self.assertEqual(bill["metadata"]["timestamp"], datetime.datetime.fromtimestamp(
                    self.epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))
                for component in bill["components"]:
                    # The Debian package's own components are Debian's packages; the Windows ones come from them.
                    packages = component["pedigree"]["ancestors"] if "pedigree" in component else [component]
                    for package in packages:
                        self.assertEqual(package["version"], installed_version(package["name"]), package["name"])
                    self.assertTrue(component["licenses"], component["name"])
        with self.subTest("the check finds a damaged bill's faults"), tempfile.TemporaryDirectory() as folder:
            bill["components"][0]["type"] = "gadget"
            bill["components"][0]["licenses"] = [{"license": {"id": "Not-A-Licence", "acknowledgement": "guessed"}}]
            damaged = os.path.join(folder, "damaged.cdx.json")
            with open(damaged, "w") as file:
                json.dump(bill, file)
            errors = cyclonedx_errors(damaged)
            where = sorted(error.split(":")[0] for error in errors)
            self.assertEqual(where, ["components/0/licenses", "components/0/type"], errors)

    def test_the_windows_bills_name_every_file_that_the_linker_took(self):
        # The static run-time as the linker's map shows it, by the upstream
        # library it comes from: every piece must be in the map, so that a
        # map read wrongly cannot pass for a short one.
        run_time = [("mingw-w64-crt", "crt2.o"), ("mingw-w64-crt", "libmingwex.a"), ("mingw-w64-crt", "libmsvcrt.a"),
                    ("mingw-w64-crt", "libkernel32.a"), ("winpthreads", "libpthread.a"), ("zlib", "libz.a"),
                    ("libgcc", "libgcc.a"), ("libstdc++", "libstdc++.a"), ("libssp", "libssp.a")]
        for artefact, build in WINDOWS_ARTEFACTS:
            artefact %= self.version
            with self.subTest(artefact):
                taken = linker_inputs(os.path.join(self.maps, build, "Tolvane.map"))
                named = {component["name"]: component for component in self.bill(artefact)["components"]}
                for library, name in run_time:
                    paths = [path for path in taken if os.path.basename(path) == name]
                    self.assertTrue(paths, "%s in the linker's map of %s" % (name, build))
                    self.assertIn(library, named, "%s, which %s comes from" % (library, name))
                    self.assertIn({"name": "tolvane:linked", "value": paths[0]}, named[library]["properties"])
                # Each file once, and nothing that the linker did not take.
                listed = [item["value"] for component in named.values() for item in component["properties"]
                          if item["name"] == "tolvane:linked"]
                self.assertEqual(sorted(listed), taken)
                for component in named.values():
                    ancestors = [ancestor["name"] for ancestor in component["pedigree"]["ancestors"]]
                    files = [item["value"] for item in component["properties"] if item["name"] == "tolvane:linked"]
                    self.assertEqual(sorted({owner(path) for path in files}), ancestors,
                                     "the Debian package of %s's files" % component["name"])

    def test_a_scanner_can_match_each_library_in_the_windows_programs(self):
        """What Dependency-Track, Grype or OSV-Scanner read of a component:
        its CPE (against NVD) and its purl, which must not be Debian's."""
        for artefact, build in WINDOWS_ARTEFACTS:
            artefact %= self.version
            target = "i686-w64-mingw32" if build == "win32" else "x86_64-w64-mingw32"
            expected = {"zlib": ("zlib", "zlib", header_version("/usr/%s/include/zlib.h" % target, "ZLIB_VERSION")),
                        "mingw-w64-crt": ("mingw-w64", "mingw-w64", mingw_version()),
                        "winpthreads": ("mingw-w64", "mingw-w64", mingw_version())}
            gcc = built_using_version("gcc-mingw-w64-%s-posix" % ("i686" if build == "win32" else "x86-64"))
            expected.update({library: ("gnu", "gcc", gcc) for library in ("libgcc", "libstdc++", "libssp")})
            for component in self.bill(artefact)["components"]:
                with self.subTest(artefact=artefact, component=component["name"]):
                    vendor, product, version = expected[component["name"]]
                    self.assertEqual(component["version"], version)
                    self.assertEqual(cpe_fields(component.get("cpe", "")), ("a", vendor, product, version),
                                     "a CPE 2.3 name as NVD writes it: %s" % component.get("cpe"))
                    kind, _, name, purl_version, qualifiers = purl_fields(component["purl"]) or (None,) * 5
                    self.assertEqual((kind, name, purl_version), ("generic", component["name"], version),
                                     component["purl"])
                    source = qualifiers.get("download_url") or qualifiers.get("vcs_url", "")
                    self.assertRegex(source, r"^(git\+)?https://[^ ]*%s" % re.escape(version), component["purl"])
                    self.assertTrue(component["licenses"])
                    self.assertRegex(component["pedigree"]["notes"], r"^Built by Debian's \S+ ")
            print("\nThe components of %s: %s" % (artefact, "; ".join(
                "%s %s (%s)" % (component["name"], component["version"], component["cpe"])
                for component in self.bill(artefact)["components"])))

    def test_the_package_bill_gives_each_dependency_its_upstream_cpe(self):
        deb = "tolvane_%s_amd64.deb" % self.version
        gcc = subprocess.run(["g++", "-dumpfullversion"], check=True, capture_output=True, text=True).stdout.strip()
        libc = subprocess.run(["getconf", "GNU_LIBC_VERSION"], check=True, capture_output=True, text=True).stdout.split()[1]
        qt = subprocess.run(["pkg-config", "--modversion", "Qt6Core"], check=True, capture_output=True,
                            text=True).stdout.strip()
        upstream = {"libc6": ("gnu", "glibc", libc), "libstdc++6": ("gnu", "gcc", gcc), "libgcc-s1": ("gnu", "gcc", gcc),
                    "zlib1g": ("zlib", "zlib", header_version("/usr/include/zlib.h", "ZLIB_VERSION"))}
        for component in self.bill(deb)["components"]:
            with self.subTest(component["name"]):
                kind, namespace, name, version, qualifiers = purl_fields(component["purl"])
                self.assertEqual((kind, namespace, name, version), ("deb", "debian", component["name"],
                                                                    installed_version(component["name"])))
                expected = upstream.get(component["name"])
                if component["name"].startswith("libqt6"):
                    expected = ("qt", "qt", qt)
                if expected:
                    self.assertEqual(cpe_fields(component.get("cpe", "")), ("a",) + expected, component.get("cpe"))

    def test_the_package_bill_names_each_dependency_of_the_package(self):
        deb = "tolvane_%s_amd64.deb" % self.version
        depends = subprocess.run(["dpkg-deb", "-f", self.path(deb), "Depends"], check=True, capture_output=True,
                                 text=True).stdout
        named = {component["name"] for component in self.bill(deb)["components"]}
        groups = [{re.match(r"[a-z0-9][a-z0-9+.-]*", name.strip()).group(0) for name in group.split("|")}
                  for group in depends.split(",") if group.strip()]
        self.assertGreaterEqual(len(groups), 3, depends)
        for group in groups:
            self.assertEqual(len(group & named), 1, "one of %s in the bill of %s" % (group, deb))
        self.assertEqual(len(named), len(groups), "only the dependencies: %s" % sorted(named))

    def test_the_build_record_is_a_buildinfo_of_the_release(self):
        name = "tolvane_%s_amd64.buildinfo" % self.version
        record = fields(read(self.path(name)).decode())
        required = ["Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5", "Checksums-Sha1",
                    "Checksums-Sha256", "Build-Origin", "Build-Architecture", "Build-Date", "Environment",
                    "Installed-Build-Depends"]
        self.assertEqual([field for field in required if field not in record], [], "fields of deb-buildinfo(5)")
        self.assertEqual((record["Format"], record["Source"], record["Version"], record["X-Tolvane-Commit"]),
                         ("1.0", "tolvane", self.version, self.commit))
        self.assertEqual(record["Build-Architecture"], subprocess.run(
            ["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout.strip())
        self.assertEqual(email.utils.parsedate_to_datetime(record["Build-Date"]).timestamp(), self.epoch,
                         "the commit's time: " + record["Build-Date"])
        with open("/etc/debian_version") as file:
            self.assertTrue(record["X-Debian-Release"].endswith(", " + file.read().strip()), record["X-Debian-Release"])
        described = sorted(self.artefacts() + [artefact + ".cdx.json" for artefact in self.artefacts()]
                           + ["tolvane.sources", "tolvane.json"]
                           + [name for name in files_in(self.dist) if name.startswith("winget/")])
        for field, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
                                 ("Checksums-Sha256", "sha256")):
            with self.subTest(field):
                lines = [line.split() for line in record[field].splitlines() if line.strip()]
                self.assertEqual(sorted(line[2] for line in lines), described)
                for digest, size, named in lines:
                    data = read(self.path(named))
                    self.assertEqual((digest, int(size)), (hashlib.new(algorithm, data).hexdigest(), len(data)), named)
        self.assertIn("SOURCE_DATE_EPOCH=\"%d\"" % self.epoch, record["Environment"])
        self.assertIn("TOLVANE_APT_URL=\"https://tolvane.example.org/download/apt/\"", record["Environment"])
        self.assertIn("TOLVANE_DOWNLOAD_URL=\"https://tolvane.example.org/download\"", record["Environment"])

    def test_the_build_record_names_what_making_the_release_uses_and_nothing_else(self):
        record = fields(read(self.path("tolvane_%s_amd64.buildinfo" % self.version)).decode())
        listed = sorted(line.strip().rstrip(",") for line in record["Installed-Build-Depends"].splitlines())
        own = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps.sh"), "--list", "release"],
                             check=True, capture_output=True, text=True).stdout.split()
        # What Debian's own tool gathers for a build that depends on the release's packages:
        # them, the essential and build-essential packages, and all that these depend on.
        expected = genbuildinfo_depends(own, self.path("tolvane_%s_amd64.deb" % self.version))
        self.assertEqual(sorted(set(listed) - set(expected)), [], "in the record, not gathered by dpkg-genbuildinfo")
        self.assertEqual(sorted(set(expected) - set(listed)), [], "gathered by dpkg-genbuildinfo, not in the record")
        installed = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status} ${binary:Package}\n"],
                                   check=True, capture_output=True, text=True).stdout.split("\n")
        machine = [line.split()[1] for line in installed if line.startswith("installed ")]
        names = {entry.split()[0] for entry in listed}
        self.assertLessEqual(set(own), names)
        self.assertLess(len(names), len(machine), "only what the release uses, not the whole machine")
        print("\nThe build record names %d packages of the %d installed here (%s between the two releases)"
              % (len(names), len(machine), self.swapped))

    def test_the_apt_repository_indexes_the_package_and_is_dated_by_the_commit(self):
        deb = "tolvane_%s_amd64.deb" % self.version
        self.assertEqual(read(self.path("apt/pool/main/t/tolvane/" + deb)), read(self.path(deb)))
        index = fields(read(self.path("apt/dists/stable/main/binary-amd64/Packages")).decode())
        self.assertEqual((index["Package"], index["Version"], index["Filename"]),
                         ("tolvane", self.version, "pool/main/t/tolvane/" + deb))
        self.assertEqual(index["SHA256"], hashlib.sha256(read(self.path(deb))).hexdigest())
        release = fields(read(self.path("apt/dists/stable/Release")).decode())
        self.assertEqual(email.utils.parsedate_to_datetime(release["Date"]).timestamp(), self.epoch)
        self.assertNotIn("Valid-Until", release)
        self.assertEqual((release["Suite"], release["Components"], release["Architectures"]), ("stable", "main", "amd64"))
        for line in release["SHA256"].splitlines():
            digest, size, name = line.split()
            with self.subTest(name):
                data = read(self.path("apt/dists/stable/" + name))
                self.assertEqual((hashlib.sha256(data).hexdigest(), len(data)), (digest, int(size)))
        sources = fields(read(self.path("tolvane.sources")).decode())
        self.assertEqual((sources["Types"], sources["URIs"], sources["Suites"], sources["Components"]),
                         ("deb", "https://tolvane.example.org/download/apt/", "stable", "main"))


WINDOWS_ARTEFACTS = (("Tolvane-%s-x86.zip", "win32"), ("Tolvane-%s-x86.msi", "win32"), ("Tolvane-%s-x64.msi", "win64"))


def header_version(header, macro):
    with open(header) as file:
        return re.search(r'^#define %s "([^"]+)"' % macro, file.read(), re.MULTILINE).group(1)


def mingw_version():
    """mingw-w64's version, as its own headers give it."""
    with open("/usr/share/mingw-w64/include/_mingw_mac.h") as file:
        text = file.read()
    return ".".join(re.search(r"^#define __MINGW64_VERSION_%s (\d+)" % part, text, re.MULTILINE).group(1)
                    for part in ("MAJOR", "MINOR", "BUGFIX"))


def built_using_version(package):
    """The upstream version of the GCC sources that Debian built a cross compiler from."""
    built = subprocess.run(["dpkg-query", "-W", "-f", "${Built-Using}", package], check=True, capture_output=True,
                           text=True).stdout
    return re.search(r"\bgcc-\d+ \(= (?:\d+:)?([0-9.]+)-", built).group(1)


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], check=True, capture_output=True,
                          text=True).stdout


def linker_inputs(map_file):
    """The files outside the build that GNU ld's map shows taken in: each
    archive that gave a member, and each object loaded."""
    with open(map_file, errors="replace") as file:
        text = file.read()
    archives = text.split("Archive member included to satisfy reference by file (symbol)")[1]
    archives = archives.split("Discarded input sections")[0]
    taken = {os.path.normpath(path) for path in re.findall(r"^(/[^\s(]+\.a)\(", archives, re.MULTILINE)}
    taken |= {os.path.normpath(path) for path in re.findall(r"^LOAD (/\S+\.o)$", text, re.MULTILINE)}
    return sorted(path for path in taken if "/build/release/" not in path)


def owner(path):
    result = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if result.returncode != 0:
        result = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], check=True, capture_output=True, text=True)
    return result.stdout.split(":")[0].split(",")[0]


class BadAddressTest(unittest.TestCase):
    """The addresses go into tolvane.sources, the manifests and the page as
    they are, and from them into users' command lines: anything that is not
    a plain http(s) URL stops the release before it builds."""

    def test_an_address_that_is_no_plain_http_url_stops_the_release(self):
        cases = [("TOLVANE_APT_URL", "another scheme", "ftp://tolvane.example.org/apt"),
                 ("TOLVANE_APT_URL", "no scheme", "tolvane.example.org/apt"),
                 ("TOLVANE_APT_URL", "a space, which ends the URIs field", "https://tolvane.example.org/my apt"),
                 ("TOLVANE_APT_URL", "a line end, which starts another field",
                  "https://tolvane.example.org/apt\nTrusted: yes"),
                 ("TOLVANE_APT_URL", "a comment sign", "https://tolvane.example.org/apt#x"),
                 ("TOLVANE_APT_URL", "no host", "https:///apt"),
                 ("TOLVANE_DOWNLOAD_URL", "another scheme", "ftp://tolvane.example.org/download"),
                 ("TOLVANE_DOWNLOAD_URL", "no scheme", "tolvane.example.org"),
                 ("TOLVANE_DOWNLOAD_URL", "a space", "https://tolvane.example.org/my download"),
                 ("TOLVANE_DOWNLOAD_URL", "a quote, which ends a quoted field", "https://tolvane.example.org/\"x"),
                 ("TOLVANE_DOWNLOAD_URL", "a line end", "https://tolvane.example.org/download\nInstallerUrl: x"),
                 ("TOLVANE_DOWNLOAD_URL", "an HTML tag", "https://tolvane.example.org/<b>"),
                 ("TOLVANE_DOWNLOAD_URL", "no host", "https:///download"),
                 ("TOLVANE_DOWNLOAD_URL", "a query", "https://tolvane.example.org/download?x=1")]
        with tempfile.TemporaryDirectory() as output:
            for variable, what, url in cases:
                with self.subTest(variable=variable, case=what):
                    result = run_release(str(ROOT), os.path.join(output, "dist"),
                                         env=dict(without_keys(), **{variable: url}))
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertIn("release.sh: %s is not an http or https URL" % variable, result.stderr)
                    self.assertIn(url, result.stderr)
                    # Stopped before the build, which says what it installs and builds.
                    self.assertEqual(result.stdout, "")
                    self.assertFalse(os.path.exists(os.path.join(output, "dist")))


class ChangedTreeTest(unittest.TestCase):
    """The release is made from the commit: an edit to a tracked file that is
    not committed would be left out without a word, so it stops the release
    before anything is built, naming the files."""

    def test_changes_to_tracked_files_stop_the_release(self):
        with tempfile.TemporaryDirectory(prefix="tolvane-changed-") as work:
            folder = clone(os.path.join(work, "tolvane"), git("rev-parse", "HEAD"))
            with open(os.path.join(folder, "src", "program", "Unit1.cpp"), "a") as file:
                file.write("// an edit not committed\n")
            os.remove(os.path.join(folder, "LICENSE"))
            output = os.path.join(work, "dist")
            result = run_release(folder, output)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("release.sh: the tree has changes to tracked files that are not committed", result.stderr)
            for name in ("src/program/Unit1.cpp", "LICENSE"):
                self.assertIn(name, result.stderr)
            self.assertFalse(os.path.exists(output))
            self.assertFalse(os.path.exists(os.path.join(folder, "build", "release")), result.stdout)


if __name__ == "__main__":
    unittest.main()
