"""Throwaway keys for signed releases: a certificate authority with
code-signing certificates (OpenSSL), a time-stamping server of its own on
the loopback (OpenSSL's `ts -reply` behind HTTP), and an OpenPGP key in a
keyring of its own, a SoftHSM2 token with a key made inside it; the
environment that gives them to release.sh, and stand-ins for the tools that
it runs, which record how they were called or fail on purpose."""

import datetime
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

from harness.release import without_keys

PUBLISHER = "Tolvane developers"
CODE_SIGNING = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature", "extendedKeyUsage=codeSigning"]
# A certificate that a web server would have, not a program's publisher.
WEB_SERVER = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature", "extendedKeyUsage=serverAuth"]
TIME_STAMPING = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
                 "extendedKeyUsage=critical,timeStamping"]
# Where Debian's softhsm2 puts its module.
SOFTHSM_MODULE = next((path for path in ("/usr/lib/softhsm/libsofthsm2.so",
                                         "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so") if os.path.exists(path)),
                      "/usr/lib/softhsm/libsofthsm2.so")


def run(*args, **kwargs):
    result = subprocess.run(list(args), capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s exited with %d: %s%s" % (" ".join(args), result.returncode, result.stdout,
                                                          result.stderr))
    return result.stdout


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, text, mode=0o644):
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, mode)
    return path


def fingerprint(certificate):
    return run("openssl", "x509", "-in", certificate, "-noout", "-fingerprint", "-sha256").split("=")[1].strip() \
        .replace(":", "")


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


AUTHORITY = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"]


class Keys:
    """A throwaway certificate authority and what it signs, in a folder of
    their own: a root of its own, or, given a parent, an intermediate
    authority of the parent's, as certificate authorities issue code-signing
    certificates (the parent's root is then in no chain that it hands out)."""

    def __init__(self, folder, subject="Tolvane Throwaway Test CA", parent=None):
        self.folder = folder
        os.makedirs(folder)
        self.ca = self.path("ca.pem")
        if parent is None:
            run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path("ca.key"), "-out",
                self.ca, "-days", "2", "-subj", "/CN=" + subject, *(option for extension in AUTHORITY
                                                                    for option in ("-addext", extension)))
        else:
            run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path("ca.key"), "-out",
                self.path("ca.csr"), "-subj", "/CN=" + subject)
            shutil.copyfile(parent.issue("intermediate-" + secrets.token_hex(4), self.path("ca.csr"), AUTHORITY),
                            self.ca)
        self.subject = "CN=" + subject
        # Random, so that a search for it finds no other text.
        self.password = "throwaway " + secrets.token_hex(12)
        self.password_file = write(self.path("password"), self.password + "\n", 0o600)
        self.time_stamping = self.certificate("tsa", "Tolvane Throwaway Time Stamps", TIME_STAMPING)

    def path(self, name):
        return os.path.join(self.folder, name)

    def certificate(self, name, subject, extensions, days=2):
        """(certificate, key) signed by the authority; days < 0 makes one that has expired."""
        key, request = self.path(name + ".key"), self.path(name + ".csr")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=" + subject)
        return self.issue(name, request, extensions, days), key

    def issue(self, name, request, extensions=CODE_SIGNING, days=2):
        """The authority's certificate for a certificate request."""
        certificate = self.path(name + ".pem")
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.path("ca.key"),
            "-CAcreateserial", "-out", certificate, *validity(days),
            "-extfile", write(self.path(name + ".ext"), "\n".join(extensions) + "\n"))
        return certificate

    def pkcs12(self, name, extensions=CODE_SIGNING, days=2):
        """A PKCS#12 file, as a certificate authority hands them out, locked with the password."""
        certificate, key = self.certificate(name, PUBLISHER, extensions, days)
        output = self.path(name + ".p12")
        run("openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-certfile", self.ca,
            "-passout", "file:" + self.password_file, "-out", output)
        os.chmod(output, 0o600)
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
        # Requests from this one on are refused.
        self.refused_from = None
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                server.requests += 1
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if server.refused_from is not None and server.requests >= server.refused_from:
                    self.send_error(503, "no time stamps for now")
                    return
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
        self.env = dict(without_keys(), GNUPGHOME=self.home)
        run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Tolvane release test <release-test@invalid>",
            "ed25519", "sign", "1d", env=self.env)
        self.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", run("gpg", "--batch", "--with-colons",
                                                                   "--list-secret-keys", env=self.env), re.MULTILINE).group(1)

    def stop(self):
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=self.env, capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)


