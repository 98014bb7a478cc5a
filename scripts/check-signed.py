#!/usr/bin/python3
"""Checks a signed release:

    python3 scripts/check-signed.py --signer CERTIFICATE --openpgp FINGERPRINT
        [--cafile FILE] [--program ARCH=FILE]... SIGNED_DIST [UNSIGNED_DIST]

CERTIFICATE is the code-signing certificate published with the release (a
PEM file) or its SHA-256 fingerprint, FINGERPRINT the OpenPGP key's, whose
public key must be in gpg's keyring (GNUPGHOME). Needs osslsigncode,
msitools and gpg.

Both installers, and the Tolvane.exe in each installer and in the zip,
verify with their time stamp (against the authorities of --cafile, the
system's by default), each with one signature whose signer is CERTIFICATE;
each installer and the zip hold the program given for their architecture
with --program, if any; SHA256SUMS holds for every file, and
SHA256SUMS.asc is a good signature of it by FINGERPRINT; so are the apt
repository's InRelease and Release.gpg of its Release, which holds for its
index, and tolvane.sources gives apt that key alone; the build record's
checksums hold for the files that it describes. Every problem
found is reported, not only the first.

With UNSIGNED_DIST, also that the signed release is the unsigned release of
the same commit with signatures added, and nothing else: the download page
and the winget and Scoop manifests, which name the files' hashes and the
keys, must be what scripts/publish.py writes from the signed files and the
certificate and OpenPGP key that signed them. Make UNSIGNED_DIST
with `bash scripts/release.sh UNSIGNED_DIST` on the signed release's commit
(no keys needed: the release is reproducible).

Each Tolvane.exe, in the zip and in each installer, is the unsigned one
byte for byte once its signature is removed. An installer cannot come back
byte for byte, for two reasons: the program inside it is the signed one,
whose size and MD5 hash the installer's File and MsiFileHash tables hold,
and whose bytes change the cabinet and the package code (taken from the
content); and osslsigncode writes the whole compound file anew, with the
same streams in a layout of its own, so that even an installer whose content
is unchanged comes back from remove-signature with the same size and other
bytes. So an installer is compared by what it installs and does: every file
it installs (the program with its signature removed), every table (where
only the program's size and hash differ, and they must be the signed
program's), its icon, and its summary (all but the package code).
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

from releasing import certificates, openpgp
from releasing.common import Failure

PROGRAM = "Tolvane.exe"
# Streams that only a signed installer has; msidump keeps the \x05 that
# starts the names of streams of the compound file's own.
SIGNATURE_STREAMS = {"\x05DigitalSignature", "\x05MsiDigitalSignatureEx"}
# Summary property of the package code, which follows from the content.
PACKAGE_CODE = "9"


class Mismatch(Exception):
    pass


def read(path):
    with open(path, "rb") as file:
        return file.read()


def unsigned(program, scratch):
    """The program with its Authenticode signature removed."""
    signed = os.path.join(scratch, "signed.exe")
    bare = os.path.join(scratch, "bare.exe")
    with open(signed, "wb") as file:
        file.write(program)
    result = subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", bare],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Mismatch("osslsigncode cannot remove a signature from %s: %s" % (PROGRAM, result.stdout + result.stderr))
    data = read(bare)
    os.remove(signed)
    os.remove(bare)
    return data


def same_program(signed, original, where, scratch):
    if signed == original:
        raise Mismatch("%s in %s has no signature: it is the unsigned one itself" % (PROGRAM, where))
    if unsigned(signed, scratch) != original:
        raise Mismatch("%s in %s, its signature removed, differs from the unsigned one" % (PROGRAM, where))


def compare_zip(signed_path, unsigned_path, scratch):
    with zipfile.ZipFile(signed_path) as signed, zipfile.ZipFile(unsigned_path) as original:
        entries = signed.infolist(), original.infolist()
        names = [[entry.filename for entry in side] for side in entries]
        if names[0] != names[1]:
            raise Mismatch("the zip holds %s, the unsigned one %s" % names)
        for entry, other in zip(*entries):
            fields = ("date_time", "compress_type", "create_system", "external_attr")
            if [getattr(entry, field) for field in fields] != [getattr(other, field) for field in fields]:
                raise Mismatch("the zip's entry %s is not stored as in the unsigned one" % entry.filename)
            data, original_data = signed.read(entry), original.read(other)
            if entry.filename == PROGRAM:
                same_program(data, original_data, "the zip", scratch)
            elif data != original_data:
                raise Mismatch("the zip's %s differs from the unsigned one" % entry.filename)


def msi_tool(*args, cwd=None):
    result = subprocess.run(list(args), capture_output=True, cwd=cwd)
    if result.returncode != 0:
        raise Mismatch("%s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
    return result.stdout


def files_under(folder):
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = read(path)
    return found


def idt_rows(text):
    """The rows of an exported table, by key (its first field), and its three header lines."""
    lines = text.decode("utf-8").splitlines()
    return lines[:3], {line.split("\t")[0]: line.split("\t") for line in lines[3:]}


def compare_table(name, signed, original, program):
    """Tables are equal but for what describes the program, which must describe the signed one."""
    if name not in ("File.idt", "MsiFileHash.idt", "_SummaryInformation.idt"):
        return signed == original
    header, rows = idt_rows(signed)
    original_header, original_rows = idt_rows(original)
    if header != original_header or rows.keys() != original_rows.keys():
        return False
    columns = header[0].split("\t")
    for key, row in rows.items():
        other = original_rows[key]
        if name == "File.idt" and row[columns.index("FileName")].split("|")[-1] == PROGRAM:
            size = columns.index("FileSize")
            if int(row[size]) != len(program):
                raise Mismatch("the File table gives %s a size of %s, not the signed program's %d"
                               % (PROGRAM, row[size], len(program)))
            row, other = row[:size] + row[size + 1:], other[:size] + other[size + 1:]
        elif name == "MsiFileHash.idt" and row != other:
            # Windows Installer's file hash: the MD5 as four signed 32-bit numbers.
            expected = [str(part) for part in struct.unpack("<4i", hashlib.md5(program).digest())]
            if row[2:] != expected:
                raise Mismatch("the MsiFileHash table's hash of %s is not the signed program's" % key)
            continue
        elif name == "_SummaryInformation.idt" and key == PACKAGE_CODE:
            continue
        if row != other:
            return False
    return True


def compare_msi(signed_path, unsigned_path, scratch):
    dumps, installed = [], []
    for side, path in (("signed", signed_path), ("unsigned", unsigned_path)):
        dump = os.path.join(scratch, side + "-tables")
        files = os.path.join(scratch, side + "-files")
        os.makedirs(dump)
        os.makedirs(files)
        # msidump writes the tables' binary fields into the current folder.
        msi_tool("msidump", "--tables", "--streams", os.path.abspath(path), cwd=dump)
        msi_tool("msiextract", "--directory", files, os.path.abspath(path), cwd=scratch)
        dumps.append(files_under(dump))
        installed.append(files_under(files))

    if installed[0].keys() != installed[1].keys():
        raise Mismatch("it installs %s, the unsigned one %s" % (sorted(installed[0]), sorted(installed[1])))
    program = None
    for name, data in installed[0].items():
        if os.path.basename(name) == PROGRAM:
            same_program(data, installed[1][name], "the installer", scratch)
            program = data
        elif data != installed[1][name]:
            raise Mismatch("the %s it installs differs from the unsigned one" % name)
    if program is None:
        raise Mismatch("it installs no " + PROGRAM)

    streams = {os.path.join("_Streams", name) for name in SIGNATURE_STREAMS}
    if not streams & dumps[0].keys():
        raise Mismatch("it has no signature")
    # The cabinet is what msiextract has just compared, file by file; the
    # summary stream is the _SummaryInformation table, compared as such.
    skipped = streams | {os.path.join("_Streams", "\x05SummaryInformation")}
    skipped |= {name for name in dumps[0].keys() | dumps[1].keys() if name.endswith(".cab")}
    names = [sorted(dump.keys() - skipped) for dump in dumps]
    if names[0] != names[1]:
        raise Mismatch("its tables and streams are %s, the unsigned one's %s" % tuple(names))
    for name in names[0]:
        if not compare_table(name, dumps[0][name], dumps[1][name], program):
            raise Mismatch("its %s differs from the unsigned one's" % name)


def files_in(folder):
    """The path of every file under folder, relative to it."""
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, _, names in os.walk(folder) for name in names)


def without_key(sources):
    """The text of a tolvane.sources without its Signed-By field and comments."""
    text = re.sub(r"^Signed-By:.*\n(?:[ \t].*\n)*", "", sources.decode(errors="replace"), flags=re.MULTILINE)
    return re.sub(r"^#.*\n", "", text, flags=re.MULTILINE)


def without_checksums(record):
    """The text of a build record without its Checksums-* fields."""
    return re.sub(r"^Checksums-[\w-]+:.*\n(?:[ \t].*\n)*", "", record.decode(errors="replace"), flags=re.MULTILINE)


PUBLISH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "publish.py")


def published(name):
    """Whether publish.py writes the file from the release's others."""
    return name in ("index.html", "tolvane.json") or name.startswith("winget" + os.sep)


