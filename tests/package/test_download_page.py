"""The download page (index.html) and the winget and Scoop manifests that
scripts/release.sh writes with scripts/publish.py, read as their users do:
the release's folder served on 127.0.0.1, the page opened in Debian's
Chromium (headless), the manifests checked against winget's and Scoop's
own JSON Schemas and every address in them fetched from that server.

Two releases: the unsigned one that test_reproducible kept
(TOLVANE_RELEASE_DIST), or one made here when that is missing; and one
signed here with throwaway keys (a certificate authority, a time-stamping
server and an OpenPGP key of the harness's own), published at another
address, whose page must name the keys it was signed with. (A
TOLVANE_DOWNLOAD_URL that is no plain http(s) URL stopping the release is
test_reproducible's, with the other addresses.)

Screenshots of each page, light and dark, are kept in build/download-page/."""

import hashlib
import html.parser
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import ROOT
from harness.browser import LoopbackServer, dom, png_pixel, screenshot
from harness.release import clone, fields, git, released_dist, run_release, without_keys
from harness.schemas import schema_errors
from harness.signing import Keyring, Keys, TimeStampServer, run, signing_env

# The signed release is published elsewhere, given with a slash at the end.
SIGNED_URL = "https://downloads.example.net/tolvane/"
PACKAGE_IDENTIFIER = "Tolvane.Tolvane"
WINGET_SCHEMAS = ROOT / "tests" / "package" / "winget"
SCOOP_SCHEMA = ROOT / "tests" / "package" / "scoop" / "schema.json"
SCREENSHOTS = ROOT / "build" / "download-page"
# Scoop's own names in a hash's regex, as its autoupdate expands them.
SCOOP_REGEX = {"$sha256": "([a-fA-F0-9]{64})"}


def read(path):
    with open(path, "rb") as file:
        return file.read()


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


class Page(html.parser.HTMLParser):
    """What a reader gets from the page: its language, headings, links,
    tables (caption and cells' text, by row), code blocks and elements that
    would load something."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.lang = None
        self.headings, self.links, self.loaders, self.code = [], [], [], []
        self.tables = {}
        self.text = []
        self.open = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.open.append(tag)
        if tag == "html":
            self.lang = attrs.get("lang")
        if tag in ("script", "link", "img", "iframe", "object", "embed", "source", "video", "audio") or "src" in attrs:
            self.loaders.append((tag, attrs))
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        if tag == "table":
            self.table = self.tables.setdefault(attrs.get("id"), {"caption": "", "rows": []})
        if tag == "tr":
            self.row = {"id": attrs.get("id"), "cells": []}
            self.table["rows"].append(self.row)
        if tag in ("td", "th"):
            self.row["cells"].append("")
        if tag in ("h1", "h2", "h3"):
            self.headings.append([tag, ""])
        if tag == "pre":
            self.code.append("")

    def handle_endtag(self, tag):
        while self.open and self.open.pop() != tag:
            pass

    def handle_data(self, data):
        if any(tag in self.open for tag in ("style", "title")):
            return
        self.text.append(data)
        if "caption" in self.open:
            self.table["caption"] += data
        elif "td" in self.open or "th" in self.open:
            self.row["cells"][-1] += data
        if any(tag in self.open for tag in ("h1", "h2", "h3")):
            self.headings[-1][1] += data
        if "pre" in self.open:
            self.code[-1] += data

    def body_rows(self, table):
        """The rows under the table's head row."""
        return self.tables[table]["rows"][1:]


def setUpModule():
    global WORK, COMMIT
    WORK = tempfile.mkdtemp(prefix="tolvane-download-page-")
    COMMIT = git("rev-parse", "HEAD")


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


