"""Writes the bill of materials of one artefact of the release (CycloneDX 1.6 JSON):

    python3 -m releasing.sbom --name NAME --version VERSION --artefact FILE (--map LINKER_MAP --own FOLDER | --deb)

The components are what the build took, read from where the build left it.

For a Windows artefact, the upstream libraries linked into the program:
every file that the linker's map shows it took in (the archives it pulled
members from and the objects it loaded), outside the project's own FOLDER,
goes to the upstream component it was built from (zlib; the mingw-w64 C
run-time and winpthreads; GCC's libgcc, libstdc++ and libssp), named as
scanners match it: the upstream version, the CPE that NVD gives the
project, a purl of upstream's sources. The Debian package that held the
file is the component's pedigree.

For the Debian package, every package that its Depends field names, as
Debian installs them (Debian's purls), each with its upstream project's
CPE where there is one.

Versions come from the package database (dpkg-query), licences from each
package's copyright file. The same inputs give the same bytes: the one
time in it is SOURCE_DATE_EPOCH's, and the serial number is derived from
the artefact's name and version."""

import argparse
import json
import logging
import os
import platform
import re
import sys
import uuid
from dataclasses import dataclass
from datetime import datetime, timezone
from urllib.parse import quote

from debian import copyright as debian_copyright
from debian.deb822 import PkgRelation
from debian.debian_support import Version

from .common import Failure, main, run

# It mends, and says so, the http URL in the Format field of many of Debian's copyright files.
logging.getLogger("debian.copyright").setLevel(logging.ERROR)


@dataclass(frozen=True)
class Upstream:
    """A library of an upstream project, as a scanner looks it up."""
    name: str
    description: str
    cpe: str  # vendor:product as NVD writes them
    sources: str  # where upstream publishes the release; {version} is filled in
    qualifier: str  # download_url or vcs_url
    # Where its files lie in the upstream sources, for the licence in a machine-readable copyright file.
    paths: tuple
    # Its licence, where Debian's copyright file does not say it in a form that a program can read.
    licence: str = ""


ZLIB = Upstream("zlib", "zlib, the compression library", "zlib:zlib", "https://zlib.net/fossils/zlib-{version}.tar.gz",
                "download_url", ("deflate.c",))
MINGW_SOURCES = "git+https://git.code.sf.net/p/mingw-w64/mingw-w64@v{version}"
MINGW_CRT = Upstream("mingw-w64-crt", "the mingw-w64 C run-time: start-up code, its C library and the import "
                     "libraries of Windows' DLLs", "mingw-w64:mingw-w64", MINGW_SOURCES, "vcs_url",
                     ("mingw-w64-crt/crt/crtexe.c", "mingw-w64-crt/lib-common/kernel32.def"))
WINPTHREADS = Upstream("winpthreads", "winpthreads, mingw-w64's POSIX threads for Windows", "mingw-w64:mingw-w64",
                       MINGW_SOURCES, "vcs_url", ("mingw-w64-libraries/winpthreads/src/thread.c",
                                                 "mingw-w64-libraries/winpthreads/include/pthread.h"))
GCC_SOURCES = "https://ftp.gnu.org/gnu/gcc/gcc-{version}/gcc-{version}.tar.xz"
GCC_RUN_TIME = "GPL-3.0-or-later WITH GCC-exception-3.1"
LIBGCC = Upstream("libgcc", "GCC's low-level run-time library", "gnu:gcc", GCC_SOURCES, "download_url",
                  ("libgcc/libgcc2.c",), GCC_RUN_TIME)
LIBSTDCXX = Upstream("libstdc++", "GCC's C++ standard library", "gnu:gcc", GCC_SOURCES, "download_url",
                     ("libstdc++-v3/src/c++11/thread.cc",), GCC_RUN_TIME)
LIBSSP = Upstream("libssp", "GCC's stack protector library", "gnu:gcc", GCC_SOURCES, "download_url", ("libssp/ssp.c",),
                  GCC_RUN_TIME)


