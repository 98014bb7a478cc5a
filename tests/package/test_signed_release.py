"""The release signed by scripts/release.sh with keys that the test makes and
throws away: a certificate authority with a code-signing certificate
(OpenSSL), a time-stamping server of its own on the loopback (OpenSSL's
`ts -reply` behind HTTP), and an OpenPGP key in a keyring of its own.

Every signed program and installer verifies against that authority with
its time stamp, SHA256SUMS.asc verifies, the signed files are the unsigned
release's once their signatures are removed, the signed x64 installer
installs under Wine and its program gives a name on a click; and each bad
key stops the release with its own message, leaving dist/ as it was.

The unsigned release is the one that test_reproducible kept
(TOLVANE_RELEASE_DIST), or one made here when that is missing."""

import datetime
import getpass
import http.server
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

from harness import ROOT
from harness.names import NAME
from harness.release import clone, git, released_dist, run_release
from harness.waits import BOUND, wait_until
from harness.wine import PROBE_EXE, WINE, WM_CLOSE, WinePrefix, windows_path
from harness.x11 import Display

CHECK_SIGNED = os.path.join(ROOT, "scripts", "check-signed.py")
PUBLISHER = "Tolvane developers"
CODE_SIGNING = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature", "extendedKeyUsage=codeSigning"]
# A certificate that a web server would have, not a program's publisher.
WEB_SERVER = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature", "extendedKeyUsage=serverAuth"]
TIME_STAMPING = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
                 "extendedKeyUsage=critical,timeStamping"]
# osslsigncode 2.5 and 2.9 say when a signature was time-stamped in these words.
TIME_STAMP = re.compile(r"^\s*(?:The signature is timestamped|Timestamp time): (.+?)\s*$", re.MULTILINE)


def run(*args, **kwargs):
    result = subprocess.run(list(args), capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s exited with %d: %s%s" % (" ".join(args), result.returncode, result.stdout,
                                                          result.stderr))
    return result.stdout


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, text):
    with open(path, "w") as file:
        file.write(text)
    return path


def validity(days):
    """The options of `openssl x509 -req` for a certificate valid from now
    for days, or, for days < 0, one that ended that many days ago. OpenSSL
    3.4 and later (Debian 13) refuse a negative -days and take the dates
    themselves; OpenSSL 3.0 (Debian 12) has no such options and counts
    -days from now, either way."""
    if days >= 0 or "-not_after" not in subprocess.run(["openssl", "x509", "-help"], capture_output=True,
                                                          text=True).stderr:
        return ["-days", str(days)]
    now = datetime.datetime.now(datetime.timezone.utc)
    return ["-not_before", (now + datetime.timedelta(days=days - 1)).strftime("%Y%m%d%H%M%SZ"),
            "-not_after", (now + datetime.timedelta(days=days)).strftime("%Y%m%d%H%M%SZ")]


class Keys:
    """A throwaway certificate authority and what it signs, in a folder of their own."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.ca = self.path("ca.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path("ca.key"), "-out", self.ca,
            "-days", "2", "-subj", "/CN=Tolvane Throwaway Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        # Random, so that a search for it finds no other text.
        self.password = "throwaway " + secrets.token_hex(12)
        self.password_file = write(self.path("password"), self.password + "\n")
        self.time_stamping = self.certificate("tsa", "Tolvane Throwaway Time Stamps", TIME_STAMPING)

    def path(self, name):
        return os.path.join(self.folder, name)

    def certificate(self, name, subject, extensions, days=2):
        """(certificate, key) signed by the authority; days < 0 makes one that has expired."""
        key, request, certificate = (self.path(name + suffix) for suffix in (".key", ".csr", ".pem"))
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=" + subject)
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.path("ca.key"),
            "-CAcreateserial", "-out", certificate, *validity(days),
            "-extfile", write(self.path(name + ".ext"), "\n".join(extensions) + "\n"))
        return certificate, key

    def pkcs12(self, name, extensions=CODE_SIGNING, days=2):
        """A PKCS#12 file, as a certificate authority hands them out, locked with the password."""
        certificate, key = self.certificate(name, PUBLISHER, extensions, days)
        output = self.path(name + ".p12")
        run("openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-certfile", self.ca,
            "-passout", "file:" + self.password_file, "-out", output)
        return output


