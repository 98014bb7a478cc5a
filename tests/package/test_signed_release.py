"""The release signed by scripts/release.sh with keys that the test makes and
throws away: a certificate authority with code-signing certificates
(OpenSSL), one for a key made inside a SoftHSM2 token, as certificate
authorities now deliver them, and one in a PKCS#12 file; a time-stamping
server of its own on the loopback (OpenSSL's `ts -reply` behind HTTP), and
an OpenPGP key in a keyring of its own.

Signed either way, every signed program and installer verifies against that
authority with its time stamp, SHA256SUMS.asc verifies, the signed files
are the unsigned release's once their signatures are removed, and the
password or PIN is in no file made; the signed x64 installer installs under
Wine and its program gives a name on a click. check-signed.py and the
release's own check catch a changed byte, another signer and an unsigned
program packed; each bad key stops the release before the build, and a
failure after it (a time stamp refused, gpg failing) leaves dist/ as it was.

The unsigned release is the one that test_reproducible kept
(TOLVANE_RELEASE_DIST), or one made here when that is missing."""

import datetime
import getpass
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from harness import ROOT
from harness.release import clone, files_in, git, released_dist, run_release, without_keys
from harness.signing import (PUBLISHER, SOFTHSM_MODULE, WEB_SERVER, Keys, Keyring, TimeStampServer,
                             Token, closed_port_url, fingerprint, read, recorded, recording_path, run, signing_env,
                             stand_in, token_env, write)
from harness.windows_program import ProgramChecks
from harness.wine import PROBE_EXE, WINE, WinePrefix, windows_path
from harness.x11 import Display

CHECK_SIGNED = os.path.join(ROOT, "scripts", "check-signed.py")
# osslsigncode 2.5 and 2.9 say when a signature was time-stamped in these words.
TIME_STAMP = re.compile(r"^\s*(?:The signature is timestamped|Timestamp time): (.+?)\s*$", re.MULTILINE)
CLOSING = re.compile(r"^Signed release \S+: Authenticode by CN=%s, certificate SHA-256 ([0-9A-F]{64}) "
                     r"\(Windows thumbprint [0-9A-F]{40}\); SHA256SUMS.asc by OpenPGP key ([0-9A-F]{40})$" % PUBLISHER)


def check_signed(*args, env=None):
    return subprocess.run([sys.executable, CHECK_SIGNED, *args], capture_output=True, text=True, env=env)


def secrets_in(folder, secret):
    """Each file under folder that holds secret, looked for inside packages and archives too."""
    found = []
    scratch = tempfile.mkdtemp(dir=WORK)
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if secret in read(path):
                found.append(path)
            unpacked = tempfile.mkdtemp(dir=scratch)
            if name.endswith(".deb"):
                subprocess.run("dpkg-deb --fsys-tarfile '%s' | tar -x -C '%s' && dpkg-deb -e '%s' '%s/DEBIAN'"
                               % (path, unpacked, path, unpacked), shell=True, check=True)
            elif name.endswith(".msi"):
                run("msiextract", "--directory", unpacked, path)
                run("msidump", "--tables", "--streams", path, cwd=unpacked)
            elif name.endswith(".zip"):
                with zipfile.ZipFile(path) as archive:
                    archive.extractall(unpacked)
            else:
                continue
            found += ["%s, inside %s" % (os.path.relpath(inner, unpacked), path)
                      for inner in secrets_in(unpacked, secret)]
    shutil.rmtree(scratch)
    return found


