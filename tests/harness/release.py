"""Releases made by scripts/release.sh from a clone of a commit, the
release that the reproducible-release test keeps for the tests after it,
and readers of what a release says of itself: deb822 fields, CycloneDX
against its schema, CPE names and package URLs as scanners read them, the
build record that Debian's own tool would write."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path
from urllib.parse import unquote

from harness import ROOT

# Where the reproducible-release test keeps the release of each commit it made.
KEPT = os.environ.get("TOLVANE_RELEASE_DIST")
# What the signed releases compile, kept once for them all (ccache).
COMPILER_CACHE = Path(ROOT, "build", "release-compiler-cache")


def git(*args, cwd=ROOT):
    return subprocess.run(["git"] + list(args), cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def clone(folder, commit):
    os.makedirs(folder)
    git("init", "--quiet", cwd=folder)
    # By its hash: HEAD may move on while the first release is being made.
    git("fetch", "--quiet", str(ROOT), commit, cwd=folder)
    git("checkout", "--quiet", "--detach", "FETCH_HEAD", cwd=folder)
    return folder


def without_keys():
    """This environment with no variable that gives release.sh a key: a
    maintainer who has them exported must not sign a test's release with
    the real ones."""
    return {name: value for name, value in os.environ.items()
            if not name.startswith("TOLVANE_SIGN_") and name not in ("TOLVANE_TIMESTAMP_URL", "TOLVANE_GPG_KEY")}


def with_compiler_cache(env, folder):
    """env, with release.sh's compilers run through ccache. The tests sign
    several releases of one commit, each in a clone of its own: each signs
    the programs of one build, compiled once, and spends its time on what
    it tests. Paths in the clone are hashed relative to it, so one clone
    finds what another compiled; the objects are what the compiler gives."""
    COMPILER_CACHE.mkdir(parents=True, exist_ok=True)
    return dict(env, CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache",
                CCACHE_DIR=str(COMPILER_CACHE), CCACHE_BASEDIR=os.path.realpath(folder))


def run_release(folder, output, env=None, options=()):
    """scripts/release.sh of the clone in folder, into output; its result.
    Unsigned unless env gives keys. A signed one (--signed) compiles through
    the signed releases' compiler cache; the unsigned ones are compiled
    anew each time, since two builds of their own are what the
    reproducible-release test compares."""
    env = without_keys() if env is None else env
    if "--signed" in options:
        env = with_compiler_cache(env, folder)
    return subprocess.run(["bash", os.path.join(folder, "scripts", "release.sh"), *options, output], cwd="/",
                          env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=1800)


def release(folder, output):
    result = run_release(folder, output)
    if result.returncode != 0:
        raise AssertionError("release.sh in %s failed:\n%s%s" % (folder, result.stdout[-4000:], result.stderr[-4000:]))
    return result.stdout


def kept_release(commit):
    """The folder of the commit's release that the reproducible-release test
    kept, or None: one counts as kept once its SHA256SUMS, written last, is there."""
    if not KEPT:
        return None
    folder = Path(KEPT, commit)
    return folder if (folder / "SHA256SUMS").is_file() else None


def released_dist(commit, work):
    """The folder of the release of the commit: the kept one, else one made
    here by scripts/release.sh from a clone, in work."""
    kept = kept_release(commit)
    if kept:
        return kept
    work = Path(work)
    shutil.rmtree(work / "release", ignore_errors=True)
    source = clone(str(work / "release" / "tolvane"), commit)
    release(source, str(work / "release" / "dist"))
    shutil.rmtree(source)
    return work / "release" / "dist"


def files_in(folder):
    """The path of every file under folder, relative to it, sorted."""
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, _, names in os.walk(folder) for name in names)


def fields(text):
    """The fields of a deb822 stanza (a .buildinfo, a Release, a .sources),
    a field's continuation lines joined by line ends."""
    found = {}
    for name, first, rest in re.findall(r"^([\w-]+):[ \t]*(.*)\n((?:[ \t].*\n)*)", text, re.MULTILINE):
        found[name] = "\n".join([first] + [line.strip() for line in rest.splitlines()]).strip("\n")
    return found


# The CycloneDX schema, from the npm package that ships it (its README says which).
CYCLONEDX_SCHEMA = Path(ROOT, "tests", "package", "cyclonedx")
VALIDATE = """
import json, sys, jsonschema
folder, document = sys.argv[1:]
def load(name):
    with open(folder + "/" + name) as file:
        return json.load(file)
schema = load("bom-1.6.SNAPSHOT.schema.json")
others = {"http://cyclonedx.org/schema/" + name: load(name)
          for name in ("spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json")}
try:
    from referencing import Registry
    from referencing.jsonschema import DRAFT7
except ImportError:  # jsonschema before 4.18, as on Debian 12
    options = {"resolver": jsonschema.RefResolver.from_schema(schema, store=others)}
else:  # its RefResolver looks up the "#/..." that follows a reference into another file in that file (Debian 13)
    options = {"registry": Registry().with_resources((uri, DRAFT7.create_resource(contents))
                                                     for uri, contents in others.items())}
validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker(), **options)
with open(document) as file:
    for error in sorted(validator.iter_errors(json.load(file)), key=str):
        print("%s: %s" % ("/".join(map(str, error.absolute_path)) or "(top)", error.message[:300]))
"""