class TimeStampServer:
    """An RFC 3161 time-stamping server on 127.0.0.1, at a port that the system picks."""

    def __init__(self, keys):
        folder = keys.path("tsa")
        os.makedirs(folder)
        write(os.path.join(folder, "serial"), "01\n")
        config = write(os.path.join(folder, "ts.cnf"), "\n".join([
            "[tsa]", "default_tsa = tsa_config", "[tsa_config]", "serial = %s" % os.path.join(folder, "serial"),
            "signer_digest = sha256", "default_policy = 1.3.6.1.4.1.55555.1", "digests = sha256, sha1",
            "accuracy = secs:1", "ordering = yes", "tsa_name = no", "ess_cert_id_chain = no",
            "ess_cert_id_alg = sha256"]) + "\n")
        certificate, key = keys.time_stamping
        self.requests = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                server.requests += 1
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with tempfile.TemporaryDirectory(dir=folder) as scratch:
                    with open(os.path.join(scratch, "query.tsq"), "wb") as file:
                        file.write(query)
                    result = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                             os.path.join(scratch, "query.tsq"), "-signer", certificate,
                                             "-inkey", key, "-chain", keys.ca, "-out",
                                             os.path.join(scratch, "reply.tsr")], capture_output=True)
                    reply = read(os.path.join(scratch, "reply.tsr")) if result.returncode == 0 else None
                if reply is None:
                    self.send_error(500, "openssl ts -reply failed")
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def closed_port_url():
    """A loopback URL where nothing listens."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/" % sock.getsockname()[1]


class Keyring:
    """A GnuPG home of its own with a passphrase-less throwaway signing key."""

    def __init__(self):
        # Short: the agent's socket lives in it.
        self.home = tempfile.mkdtemp(prefix="tolvane-gpg-")
        self.env = dict(os.environ, GNUPGHOME=self.home)
        run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Tolvane release test <release-test@invalid>",
            "ed25519", "sign", "1d", env=self.env)
        self.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", run("gpg", "--batch", "--with-colons",
                                                                   "--list-secret-keys", env=self.env), re.MULTILINE).group(1)

    def stop(self):
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=self.env, capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)


def recording_path(folder, record):
    """A folder of stand-ins for the tools that read keys, each writing its
    command line and environment into record before it runs the real one."""
    os.makedirs(folder)
    for tool in ("osslsigncode", "openssl", "gpg"):
        real = shutil.which(tool)
        path = write(os.path.join(folder, tool),
                     "#!/bin/sh\n{ printf '%%s\\n' \"$0 $*\"; env; } >> '%s'\nexec '%s' \"$@\"\n" % (record, real))
        os.chmod(path, 0o755)
    return folder + os.pathsep + os.environ["PATH"]


def signing_env(keys, pkcs12, server, keyring, **changes):
    env = dict(keyring.env, TOLVANE_SIGN_PKCS12=pkcs12, TOLVANE_SIGN_PASSWORD_FILE=keys.password_file,
               TOLVANE_TIMESTAMP_URL=server.url, TOLVANE_GPG_KEY=keyring.fingerprint)
    env.update(changes)
    return env


def setUpModule():
    global WORK, KEYS, SERVER, KEYRING, COMMIT
    WORK = tempfile.mkdtemp(prefix="tolvane-signed-")
    COMMIT = git("rev-parse", "HEAD")
    KEYS = Keys(os.path.join(WORK, "keys"))
    SERVER = TimeStampServer(KEYS)
    KEYRING = Keyring()


def tearDownModule():
    SERVER.stop()
    KEYRING.stop()
    shutil.rmtree(WORK, ignore_errors=True)


class SignedReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unsigned = str(released_dist(COMMIT, WORK))
        cls.folder = clone(os.path.join(WORK, "signed"), COMMIT)
        cls.dist = os.path.join(WORK, "signed-dist")
        cls.record = os.path.join(WORK, "commands")
        env = signing_env(KEYS, KEYS.pkcs12("codesigning"), SERVER, KEYRING,
                          PATH=recording_path(os.path.join(WORK, "stand-ins"), cls.record))
        cls.started = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)
        result = run_release(cls.folder, cls.dist, env)
        if result.returncode != 0:
            raise AssertionError("the signed release failed:\n%s%s" % (result.stdout[-4000:], result.stderr[-4000:]))
        cls.log = result.stdout + result.stderr
        cls.version = re.search(r"^Release (\S+) of commit", result.stdout, re.MULTILINE).group(1)
        # What the release built before signing the installers, kept for the test of their layout.
        cls.build = os.path.join(cls.folder, "build", "release")

    def path(self, name):
        return os.path.join(self.dist, name)

    def msi(self, arch):
        return self.path("Tolvane-%s-%s.msi" % (self.version, arch))

    def extracted(self, msi, folder):
        os.makedirs(folder, exist_ok=True)
        run("msiextract", "--directory", folder, msi)
        found = [os.path.join(parent, name) for parent, _, names in os.walk(folder) for name in names
                 if name == "Tolvane.exe"]
        self.assertEqual(len(found), 1, found)
        return found[0]

    def verify(self, path, ca):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", path],
                              capture_output=True, text=True)

    def test_every_program_and_installer_verifies_with_its_time_stamp(self):
        scratch = tempfile.mkdtemp(dir=WORK)
        with zipfile.ZipFile(self.path("Tolvane-%s-x86.zip" % self.version)) as archive:
            archive.extract("Tolvane.exe", os.path.join(scratch, "zip"))
        files = {"x86 installer": self.msi("x86"), "x64 installer": self.msi("x64"),
                 "program in the zip": os.path.join(scratch, "zip", "Tolvane.exe")}
        for arch in ("x86", "x64"):
            files["program in the %s installer" % arch] = self.extracted(self.msi(arch), os.path.join(scratch, arch))
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        for what, path in files.items():
            with self.subTest(what):
                result = self.verify(path, KEYS.ca)
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 0, output)
                self.assertIn("Signature verification: ok", output)
                self.assertIn("Timestamp Server Signature verification: ok", output)
                self.assertIn("Subject: /CN=" + PUBLISHER, output)
                self.assertIn("Text description: Tolvane", output)
                self.assertRegex(output, r"Message digest algorithm\s*: SHA256")
                stamp = TIME_STAMP.search(output)
                self.assertIsNotNone(stamp, "no time stamp:\n" + output)
                moment = datetime.datetime.strptime(stamp.group(1), "%b %d %H:%M:%S %Y GMT")
                self.assertTrue(self.started - datetime.timedelta(seconds=1) <= moment <= now, moment)
                if what == "x86 installer":
                    print("\nosslsigncode verify of the signed x86 installer:\n" + output)
        # The same files against an authority that signed none of them.
        other = Keys(os.path.join(scratch, "other"))
        self.assertNotEqual(self.verify(self.msi("x86"), other.ca).returncode, 0)

    def test_the_checksums_are_signed(self):
        self.assertEqual(sorted(os.listdir(self.dist)), sorted(os.listdir(self.unsigned) + ["SHA256SUMS.asc"]))
        signature = self.path("SHA256SUMS.asc")
        self.assertTrue(read(signature).startswith(b"-----BEGIN PGP SIGNATURE-----"))
        result = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify", signature, self.path("SHA256SUMS")],
                                env=KEYRING.env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"VALIDSIG %s " % KEYRING.fingerprint)
        self.assertIn("Good signature", result.stderr)
        result = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.dist,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 4)
        # Anything changed afterwards is seen.
        changed = os.path.join(WORK, "SHA256SUMS")
        write(changed, read(self.path("SHA256SUMS")).decode().replace("amd64.deb", "amd64.deb.evil"))
        result = subprocess.run(["gpg", "--batch", "--verify", signature, changed], env=KEYRING.env,
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0, result.stderr)

    def test_without_their_signatures_the_files_are_the_unsigned_release(self):
        result = subprocess.run([sys.executable, CHECK_SIGNED, self.dist, self.unsigned], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        print("\n" + result.stdout)
        # The other way round, the signed files are taken for unsigned ones, and refused.
        result = subprocess.run([sys.executable, CHECK_SIGNED, self.unsigned, self.dist], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)

    def test_an_installer_without_its_signature_has_the_same_content_in_another_layout(self):
        """osslsigncode writes an installer's compound file anew: without its
        signature it holds every table and stream of the installer that was
        signed, and is as long, but its directory and its small streams lie
        in an order of osslsigncode's own."""
        for arch, build in (("x86", "win32"), ("x64", "win64")):
            with self.subTest(arch):
                scratch = tempfile.mkdtemp(dir=WORK)
                bare = os.path.join(scratch, "bare.msi")
                run("osslsigncode", "remove-signature", "-in", self.msi(arch), "-out", bare)
                packed = os.path.join(self.build, build, "packaging", os.path.basename(self.msi(arch)))
                self.assertEqual(os.path.getsize(bare), os.path.getsize(packed))
                dumps = []
                for msi in (bare, packed):
                    folder = tempfile.mkdtemp(dir=scratch)
                    run("msidump", "--tables", "--streams", msi, cwd=folder)
                    dumps.append({os.path.relpath(os.path.join(parent, name), folder):
                                  read(os.path.join(parent, name))
                                  for parent, _, names in os.walk(folder) for name in names})
                self.assertEqual(sorted(dumps[0]), sorted(dumps[1]))
                for name in dumps[0]:
                    self.assertEqual(dumps[0][name], dumps[1][name], name)
                moved = sum(a != b for a, b in zip(read(bare), read(packed)))
                print("\n%s installer without its signature: %d bytes, the same tables and streams, %d bytes elsewhere"
                      % (arch, os.path.getsize(bare), moved))

    def test_the_password_is_in_no_command_line_environment_log_or_file(self):
        commands = read(self.record).decode(errors="replace")
        self.assertIn("-readpass " + KEYS.password_file, commands)
        self.assertNotIn(KEYS.password, commands)
        self.assertNotIn(KEYS.password, self.log)
        secret = KEYS.password.encode()
        for name in os.listdir(self.dist):
            self.assertNotIn(secret, read(self.path(name)), name)
        with zipfile.ZipFile(self.path("Tolvane-%s-x86.zip" % self.version)) as archive:
            for entry in archive.namelist():
                self.assertNotIn(secret, archive.read(entry), entry)
        self.assertIn("Signing as CN=" + PUBLISHER, self.log)

    def test_the_signed_x64_installer_installs_and_its_program_gives_a_name(self):
        if not os.path.exists(PROBE_EXE):
            self.skipTest("build the win64 preset first: %s is missing" % PROBE_EXE)
        program = read(self.extracted(self.msi("x64"), os.path.join(WORK, "x64-program")))
        with Display(1024, 768) as display, WinePrefix(os.path.join(WORK, "prefix"), display=display) as wine:
            returncode, out, err = wine.call([WINE, "msiexec", "/i", windows_path(self.msi("x64")), "/qn"], timeout=300)
            self.assertEqual(returncode, 0, "msiexec /i exited with %d: %s" % (returncode, (err + out).strip()))
            installed = os.path.join(wine.path, "drive_c", "users", getpass.getuser(), "AppData", "Local", "Programs",
                                     "Tolvane", "Tolvane.exe")
            self.assertEqual(read(installed), program, "the installed program is the signed one")
            process = wine.run(installed)
            try:
                # The window exists hidden before it is shown.
                wine.find("Tolvane")
                window = wait_until(lambda: (lambda info: info if info["visible"] else None)(wine.info("Tolvane")),
                                    message="the installed program's window was never shown")
                left, top, right, bottom = window["client_rect_screen"]
                display.click((left + right) // 2, (top + bottom) // 2)
                name = wait_until(lambda: (lambda text: text if text and NAME.fullmatch(text) else None)(
                    wine.windows_clipboard(patience_ms=1000)),
                    message=lambda: "no name on the clipboard; it holds %r" % wine.windows_clipboard(patience_ms=1000))
                print("\nThe signed x64 program, installed, put on the clipboard: " + name)
                wine.post("Tolvane", WM_CLOSE)
                process.wait(BOUND)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            returncode, out, err = wine.call([WINE, "msiexec", "/x", windows_path(self.msi("x64")), "/qn"], timeout=300)
            self.assertEqual(returncode, 0, "msiexec /x exited with %d: %s" % (returncode, (err + out).strip()))
            self.assertFalse(os.path.exists(installed))


class BadKeysTest(unittest.TestCase):
    """Each bad key stops the release before anything is built or signed,
    says which, and leaves the output folder as it was."""

    @classmethod
    def setUpClass(cls):
        cls.folder = clone(os.path.join(WORK, "bad"), COMMIT)
        cls.pkcs12 = KEYS.pkcs12("good")

    def test_each_bad_key_stops_the_release_with_its_message(self):
        wrong_password = write(KEYS.path("wrong-password"), "not the password\n")
        silent = closed_port_url()
        cases = [
            ("wrong password", dict(TOLVANE_SIGN_PASSWORD_FILE=wrong_password), "wrong password: the password in"),
            ("no certificate", dict(TOLVANE_SIGN_PKCS12=KEYS.path("missing.p12")), "no code-signing certificate"),
            ("expired certificate", dict(TOLVANE_SIGN_PKCS12=KEYS.pkcs12("expired", days=-1)),
             "expired certificate: CN=%s" % PUBLISHER),
            ("not for code signing", dict(TOLVANE_SIGN_PKCS12=KEYS.pkcs12("web", WEB_SERVER)),
             "not a code-signing certificate"),
            ("time-stamping server that does not answer", dict(TOLVANE_TIMESTAMP_URL=silent),
             "the time-stamping server at %s (TOLVANE_TIMESTAMP_URL) does not answer" % silent),
            ("no such OpenPGP key", dict(TOLVANE_GPG_KEY="nobody@invalid"), "no OpenPGP secret key nobody@invalid"),
            ("half the keys", dict(TOLVANE_GPG_KEY=""), "TOLVANE_GPG_KEY is not set"),
        ]
        for what, changes, message in cases:
            with self.subTest(what):
                output = os.path.join(WORK, "bad-dist")
                shutil.rmtree(output, ignore_errors=True)
                os.makedirs(output)
                write(os.path.join(output, "earlier.txt"), "what was there before")
                result = run_release(self.folder, output, signing_env(KEYS, self.pkcs12, SERVER, KEYRING, **changes))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("release.sh: " + message, result.stderr)
                self.assertEqual(os.listdir(output), ["earlier.txt"])
                self.assertFalse(os.path.exists(output + ".part"))
                self.assertFalse(os.path.exists(os.path.join(self.folder, "build", "release", "signed")))
                self.assertNotIn(KEYS.password, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