def setUpModule():
    global WORK, KEYS, SERVER, KEYRING, COMMIT, TOKEN, UNSIGNED, ROOT_CA, ISSUER, DELIVERED, STAMPS, OTHER_SERVER, TRUST
    WORK = tempfile.mkdtemp(prefix="tolvane-signed-")
    COMMIT = git("rev-parse", "HEAD")
    KEYS = Keys(os.path.join(WORK, "keys"))
    SERVER = TimeStampServer(KEYS)
    KEYRING = Keyring()
    TOKEN = Token(KEYS)
    UNSIGNED = None
    # As a signing service delivers them: a key in a token whose chain (the
    # certificate, then its issuer's) ends below a root that it does not
    # hold, and time stamps from a server whose root is another; both
    # roots are given only as the ones trusted.
    ROOT_CA = Keys(os.path.join(WORK, "root"), "Tolvane Throwaway Root CA")
    ISSUER = Keys(os.path.join(WORK, "issuer"), "Tolvane Throwaway Code Signing CA", parent=ROOT_CA)
    DELIVERED = Token(ISSUER, "delivered")
    STAMPS = Keys(os.path.join(WORK, "stamps"), "Tolvane Throwaway Time Stamping Root CA")
    OTHER_SERVER = TimeStampServer(STAMPS)
    TRUST = write(os.path.join(WORK, "trusted-roots.pem"), read(ROOT_CA.ca).decode() + read(STAMPS.ca).decode())


def tearDownModule():
    SERVER.stop()
    OTHER_SERVER.stop()
    KEYRING.stop()
    shutil.rmtree(WORK, ignore_errors=True)


def unsigned_dist():
    """The unsigned release of the commit: the one that test_reproducible kept, or one made here once."""
    global UNSIGNED
    if UNSIGNED is None:
        UNSIGNED = str(released_dist(COMMIT, WORK))
    return UNSIGNED


def earlier_dist(name):
    """An output folder that holds what an earlier release left there."""
    output = os.path.join(WORK, name)
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    write(os.path.join(output, "earlier.txt"), "what was there before")
    return output