def upstream_of(path, package):
    """The upstream library that a file linked in was built from, by the Debian package that holds it."""
    name = os.path.basename(path)
    if package.startswith("libz-mingw-w64"):
        return ZLIB
    if re.fullmatch(r"mingw-w64-(i686|x86-64)-dev", package):
        return WINPTHREADS if name in ("libpthread.a", "libwinpthread.a") else MINGW_CRT
    if re.fullmatch(r"(gcc|g\+\+)-mingw-w64-(i686|x86-64)(-posix|-win32)?(-runtime)?", package):
        if name.startswith(("libstdc++", "libsupc++")):
            return LIBSTDCXX
        if name.startswith("libssp"):
            return LIBSSP
        return LIBGCC
    raise Failure("the linker took %s from Debian's %s, which is no library this bill knows the upstream of: "
                  "name it in scripts/releasing/sbom.py" % (path, package))


# The CPE of the upstream project of a Debian source package, where NVD has one.
DEBIAN_SOURCES = [(r"glibc", "gnu:glibc"), (r"gcc-\d+", "gnu:gcc"), (r"qt6-base", "qt:qt"), (r"zlib", "zlib:zlib")]
# Debian's short licence names that are SPDX identifiers under another spelling.
SPDX = {"expat": "MIT", "bsd-3-clause": "BSD-3-Clause", "bsd-2-clause": "BSD-2-Clause", "zlib": "Zlib",
        "zpl-2.1": "ZPL-2.1", "isc": "ISC", "mit": "MIT"}


def query(*args):
    result = run(*args, check=False)
    return result.returncode, result.stdout


def upstream_version(version):
    """The upstream release of a Debian version: no epoch, no Debian revision, no repacking suffix."""
    # "1.3.dfsg+really1.3.1": Debian's way of naming the upstream release it went back to.
    upstream = Version(version).upstream_version.split("+really")[-1]
    return re.sub(r"[.+~](dfsg|ds|repack)\d*$", "", upstream)


def cpe(vendor_product, version):
    return "cpe:2.3:a:%s:%s:*:*:*:*:*:*:*" % (vendor_product, version.replace(":", r"\:"))


def linked_files(map_file, own):
    """Every input that the linker's map shows taken in, as absolute, normalised paths, outside own."""
    with open(map_file, encoding="utf-8", errors="replace") as file:
        text = file.read()
    found = set()
    included = text.split("Archive member included to satisfy reference by file (symbol)", 1)
    if len(included) == 2:
        section = re.split(r"^(?:Discarded input sections|Memory Configuration|Allocating common symbols)\s*$",
                           included[1], maxsplit=1, flags=re.MULTILINE)[0]
        found.update(re.findall(r"^(/\S+?\.a)\(", section, re.MULTILINE))
    found.update(re.findall(r"^LOAD (/\S+\.(?:o|obj))$", text, re.MULTILINE))
    if not found:
        raise Failure("%s names no input file of the link: is it a GNU ld map (-Wl,-Map)?" % map_file)
    own = os.path.realpath(own) + "/"
    return sorted({os.path.normpath(path) for path in found if not os.path.realpath(path).startswith(own)})


def owner(path):
    """The Debian package that holds the file, by the path the linker used or the real one."""
    for candidate in dict.fromkeys([path, os.path.realpath(path)]):
        code, output = query("dpkg-query", "-S", candidate)
        if code == 0:
            for line in output.splitlines():
                packages, _, listed = line.partition(": ")
                if listed == candidate and not line.startswith("diversion by"):
                    return packages.split(", ")[0].split(":")[0]
    raise Failure("the linker took %s, which no installed Debian package holds" % path)


@dataclass(frozen=True)
class Installed:
    package: str
    version: str
    architecture: str
    source: str
    source_version: str
    built_using: str

    def purl(self, distro):
        return "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (quote(self.package, safe=".-_~"),
                                                          quote(self.version, safe=".-_~"), self.architecture, distro)


