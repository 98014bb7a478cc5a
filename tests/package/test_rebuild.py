"""The release rebuilt from its build record, as its reader would: on a
clean Debian system of this machine's release (debootstrap minbase, from
the mirror that apt uses here) with exactly the packages that the record's
Installed-Build-Depends names, at the versions it names, scripts/release.sh
of the record's commit gives the same files, byte for byte, as the release
of that commit made on this machine, and installs nothing there.

A version that the mirror no longer has is taken from this machine
itself, repacked by dpkg-repack (a maintainer elsewhere takes it from
Debian's snapshot archive, which this machine cannot reach). The release is
the one that test_reproducible kept (TOLVANE_RELEASE_DIST), or one made here."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness.clean_systems import System, finish_base, start_base
from harness.debian import debian_mirror, note
from harness.release import clone, fields, files_in, git, released_dist


def read(path):
    with open(path, "rb") as file:
        return file.read()


def codename():
    with open("/etc/os-release") as file:
        return re.search(r"^VERSION_CODENAME=(\S+)$", file.read(), re.MULTILINE).group(1)


def installed(system):
    """Each installed package of the system, 'name (= version)', as the build record names them."""
    listed = system.run("dpkg-query", "-W", "-f", "${db:Status-Status} ${Package} (= ${Version})\n").stdout
    return sorted(line.split(" ", 1)[1] for line in listed.splitlines() if line.startswith("installed "))


class RebuildTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tolvane-rebuild-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.commit = git("rev-parse", "HEAD")

    def test_a_clean_system_with_the_records_packages_rebuilds_the_release_byte_for_byte(self):
        suite = codename()
        making = start_base(suite, debian_mirror())
        dist = str(released_dist(self.commit, self.work))
        finish_base(suite, making)
        records = [name for name in os.listdir(dist) if name.endswith(".buildinfo")]
        self.assertEqual(len(records), 1, os.listdir(dist))
        record = fields(read(os.path.join(dist, records[0])).decode())
        wanted = [line.strip().rstrip(",") for line in record["Installed-Build-Depends"].splitlines() if line.strip()]
        versions = dict(re.fullmatch(r"(\S+) \(= (\S+)\)", entry).groups() for entry in wanted)
        settings = dict(re.findall(r'^(\w+)="(.*)"$', record["Environment"], re.MULTILINE))

        with System(suite) as system:
            system.run("apt-get", "update", "-q")
            offered = system.run("apt-cache", "madison", *versions).stdout
            on_mirror = {tuple(part.strip() for part in line.split("|")[:2]) for line in offered.splitlines()}
            repacked = sorted(name for name, version in versions.items()
                              if (name.split(":")[0], version) not in on_mirror)
            if repacked:
                # Versions the mirror has replaced since this machine installed them.
                note("harness: %d of the record's %d versions are no longer on the mirror; repacking them from this "
                     "machine: %s" % (len(repacked), len(versions), " ".join(repacked)))
                local = system.path("/srv/repacked")
                os.makedirs(local)
                for name in repacked:
                    subprocess.run(["dpkg-repack", name], cwd=local, check=True, capture_output=True)
                index = subprocess.run(["apt-ftparchive", "packages", "."], cwd=local, check=True,
                                       capture_output=True, text=True).stdout
                with open(os.path.join(local, "Packages"), "w") as file:
                    file.write(index)
                with open(system.path("/etc/apt/sources.list.d/repacked.list"), "w") as file:
                    file.write("deb [trusted=yes] file:/srv/repacked ./\n")
                system.run("apt-get", "update", "-q")
            system.run("apt-get", "install", "-y", "-q", "--no-install-recommends", "--allow-downgrades",
                       *("%s=%s" % item for item in versions.items()), timeout=3600)
            before = installed(system)
            self.assertEqual(sorted(set(wanted) - set(before)), [], "the record's packages, at its versions")

            source = clone(system.path("/root/tolvane"), record["X-Tolvane-Commit"])
            result = system.run("bash", os.path.join("/root/tolvane", "scripts", "release.sh"), "/root/dist",
                                check=False, timeout=3600, TOLVANE_APT_URL=settings["TOLVANE_APT_URL"])
            self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
            self.assertEqual(installed(system), before, "release.sh installed or changed packages there")
            rebuilt = system.path("/root/dist")
            self.assertEqual(files_in(rebuilt), files_in(dist))
            for name in files_in(dist):
                with self.subTest(name):
                    self.assertEqual(read(os.path.join(rebuilt, name)), read(os.path.join(dist, name)),
                                     "%s rebuilt on a clean %s differs" % (name, suite))
            print("\nRebuilt on a clean %s with the record's %d packages (%d repacked from this machine), in %s: "
                  "%d files, the same bytes" % (suite, len(versions), len(repacked), source, len(files_in(dist))))


if __name__ == "__main__":
    unittest.main()
