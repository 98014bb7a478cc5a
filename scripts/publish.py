#!/usr/bin/python3
"""What the release publishes beside its files, made from those files:

    publish.py manifests --dist STAGE --version V --url URL
    publish.py page --dist STAGE --version V --url URL [--certificate PEM --openpgp FINGERPRINT]

`manifests` writes the winget manifests of both installers, in the folder
tree of the winget-pkgs repository (STAGE/winget/manifests/...), and the
Scoop manifest of the portable zip (STAGE/tolvane.json). `page` writes the
download page, STAGE/index.html, once every other file of the release but
SHA256SUMS and its signature is there: it lists them all with their size and
SHA-256, and, for a signed release, the code-signing certificate (PEM) and
the OpenPGP key's fingerprint that the release signed with.

URL is where STAGE is published (TOLVANE_DOWNLOAD_URL). Needs msitools
(msiinfo) and, for a signed page, openssl. Python's standard library only,
so that Debian's python3 runs it as it is.
"""

import argparse
import datetime
import hashlib
import html
import json
import os
import re
import subprocess
import sys

PACKAGE_IDENTIFIER = "Tolvane.Tolvane"
PUBLISHER = "Tolvane developers"
NAME = "Tolvane"
LICENCE = "MIT"
MONIKER = "tolvane"
SHORT_DESCRIPTION = "One click puts a date-stamped file name on the clipboard."
DESCRIPTION = ("One click on Tolvane's small always-on-top window puts a file name stamped with the local date and "
               "time on the clipboard, for example \"Archi 2026-12-15 15.07.09\", and sends the window to the taskbar. "
               "Paste the name into a Save As box with Ctrl+V or Shift+Insert.")
TAGS = ["clipboard", "date", "file-name", "timestamp"]
MANIFEST_VERSION = "1.12.0"
LOCALE = "en-US"
ARCHITECTURES = ("x86", "x64")
# The same rule as release.sh's: one word of plain URL characters.
PLAIN_URL = re.compile(r"^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%+/-]*)?$")
# Written last, after this page: the page cannot name them with a checksum.
NOT_LISTED = {"index.html", "SHA256SUMS", "SHA256SUMS.asc"}


def fail(message):
    sys.exit("publish.py: " + message)


def deb(version):
    return "tolvane_%s_amd64.deb" % version


def msi(version, architecture):
    return "Tolvane-%s-%s.msi" % (version, architecture)


def portable(version):
    return "Tolvane-%s-x86.zip" % version


def record(version):
    return "tolvane_%s_amd64.buildinfo" % version


def winget_folder(version):
    """Where winget-pkgs keeps this version: manifests/<publisher's first letter>/<publisher>/<name>/<version>."""
    publisher, name = PACKAGE_IDENTIFIER.split(".", 1)
    return "/".join(["winget", "manifests", publisher[0].lower(), publisher, name, version])


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def run(*args):
    result = subprocess.run(list(args), capture_output=True, text=True)
    if result.returncode != 0:
        fail("%s exited with %d: %s" % (" ".join(args), result.returncode, result.stderr.strip()))
    return result.stdout


def msi_properties(path):
    """The installer's Property table, as msiinfo exports it: two header lines
    of column types, then one tab-separated name and value a line."""
    properties = {}
    for line in run("msiinfo", "export", path, "Property").splitlines()[3:]:
        name, _, value = line.partition("\t")
        properties[name] = value.rstrip("\r")
    for name in ("ProductCode", "UpgradeCode", "ProductName", "ProductVersion", "Manufacturer"):
        if not properties.get(name):
            fail("%s has no %s in its Property table" % (path, name))
    return properties


# YAML, written here rather than by a library: every scalar double-quoted,
# so that no version or hash made of digits is read back as a number, and
# the text is the same whichever Python writes it.
def quoted(value):
    if not isinstance(value, str):
        raise TypeError("only text goes into a manifest: %r" % (value,))
    # JSON's escapes are YAML's, but YAML also breaks lines at these.
    text = json.dumps(value, ensure_ascii=False)
    return text.replace("\u0085", "\\N").replace("\u2028", "\\L").replace("\u2029", "\\P")