def installed(package):
    """The installed package of that name, or None."""
    code, output = query("dpkg-query", "-W", "-f", "${db:Status-Status}\t${Version}\t${Architecture}\t"
                         "${source:Package}\t${source:Version}\t${Built-Using}\n", package)
    rows = [line.split("\t") for line in output.splitlines() if line.startswith("installed\t")]
    if code != 0 or not rows:
        return None
    return Installed(package, *rows[0][1:])


def installed_or_fail(package):
    found = installed(package)
    if found is None:
        raise Failure("%s is not installed on this machine: its version cannot be read from the package database"
                      % package)
    return found


def copyright_file(package):
    path = "/usr/share/doc/%s/copyright" % package
    if not os.path.isfile(path):
        raise Failure("%s has no copyright file (%s): its licence cannot be given" % (package, path))
    with open(path, encoding="utf-8", errors="replace") as file:
        text = file.read()
    try:
        return text, debian_copyright.Copyright(text.splitlines(keepends=True), strict=False)
    except (debian_copyright.NotMachineReadableError, ValueError):
        return text, None


def licence(name):
    spdx = SPDX.get(name.lower())
    return {"license": {"id": spdx, "acknowledgement": "declared"} if spdx else
            {"name": name, "acknowledgement": "declared"}}


def package_licences(package):
    """The licences that the package's copyright file declares for the package as a whole."""
    text, parsed = copyright_file(package)
    if parsed is not None:
        names = [paragraph.license.synopsis for paragraph in parsed.all_files_paragraphs()
                 if "*" in paragraph.files and paragraph.license is not None]
        if names:
            return [licence(name) for name in dict.fromkeys(names)]
    # A copyright file in free form: its text is the licence statement.
    return [{"license": {"name": "the copyright file of Debian's %s" % package, "acknowledgement": "declared",
                         "text": {"contentType": "text/plain", "content": text}}}]


def upstream_licences(library, package):
    """The licences of the upstream library's own files, by Debian's copyright file, or as upstream states them."""
    _, parsed = copyright_file(package)
    names = []
    if parsed is not None:
        for path in library.paths:
            paragraph = parsed.find_files_paragraph(path)
            if paragraph and paragraph.license:
                names.append(paragraph.license.synopsis)
    if names:
        return [licence(name) for name in dict.fromkeys(names)]
    if library.licence:
        return [{"expression": library.licence}]
    raise Failure("no licence for %s: Debian's %s names none for %s" % (library.name, package, ", ".join(library.paths)))


def pedigree(debian, distro):
    """Where the library came from: the Debian package, and the Debian sources, patched, that it was built from."""
    # A cross compiler's package is built from the sources of another (Built-Using), Debian's GCC for one.
    built = [(group[0]["name"], group[0]["version"][1])
             for group in PkgRelation.parse_relations(debian.built_using) if group[0]["version"]
             ] if debian.built_using.strip() else []
    built = built or [(debian.source, debian.source_version)]
    notes = []
    for source, version in built:
        revision = Version(version).debian_revision
        if revision:
            notes.append("the Debian sources %s %s: upstream's release with the patches of Debian's revision %s, "
                         "listed at https://sources.debian.org/src/%s/%s/debian/patches/"
                         % (source, version, revision, source, version))
        else:
            notes.append("the Debian sources %s %s, with no patches of Debian's" % (source, version))
    return {"ancestors": [{"type": "library", "name": debian.package, "version": debian.version,
                           "purl": debian.purl(distro),
                           "properties": [{"name": "debian:source", "value": debian.source}]}],
            "notes": "Built by Debian's %s %s from %s" % (debian.source, debian.source_version, "; and ".join(notes))}