# A CPE 2.3 formatted string, as the schema of NVD's CPE dictionary (cpe23Type) gives it.
CPE23 = re.compile(r"""cpe:2\.3:[aho\*\-](:(((\?*|\*?)([a-zA-Z0-9\-\._]|(\\[\\\*\?!"#$$%&'\(\)\+,/:;<=>@\[\]\^`\{\|}~]))+"""
                   r"""(\?*|\*?))|[\*\-])){5}(:(([a-zA-Z]{2,3}(-([a-zA-Z]{2}|[0-9]{3}))?)|[\*\-]))(:(((\?*|\*?)"""
                   r"""([a-zA-Z0-9\-\._]|(\\[\\\*\?!"#$$%&'\(\)\+,/:;<=>@\[\]\^`\{\|}~]))+(\?*|\*?))|[\*\-])){4}""")


def cpe_fields(cpe):
    """(part, vendor, product, version) of a CPE 2.3 formatted string, or None when it is not one."""
    if not CPE23.fullmatch(cpe):
        return None
    fields = re.split(r"(?<!\\):", cpe)
    return tuple(fields[2:6])


def purl_fields(purl):
    """(type, namespace, name, version, qualifiers) of a package URL, parsed
    as the package URL standard reads one (from the right: subpath,
    qualifiers, version), or None when it is not one."""
    scheme, _, rest = purl.partition(":")
    if scheme != "pkg" or not rest:
        return None
    rest = rest.split("#", 1)[0].lstrip("/")
    rest, _, qualifiers = rest.rpartition("?") if "?" in rest else (rest, "", "")
    rest, _, version = rest.rpartition("@") if "@" in rest else (rest, "", "")
    kind, _, path = rest.partition("/")
    namespace, _, name = path.strip("/").rpartition("/")
    if not re.fullmatch(r"[a-zA-Z][a-zA-Z0-9.+-]*", kind) or not name:
        return None
    pairs = dict((key.lower(), unquote(value)) for key, _, value in
                 (pair.partition("=") for pair in qualifiers.split("&") if pair))
    return kind.lower(), unquote(namespace) or None, unquote(name), unquote(version) or None, pairs


def genbuildinfo_depends(packages, deb):
    """The Installed-Build-Depends that Debian's own dpkg-genbuildinfo
    writes for a build of deb whose Build-Depends are packages, one
    'name (= version)' each, sorted."""
    with tempfile.TemporaryDirectory(prefix="tolvane-genbuildinfo-") as folder:
        tree = os.path.join(folder, "source")
        os.makedirs(os.path.join(tree, "debian"))
        name = os.path.basename(deb)
        shutil.copy(deb, folder)
        package, version, _ = name.split("_")
        with open(os.path.join(tree, "debian", "control"), "w") as file:
            file.write("Source: %s\nBuild-Depends: %s\n\nPackage: %s\nArchitecture: amd64\n"
                       % (package, ", ".join(packages), package))
        with open(os.path.join(tree, "debian", "changelog"), "w") as file:
            file.write("%s (%s) stable; urgency=medium\n\n  * A release.\n\n -- Tolvane developers "
                       "<release@invalid>  Thu, 01 Jan 2026 00:00:00 +0000\n" % (package, version))
        with open(os.path.join(tree, "debian", "files"), "w") as file:
            file.write("%s misc optional\n" % name)
        result = subprocess.run(["dpkg-genbuildinfo", "-O", "--build=binary"], cwd=tree, capture_output=True,
                                text=True)
    if result.returncode != 0:
        raise AssertionError("dpkg-genbuildinfo failed: " + result.stderr)
    return sorted(line.strip().rstrip(",") for line in fields(result.stdout)["Installed-Build-Depends"].splitlines()
                  if line.strip())


def unused_package(folder, name="tolvane-test-unused"):
    """A package of nothing that no build uses, as a .deb in folder: one that a
    maintainer might install or remove between two releases."""
    tree = os.path.join(folder, name)
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr", "share", "doc", name))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as file:
        file.write("Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: Tolvane developers "
                   "<release@invalid>\nDescription: a package that the release does not use\n" % name)
    with open(os.path.join(tree, "usr", "share", "doc", name, "README"), "w") as file:
        file.write("Installed by Tolvane's tests between two releases, and removed after them.\n")
    deb = os.path.join(folder, name + ".deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, deb], check=True, capture_output=True)
    return name, deb


def cyclonedx_errors(path):
    """What Debian's python3-jsonschema finds wrong with a CycloneDX 1.6 JSON
    document against the published schema; empty when it is valid."""
    result = subprocess.run(["/usr/bin/python3", "-c", VALIDATE, str(CYCLONEDX_SCHEMA), str(path)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("the schema check could not run: " + result.stderr[-2000:])
    return result.stdout.splitlines()
