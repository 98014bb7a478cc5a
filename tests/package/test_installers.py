"""The Windows downloads: both installers read back with msiinfo and
installed, started from their Start-menu shortcut and clicked, upgraded and
removed with Wine's msiexec in a prefix of the test's own, on a virtual
display; the portable zip opened, and its program started from a folder
whose name is not ASCII. The 32-bit program starts only where 32-bit Wine
runs (TOLVANE_WINEARCH=win32): in the emulated PC of tests/emulated, since
this kernel runs no 32-bit code."""

import getpass
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from harness import ROOT
from harness.waits import BOUND
from harness.windows_program import ProgramChecks
from harness.wine import BUILD_DIR, WINE, WINEARCH, WINESERVER, WinePrefix, windows_path
from harness.x11 import Display

VERSION = os.environ.get("TOLVANE_VERSION", "")
X64 = os.environ.get("TOLVANE_INSTALLER_X64", "")
X86 = os.environ.get("TOLVANE_INSTALLER_X86", "")
PORTABLE = os.environ.get("TOLVANE_PORTABLE_ZIP", "")
PROGRAM_X64 = os.path.join(BUILD_DIR, "src", "Tolvane.exe")
PROGRAM_X86 = os.environ.get("TOLVANE_RELEASE_PROGRAM", "")
PREFIX = os.environ.get("TOLVANE_INSTALLER_PREFIX", os.path.join(BUILD_DIR, "installer-prefix"))
PACK = os.path.join(ROOT, "packaging", "windows", "pack.py")
# Wine lists a 32-bit package in the 32-bit view of the machine's key.
UNINSTALL_KEYS = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
OUR_KEY = r"HKCU\Software\Tolvane developers"
INSTALLED_FILES = ["Tolvane.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"]


def msiinfo(*args):
    # An export writes the table's binary fields as files into the current folder.
    with tempfile.TemporaryDirectory(prefix="tolvane-msiinfo-") as scratch:
        return subprocess.run(["msiinfo"] + list(args), check=True, capture_output=True, text=True,
                              cwd=scratch).stdout


def table(msi, name):
    """The rows of a table as lists of fields (msiinfo's three header lines dropped)."""
    return [line.split("\t") for line in msiinfo("export", msi, name).splitlines()[3:]]


def earlier(version):
    """A version below this one, lowering its last field that is not zero."""
    parts = [int(part) for part in version.split(".")]
    index = max(i for i, part in enumerate(parts) if part)
    parts[index] -= 1
    return ".".join(map(str, parts))


def runs_32_bit_programs():
    return WINEARCH == "win32"


