#!/usr/bin/python3
"""Makes the Windows downloads from a built Tolvane.exe: the per-user
installer (wixl, then its summary fixed with libmsi) and the portable zip.

Both come out byte for byte the same for the same inputs: every time inside
follows from SOURCE_DATE_EPOCH (else from now), and every identifier from
the version, the architecture or the content.

Needs Debian's interpreter: libmsi is reached through python3-gi.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

# Never change these: Windows finds earlier installations by the upgrade
# code, and the derived codes must stay the same for the same version.
UPGRADE_CODE = "7C0E3D55-2A1B-4F5E-9B8A-3D0C6E1F4A27"
NAMESPACE = uuid.UUID("5B7A2C1E-8D4F-4E3A-A6B9-0F1D2C3E4A5B")

UPGRADE_MIN_INCLUSIVE, UPGRADE_MAX_INCLUSIVE = 0x100, 0x200

# FILETIME counts 100 ns steps from 1601; the Unix epoch is this many seconds later.
FILETIME_UNIX_OFFSET = 11644473600


def epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH")
    return int(value) if value else int(time.time())


def derived(name):
    return str(uuid.uuid5(NAMESPACE, name)).upper()


def windows_text(source, target):
    """A text file as Notepad expects it: CRLF line ends."""
    with open(source, encoding="utf-8") as file:
        text = file.read()
    with open(target, "w", encoding="utf-8", newline="\r\n") as file:
        file.write(text)


def stage(folder, files, when):
    """Copies files into folder under their new names, text as Windows
    text, every file dated `when`: wixl writes the files' times into the
    cabinet."""
    for name, source in files:
        target = os.path.join(folder, name)
        if name.endswith(".txt"):
            windows_text(source, target)
        else:
            shutil.copyfile(source, target)
        os.utime(target, (when, when))


def finish(path, output, version, package_code, when):
    """What wixl cannot be told: the summary's package code and dates, and
    an upgrade range that includes its maximum (wixl drops IncludeMaximum)."""
    import gi
    gi.require_version("Libmsi", "1.0")
    from gi.repository import Libmsi
    database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, output)
    # Attributes is part of the table's key: the row is replaced, not updated.
    for sql in ["DELETE FROM `Upgrade` WHERE `ActionProperty` = 'TOLVANE_EARLIER'",
                "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) "
                "VALUES ('{%s}', '0.0.0', '%s', %d, 'TOLVANE_EARLIER')"
                % (UPGRADE_CODE, version, UPGRADE_MIN_INCLUSIVE | UPGRADE_MAX_INCLUSIVE)]:
        query = Libmsi.Query.new(database, sql)
        query.execute(None)
        query.close()
    summary = Libmsi.SummaryInfo.new(database, 3)
    summary.set_string(Libmsi.Property.UUID, "{%s}" % package_code)
    filetime = (when + FILETIME_UNIX_OFFSET) * 10_000_000
    summary.set_filetime(Libmsi.Property.CREATED_TM, filetime)
    summary.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
    summary.persist()
    database.commit()


def make_msi(args):
    when = epoch()
    with tempfile.TemporaryDirectory(prefix="tolvane-msi-") as work:
        stage_dir = os.path.join(work, "stage")
        os.mkdir(stage_dir)
        # wixl looks for the files beside the source that names them.
        stage(stage_dir, [("Tolvane.exe", args.program), ("LICENSE.txt", args.licence),
                          ("THIRD-PARTY-NOTICES.txt", args.notices), ("Tolvane.ico", args.icon),
                          ("Tolvane.wxs", args.wxs)], when)
        variables = {
            "Version": args.version,
            "Architecture": args.arch,
            "UpgradeCode": UPGRADE_CODE,
            # A new product code for each version and architecture makes each
            # installation a major upgrade of the one before.
            "ProductCode": derived("product %s %s" % (args.arch, args.version)),
            "ProgramComponent": derived("component Program " + args.arch),
            "ShortcutComponent": derived("component StartMenuShortcut " + args.arch),
            "UserProgramsComponent": derived("component UserPrograms " + args.arch),
        }
        built = os.path.join(work, "wixl.msi")
        command = ["wixl", "-a", args.arch, "-o", built]
        for name, value in variables.items():
            command += ["-D", "%s=%s" % (name, value)]
        subprocess.run(command + [os.path.join(stage_dir, "Tolvane.wxs")], check=True)
        # wixl writes a random package code and the current time; the
        # package code is the content's, taken with a blank one in place.
        blank = os.path.join(work, "blank.msi")
        finish(built, blank, args.version, "00000000-0000-0000-0000-000000000000", when)
        with open(blank, "rb") as file:
            digest = hashlib.sha256(file.read()).hexdigest()
        finish(built, args.output, args.version, derived("package " + digest), when)


def make_zip(args):
    # A zip entry's time has no zone; UTC keeps it from depending on the machine.
    stamp = time.gmtime(max(epoch(), 315532800))[:6]
    with tempfile.TemporaryDirectory(prefix="tolvane-zip-") as work:
        names = [("Tolvane.exe", args.program), ("LICENSE.txt", args.licence), ("README.txt", args.readme),
                 ("THIRD-PARTY-NOTICES.txt", args.notices)]
        stage(work, names, 0)
        with zipfile.ZipFile(args.output + ".part", "w") as archive:
            for name, _ in names:
                entry = zipfile.ZipInfo(name, date_time=stamp)
                entry.compress_type = zipfile.ZIP_DEFLATED
                entry.create_system = 0
                entry.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, as Windows writes it
                with open(os.path.join(work, name), "rb") as file:
                    archive.writestr(entry, file.read(), compresslevel=9)
    os.replace(args.output + ".part", args.output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    msi = commands.add_parser("msi")
    msi.add_argument("--wxs", required=True)
    msi.add_argument("--arch", required=True, choices=["x86", "x64"])
    msi.add_argument("--version", required=True)
    msi.add_argument("--icon", required=True)
    portable = commands.add_parser("zip")
    portable.add_argument("--readme", required=True)
    for command in (msi, portable):
        command.add_argument("--program", required=True)
        command.add_argument("--licence", required=True)
        command.add_argument("--notices", required=True)
        command.add_argument("--output", required=True)
    args = parser.parse_args()
    {"msi": make_msi, "zip": make_zip}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
