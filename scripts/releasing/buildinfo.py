"""Writes the record of the build, a Debian .buildinfo file (deb-buildinfo(5)):

    python3 -m releasing.buildinfo --version V --commit HASH --epoch SECONDS
        --environment NAME=VALUE... --packages NAME... --dist FOLDER FILE...

It describes the FILEs of the release (in FOLDER) by their checksums, and
the packages that making the release uses, at the versions installed here:
the release's own list (PACKAGES: scripts/install-deps.sh), the essential
and build-essential packages, and every package that they depend on
(Depends, Pre-Depends), gathered as dpkg-genbuildinfo gathers them. No other
package of the machine is named, so that installing or removing one that
the build does not use changes no byte of the record.

dpkg-genbuildinfo itself wants a Debian source tree (debian/control,
debian/changelog, debian/files), which the release is not built from, and
dates the record by the time it runs; here the date is the commit's."""

import argparse
import hashlib
import os
import platform
import sys
from dataclasses import dataclass, field
from datetime import datetime, timezone
from email.utils import format_datetime

from debian.deb822 import Deb822, PkgRelation

from .common import Failure, main, run

# What dpkg-checkbuilddeps and dpkg-genbuildinfo add to every build on Debian.
BUILTIN = ["build-essential"]


@dataclass
class Package:
    name: str
    architecture: str
    version: str
    essential: bool
    depends: list = field(default_factory=list)


def installed_packages():
    """The installed packages, by name, each with its Pre-Depends and Depends, and who provides each virtual one."""
    listed = run("dpkg-query", "-W", "-f", "${db:Status-Status}\t${Package}\t${Architecture}\t${Version}\t"
                 "${Essential}\t${Provides}\t${Pre-Depends}\t${Depends}\n").stdout
    packages, providers = {}, {}
    for line in listed.splitlines():
        status, name, architecture, version, essential, provides, *relations = line.split("\t")
        if status != "installed":
            continue
        package = Package(name, architecture, version, essential == "yes")
        for relation in relations:
            if relation.strip():
                package.depends += PkgRelation.parse_relations(relation)
        packages.setdefault(name, []).append(package)
        if provides.strip():
            for group in PkgRelation.parse_relations(provides):
                providers.setdefault(group[0]["name"], []).append(name)
    return packages, providers


def build_depends(own):
    """Each package that the build uses, as 'name (= version)', sorted: every alternative
    of a dependency that is installed, as one cannot tell which of them was used."""
    packages, providers = installed_packages()
    missing = [name for name in own if name not in packages]
    if missing:
        raise Failure("the release uses %s, which %s not installed" % (", ".join(missing),
                                                                       "is" if len(missing) == 1 else "are"))
    todo = list(own) + BUILTIN + sorted(name for name, found in packages.items() if any(p.essential for p in found))
    seen, used = set(), {}
    while todo:
        wanted = todo.pop()
        name, _, architecture = wanted.partition(":")
        if wanted in seen:
            continue
        seen.add(wanted)
        if architecture in ("any", "native"):
            architecture = ""
        found = [package for package in packages.get(name, []) if not architecture or
                 package.architecture == architecture]
        if found:
            package = found[0]
            used[(name, architecture)] = package
            for group in package.depends:
                todo += [alternative["name"] + (":" + alternative["archqual"] if alternative["archqual"] else "")
                         for alternative in group]
        else:
            # A virtual package: any of its providers may be the one used.
            todo += providers.get(name, [])
    return sorted("%s%s (= %s)" % (name, ":" + architecture if architecture else "", package.version)
                  for (name, architecture), package in used.items())


def checksums(folder, names, algorithm):
    lines = []
    for name in names:
        with open(os.path.join(folder, name), "rb") as file:
            data = file.read()
        lines.append("%s %d %s" % (hashlib.new(algorithm, data).hexdigest(), len(data), name))
    return "".join("\n " + line for line in lines)


def write_record():
    parser = argparse.ArgumentParser(description="Writes the build record of the release.")
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--environment", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--packages", nargs="+", required=True, help="the packages that the release installs")
    parser.add_argument("--dist", required=True)
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args()
    release = platform.freedesktop_os_release()
    with open("/etc/debian_version") as file:
        point = file.read().strip()
    record = Deb822()
    record["Format"] = "1.0"
    record["Source"] = "tolvane"
    record["Binary"] = "tolvane"
    record["Architecture"] = "amd64"
    record["Version"] = arguments.version
    for name, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256")):
        record[name] = checksums(arguments.dist, arguments.files, algorithm)
    record["Build-Origin"] = release.get("NAME", "Debian").split()[0]
    record["Build-Architecture"] = run("dpkg", "--print-architecture").stdout.strip()
    record["Build-Date"] = format_datetime(datetime.fromtimestamp(arguments.epoch, timezone.utc))
    record["X-Tolvane-Commit"] = arguments.commit
    record["X-Debian-Release"] = "%s (%s), %s" % (release.get("VERSION_ID", "?"), release.get("VERSION_CODENAME", "?"),
                                                  point)
    # What release.sh sets itself, and the settings that go into the files.
    record["Environment"] = "".join('\n %s="%s"' % tuple(setting.split("=", 1))
                                    for setting in sorted(arguments.environment))
    record["Installed-Build-Depends"] = ",".join("\n " + package for package in build_depends(arguments.packages))
    sys.stdout.write(record.dump())


if __name__ == "__main__":
    main("release.sh", write_record)