class SignedRelease(ProgramChecks):
    """What a release signed with --signed holds, whichever way its code-signing key was given."""

    way = None

    @classmethod
    def trusted(cls):
        """The roots that its signatures and time stamps reach."""
        return KEYS.ca

    @classmethod
    def keys(cls):
        """The environment that gives the keys, the signer's certificate, the secret and its file."""
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.folder = clone(os.path.join(WORK, cls.way), COMMIT)
        cls.dist = os.path.join(WORK, cls.way + "-dist")
        cls.record = os.path.join(WORK, cls.way + "-commands")
        env, cls.certificate, cls.secret, cls.secret_file = cls.keys()
        env["PATH"] = recording_path(os.path.join(WORK, cls.way + "-stand-ins"), cls.record)
        cls.started = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)
        result = run_release(cls.folder, cls.dist, env, options=["--signed"])
        if result.returncode != 0:
            raise AssertionError("the release signed with a %s failed:\n%s%s"
                                 % (cls.way, result.stdout[-4000:], result.stderr[-4000:]))
        cls.log = result.stdout + result.stderr
        cls.closing = result.stdout.splitlines()[-1]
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
                result = self.verify(path, self.trusted())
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
                if what == "x64 installer":
                    print("\nosslsigncode verify of the x64 installer signed with a %s:\n%s" % (self.way, output))
        # The same files against an authority that signed none of them.
        other = Keys(os.path.join(scratch, "other"))
        self.assertNotEqual(self.verify(self.msi("x86"), other.ca).returncode, 0)

    def test_the_checksums_are_signed(self):
        self.assertEqual([name for name in files_in(self.dist) if not name.startswith("apt/")], sorted(
            [name for name in files_in(unsigned_dist()) if not name.startswith("apt/")] + ["SHA256SUMS.asc"]))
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
        self.assertEqual(sorted(line.split(": ")[0] for line in result.stdout.splitlines()),
                         [name for name in files_in(self.dist)
                          if name not in ("SHA256SUMS", "SHA256SUMS.asc") and not name.startswith("apt/")])
        # Anything changed afterwards is seen.
        changed = os.path.join(WORK, "SHA256SUMS")
        write(changed, read(self.path("SHA256SUMS")).decode().replace("amd64.deb", "amd64.deb.evil"))
        result = subprocess.run(["gpg", "--batch", "--verify", signature, changed], env=KEYRING.env,
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0, result.stderr)

    def test_it_ends_saying_it_is_signed_and_by_which_certificate(self):
        found = CLOSING.match(self.closing)
        self.assertIsNotNone(found, "the release's last line: " + self.closing)
        self.assertEqual(found.groups(), (fingerprint(self.certificate), KEYRING.fingerprint), self.closing)
        print("\nThe release signed with a %s ended: %s" % (self.way, self.closing))

    def test_check_signed_finds_it_signed_and_the_unsigned_release_with_signatures_added(self):
        result = check_signed("--signer", self.certificate, "--openpgp", KEYRING.fingerprint, "--cafile",
                              self.trusted(), self.dist, unsigned_dist(), env=KEYRING.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        print("\n" + result.stdout)
        # The other way round, the signed files are taken for unsigned ones, and refused.
        result = check_signed("--signer", self.certificate, "--openpgp", KEYRING.fingerprint, "--cafile",
                              self.trusted(), unsigned_dist(), self.dist, env=KEYRING.env)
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

    def test_the_secret_is_in_no_command_line_environment_log_or_file(self):
        commands = read(self.record).decode(errors="replace")
        self.assertIn("-readpass " + self.secret_file, commands)
        self.assertNotIn(self.secret, commands)
        self.assertNotIn(self.secret, self.log)
        secret = self.secret.encode()
        self.assertEqual(secrets_in(self.dist, secret), [])
        self.assertEqual(secrets_in(self.build, secret), [])
        self.assertIn("Signing as CN=" + PUBLISHER, self.log)

    def test_the_build_runs_without_the_keys(self):
        builds = [(line, env) for line, env in recorded(self.record) if "/cmake " in line.split(" ")[0] + " "]
        self.assertTrue(any(" --build " in line for line, _ in builds), "cmake was never seen building")
        for line, env in builds:
            names = [entry.split("=")[0] for entry in env.splitlines()]
            self.assertEqual([name for name in names if name.startswith("TOLVANE_SIGN_")
                              or name in ("TOLVANE_TIMESTAMP_URL", "TOLVANE_GPG_KEY")], [], line)


class TokenSignedReleaseTest(SignedRelease, unittest.TestCase):
    way = "token"

    @classmethod
    def keys(cls):
        # A server that is down comes first: each file is stamped by the next.
        cls.silent = closed_port_url()
        return (token_env(TOKEN, SERVER, KEYRING, TOLVANE_TIMESTAMP_URL=cls.silent + " " + SERVER.url),
                TOKEN.certificate, TOKEN.pin, TOKEN.pin_file)

    def test_a_time_stamping_server_that_does_not_answer_is_passed_over(self):
        self.assertIn("release.sh: the time-stamping server at %s (TOLVANE_TIMESTAMP_URL) does not answer" % self.silent,
                      self.log)
        self.assertIn("time stamps from %s," % SERVER.url, self.log)

    def test_the_key_never_left_the_token(self):
        self.assertIn("never extractable", TOKEN.objects)

    def test_check_signed_catches_a_changed_byte_another_signer_and_an_unsigned_program(self):
        scratch = tempfile.mkdtemp(dir=WORK)
        other = KEYS.pkcs12("second")
        msi, zip_name = "Tolvane-%s-%%s.msi" % self.version, "Tolvane-%s-x86.zip" % self.version

        def flip(path):
            data = bytearray(read(path))
            data[len(data) // 2] ^= 0xFF
            with open(path, "wb") as file:
                file.write(data)

        def resign(path, *key):
            run("osslsigncode", "sign", *key, "-h", "sha256", "-n", "Tolvane", "-ts", SERVER.url, "-in", path,
                "-out", path + ".new")
            os.replace(path + ".new", path)

        def by_another_certificate(folder, arch):
            path = os.path.join(folder, msi % arch)
            run("osslsigncode", "remove-signature", "-in", path, "-out", path + ".bare")
            os.replace(path + ".bare", path)
            resign(path, "-pkcs12", other, "-readpass", KEYS.password_file)

        def unsigned_program_inside(folder, arch):
            # The installer as built around the unsigned program, itself signed with the right key.
            path = os.path.join(folder, msi % arch)
            shutil.copyfile(os.path.join(unsigned_dist(), msi % arch), path)
            run("osslsigncode", "sign", "-pkcs11module", SOFTHSM_MODULE, "-certs", TOKEN.chain, "-key", TOKEN.uri,
                "-readpass", TOKEN.pin_file, "-h", "sha256", "-n", "Tolvane", "-ts", SERVER.url, "-in", path,
                "-out", path + ".new", env=dict(os.environ, **TOKEN.env))
            os.replace(path + ".new", path)

        def second_signature(folder, arch):
            path = os.path.join(folder, msi % arch)
            run("osslsigncode", "sign", "-nest", "-pkcs12", other, "-readpass", KEYS.password_file, "-h", "sha256",
                "-n", "Tolvane", "-ts", SERVER.url, "-in", path, "-out", path + ".new")
            os.replace(path + ".new", path)

        def changed_program_in_zip(folder, arch):
            path = os.path.join(folder, zip_name)
            with zipfile.ZipFile(path) as archive:
                entries = [(entry, archive.read(entry)) for entry in archive.infolist()]
            with zipfile.ZipFile(path, "w") as archive:
                for entry, data in entries:
                    if entry.filename == "Tolvane.exe":
                        data = bytearray(data)
                        data[len(data) // 2] ^= 0xFF
                    archive.writestr(entry, bytes(data))

        cases = [
            ("a changed byte in the x86 installer", lambda folder: flip(os.path.join(folder, msi % "x86")),
             "%s does not verify" % (msi % "x86")),
            ("a changed byte in the x64 installer", lambda folder: flip(os.path.join(folder, msi % "x64")),
             "%s does not verify" % (msi % "x64")),
            ("a changed byte in the zip's program", lambda folder: changed_program_in_zip(folder, "x86"),
             "the Tolvane.exe in %s does not verify" % zip_name),
            ("an installer signed by another certificate of the same name and authority",
             lambda folder: by_another_certificate(folder, "x86"),
             "%s is signed by another certificate than %s" % (msi % "x86", fingerprint(TOKEN.certificate))),
            ("an installer with a second signature", lambda folder: second_signature(folder, "x64"),
             "%s has 2 signatures, not one" % (msi % "x64")),
            ("a signed installer that holds the unsigned program", lambda folder: unsigned_program_inside(folder, "x64"),
             "the Tolvane.exe in %s has no signature" % (msi % "x64")),
            ("a changed SHA256SUMS", lambda folder: write(os.path.join(folder, "SHA256SUMS"), read(
                os.path.join(folder, "SHA256SUMS")).decode().replace("  ", "  ./", 1)),
             "SHA256SUMS.asc is not a good signature of SHA256SUMS"),
            ("a changed index in the apt repository", lambda folder: write(os.path.join(
                folder, "apt/dists/stable/main/binary-amd64/Packages"), read(os.path.join(
                    folder, "apt/dists/stable/main/binary-amd64/Packages")).decode() + "Package: another\n"),
             "the apt repository's Release does not hold for main/binary-amd64/Packages"),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                folder = os.path.join(scratch, re.sub(r"\W+", "-", what))
                shutil.copytree(self.dist, folder)
                change(folder)
                result = check_signed("--signer", TOKEN.certificate, "--openpgp", KEYRING.fingerprint, "--cafile",
                                      KEYS.ca, folder, env=KEYRING.env)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("check-signed.py: " + message, result.stderr)
        with self.subTest("another OpenPGP key"):
            result = check_signed("--signer", TOKEN.certificate, "--openpgp", "0" * 40, "--cafile", KEYS.ca, self.dist,
                                  env=KEYRING.env)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("SHA256SUMS.asc is signed by OpenPGP key %s, not %s" % (KEYRING.fingerprint, "0" * 40),
                          result.stderr)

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
            self.wine, self.display = wine, display
            process = wine.run(installed)
            try:
                name = self.check_runs_and_gives_a_name(process)
                print("\nThe signed x64 program, installed, put on the clipboard: " + name)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            returncode, out, err = wine.call([WINE, "msiexec", "/x", windows_path(self.msi("x64")), "/qn"], timeout=300)
            self.assertEqual(returncode, 0, "msiexec /x exited with %d: %s" % (returncode, (err + out).strip()))
            self.assertFalse(os.path.exists(installed))




class Pkcs12SignedReleaseTest(SignedRelease, unittest.TestCase):
    way = "pkcs12"

    @classmethod
    def keys(cls):
        pkcs12 = KEYS.pkcs12("codesigning")
        return (signing_env(KEYS, pkcs12, SERVER, KEYRING), KEYS.path("codesigning.pem"), KEYS.password,
                KEYS.password_file)


class TrustedRootsSignedReleaseTest(SignedRelease, unittest.TestCase):
    """Signed with a key whose chain and time stamps end at roots that only
    TOLVANE_SIGN_TRUST names, as Windows' store holds them."""

    way = "trusted-roots"

    @classmethod
    def trusted(cls):
        return TRUST

    @classmethod
    def keys(cls):
        return (token_env(DELIVERED, OTHER_SERVER, KEYRING, TOLVANE_SIGN_TRUST=TRUST), DELIVERED.certificate,
                DELIVERED.pin, DELIVERED.pin_file)

    def test_the_chain_given_holds_no_root_and_each_root_alone_is_not_enough(self):
        chain = re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", read(DELIVERED.chain).decode(),
                           re.DOTALL)
        self.assertEqual(len(chain), 2, "the certificate and its issuer's")
        for certificate in chain:
            subject = run("openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253", input=certificate)
            self.assertNotEqual(subject.strip(), "subject=" + ROOT_CA.subject, "the root is in the chain given")
        def verifies(result):
            # osslsigncode exits with 0 when only the time stamp fails.
            output = result.stdout + result.stderr
            return (result.returncode == 0 and "\nSignature verification: ok" in output
                    and "Timestamp Server Signature verification: ok" in output)

        msi = self.msi("x64")
        for root, what in ((ROOT_CA.ca, "the time stamp"), (STAMPS.ca, "the signature")):
            with self.subTest("without the root of " + what):
                self.assertFalse(verifies(self.verify(msi, root)))
        self.assertTrue(verifies(self.verify(msi, TRUST)))


class BadKeysTest(unittest.TestCase):
    """Each bad key, or none with --signed, stops the release before anything
    is built or signed, says which, and leaves the output folder as it was."""

    @classmethod
    def setUpClass(cls):
        cls.folder = clone(os.path.join(WORK, "bad"), COMMIT)
        cls.pkcs12 = KEYS.pkcs12("good")

    def test_each_bad_key_stops_the_release_with_its_message(self):
        wrong_password = write(KEYS.path("wrong-password"), "not the password\n", 0o600)
        wrong_pin = write(KEYS.path("wrong-pin"), "not the pin\n", 0o600)
        shared_pin = write(KEYS.path("shared-pin"), TOKEN.pin + "\n", 0o644)
        shared_password = write(KEYS.path("shared-password"), KEYS.password + "\n", 0o640)
        other_chain = write(KEYS.path("other-chain.pem"), read(KEYS.path("good.pem")).decode() + read(KEYS.ca).decode())
        silent = closed_port_url()
        pkcs12 = lambda **changes: signing_env(KEYS, self.pkcs12, SERVER, KEYRING, **changes)  # noqa: E731
        token = lambda **changes: token_env(TOKEN, SERVER, KEYRING, **changes)  # noqa: E731
        cases = [
            ("wrong password", pkcs12(TOLVANE_SIGN_PASSWORD_FILE=wrong_password), "wrong password: the password in"),
            ("no certificate", pkcs12(TOLVANE_SIGN_PKCS12=KEYS.path("missing.p12")), "no code-signing certificate"),
            ("expired certificate", pkcs12(TOLVANE_SIGN_PKCS12=KEYS.pkcs12("expired", days=-1)),
             "expired certificate: CN=%s" % PUBLISHER),
            ("not for code signing", pkcs12(TOLVANE_SIGN_PKCS12=KEYS.pkcs12("web", WEB_SERVER)),
             "not a code-signing certificate"),
            ("a password file that others can read", pkcs12(TOLVANE_SIGN_PASSWORD_FILE=shared_password),
             "%s (TOLVANE_SIGN_PASSWORD_FILE) can be read by others (mode 640)" % shared_password),
            ("time-stamping server that does not answer", pkcs12(TOLVANE_TIMESTAMP_URL=silent),
             "the time-stamping server at %s (TOLVANE_TIMESTAMP_URL) does not answer" % silent),
            ("no such OpenPGP key", pkcs12(TOLVANE_GPG_KEY="nobody@invalid"), "no OpenPGP secret key nobody@invalid"),
            ("half the keys", pkcs12(TOLVANE_GPG_KEY=""), "TOLVANE_GPG_KEY is not set"),
            ("wrong PIN", token(TOLVANE_SIGN_PIN_FILE=wrong_pin), "wrong PIN: the PIN in %s" % wrong_pin),
            ("a PIN file that others can read", token(TOLVANE_SIGN_PIN_FILE=shared_pin),
             "%s (TOLVANE_SIGN_PIN_FILE) can be read by others (mode 644)" % shared_pin),
            ("no such key in the token", token(TOLVANE_SIGN_KEY=TOKEN.uri.replace("object=signing", "object=nothing")),
             "cannot sign with %s" % TOKEN.uri.replace("object=signing", "object=nothing")),
            ("the token's key with another certificate", token(TOLVANE_SIGN_CERTS=other_chain),
             "the key %s (TOLVANE_SIGN_KEY) is not the one of the first certificate in %s" % (TOKEN.uri, other_chain)),
            ("half the token", token(TOLVANE_SIGN_CERTS=""), "TOLVANE_SIGN_CERTS is not set"),
            ("both a PKCS#12 file and a token", token(TOLVANE_SIGN_PKCS12=self.pkcs12,
                                                      TOLVANE_SIGN_PASSWORD_FILE=KEYS.password_file),
             "two code-signing keys"),
            ("--signed without keys", dict(without_keys(), GNUPGHOME=KEYRING.home),
             "--signed, but no signing key is given"),
            ("a chain that reaches no trusted root", token_env(DELIVERED, SERVER, KEYRING),
             ["the code-signing chain of %s reaches no trusted root: its top certificate, %s (SHA-256 %s), is "
              "issued by %s" % (DELIVERED.chain, ISSUER.subject, fingerprint(ISSUER.ca), ROOT_CA.subject),
              "give the root certificate that Windows trusts for it in TOLVANE_SIGN_TRUST"]),
            ("time stamps that reach no trusted root", token_env(DELIVERED, OTHER_SERVER, KEYRING,
                                                                 TOLVANE_SIGN_TRUST=ROOT_CA.ca),
             ["the time stamp of %s (TOLVANE_TIMESTAMP_URL) reaches no trusted root: its top certificate, %s "
              "(SHA-256 %s), is a root of its own, which is not among the roots trusted (%s (TOLVANE_SIGN_TRUST))"
              % (OTHER_SERVER.url, STAMPS.subject, fingerprint(STAMPS.ca), ROOT_CA.ca),
              "add its root certificate to %s" % ROOT_CA.ca]),
            ("trusted roots that are no certificates", token_env(TOKEN, SERVER, KEYRING, TOLVANE_SIGN_TRUST=wrong_pin),
             "%s (TOLVANE_SIGN_TRUST) holds no PEM certificate" % wrong_pin),
        ]
        for what, env, messages in cases:
            with self.subTest(what):
                output = earlier_dist("bad-dist")
                result = run_release(self.folder, output, env, options=["--signed"])
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                first, *more = [messages] if isinstance(messages, str) else messages
                self.assertIn("release.sh: " + first, result.stderr)
                for message in more:
                    self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(output), ["earlier.txt"])
                self.assertFalse(os.path.exists(output + ".part"))
                # Stopped before the build.
                self.assertFalse(os.path.exists(os.path.join(self.folder, "build", "release", "linux")), result.stdout)
                self.assertNotIn(KEYS.password, result.stdout + result.stderr)
                self.assertNotIn(TOKEN.pin, result.stdout + result.stderr)


# Stand-ins that go wrong where a real signing can: after each, the release's
# own check must stop it.
BAD_SIGNING = """import os, shutil, subprocess, sys
args = sys.argv[1:]
out = args[args.index("-out") + 1] if "-out" in args else ""
if args[:1] == ["sign"] and out.endswith("/x86/Tolvane.exe"):
    # The program packed as built, unsigned.
    shutil.copyfile(args[args.index("-in") + 1], out)
    sys.exit(0)
if args[:1] == ["sign"] and out.endswith("-x86.msi"):
    # Another certificate with the same name from the same authority.
    for option in ("-pkcs11module", "-certs", "-key", "-readpass", "-pkcs12"):
        if option in args:
            del args[args.index(option):args.index(option) + 2]
    args[1:1] = ["-pkcs12", %r, "-readpass", %r]
result = subprocess.run([REAL] + args)
if result.returncode == 0 and out.endswith("/x64/Tolvane.exe"):
    # A byte changed after the signing.
    with open(out, "r+b") as file:
        file.seek(os.path.getsize(out) // 2)
        byte = file.read(1)
        file.seek(-1, 1)
        file.write(bytes([byte[0] ^ 0xFF]))
sys.exit(result.returncode)
"""
FAILING_GPG = """import os, sys
if "--detach-sign" in sys.argv and any(argument.endswith("SHA256SUMS.asc") for argument in sys.argv):
    sys.stderr.write("gpg: signing failed: Card removed\\n")
    sys.exit(2)
os.execv(REAL, [REAL] + sys.argv[1:])
"""


class FailureAfterTheBuildTest(unittest.TestCase):
    """A failure in the signing after the build, or in the release's check
    of what it signed, stops the release with a message and leaves the
    output folder as it was."""

    def test_a_failure_after_the_build_leaves_the_output_as_it_was(self):
        folder = clone(os.path.join(WORK, "failing"), COMMIT)
        version = None
        other = KEYS.pkcs12("other")
        cases = [
            # The fifth request: the trial before the build, both programs, then the installers.
            ("a time stamp refused for the last file signed", {}, 5,
             lambda version: ["could not sign Tolvane-%s-x64.msi" % version]),
            ("gpg failing at the end", {"PATH": stand_in(os.path.join(WORK, "failing-gpg"), "gpg", FAILING_GPG)}, None,
             lambda version: ["gpg: signing failed: Card removed", "gpg could not sign SHA256SUMS"]),
            ("an unsigned program packed, another signer, a changed byte",
             {"PATH": stand_in(os.path.join(WORK, "bad-signing"), "osslsigncode",
                               BAD_SIGNING % (other, KEYS.password_file))}, None,
             lambda version: ["the Tolvane.exe in Tolvane-%s-x86.zip has no signature" % version,
                              "the Tolvane.exe in Tolvane-%s-x86.msi has no signature" % version,
                              "Tolvane-%s-x86.msi is signed by another certificate than %s"
                              % (version, fingerprint(TOKEN.certificate)),
                              "the Tolvane.exe in Tolvane-%s-x64.msi does not verify" % version,
                              "the signed release does not check out"]),
        ]
        for what, changes, refused, messages in cases:
            with self.subTest(what):
                output = earlier_dist("failing-dist")
                SERVER.refused_from = SERVER.requests + refused if refused else None
                try:
                    result = run_release(folder, output, token_env(TOKEN, SERVER, KEYRING, **changes),
                                         options=["--signed"])
                finally:
                    SERVER.refused_from = None
                self.assertEqual(result.returncode, 1, result.stdout[-3000:] + result.stderr[-3000:])
                version = re.search(r"Tolvane-(\S+)-x86\.msi", read(os.path.join(
                    folder, "build", "release", "win32", "build.ninja")).decode()).group(1)
                for message in messages(version):
                    self.assertIn(message, result.stderr)
                self.assertIn("%s is left as it was" % output, result.stderr)
                self.assertEqual(os.listdir(output), ["earlier.txt"])
                self.assertFalse(os.path.exists(output + ".part"))
                self.assertNotIn(TOKEN.pin, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
