#!/usr/bin/python3
"""Writes the bill of materials of one artefact of the release (CycloneDX 1.6 JSON):

    sbom.py --name NAME --version VERSION --artefact FILE (--map LINKER_MAP --own FOLDER | --deb)

The components are what the build took, read from where the build left it:
for a Windows artefact, every file that the linker's map shows it took in
(the archives it pulled members from and the objects it loaded), outside
the project's own FOLDER; for the Debian package, every package that its
Depends field names. Each file is traced to the Debian package that holds
it (dpkg -S), each package's version and architecture come from the
package database (dpkg-query) and its licence from its copyright file. The
same inputs give the same bytes: the one time in it is SOURCE_DATE_EPOCH's,
and the serial number is derived from the artefact's name and version.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import uuid
from datetime import datetime, timezone
from urllib.parse import quote

# The copyright format whose License fields a program can read.
MACHINE_READABLE = re.compile(r"^Format:\s*https?://(?:www\.)?debian\.org/doc/packaging-manuals/copyright-format/1\.0/?",
                              re.IGNORECASE)


def fail(message):
    sys.exit("sbom.py: " + message)


def query(*args):
    result = subprocess.run(list(args), capture_output=True, text=True)
    return result.returncode, result.stdout


def linked_files(map_file, own):
    """Every input that the linker's map shows taken in, as absolute, normalised paths, outside own."""
    text = open(map_file, encoding="utf-8", errors="replace").read()
    found = set()
    included = text.split("Archive member included to satisfy reference by file (symbol)", 1)
    if len(included) == 2:
        section = re.split(r"^(?:Discarded input sections|Memory Configuration|Allocating common symbols)\s*$",
                           included[1], maxsplit=1, flags=re.MULTILINE)[0]
        found.update(re.findall(r"^(/\S+?\.a)\(", section, re.MULTILINE))
    found.update(re.findall(r"^LOAD (/\S+\.(?:o|obj))$", text, re.MULTILINE))
    if not found:
        fail("%s names no input file of the link: is it a GNU ld map (-Wl,-Map)?" % map_file)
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
    fail("the linker took %s, which no installed Debian package holds" % path)


def installed(package):
    """(version, architecture, source, copyright file) of an installed package, or None."""
    code, output = query("dpkg-query", "-W", "-f",
                         "${db:Status-Status}\t${Version}\t${Architecture}\t${source:Package}\n", package)
    rows = [line.split("\t") for line in output.splitlines() if line.startswith("installed\t")]
    if code != 0 or not rows:
        return None
    _, version, architecture, source = rows[0]
    return version, architecture, source


def licences(package):
    """The licences that the package's copyright file declares for the package as a whole."""
    path = "/usr/share/doc/%s/copyright" % package
    if not os.path.isfile(path):
        fail("%s has no copyright file (%s): its licence cannot be given" % (package, path))
    text = open(path, encoding="utf-8", errors="replace").read()
    if MACHINE_READABLE.match(text):
        names = []
        for paragraph in re.split(r"\n\s*\n", text):
            files = re.search(r"^Files:\s*(.*(?:\n[ \t].*)*)", paragraph, re.MULTILINE)
            licence = re.search(r"^License:[ \t]*(\S.*)$", paragraph, re.MULTILINE)
            if files and licence and "*" in files.group(1).split() and licence.group(1).strip() not in names:
                names.append(licence.group(1).strip())
        if names:
            return [{"license": {"name": name, "acknowledgement": "declared"}} for name in names]
    # A copyright file in free form: its text is the licence statement.
    return [{"license": {"name": "the copyright file of Debian's %s" % package, "acknowledgement": "declared",
                         "text": {"contentType": "text/plain", "content": text}}}]


def purl(package, version, architecture, distro):
    return "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (quote(package, safe=".-_~"), quote(version, safe=".-_~"),
                                                      architecture, distro)


def component(package, distro, properties):
    found = installed(package)
    if found is None:
        fail("%s is not installed on this machine: its version cannot be read from the package database" % package)
    version, architecture, source = found
    reference = purl(package, version, architecture, distro)
    return {
        "type": "library",
        "bom-ref": reference,
        "name": package,
        "version": version,
        "scope": "required",
        "purl": reference,
        "licenses": licences(package),
        "properties": [{"name": "debian:source", "value": source}] + properties,
    }


def depends(deb):
    """The packages that the Debian package's Depends field names: of alternatives, the one installed here."""
    code, field = query("dpkg-deb", "-f", deb, "Depends")
    if code != 0:
        fail("cannot read the Depends field of %s" % deb)
    chosen = []
    for group in filter(None, (part.strip() for part in field.split(","))):
        names = [re.match(r"[a-z0-9][a-z0-9+.-]*", alternative.strip()).group(0) for alternative in group.split("|")]
        present = [name for name in names if installed(name)]
        if not present:
            fail("none of %s (a dependency of %s) is installed on this machine" % (" | ".join(names), deb))
        chosen.append(present[0])
    return chosen


def main():
    parser = argparse.ArgumentParser(description="Writes the CycloneDX bill of materials of an artefact.")
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--artefact", required=True)
    parser.add_argument("--map", help="the linker's map of the program in a Windows artefact")
    parser.add_argument("--own", help="the build's folder, whose files are the project's own")
    parser.add_argument("--deb", action="store_true", help="the artefact is a Debian package")
    arguments = parser.parse_args()
    if bool(arguments.map) == arguments.deb or bool(arguments.map) != bool(arguments.own):
        fail("give either --map and --own, or --deb")
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH is not set: the bill of materials has no time of its own")
    release = dict(re.findall(r'^(\w+)="?([^"\n]*)"?$', open("/etc/os-release").read(), re.MULTILINE))
    distro = "debian-%s" % release.get("VERSION_ID", "unknown")
    artefact = os.path.basename(arguments.artefact)

    if arguments.deb:
        components = [component(package, distro, [{"name": "tolvane:required-by", "value": "Depends"}])
                      for package in depends(arguments.artefact)]
    else:
        by_package = {}
        for path in linked_files(arguments.map, arguments.own):
            by_package.setdefault(owner(path), []).append(path)
        components = [component(package, distro, [{"name": "tolvane:linked", "value": path} for path in paths])
                      for package, paths in sorted(by_package.items())]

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
    main()