def yaml_lines(mapping, indent=""):
    lines = []
    for key, value in mapping.items():
        if isinstance(value, dict):
            lines.append("%s%s:" % (indent, key))
            lines += yaml_lines(value, indent + "  ")
        elif isinstance(value, list):
            lines.append("%s%s:" % (indent, key))
            for item in value:
                if isinstance(item, dict):
                    inner = yaml_lines(item, indent + "  ")
                    lines.append(indent + "- " + inner[0][len(indent) + 2:])
                    lines += inner[1:]
                else:
                    lines.append("%s- %s" % (indent, quoted(item)))
        else:
            lines.append("%s%s: %s" % (indent, key, quoted(value)))
    return lines


def winget_manifest(kind, mapping):
    # The schema's own $id, which writes the kind in lower case.
    schema = "https://aka.ms/winget-manifest.%s.%s.schema.json" % (kind.lower(), MANIFEST_VERSION)
    document = dict(mapping, ManifestType=kind, ManifestVersion=MANIFEST_VERSION)
    return "# yaml-language-server: $schema=%s\n\n%s\n" % (schema, "\n".join(yaml_lines(document)))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)
    os.chmod(path, 0o644)


def manifests(dist, version, url):
    package = {"PackageIdentifier": PACKAGE_IDENTIFIER, "PackageVersion": version}
    installers = []
    for architecture in ARCHITECTURES:
        name = msi(version, architecture)
        path = os.path.join(dist, name)
        properties = msi_properties(path)
        if properties["ProductVersion"] != version:
            fail("%s says it is version %s" % (name, properties["ProductVersion"]))
        installers.append({
            "Architecture": architecture,
            "InstallerUrl": "%s/%s" % (url, name),
            # winget-pkgs writes them in capitals; winget takes either.
            "InstallerSha256": sha256(path).upper(),
            "ProductCode": properties["ProductCode"],
            # What Windows lists under Installed apps, so that winget
            # recognises a copy installed without it and upgrades it.
            "AppsAndFeaturesEntries": [{
                "DisplayName": properties["ProductName"],
                "Publisher": properties["Manufacturer"],
                "DisplayVersion": properties["ProductVersion"],
                "ProductCode": properties["ProductCode"],
                "UpgradeCode": properties["UpgradeCode"],
            }],
        })
    folder = os.path.join(dist, winget_folder(version))
    write(os.path.join(folder, PACKAGE_IDENTIFIER + ".yaml"),
          winget_manifest("version", dict(package, DefaultLocale=LOCALE)))
    write(os.path.join(folder, PACKAGE_IDENTIFIER + ".installer.yaml"), winget_manifest("installer", dict(
        package,
        InstallerType="msi",
        # Both install per user, under %LOCALAPPDATA%\Programs, without elevation.
        Scope="user",
        # The installers remove an earlier version themselves (a major upgrade).
        UpgradeBehavior="install",
        Installers=installers)))
    locale = os.path.join(folder, "%s.locale.%s.yaml" % (PACKAGE_IDENTIFIER, LOCALE))
    write(locale, winget_manifest("defaultLocale", dict(
        package,
        PackageLocale=LOCALE,
        Publisher=PUBLISHER,
        PackageName=NAME,
        PackageUrl=url + "/",
        License=LICENCE,
        ShortDescription=SHORT_DESCRIPTION,
        Description=DESCRIPTION,
        Moniker=MONIKER,
        Tags=TAGS)))

    zip_name = portable(version)
    scoop = {
        "version": version,
        "description": SHORT_DESCRIPTION,
        "homepage": url + "/",
        "license": LICENCE,
        "url": "%s/%s" % (url, zip_name),
        "hash": sha256(os.path.join(dist, zip_name)),
        "shortcuts": [["Tolvane.exe", NAME]],
        # Each release replaces the last one at the same address, and its
        # SHA256SUMS names its zip: the version is read from there, and so
        # is the new zip's hash ($sha256 and $basename are Scoop's own).
        "checkver": {"url": url + "/SHA256SUMS", "regex": r"Tolvane-([\d.]+)-x86\.zip"},
        "autoupdate": {
            "url": url + "/Tolvane-$version-x86.zip",
            "hash": {"url": "$baseurl/SHA256SUMS", "regex": r"$sha256\s+\*?$basename"},
        },
    }
    write(os.path.join(dist, "tolvane.json"), json.dumps(scoop, indent=4, ensure_ascii=False) + "\n")