def signing_env(keys, pkcs12, server, keyring, **changes):
    env = dict(keyring.env, TOLVANE_SIGN_PKCS12=pkcs12, TOLVANE_SIGN_PASSWORD_FILE=keys.password_file,
               TOLVANE_TIMESTAMP_URL=server.url, TOLVANE_GPG_KEY=keyring.fingerprint)
    env.update(changes)
    return env


class Token:
    """A SoftHSM2 token of its own, with a code-signing key made inside it
    (sensitive, never extractable, as a certificate authority requires) and
    the authority's certificate for that key, with the authority's own in
    the chain file."""

    def __init__(self, keys, name="token", extensions=CODE_SIGNING, days=2):
        folder = keys.path(name)
        os.makedirs(os.path.join(folder, "tokens"))
        self.env = {"SOFTHSM2_CONF": write(os.path.join(folder, "softhsm2.conf"),
                                           "directories.tokendir = %s\n" % os.path.join(folder, "tokens"))}
        self.label = "tolvane-" + name
        # Random, so that a search for it finds no other text.
        self.pin = "pin" + secrets.token_hex(10)
        self.pin_file = write(os.path.join(folder, "pin"), self.pin + "\n", 0o600)
        env = dict(os.environ, **self.env)
        run("softhsm2-util", "--init-token", "--free", "--label", self.label, "--pin", self.pin,
            "--so-pin", secrets.token_hex(8), env=env)
        run("pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", self.label, "--login", "--pin", self.pin,
            "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label", "signing", env=env)
        self.uri = "pkcs11:token=%s;object=signing;type=private" % self.label
        # The request is signed by the key in the token, through the engine that the release uses.
        engine = re.search(r'ENGINESDIR: "(.*)"', run("openssl", "version", "-e")).group(1) + "/pkcs11.so"
        config = write(os.path.join(folder, "engine.cnf"), "\n".join([
            "openssl_conf = openssl_init", "[openssl_init]", "engines = engines", "[engines]", "pkcs11 = pkcs11",
            "[pkcs11]", "engine_id = pkcs11", "dynamic_path = " + engine, "MODULE_PATH = " + SOFTHSM_MODULE]) + "\n")
        request = os.path.join(folder, "request.csr")
        run("openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key", self.uri,
            "-passin", "file:" + self.pin_file, "-subj", "/CN=" + PUBLISHER, "-out", request,
            env=dict(env, OPENSSL_CONF=config))
        self.certificate = keys.issue(name, request, extensions, days)
        self.chain = write(os.path.join(folder, "chain.pem"), read(self.certificate).decode() + read(keys.ca).decode())
        self.objects = run("pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", self.label, "--login",
                           "--pin", self.pin, "--list-objects", "--type", "privkey", env=env)

    def signing_env(self):
        return dict(self.env, TOLVANE_SIGN_PKCS11_MODULE=SOFTHSM_MODULE, TOLVANE_SIGN_KEY=self.uri,
                    TOLVANE_SIGN_CERTS=self.chain, TOLVANE_SIGN_PIN_FILE=self.pin_file)


def recording_path(folder, record):
    """A folder of stand-ins for the tools that read keys, and for cmake,
    which runs the build, each writing its command line and environment
    into record before it runs the real one."""
    os.makedirs(folder)
    for tool in ("osslsigncode", "openssl", "gpg", "cmake"):
        real = shutil.which(tool)
        write(os.path.join(folder, tool), "#!/bin/sh\n{ printf '### %%s\\n' \"$0 $*\"; env; } >> '%s'\nexec '%s' \"$@\"\n"
              % (record, real), 0o755)
    return folder + os.pathsep + os.environ["PATH"]


def recorded(record):
    """(command line, environment) of each command recorded."""
    calls = []
    for block in read(record).decode(errors="replace").split("### ")[1:]:
        line, _, env = block.partition("\n")
        calls.append((line, env))
    return calls


def stand_in(folder, tool, script):
    """A folder with a Python stand-in for tool, ahead of the real one in PATH; script gets REAL, the real tool."""
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, tool), "#!%s\nREAL = %r\n%s" % (sys.executable, shutil.which(tool), script), 0o755)
    return folder + os.pathsep + os.environ["PATH"]


def token_env(token, server, keyring, **changes):
    env = dict(without_keys(), GNUPGHOME=keyring.home, TOLVANE_TIMESTAMP_URL=server.url,
               TOLVANE_GPG_KEY=keyring.fingerprint, **token.signing_env())
    env.update(changes)
    return env