def signer_certificate(msi, signer, scratch):
    """The certificate in the installer's signature whose SHA-256 fingerprint is signer, as a PEM file."""
    signature = os.path.join(scratch, "signature.der")
    subprocess.run(["osslsigncode", "extract-signature", "-in", msi, "-out", signature], check=True,
                   capture_output=True)
    printed = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", signature, "-print_certs"],
                             check=True, capture_output=True, text=True).stdout
    for found in certificates.parse(printed):
        if found.sha256 == signer:
            return certificates.write(os.path.join(scratch, "signer.pem"), [found])
    raise Mismatch("the signature of %s holds no certificate %s" % (os.path.basename(msi), signer))


def published_anew(signed_dist, signer, key, scratch):
    """A folder of the signed release's files, with the page and the manifests
    written anew by publish.py, as the release writes them: at the address,
    the time and the version of the release, with the signer's certificate
    and the OpenPGP key."""
    folder = os.path.join(scratch, "published")
    for name in files_in(signed_dist):
        if published(name) or name.startswith("apt" + os.sep) or name in ("SHA256SUMS", "SHA256SUMS.asc"):
            continue
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        shutil.copyfile(os.path.join(signed_dist, name), os.path.join(folder, name))
    # The version, the address and the time as the build record has them.
    records = [name for name in os.listdir(folder) if name.endswith(".buildinfo")]
    if len(records) != 1:
        raise Mismatch("the release holds %d build records, not one" % len(records))
    record = read(os.path.join(folder, records[0])).decode(errors="replace")
    setting = dict(re.findall(r'^[ \t]+(\w+)="(.*)"$', record, re.MULTILINE))
    version = re.search(r"^Version: (\S+)$", record, re.MULTILINE).group(1)
    url, epoch = setting.get("TOLVANE_DOWNLOAD_URL", ""), setting.get("SOURCE_DATE_EPOCH", "")
    certificate = signer_certificate(os.path.join(folder, "Tolvane-%s-x64.msi" % version), signer, scratch)
    common = ["--dist", folder, "--version", version, "--url", url]
    env = dict(os.environ, SOURCE_DATE_EPOCH=epoch)
    for command in (["manifests"], ["page", "--certificate", certificate, "--openpgp", key]):
        result = subprocess.run([sys.executable, PUBLISH, command[0], *common, *command[1:]], env=env,
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise Mismatch("publish.py %s could not write them anew: %s" % (command[0], result.stderr.strip()))
    return folder


def check(signed_dist, unsigned_dist, signer, key):
    """Raises Mismatch at the first difference; returns what was compared."""
    names = files_in(unsigned_dist)
    signed_names = files_in(signed_dist)
    if signed_names != sorted(names + ["SHA256SUMS.asc"] + [os.path.join(APT_SUITE, name) for name in APT_SIGNATURES]):
        raise Mismatch("the signed release holds %s, where the unsigned one's files and the signatures %s were "
                       "expected: %s" % (signed_names, ", ".join(["SHA256SUMS.asc"] + list(APT_SIGNATURES)), names))
    report = []
    anew = tempfile.TemporaryDirectory(prefix="tolvane-check-")
    for name in names:
        signed, original = os.path.join(signed_dist, name), os.path.join(unsigned_dist, name)
        with tempfile.TemporaryDirectory(prefix="tolvane-check-") as scratch:
            try:
                if published(name):
                    if not os.listdir(anew.name):
                        published_anew(signed_dist, signer, key, anew.name)
                    if read(signed) != read(os.path.join(anew.name, "published", name)):
                        raise Mismatch("it is not what publish.py writes from the signed files and their keys")
                    report.append("%s: what publish.py writes from the signed files and their keys" % name)
                elif name.endswith(".zip"):
                    compare_zip(signed, original, scratch)
                    report.append("%s: the same entries; %s, its signature removed, the same bytes" % (name, PROGRAM))
                elif name.endswith(".msi"):
                    compare_msi(signed, original, scratch)
                    report.append("%s: the same files installed (%s, its signature removed, the same bytes), "
                                  "tables, icon and summary" % (name, PROGRAM))
                elif name == "SHA256SUMS":
                    continue
                elif name == SOURCES:
                    # The signed one names its key; the unsigned one has none to name.
                    if without_key(read(signed)) != without_key(read(original)):
                        raise Mismatch("it differs in more than its Signed-By field")
                    report.append("%s: the same but for its Signed-By field" % name)
                elif name.endswith(".buildinfo"):
                    # Its checksums are the signed files', which the signed release's check holds them to.
                    if without_checksums(read(signed)) != without_checksums(read(original)):
                        raise Mismatch("it differs in more than the checksums of the files signed")
                    report.append("%s: the same but for the checksums of the files signed" % name)
                elif read(signed) != read(original):
                    raise Mismatch("it differs")
                else:
                    report.append("%s: the same bytes" % name)
            except Mismatch as error:
                anew.cleanup()
                raise Mismatch("%s: %s" % (name, error)) from None
    anew.cleanup()
    return report


# The apt repository's signed Release, and its signatures.
APT_SUITE = os.path.join("apt", "dists", "stable")
APT_SIGNATURES = ("InRelease", "Release.gpg")
SOURCES = "tolvane.sources"

# osslsigncode 2.5 and 2.9 say when a signature was time-stamped in these words.
TIME_STAMP = re.compile(r"^\s*(?:The signature is timestamped|Timestamp time): (.+?)\s*$", re.MULTILINE)
SIGNATURES = re.compile(r"^Number of verified signatures: (\d+)", re.MULTILINE)


def verify_authenticode(path, what, signer, cafile):
    """What is wrong with the Authenticode signature of path: nothing, or a list of problems."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", cafile, "-TSA-CAfile", cafile,
                             "-require-leaf-hash", "SHA256:" + signer, "-in", path], capture_output=True, text=True)
    output = result.stdout + result.stderr
    if "No signature found" in output or "Failed to extract PKCS7 data" in output or \
            "Signer's certificate" not in output and "Signature Index" not in output and "Number of signers" not in output:
        return ["%s has no signature" % what]
    problems = []
    if "Leaf hash match: failed" in output or "Leaf hash value mismatch" in output:
        problems.append("%s is signed by another certificate than %s" % (what, signer))
    if result.returncode != 0 or "Signature verification: ok" not in output:
        lines = [line.strip() for line in output.splitlines()
                 if re.search(r"mismatch|failed|error|\bnot\b|unable", line, re.IGNORECASE)]
        problems.append("%s does not verify: %s" % (what, "; ".join(lines[:4]) or output.strip()[-300:]))
    count = SIGNATURES.search(output)
    if count and int(count.group(1)) != 1:
        problems.append("%s has %s signatures, not one" % (what, count.group(1)))
    if not TIME_STAMP.search(output) or "Timestamp Server Signature verification: ok" not in output:
        problems.append("%s has no time stamp that verifies" % what)
    return problems


def program_in_msi(path, scratch):
    folder = tempfile.mkdtemp(dir=scratch)
    msi_tool("msiextract", "--directory", folder, os.path.abspath(path), cwd=scratch)
    found = [os.path.join(parent, name) for parent, _, names in os.walk(folder) for name in names if name == PROGRAM]
    if len(found) != 1:
        raise Mismatch("it installs %s %s" % (len(found) or "no", PROGRAM))
    return found[0]


def program_in_zip(path, scratch):
    folder = tempfile.mkdtemp(dir=scratch)
    with zipfile.ZipFile(path) as archive:
        archive.extract(PROGRAM, folder)
    return os.path.join(folder, PROGRAM)


def architecture(name):
    found = re.search(r"-(x86|x64)\.(?:msi|zip)$", name)
    return found.group(1) if found else None


def verify_release(dist, signer, key, cafile, programs):
    """Every problem of the signed release in dist, and a report of what holds."""
    problems, report = [], []
    names = sorted(name for name in os.listdir(dist) if os.path.isfile(os.path.join(dist, name)))
    for name in names:
        if not name.endswith((".msi", ".zip")):
            continue
        path = os.path.join(dist, name)
        with tempfile.TemporaryDirectory(prefix="tolvane-check-") as scratch:
            found = []
            if name.endswith(".msi"):
                found += verify_authenticode(path, name, signer, cafile)
            try:
                program = program_in_msi(path, scratch) if name.endswith(".msi") else program_in_zip(path, scratch)
            except (Mismatch, KeyError, zipfile.BadZipFile) as error:
                found.append("%s: %s" % (name, error))
            else:
                what = "the %s in %s" % (PROGRAM, name)
                found += verify_authenticode(program, what, signer, cafile)
                expected = programs.get(architecture(name))
                if expected and read(program) != read(expected):
                    found.append("%s is not the one signed for %s (%s)" % (what, architecture(name), expected))
            problems += found
            if not found:
                report.append("%s: %ssigned by %s with a time stamp, one signature" % (
                    name, "it and its %s " % PROGRAM if name.endswith(".msi") else "its %s " % PROGRAM, signer))

    sums = os.path.join(dist, "SHA256SUMS")
    if not os.path.exists(sums):
        problems.append("SHA256SUMS is missing")
    else:
        listed = {}
        for line in read(sums).decode(errors="replace").splitlines():
            digest, _, name = line.partition("  ")
            listed[name] = digest
        # The manifests for winget are in folders of their own; the apt
        # repository's files are held by its Release instead.
        for name in files_in(dist):
            if name in ("SHA256SUMS", "SHA256SUMS.asc") or name.startswith("apt" + os.sep):
                continue
            if name not in listed:
                problems.append("%s is not in SHA256SUMS" % name)
            elif hashlib.sha256(read(os.path.join(dist, name))).hexdigest() != listed.pop(name):
                problems.append("%s is not the file whose checksum SHA256SUMS holds" % name)
        problems += ["SHA256SUMS names %s, which is missing" % name for name in listed]
        result = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify", os.path.join(dist, "SHA256SUMS.asc"),
                                 sums], capture_output=True, text=True)
        valid = openpgp.signer(result.stdout)
        if result.returncode != 0 or not valid:
            problems.append("SHA256SUMS.asc is not a good signature of SHA256SUMS: %s"
                            % " ".join(line for line in result.stderr.splitlines() if "WARNING" not in line)[-300:])
        elif valid != key:
            problems.append("SHA256SUMS.asc is signed by OpenPGP key %s, not %s" % (valid, key))
        else:
            report.append("SHA256SUMS: holds for every file; SHA256SUMS.asc: a good signature by %s" % key)

    found = verify_record(dist, names)
    problems += found
    if not found:
        report.append("the build record: its checksums hold for every file that it describes")

    found = verify_repository(dist, key)
    problems += found
    if not found:
        report.append("the apt repository: InRelease and Release.gpg good signatures by %s, whose public key alone %s "
                      "holds" % (key, SOURCES))
    return problems, report


def verify_record(dist, names):
    """What is wrong with the SHA-256 checksums of the files that the build record describes."""
    records = [name for name in names if name.endswith(".buildinfo")]
    if len(records) != 1:
        return ["the release holds %d build records, not one" % len(records)]
    text = read(os.path.join(dist, records[0])).decode(errors="replace")
    listed = re.search(r"^Checksums-Sha256:\n((?:[ \t].*\n)+)", text, re.MULTILINE)
    if not listed:
        return ["%s has no Checksums-Sha256 field" % records[0]]
    problems = []
    for line in listed.group(1).splitlines():
        digest, size, name = line.split()
        path = os.path.join(dist, name)
        if not os.path.isfile(path):
            problems.append("%s describes %s, which is missing" % (records[0], name))
        elif (hashlib.sha256(read(path)).hexdigest(), os.path.getsize(path)) != (digest, int(size)):
            problems.append("%s does not hold for %s" % (records[0], name))
    return problems


def verify_repository(dist, key):
    """What is wrong with the apt repository's signatures and the key that tolvane.sources gives apt."""
    release = os.path.join(dist, APT_SUITE, "Release")
    if not os.path.isfile(release):
        return ["the apt repository has no %s" % os.path.join(APT_SUITE, "Release")]
    problems = []
    for name, command in (("InRelease", ["--verify", os.path.join(dist, APT_SUITE, "InRelease")]),
                          ("Release.gpg", ["--verify", os.path.join(dist, APT_SUITE, "Release.gpg"), release])):
        result = subprocess.run(["gpg", "--batch", "--status-fd", "1"] + command, capture_output=True, text=True)
        valid = openpgp.signer(result.stdout)
        if result.returncode != 0 or not valid:
            problems.append("the apt repository's %s is not a good signature: %s" % (
                name, " ".join(line for line in result.stderr.splitlines() if "WARNING" not in line)[-300:]))
        elif valid != key:
            problems.append("the apt repository's %s is signed by OpenPGP key %s, not %s" % (name, valid, key))
    # Each index that the signed Release lists is the one whose checksum it holds.
    listed = re.search(r"^SHA256:\n((?:[ \t].*\n)+)", read(release).decode(errors="replace"), re.MULTILINE)
    for line in listed.group(1).splitlines() if listed else []:
        digest, _, name = line.split()
        path = os.path.join(dist, APT_SUITE, name)
        if not os.path.isfile(path) or hashlib.sha256(read(path)).hexdigest() != digest:
            problems.append("the apt repository's Release does not hold for %s" % name)
    inline = os.path.join(dist, APT_SUITE, "InRelease")
    if not problems:
        # What apt reads from InRelease is the Release beside it.
        result = subprocess.run(["gpg", "--batch", "--decrypt", inline], capture_output=True)
        if result.stdout != read(release):
            problems.append("the apt repository's InRelease does not hold its Release")
    sources = os.path.join(dist, SOURCES)
    if not os.path.isfile(sources):
        return problems + ["%s is missing" % SOURCES]
    given = re.search(r"^Signed-By:\n((?:[ \t].*\n)+)", read(sources).decode(errors="replace"), re.MULTILINE)
    if not given:
        return problems + ["%s names no key in Signed-By" % SOURCES]
    armour = "".join("\n" if line.strip() == "." else line.strip() + "\n" for line in given.group(1).splitlines())
    with tempfile.TemporaryDirectory(prefix="tolvane-check-") as home:
        primaries = openpgp.primaries_in(armour, home)
    if primaries != [key]:
        problems.append("%s's Signed-By holds the keys %s, not the one key %s" % (SOURCES, primaries or "none", key))
    return problems


def main():
    parser = argparse.ArgumentParser(description="Checks a signed release.")
    parser.add_argument("--signer", required=True, help="the code-signing certificate (PEM) or its SHA-256 fingerprint")
    parser.add_argument("--openpgp", required=True, help="the fingerprint of the OpenPGP key that signs SHA256SUMS")
    parser.add_argument("--cafile", default="/etc/ssl/certs/ca-certificates.crt",
                        help="the certificate authorities trusted, for the signer and the time stamps")
    parser.add_argument("--program", action="append", default=[], metavar="ARCH=FILE",
                        help="the signed Tolvane.exe that the downloads of ARCH (x86, x64) must hold")
    parser.add_argument("signed")
    parser.add_argument("unsigned", nargs="?")
    arguments = parser.parse_args()
    try:
        signer = certificates.fingerprint_of(arguments.signer)
    except Failure as failure:
        raise SystemExit("check-signed.py: %s" % failure) from None
    key = re.sub(r"\s", "", arguments.openpgp).upper()
    programs = dict(program.split("=", 1) for program in arguments.program)
    problems, report = verify_release(arguments.signed, signer, key, arguments.cafile, programs)
    if problems:
        sys.stderr.write("".join("check-signed.py: %s\n" % problem for problem in problems))
        return 1
    if arguments.unsigned:
        try:
            report += check(arguments.signed, arguments.unsigned, signer, key)
        except Mismatch as error:
            sys.stderr.write("check-signed.py: not the unsigned release with signatures added: %s\n" % error)
            return 1
        report.append("The signed release is the unsigned one with signatures added.")
    print("\n".join(report))
    print("The signed release checks out.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