def listed_files(dist):
    """Every file that SHA256SUMS will hold but this page: all of dist but
    the apt repository (its Release holds its own checksums) and what is
    written after the page."""
    found = []
    for parent, folders, names in os.walk(dist):
        if parent == dist:
            folders[:] = [folder for folder in folders if folder != "apt"]
        for name in names:
            path = os.path.relpath(os.path.join(parent, name), dist).replace(os.sep, "/")
            if path not in NOT_LISTED:
                found.append(path)
    return sorted(found)


def what_it_is(path, version):
    names = {deb(version): "Debian package, amd64 (Debian 12 and 13)",
             msi(version, "x64"): "Windows installer, 64-bit (Windows 7 and later)",
             msi(version, "x86"): "Windows installer, 32-bit (Windows 7 and later)",
             portable(version): "Windows, portable, 32-bit: runs on 64-bit Windows too (Vista SP2 and later)",
             record(version): "record of the build: what a rebuild needs to give the same files",
             "tolvane.sources": "apt source: the repository's address and its key",
             "tolvane.json": "Scoop manifest"}
    if path in names:
        return names[path]
    if path.endswith(".cdx.json"):
        return "bill of materials (CycloneDX 1.6) of " + path[:-len(".cdx.json")]
    if path.startswith("winget/"):
        return "winget manifest"
    return ""


def certificate_facts(pem):
    def certificate(*options):
        return run("openssl", "x509", "-in", pem, "-noout", *options).strip()

    def fingerprint(algorithm):
        return certificate("-fingerprint", "-" + algorithm).split("=", 1)[1].replace(":", "").upper()

    return {"subject": certificate("-subject", "-nameopt", "RFC2253").split("=", 1)[1].strip(),
            "issuer": certificate("-issuer", "-nameopt", "RFC2253").split("=", 1)[1].strip(),
            "until": certificate("-enddate").split("=", 1)[1].strip(),
            "sha1": fingerprint("sha1"), "sha256": fingerprint("sha256")}


STYLE = """
:root { color-scheme: light dark; --text: #1b1b1b; --back: #fdfdfc; --muted: #555; --line: #d6d6d6;
        --code: #f1f1ee; --link: #0b57a4; --warn: #8a3b00; --warn-back: #fff3e0; }
@media (prefers-color-scheme: dark) {
  :root { --text: #e8e8e6; --back: #17181a; --muted: #b0b0b0; --line: #3a3b3e;
          --code: #24262a; --link: #8ab8ff; --warn: #ffc48a; --warn-back: #3a2814; }
}
body { font-family: system-ui, sans-serif; line-height: 1.5; color: var(--text); background: var(--back);
       max-width: 62rem; margin: 0 auto; padding: 1rem 1.25rem 3rem; }
a { color: var(--link); }
h1 { margin-bottom: 0.25rem; }
h2 { border-bottom: 1px solid var(--line); padding-bottom: 0.2rem; margin-top: 2.2rem; }
pre, code { font-family: ui-monospace, monospace; background: var(--code); border-radius: 4px; }
pre { padding: 0.6rem 0.8rem; overflow-x: auto; white-space: pre-wrap; overflow-wrap: anywhere; }
code { padding: 0 0.2rem; }
pre code { padding: 0; }
table { border-collapse: collapse; width: 100%; margin: 0.5rem 0 1rem; font-size: 0.92rem; }
caption { text-align: left; font-weight: 600; padding: 0.3rem 0; }
th, td { border: 1px solid var(--line); padding: 0.3rem 0.5rem; text-align: left; vertical-align: top; }
td.size { text-align: right; white-space: nowrap; }
td.hash, td.fingerprint { font-family: ui-monospace, monospace; overflow-wrap: anywhere; }
#release-files { table-layout: fixed; }
#release-files .file { width: 34%; overflow-wrap: anywhere; } #release-files .size { width: 9%; }
#release-files td.hash { font-size: 0.78rem; }
.what { display: block; color: var(--muted); font-size: 0.85rem; }
.note { color: var(--muted); }
.unsigned { border: 2px solid var(--warn); background: var(--warn-back); color: var(--text);
            padding: 0.6rem 0.9rem; border-radius: 6px; }
.unsigned strong { color: var(--warn); }
"""


