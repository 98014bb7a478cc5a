"""The Debian package: built with CPack, checked by lintian, installed into a
scratch root with dpkg, its files validated, and the installed program
started."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness import ROOT
from harness.waits import BOUND, wait_until
from harness.x11 import Display

BUILD_DIR = os.environ.get("TOLVANE_LINUX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "linux"))
ICON_SIZES = [16, 24, 32, 48, 64, 72, 96, 128, 256]


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tolvane-package-")
        run("cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.work)
        debs = [name for name in os.listdir(cls.work) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.work, debs[0])
        cls.root = os.path.join(cls.work, "root")
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
            os.makedirs(os.path.join(cls.root, folder))
        for name in ("status", "available"):
            open(os.path.join(cls.root, "var/lib/dpkg", name), "w").close()
        # The scratch root has none of the libraries the package depends on.
        run("dpkg", "--root=" + cls.root, "--force-depends", "--force-not-root", "--force-script-chrootless",
            "--no-triggers", "-i", cls.deb)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_installs_every_file(self):
        listed = run("dpkg", "--root=" + self.root, "-L", "tolvane").stdout.split()
        expected = ["/usr/bin/tolvane", "/usr/share/applications/org.tolvane.Tolvane.desktop",
                    "/usr/share/metainfo/org.tolvane.Tolvane.metainfo.xml"]
        expected += ["/usr/share/icons/hicolor/%dx%d/apps/tolvane.png" % (s, s) for s in ICON_SIZES]
        for name in expected:
            self.assertIn(name, listed)
            self.assertTrue(os.path.isfile(self.path(name.lstrip("/"))), name)
        self.assertTrue(os.access(self.path("usr/bin/tolvane"), os.X_OK))

    def test_lintian_finds_no_error_or_warning(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.deb],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_documentation_and_manual_page(self):
        with open(self.path("usr/share/doc/tolvane/copyright"), encoding="utf-8") as file:
            copyright = file.read()
        self.assertTrue(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        self.assertIn("License: Expat", copyright)
        version = run("dpkg-deb", "-f", self.deb, "Version").stdout.strip()
        with gzip.open(self.path("usr/share/doc/tolvane/changelog.gz"), "rt", encoding="utf-8") as file:
            self.assertTrue(file.readline().startswith("tolvane (%s) " % version))
        # man renders the page without a warning from groff.
        page = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", self.path("usr/share/man/man1/tolvane.1.gz")],
                              capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((page.returncode, page.stderr), (0, ""))
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS"):
            self.assertIn("\n" + heading + "\n", page.stdout)

    def test_the_program_is_stripped(self):
        sections = run("readelf", "-S", "-W", self.path("usr/bin/tolvane")).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_", sections)

    def test_package_fields(self):
        fields = run("dpkg-deb", "-f", self.deb, "Package", "Version", "Depends").stdout
        self.assertIn("Package: tolvane", fields)
        for dependency in ("libqt6widgets6", "libqt6gui6", "qt6-qpa-plugins", "fonts-cantarell"):
            self.assertIn(dependency, fields)

    def test_desktop_entry_and_metainfo_validate(self):
        run("desktop-file-validate", self.path("usr/share/applications/org.tolvane.Tolvane.desktop"))
        run("appstreamcli", "validate", "--no-net", "--pedantic",
            self.path("usr/share/metainfo/org.tolvane.Tolvane.metainfo.xml"))

    def test_the_metainfo_shows_the_pictures_of_the_repository_at_their_size(self):
        # Software centres fetch them from the project's site, which publishes the repository's docs/.
        component = ElementTree.parse(self.path("usr/share/metainfo/org.tolvane.Tolvane.metainfo.xml")).getroot()
        homepage = component.find("url[@type='homepage']").text
        shown = []
        for screenshot in component.iterfind("screenshots/screenshot"):
            self.assertTrue((screenshot.findtext("caption") or "").strip(), "a screenshot without a caption")
            image = screenshot.find("image[@type='source']")
            self.assertTrue(image.text.startswith(homepage), image.text)
            shown.append(image.text[len(homepage):])
            with open(os.path.join(ROOT, shown[-1]), "rb") as file:
                head = file.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", shown[-1])
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")),
                             (int(image.get("width")), int(image.get("height"))), shown[-1])
        self.assertEqual(shown, ["docs/screenshots/linux.png", "docs/screenshots/windows.png"])

    def test_icons_are_pngs_of_their_size(self):
        for size in ICON_SIZES:
            with open(self.path("usr/share/icons/hicolor/%dx%d/apps/tolvane.png" % (size, size)), "rb") as file:
                head = file.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (size, size))

    def test_the_installed_program_shows_its_window(self):
        with Display() as display, tempfile.TemporaryFile() as errors:
            env = dict(os.environ, QT_QPA_PLATFORM="xcb", **display.env)
            program = subprocess.Popen([self.path("usr/bin/tolvane")], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=errors)

            def shown():
                if program.poll() is not None:
                    errors.seek(0)
                    self.fail("the program exited with %d: %s"
                              % (program.returncode, errors.read().decode(errors="replace")))
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tolvane$"], env=env,
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=BOUND)
                return found.returncode == 0 and found.stdout.split()

            try:
                wait_until(shown, message="the program showed no window")
            finally:
                program.terminate()
                program.wait(BOUND)


if __name__ == "__main__":
    unittest.main()