class PublishedRelease:
    """What every release publishes: a page that lists its files and links
    only into the release, and manifests that winget and Scoop take."""

    published_at = None
    name = None

    @classmethod
    def setUpClass(cls):
        cls.dist = str(cls.make())
        record = fields(next(read(os.path.join(cls.dist, name)).decode() for name in os.listdir(cls.dist)
                             if name.endswith(".buildinfo")))
        cls.version = record["Version"]
        # Where it was published, as the release says it: a maintainer's own
        # TOLVANE_DOWNLOAD_URL reaches the kept release too.
        cls.url = re.search(r'^TOLVANE_DOWNLOAD_URL="(.*)"$', record["Environment"], re.MULTILINE).group(1)
        if cls.published_at and cls.url != cls.published_at.rstrip("/"):
            raise AssertionError("the build record says it was published at %s, not %s" % (cls.url, cls.published_at))
        cls.server = LoopbackServer(cls.dist)
        cls.page_url = cls.server.url + "index.html"
        cls.page = Page(dom(cls.page_url))
        cls.manifests = os.path.join(cls.dist, "winget", "manifests", "t", "Tolvane", "Tolvane", cls.version)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def local(self, address):
        """The loopback server's address for one under the release's."""
        base = self.url.rstrip("/") + "/"
        self.assertTrue(address.startswith(base), "%s is not under %s" % (address, base))
        return self.server.url + address[len(base):]

    def sums(self):
        """SHA256SUMS: {file: SHA-256}."""
        found = {}
        for line in read(os.path.join(self.dist, "SHA256SUMS")).decode().splitlines():
            digest, name = line.split("  ", 1)
            found[name] = digest
        return found

    def test_the_page_names_every_file_of_SHA256SUMS_with_its_size_and_sha256(self):
        rows = self.page.body_rows("release-files")
        on_page = {}
        for row in rows:
            name, size, digest = (cell.strip() for cell in row["cells"])
            on_page[name.split()[0]] = (digest, int(size))
        listed = self.sums()
        self.assertIn("index.html", listed)
        self.assertEqual(sha256(os.path.join(self.dist, "index.html")), listed.pop("index.html"))
        self.assertEqual(sorted(on_page), sorted(listed))
        for name, digest in listed.items():
            with self.subTest(name):
                path = os.path.join(self.dist, name)
                self.assertEqual(on_page[name], (digest, os.path.getsize(path)),
                                 "the page's (SHA-256, size) of %s, then SHA256SUMS's and the file's size" % name)
                self.assertEqual(digest, sha256(path))
        # The build record's and the manifests' among them.
        self.assertIn("tolvane_%s_amd64.buildinfo" % self.version, on_page)
        self.assertIn("tolvane.json", on_page)
        self.assertEqual(len([name for name in on_page if name.startswith("winget/")]), 3)
        self.assertIn("Every file of Tolvane %s" % self.version, self.page.tables["release-files"]["caption"])

    def test_every_link_into_the_release_resolves(self):
        pages = set()
        for href in self.page.links:
            address = urllib.parse.urljoin(self.page_url, href)
            with self.subTest(href):
                self.assertTrue(address.startswith(self.server.url), "a link out of the release: %s" % href)
                status, _ = self.server.fetch(address)
                self.assertEqual(status, 200, "%s (%s)" % (href, address))
                pages.add(address[len(self.server.url):])
        # Every download is linked, and the checksums.
        for name in ["tolvane_%s_amd64.deb" % self.version, "Tolvane-%s-x86.msi" % self.version,
                     "Tolvane-%s-x64.msi" % self.version, "Tolvane-%s-x86.zip" % self.version, "tolvane.sources",
                     "tolvane.json", "SHA256SUMS"] + list(self.sums()):
            if name != "index.html":
                self.assertIn(name, pages)
        # The addresses written out in the commands, as a user copies them.
        written = re.findall(re.escape(self.url.rstrip("/")) + r"/[^\s<>\"']*", "\n".join(self.page.code))
        self.assertIn(self.url.rstrip("/") + "/tolvane.json", written)
        self.assertIn(self.url.rstrip("/") + "/tolvane.sources", written)
        for address in written:
            with self.subTest(address):
                self.assertEqual(self.server.fetch(self.local(address))[0], 200, address)

    def test_the_page_is_one_self_contained_file_for_every_reader(self):
        self.assertEqual(self.page.loaders, [], "elements that load what is not on the page")
        self.assertEqual(self.page.lang, "en")
        headings = [text.strip() for tag, text in self.page.headings if tag == "h2"]
        self.assertEqual(headings, ["Install", "Check a download", "Files"])
        self.assertEqual(self.page.headings[0], ["h1", "Tolvane %s" % self.version])
        for name, table in self.page.tables.items():
            self.assertTrue(table["caption"].strip(), "table %s has no caption" % name)
        text = "\n".join(self.page.code)
        for command in ("winget install --exact --id " + PACKAGE_IDENTIFIER,
                        "scoop install %s/tolvane.json" % self.url.rstrip("/"),
                        "sudo curl -fsSL -o /etc/apt/sources.list.d/tolvane.sources %s/tolvane.sources"
                        % self.url.rstrip("/"),
                        "sudo apt install tolvane", "msiexec /i Tolvane-%s-x64.msi" % self.version,
                        "Expand-Archive Tolvane-%s-x86.zip" % self.version,
                        "sudo apt install ./tolvane_%s_amd64.deb" % self.version):
            self.assertIn(command, text)

    def test_a_screenshot_in_light_and_in_dark(self):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        backgrounds = {}
        for scheme in ("light", "dark"):
            path = screenshot(self.page_url, SCREENSHOTS / ("%s-%s.png" % (self.name, scheme)), dark=scheme == "dark")
            print("\nThe %s release's download page, %s: %s" % (self.name, scheme, path))
            # The margin at the top left, where only the page's background is.
            backgrounds[scheme] = sum(png_pixel(path, 4, 4)) / 3
        why = "the page's background at its top left, mean of red, green and blue: %s" % backgrounds
        self.assertGreater(backgrounds["light"], 200, why)
        self.assertLess(backgrounds["dark"], 60, why)

    def winget(self):
        """{kind: (file, text)} of the winget manifests of this version."""
        names = {"version": PACKAGE_IDENTIFIER + ".yaml", "installer": PACKAGE_IDENTIFIER + ".installer.yaml",
                 "defaultLocale": PACKAGE_IDENTIFIER + ".locale.en-US.yaml"}
        self.assertEqual(sorted(os.listdir(self.manifests)), sorted(names.values()))
        return {kind: (os.path.join(self.manifests, name), read(os.path.join(self.manifests, name)).decode())
                for kind, name in names.items()}

    def test_the_manifests_are_valid_against_winget_and_scoop_schemas(self):
        for kind, (path, text) in self.winget().items():
            with self.subTest(kind):
                schema = WINGET_SCHEMAS / ("manifest.%s.1.12.0.json" % kind)
                self.assertEqual(schema_errors(schema, path), [])
                identifier = json.loads(read(schema))["$id"]
                self.assertEqual(text.splitlines()[0], "# yaml-language-server: $schema=" + identifier)
                fields = loaded(path)
                self.assertEqual((fields["PackageIdentifier"], fields["PackageVersion"], fields["ManifestType"],
                                  fields["ManifestVersion"]), (PACKAGE_IDENTIFIER, self.version, kind, "1.12.0"))
        scoop = os.path.join(self.dist, "tolvane.json")
        with self.subTest("scoop"):
            self.assertEqual(schema_errors(SCOOP_SCHEMA, scoop), [])
            self.assertEqual(json.loads(read(scoop))["version"], self.version)

    def test_the_schema_check_finds_a_damaged_manifests_faults(self):
        path, text = self.winget()["installer"]
        damaged = os.path.join(WORK, self.name + "-damaged.installer.yaml")
        with open(damaged, "w") as file:
            # A version written bare is a number to a YAML reader; a hash cut short; no such scope.
            file.write(text.replace('PackageVersion: "%s"' % self.version, "PackageVersion: 2.2")
                       .replace('Scope: "user"', 'Scope: "everyone"')
                       .replace('InstallerSha256: "', 'InstallerSha256: "0', 1))
        errors = schema_errors(WINGET_SCHEMAS / "manifest.installer.1.12.0.json", damaged)
        self.assertEqual(sorted(where for where, _ in errors), ["Installers/0/InstallerSha256", "PackageVersion",
                                                                 "Scope"], errors)

    def test_every_address_in_the_manifests_gives_the_file_stated(self):
        installer = loaded(self.winget()["installer"][0])
        locale = loaded(self.winget()["defaultLocale"][0])
        scoop = json.loads(read(os.path.join(self.dist, "tolvane.json")))
        stated = [(entry["InstallerUrl"], entry["InstallerSha256"].lower()) for entry in installer["Installers"]]
        stated.append((scoop["url"], scoop["hash"]))
        self.assertEqual(sorted(address.rsplit("/", 1)[1] for address, _ in stated),
                         sorted(["Tolvane-%s-x86.msi" % self.version, "Tolvane-%s-x64.msi" % self.version,
                                 "Tolvane-%s-x86.zip" % self.version]))
        for address, digest in stated:
            with self.subTest(address):
                self.assertEqual(self.server.sha256(self.local(address)), (200, digest),
                                 "(status, SHA-256) of the file fetched from the loopback, then the manifest's")
        # The pages that they name: the download page, with the hash that SHA256SUMS states.
        for address in (locale["PackageUrl"], scoop["homepage"]):
            with self.subTest(address):
                self.assertEqual(self.server.sha256(self.local(address) + "index.html"),
                                 (200, self.sums()["index.html"]))
        # Scoop's check for a new version, and its update, against this release.
        status, sums = self.server.fetch(self.local(scoop["checkver"]["url"]))
        self.assertEqual(status, 200)
        self.assertEqual(re.search(scoop["checkver"]["regex"], sums.decode()).group(1), self.version)
        update = scoop["autoupdate"]
        zip_url = update["url"].replace("$version", self.version)
        self.assertEqual(zip_url, scoop["url"])
        hash_url = update["hash"]["url"].replace("$baseurl", zip_url.rsplit("/", 1)[0])
        status, sums = self.server.fetch(self.local(hash_url))
        self.assertEqual(status, 200, hash_url)
        pattern = update["hash"]["regex"].replace("$basename", re.escape(zip_url.rsplit("/", 1)[1]))
        for name, expansion in SCOOP_REGEX.items():
            pattern = pattern.replace(name, expansion)
        self.assertEqual(re.search(pattern, sums.decode()).group(1), scoop["hash"])

    def test_each_product_code_is_the_installers(self):
        installer = loaded(self.winget()["installer"][0])
        self.assertEqual((installer["InstallerType"], installer["Scope"], installer["UpgradeBehavior"]),
                         ("msi", "user", "install"))
        self.assertEqual([entry["Architecture"] for entry in installer["Installers"]], ["x86", "x64"])
        for entry in installer["Installers"]:
            with self.subTest(entry["Architecture"]):
                msi = os.path.join(self.dist, "Tolvane-%s-%s.msi" % (self.version, entry["Architecture"]))
                self.assertTrue(entry["InstallerUrl"].endswith("/" + os.path.basename(msi)), entry["InstallerUrl"])
                properties = msi_properties(msi)
                self.assertEqual(entry["ProductCode"], properties["ProductCode"])
                self.assertEqual(entry["AppsAndFeaturesEntries"], [{
                    "DisplayName": properties["ProductName"], "Publisher": properties["Manufacturer"],
                    "DisplayVersion": properties["ProductVersion"], "ProductCode": properties["ProductCode"],
                    "UpgradeCode": properties["UpgradeCode"]}])
        self.assertNotEqual(*[entry["ProductCode"] for entry in installer["Installers"]])