def page(dist, version, url, certificate=None, openpgp=None):
    e = lambda text: html.escape(str(text), quote=True)  # noqa: E731
    files = listed_files(dist)
    for needed in (deb(version), msi(version, "x64"), msi(version, "x86"), portable(version), record(version),
                   "tolvane.sources", "tolvane.json"):
        if needed not in files:
            fail("%s is not in %s: the page is made after every other file of the release" % (needed, dist))
    signed = certificate is not None
    if signed:
        if not openpgp or not re.fullmatch(r"[0-9A-F]{40}|[0-9A-F]{64}", openpgp):
            fail("--openpgp must be the OpenPGP key's whole fingerprint in capitals, not %r" % openpgp)
        facts = certificate_facts(certificate)
    elif openpgp:
        fail("--openpgp without --certificate: a release is signed with both or neither")
    winget = winget_folder(version)

    def link(path, text=None):
        return '<a href="%s">%s</a>' % (e(path), e(text or path))

    def commands(*lines):
        return "<pre><code>%s</code></pre>" % e("\n".join(lines))

    out = []
    add = out.append
    add("<!DOCTYPE html>")
    add('<html lang="en">')
    add("<head>")
    add('<meta charset="utf-8">')
    # Nothing from elsewhere, and no script: the page is read as it is.
    add('<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'">')
    add('<meta name="viewport" content="width=device-width, initial-scale=1">')
    add('<meta name="color-scheme" content="light dark">')
    add("<title>%s</title>" % e("Download Tolvane %s" % version))
    add("<style>%s</style>" % STYLE)
    add("</head>")
    add("<body>")
    add("<header>")
    add("<h1>%s</h1>" % e("Tolvane %s" % version))
    add("<p>%s</p>" % e(DESCRIPTION))
    made = os.environ.get("SOURCE_DATE_EPOCH")
    if made and made.isdigit():
        day = datetime.datetime.fromtimestamp(int(made), datetime.timezone.utc).strftime("%Y-%m-%d")
        add('<p class="note">%s</p>' % e("Released %s. Free software under the MIT licence." % day))
    if not signed:
        add('<p class="unsigned" id="unsigned"><strong>This release is UNSIGNED.</strong> %s</p>' % e(
            "Its Windows programs and installers carry no Authenticode signature, SHA256SUMS has no OpenPGP "
            "signature, and its apt repository is unsigned, so apt refuses it. Windows warns of an unknown "
            "publisher. Check a download against SHA256SUMS at least, fetched from where you trust."))
    add("</header>")
    add("<main>")

    add('<section aria-labelledby="install"><h2 id="install">Install</h2>')
    add('<h3 id="windows">Windows</h3>')
    add("<p>%s</p>" % e("With winget, once the package is in winget's community repository (its manifests, "
                        "ready for a pull request to microsoft/winget-pkgs, are below):"))
    add(commands("winget install --exact --id %s" % PACKAGE_IDENTIFIER))
    add("<p>%s %s:</p>" % (e("Before then, from this release's manifests (enabling local manifests needs an "
                             "administrator once), with these three files in a folder named %s:" % version),
                           ", ".join(link(path, path.rsplit("/", 1)[1])
                                     for path in files if path.startswith(winget + "/"))))
    add(commands("winget settings --enable LocalManifestFiles",
                 "winget install --manifest .\\%s" % version))
    add("<p>%s</p>" % e("With Scoop, from this release's manifest (no bucket needed; scoop update reads it again):"))
    add(commands("scoop install %s/tolvane.json" % url))
    add("<p>%s %s %s %s %s</p>" % (
        e("Or with an installer, for the current user, with no administrator rights:"),
        link(msi(version, "x64")), e("for 64-bit Windows,"), link(msi(version, "x86")), e("for 32-bit Windows.")))
    add(commands("msiexec /i %s" % msi(version, "x64")))
    add("<p>%s %s%s</p>" % (e("Or the portable program, which needs no installation and writes no settings:"),
                            link(portable(version)),
                            e(". Unpack it anywhere and start Tolvane.exe; delete the folder to remove it.")))
    add(commands("Expand-Archive %s -DestinationPath Tolvane" % portable(version), ".\\Tolvane\\Tolvane.exe"))

    add('<h3 id="debian">Debian 12 and 13 (amd64)</h3>')
    if signed:
        add("<p>%s %s %s</p>" % (e("From the apt repository, so that apt upgrade brings every later version: put"),
                                 link("tolvane.sources"),
                                 e("where apt looks (check the key in it first, below), then install:")))
    else:
        add("<p>%s %s %s</p>" % (e("The apt repository of an unsigned release is unsigned too: apt refuses it, so"),
                                 link("tolvane.sources"), e("is for a signed release. Its lines, for reference:")))
    add(commands("sudo curl -fsSL -o /etc/apt/sources.list.d/tolvane.sources %s/tolvane.sources" % url,
                 "sudo apt update", "sudo apt install tolvane"))
    add("<p>%s %s%s</p>" % (e("Or the package alone:"), link(deb(version)),
                            e(", which apt installs with what it needs:")))
    add(commands("sudo apt install ./%s" % deb(version)))
    add("</section>")

    add('<section aria-labelledby="check"><h2 id="check">Check a download</h2>')
    if signed:
        add("<p>%s</p>" % e("The Windows installers, and the Tolvane.exe in them and in the zip, are signed with "
                            "Authenticode (SHA-256, time-stamped); SHA256SUMS is signed with OpenPGP "
                            "(SHA256SUMS.asc), and so is the apt repository. A signature is the project's when its "
                            "signer is the certificate and the key below."))
        add('<table id="keys"><caption>The keys that signed this release</caption>')
        add('<thead><tr><th scope="col">what</th><th scope="col">value</th></tr></thead><tbody>')
        rows = [("Code-signing certificate, subject", facts["subject"], "subject"),
                ("Code-signing certificate, issuer", facts["issuer"], "issuer"),
                ("Code-signing certificate, valid until", facts["until"], "until"),
                ("Code-signing certificate, Windows thumbprint (SHA-1)", facts["sha1"], "thumbprint"),
                ("Code-signing certificate, SHA-256 fingerprint", facts["sha256"], "certificate-sha256"),
                ("OpenPGP key (SHA256SUMS.asc, apt repository), fingerprint", openpgp, "openpgp")]
        for what, value, key in rows:
            add('<tr id="%s"><th scope="row">%s</th><td class="fingerprint">%s</td></tr>' % (e(key), e(what), e(value)))
        add("</tbody></table>")
        add('<h3 id="check-windows">On Windows (PowerShell)</h3>')
        add("<p>%s</p>" % e("Status must be Valid, the thumbprint the one above, and a time stamper present:"))
        add(commands("$signature = Get-AuthenticodeSignature .\\%s" % msi(version, "x64"),
                     "$signature.Status",
                     "$signature.SignerCertificate.Thumbprint   # %s" % facts["sha1"],
                     "$signature.TimeStamperCertificate",
                     "(Get-FileHash .\\%s -Algorithm SHA256).Hash" % msi(version, "x64")))
        add('<h3 id="check-linux">On Linux (gpg)</h3>')
        add("<p>%s</p>" % e("The key is the one in tolvane.sources; its fingerprint must be the one above. Then "
                            "verify with a keyring that holds that key alone (gpgv, Debian's package gpgv), "
                            "and the checksums:"))
        add(commands("sed -n 's/^ //; s/^\\.$//; /BEGIN PGP/,/END PGP/p' tolvane.sources > tolvane.asc",
                     "gpg --show-keys --with-fingerprint tolvane.asc   # %s" % openpgp,
                     "gpg --dearmor < tolvane.asc > tolvane.gpg",
                     "gpgv --keyring ./tolvane.gpg SHA256SUMS.asc SHA256SUMS",
                     "sha256sum --check --ignore-missing SHA256SUMS"))
        add('<h3 id="check-all">Everything at once</h3>')
        add("<p>%s</p>" % e("From a clone of Tolvane's sources, with the whole release downloaded into a folder "
                            "(needs osslsigncode, msitools and gpg, with the key above imported):"))
        add(commands("python3 scripts/check-signed.py --signer %s --openpgp %s FOLDER" % (facts["sha256"], openpgp)))
    else:
        add("<p>%s</p>" % e("This release is unsigned: there is no certificate or key to check. Compare each file "
                            "with its SHA-256 below, or with SHA256SUMS:"))
        add(commands("sha256sum --check --ignore-missing SHA256SUMS",
                     "(Get-FileHash .\\%s -Algorithm SHA256).Hash" % msi(version, "x64")))
    add("<p>%s</p>" % e("The release is reproducible: the build record names the commit and the machine, and "
                        "bash scripts/release.sh on that commit, on such a machine, gives the same files byte for "
                        "byte."))
    add("</section>")

    add('<section aria-labelledby="files"><h2 id="files">Files</h2>')
    add("<p>%s %s%s %s %s</p>" % (
        e("The checksums of these files, and of this page, are in"),
        link("SHA256SUMS"), e(";") if signed else e("."),
        (e("its OpenPGP signature is") + " " + link("SHA256SUMS.asc") + e(".")) if signed else "",
        e("The apt repository is under apt/, and its Release holds its own checksums.")))
    add('<table id="release-files"><caption>Every file of Tolvane %s, with its size and SHA-256</caption>' % e(version))
    add('<thead><tr><th scope="col" class="file">file</th><th scope="col" class="size">size (bytes)</th>'
        '<th scope="col">SHA-256</th></tr></thead><tbody>')
    for path in files:
        full = os.path.join(dist, path)
        add('<tr><td class="file">%s <span class="what">%s</span></td><td class="size">%d</td>'
            '<td class="hash">%s</td></tr>' % (link(path), e(what_it_is(path, version)), os.path.getsize(full), e(sha256(full))))
    add("</tbody></table>")
    add("</section>")
    add("</main>")
    add("</body>")
    add("</html>")
    write(os.path.join(dist, "index.html"), "\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description="Writes the release's download page and package-manager manifests.")
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("manifests", "page"):
        command = commands.add_parser(name)
        command.add_argument("--dist", required=True, help="the release's folder")
        command.add_argument("--version", required=True)
        command.add_argument("--url", required=True, help="where the folder is published (TOLVANE_DOWNLOAD_URL)")
        if name == "page":
            command.add_argument("--certificate", help="the code-signing certificate (PEM) of a signed release")
            command.add_argument("--openpgp", help="the fingerprint of the OpenPGP key that signs SHA256SUMS")
    options = parser.parse_args()
    url = options.url.rstrip("/")
    if not PLAIN_URL.match(url):
        fail("--url is not an http or https URL of plain characters: %r" % options.url)
    if not re.fullmatch(r"[0-9A-Za-z.+~-]+", options.version):
        fail("--version is no version: %r" % options.version)
    if options.command == "manifests":
        manifests(options.dist, options.version, url)
    else:
        page(options.dist, options.version, url, options.certificate, options.openpgp)


if __name__ == "__main__":
    main()