class InstallerTest(ProgramChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # 32-bit Wine runs only the x86 downloads.
        for path in (X86, PORTABLE, PROGRAM_X86) + (() if runs_32_bit_programs() else (X64, PROGRAM_X64)):
            if not path or not os.path.exists(path):
                raise unittest.SkipTest("build the win32 and win64 presets first: %r is missing" % path)
        # A fresh prefix: what an earlier, failed run installed would count here.
        subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=PREFIX), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A server that is told to end still writes the registry into the
        # prefix as it goes: removed before that, the folder would come back
        # as a prefix of registry files alone, which the harness would reuse.
        subprocess.run([WINESERVER, "-w"], env=dict(os.environ, WINEPREFIX=PREFIX), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=BOUND)
        shutil.rmtree(PREFIX, ignore_errors=True)
        cls.display = Display(1024, 768).__enter__()
        try:
            cls.wine = WinePrefix(PREFIX, display=cls.display).__enter__()
        except BaseException:
            cls.display.stop()
            raise
        cls.drive = os.path.join(PREFIX, "drive_c")
        user = os.path.join(cls.drive, "users", getpass.getuser())
        cls.install_dir = os.path.join(user, "AppData", "Local", "Programs", "Tolvane")
        cls.shortcut = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                    "Tolvane.lnk")
        cls.work = tempfile.TemporaryDirectory(prefix="tolvane-installers-")

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        cls.display.stop()
        cls.work.cleanup()

    def wine_command(self, *args, timeout=300):
        """(exit code, stdout, stderr) of a Wine command run to its end."""
        return self.wine.call([WINE] + list(args), timeout=timeout, name=args[0])

    def msiexec(self, *args):
        returncode, out, err = self.wine_command("msiexec", *args, "/qn")
        self.assertEqual(returncode, 0, "msiexec %s exited with %d: %s"
                         % (" ".join(args), returncode, (err + out).strip() or "(it printed nothing)"))

    def files(self):
        found = set()
        for folder, _, names in os.walk(self.drive):
            found.update(os.path.join(folder, name) for name in names)
            found.add(folder)
        return found

    def uninstall_entry(self, product_code):
        """The values of the product's entry in the list of installed programs, or None."""
        for key in UNINSTALL_KEYS:
            returncode, out, _ = self.wine.reg("query", key + "\\" + product_code)
            if returncode == 0:
                lines = out.splitlines()
                fields = [line.strip().split(None, 2) for line in lines if line.startswith("    ")]
                return {field[0]: field[2] if len(field) > 2 else "" for field in fields}
        return None

    def our_registry_key(self):
        return self.wine.reg("query", OUR_KEY)[0] == 0

    @staticmethod
    def product_code(msi):
        return dict(table(msi, "Property"))["ProductCode"]

    def read(self, path):
        with open(path, "rb") as file:
            return file.read()

    def check_installed(self, msi, program, version):
        for name in INSTALLED_FILES:
            self.assertTrue(os.path.isfile(os.path.join(self.install_dir, name)), name)
        self.assertEqual(self.read(os.path.join(self.install_dir, "Tolvane.exe")), self.read(program))
        self.assertTrue(os.path.isfile(self.shortcut), "the Start-menu shortcut")
        # A shell link names its target in UTF-16 (or the ANSI code page).
        link = self.read(self.shortcut)
        self.assertTrue("Tolvane.exe".encode("utf-16-le") in link or b"Tolvane.exe" in link)
        entry = self.uninstall_entry(self.product_code(msi))
        self.assertIsNotNone(entry, "an entry in the list of installed programs")
        self.assertEqual((entry.get("DisplayName"), entry.get("DisplayVersion"), entry.get("Publisher")),
                         ("Tolvane", version, "Tolvane developers"))

    def need_x64(self):
        if runs_32_bit_programs():
            self.skipTest("the x64 installer needs 64-bit Wine")

    def check_started_from_the_shortcut(self):
        """Starts the program as the Start menu does (Wine's own menu entries
        run start.exe on the shortcut), clicks it for a name, and closes it."""
        self.wine.run("start", "/unix", self.shortcut)
        self.check_runs_and_gives_a_name(None)

    def check_nothing_left(self, before, *msis):
        # By the path inside the drive: the prefix itself may lie in a folder
        # named after the program, such as a clone's. Windows Installer's own
        # folders, made by the first installation, stay, as they do on Windows.
        left = sorted(path for path in self.files() - before
                      if "tolvane" in os.path.relpath(path, self.drive).lower() or path.startswith(self.install_dir))
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(os.path.dirname(self.install_dir)), "the user's programs folder, emptied")
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertFalse(self.our_registry_key())
        for msi in msis:
            self.assertIsNone(self.uninstall_entry(self.product_code(msi)))

    def test_installers_read_back(self):
        self.need_x64()
        codes = {}
        for msi, template in ((X64, "x64;1033"), (X86, "Intel;1033")):
            with self.subTest(msi=os.path.basename(msi)):
                summary = msiinfo("suminfo", msi)
                self.assertIn("Template: " + template, summary)
                # Word count 10: compressed, and no elevation asked.
                self.assertIn("Source: 10 ", summary)
                properties = dict(table(msi, "Property"))
                self.assertEqual((properties["ProductName"], properties["ProductVersion"], properties["Manufacturer"]),
                                 ("Tolvane", VERSION, "Tolvane developers"))
                self.assertNotIn("ALLUSERS", properties)
                self.assertEqual(properties["ARPPRODUCTICON"], "Tolvane.ico")
                self.assertEqual([row[0] for row in table(msi, "Icon")], ["Tolvane.ico"])
                self.assertEqual(sorted(row[2] for row in table(msi, "File")), sorted(INSTALLED_FILES))
                self.assertEqual([row[2] for row in table(msi, "Shortcut")], ["Tolvane"])
                upgrades = {row[-1]: (row[1], row[2], int(row[4])) for row in table(msi, "Upgrade")}
                self.assertEqual(upgrades, {"TOLVANE_EARLIER": ("0.0.0", VERSION, 0x300),
                                            "TOLVANE_NEWER": (VERSION, "", 2)})
                codes[template] = (properties["ProductCode"], properties["UpgradeCode"])
        (x64_product, x64_upgrade), (x86_product, x86_upgrade) = codes.values()
        self.assertNotEqual(x64_product, x86_product)
        self.assertEqual(x64_upgrade, x86_upgrade, "one program, whichever installer put it there")

    def test_x64_installs_starts_and_is_removed(self):
        self.need_x64()
        before = self.files()
        self.msiexec("/i", windows_path(X64))
        self.check_installed(X64, PROGRAM_X64, VERSION)
        self.check_started_from_the_shortcut()
        self.msiexec("/x", windows_path(X64))
        self.check_nothing_left(before, X64)

    def test_x86_installs_starts_and_is_removed(self):
        before = self.files()
        self.msiexec("/i", windows_path(X86))
        self.check_installed(X86, PROGRAM_X86, VERSION)
        if runs_32_bit_programs():
            self.check_started_from_the_shortcut()
        self.msiexec("/x", windows_path(X86))
        self.check_nothing_left(before, X86)

    def test_upgrades_an_earlier_version_in_place(self):
        self.need_x64()
        older_version = earlier(VERSION)
        older = os.path.join(self.work.name, "Tolvane-%s-x64.msi" % older_version)
        subprocess.run(["/usr/bin/python3", PACK, "msi", "--wxs", os.path.join(ROOT, "packaging", "windows", "Tolvane.wxs"),
                        "--arch", "x64", "--version", older_version,
                        "--icon", os.path.join(BUILD_DIR, "icons", "MAINICON.ico"), "--program", PROGRAM_X64,
                        "--licence", os.path.join(ROOT, "LICENSE"),
                        "--notices", os.path.join(ROOT, "packaging", "windows", "THIRD-PARTY-NOTICES.txt"),
                        "--output", older], check=True, capture_output=True)
        self.assertNotEqual(self.product_code(older), self.product_code(X64))
        before = self.files()
        self.msiexec("/i", windows_path(older))
        self.check_installed(older, PROGRAM_X64, older_version)
        self.msiexec("/i", windows_path(X64))
        self.check_installed(X64, PROGRAM_X64, VERSION)
        self.assertIsNone(self.uninstall_entry(self.product_code(older)), "the earlier version is gone")
        self.msiexec("/x", windows_path(X64))
        self.check_nothing_left(before, older, X64)

    def test_portable_zip(self):
        with zipfile.ZipFile(PORTABLE) as archive:
            entries = archive.infolist()
            self.assertEqual([entry.filename for entry in entries],
                             ["Tolvane.exe", "LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt"])
            program = archive.read("Tolvane.exe")
            self.assertEqual(program, self.read(PROGRAM_X86))
            # The version record's legal notice, a UTF-16 string of the resources.
            self.assertIn("Released under the MIT licence".encode("utf-16-le"), program)
            self.assertIn(VERSION.encode("utf-16-le"), program)
            self.assertEqual(len({entry.date_time for entry in entries}), 1, "one time for every entry")
            for name in ("LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt"):
                text = archive.read(name)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name + " has Windows line ends")
            self.assertIn(b"MIT License", archive.read("LICENSE.txt"))
            notices = archive.read("THIRD-PARTY-NOTICES.txt").decode("utf-8")
            for part in ("mingw-w64", "winpthreads", "zlib", "GCC Runtime Library Exception"):
                self.assertIn(part, notices)

    def test_the_portable_program_runs_from_a_folder_not_named_in_ascii(self):
        if not runs_32_bit_programs():
            self.skipTest("the zip holds the 32-bit program, which runs only in the emulated PC (tests/emulated)")
        folder = os.path.join(self.work.name, "Programas de Ñandú", "名前 Ελλάδα")
        with zipfile.ZipFile(PORTABLE) as archive:
            archive.extractall(folder)
        process = self.wine.run(os.path.join(folder, "Tolvane.exe"))
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        self.check_runs_and_gives_a_name(process)


if __name__ == "__main__":
    unittest.main()