def loaded(path):
    """A manifest as a YAML 1.1 reader takes it (PyYAML, Debian's own)."""
    return json.loads(subprocess.run(["/usr/bin/python3", "-c", "import json, sys, yaml; "
                                      "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))", path],
                                     check=True, capture_output=True, text=True).stdout)


def msi_properties(path):
    found = {}
    for line in run("msiinfo", "export", path, "Property").splitlines()[3:]:
        name, _, value = line.partition("\t")
        found[name] = value
    return found


class UnsignedReleaseTest(PublishedRelease, unittest.TestCase):
    name = "unsigned"

    @classmethod
    def make(cls):
        return released_dist(COMMIT, WORK)

    def test_the_page_says_that_it_is_unsigned(self):
        self.assertNotIn("keys", self.page.tables)
        text = " ".join("".join(self.page.text).split())
        self.assertTrue("This release is UNSIGNED." in text, "the page does not say that the release is unsigned")
        self.assertNotIn("SHA256SUMS.asc", self.page.links)


class SignedReleaseTest(PublishedRelease, unittest.TestCase):
    published_at = SIGNED_URL
    name = "signed"

    @classmethod
    def make(cls):
        cls.keys = Keys(os.path.join(WORK, "keys"))
        cls.time_stamps = TimeStampServer(cls.keys)
        cls.keyring = Keyring()
        cls.pkcs12 = cls.keys.pkcs12("codesigning")
        folder = clone(os.path.join(WORK, "signed"), COMMIT)
        dist = os.path.join(WORK, "signed-dist")
        env = signing_env(cls.keys, cls.pkcs12, cls.time_stamps, cls.keyring, TOLVANE_DOWNLOAD_URL=SIGNED_URL)
        result = run_release(folder, dist, env, options=["--signed"])
        if result.returncode != 0:
            raise AssertionError("the signed release failed:\n%s%s" % (result.stdout[-4000:], result.stderr[-4000:]))
        shutil.rmtree(os.path.join(folder, "build"))
        return dist

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.time_stamps.stop()
        cls.keyring.stop()

    def keys_on_the_page(self):
        return {row["id"]: row["cells"][1].strip() for row in self.page.tables["keys"]["rows"] if row["id"]}

    def test_the_fingerprints_are_those_of_the_keys_that_it_signed_with(self):
        certificate = self.keys.path("codesigning.pem")
        der = subprocess.run(["openssl", "x509", "-in", certificate, "-outform", "DER"], check=True,
                             capture_output=True).stdout
        on_page = self.keys_on_the_page()
        for key, expected in (("thumbprint", hashlib.sha1(der).hexdigest().upper()),
                              ("certificate-sha256", hashlib.sha256(der).hexdigest().upper()),
                              ("subject", "CN=Tolvane developers"), ("issuer", "CN=Tolvane Throwaway Test CA"),
                              ("openpgp", self.keyring.fingerprint)):
            self.assertEqual(on_page[key], expected, "the page's %s, then the signing key's" % key)
        # ... and in the commands that check them.
        text = "\n".join(self.page.code)
        self.assertIn("python3 scripts/check-signed.py --signer %s --openpgp %s FOLDER"
                      % (on_page["certificate-sha256"], on_page["openpgp"]), text)
        self.assertIn("$signature.SignerCertificate.Thumbprint   # " + on_page["thumbprint"], text)
        self.assertIn("SHA256SUMS.asc", self.page.links)

    def test_the_pages_gpg_commands_check_the_release(self):
        # As a user would, in a folder of the downloads, with a keyring of nothing but the key in tolvane.sources.
        folder = os.path.join(WORK, "downloaded")
        shutil.copytree(self.dist, folder)
        block = next(code for code in self.page.code if "gpgv" in code)
        home = tempfile.mkdtemp(prefix="tolvane-gpg-", dir="/tmp")
        try:
            result = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=folder, capture_output=True,
                                    text=True, env=dict(without_keys(), GNUPGHOME=home))
        finally:
            subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=home),
                           capture_output=True)
            shutil.rmtree(home, ignore_errors=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(self.keyring.fingerprint, result.stdout.replace(" ", ""))
        self.assertIn("Good signature", result.stderr)
        self.assertIn("index.html: OK", result.stdout)

    def test_the_apt_address_follows_the_download_address(self):
        sources = read(os.path.join(self.dist, "tolvane.sources")).decode()
        self.assertIn("\nURIs: https://downloads.example.net/tolvane/apt/\n", sources)


if __name__ == "__main__":
    unittest.main()