def windows_components(map_file, own, distro):
    by_library = {}
    for path in linked_files(map_file, own):
        package = owner(path)
        library = upstream_of(path, package)
        debian = installed_or_fail(package)
        found = by_library.setdefault(library.name, (library, debian, []))
        if found[1].source != debian.source:
            raise Failure("%s came from Debian's %s and %s" % (library.name, found[1].package, package))
        found[2].append(path)
    components = []
    for library, debian, paths in sorted(by_library.values(), key=lambda found: found[0].name):
        version = upstream_version(debian.version)
        reference = "pkg:generic/%s@%s?%s=%s" % (quote(library.name, safe=".-_~"), quote(version, safe=".-_~"),
                                                 library.qualifier,
                                                 quote(library.sources.format(version=version), safe=":/"))
        components.append({
            "type": "library",
            "bom-ref": reference,
            "name": library.name,
            "version": version,
            "description": library.description,
            "scope": "required",
            "licenses": upstream_licences(library, debian.package),
            "cpe": cpe(library.cpe, version),
            "purl": reference,
            "pedigree": pedigree(debian, distro),
            "properties": [{"name": "tolvane:linked", "value": path} for path in paths],
        })
    return components


def depends(deb):
    """The packages that the Debian package's Depends field names: of alternatives, the one installed here."""
    code, field = query("dpkg-deb", "-f", deb, "Depends")
    if code != 0:
        raise Failure("cannot read the Depends field of %s" % deb)
    chosen = []
    for group in PkgRelation.parse_relations(field.strip()):
        names = [alternative["name"] for alternative in group]
        present = [name for name in names if installed(name)]
        if not present:
            raise Failure("none of %s (a dependency of %s) is installed on this machine" % (" | ".join(names), deb))
        chosen.append(present[0])
    return chosen


def package_component(package, distro):
    debian = installed_or_fail(package)
    reference = debian.purl(distro)
    component = {
        "type": "library",
        "bom-ref": reference,
        "name": package,
        "version": debian.version,
        "scope": "required",
        "licenses": package_licences(package),
        "purl": reference,
        "properties": [{"name": "debian:source", "value": debian.source},
                       {"name": "tolvane:required-by", "value": "Depends"}],
    }
    project = next((product for pattern, product in DEBIAN_SOURCES if re.fullmatch(pattern, debian.source)), None)
    if project:
        component["cpe"] = cpe(project, upstream_version(debian.source_version))
    return component


def write_bill():
    parser = argparse.ArgumentParser(description="Writes the CycloneDX bill of materials of an artefact.")
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--artefact", required=True)
    parser.add_argument("--map", help="the linker's map of the program in a Windows artefact")
    parser.add_argument("--own", help="the build's folder, whose files are the project's own")
    parser.add_argument("--deb", action="store_true", help="the artefact is a Debian package")
    arguments = parser.parse_args()
    if bool(arguments.map) == arguments.deb or bool(arguments.map) != bool(arguments.own):
        raise Failure("give either --map and --own, or --deb")
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        raise Failure("SOURCE_DATE_EPOCH is not set: the bill of materials has no time of its own")
    release = platform.freedesktop_os_release()
    distro = "debian-%s" % release.get("VERSION_ID", "unknown")
    artefact = os.path.basename(arguments.artefact)
    if arguments.deb:
        components = [package_component(package, distro) for package in depends(arguments.artefact)]
    else:
        components = windows_components(arguments.map, arguments.own, distro)
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "urn:uuid:%s" % uuid.uuid5(uuid.NAMESPACE_URL,
                                                   "tolvane:%s:%s" % (arguments.version, artefact)),
        "version": 1,
        "metadata": {
            "timestamp": datetime.fromtimestamp(int(epoch), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "lifecycles": [{"phase": "build"}],
            "component": {
                "type": "application",
                "bom-ref": "tolvane",
                "name": arguments.name,
                "version": arguments.version,
                "licenses": [{"license": {"id": "MIT", "acknowledgement": "declared"}}],
                "supplier": {"name": "Tolvane developers"},
                "properties": [{"name": "tolvane:artefact", "value": artefact}],
            },
            "properties": [{"name": "tolvane:built-on", "value": "%s (%s)" % (
                release.get("PRETTY_NAME", "unknown"), distro)}],
        },
        "components": components,
        "dependencies": [{"ref": "tolvane", "dependsOn": [item["bom-ref"] for item in components]}]
                        + [{"ref": item["bom-ref"]} for item in components],
    }
    json.dump(bom, sys.stdout, indent=2, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main("sbom.py", write_bill)
