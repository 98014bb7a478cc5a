"""X.509 certificates as the release reads them: their names and
fingerprints (the ones that Windows and the download page show), PEM files
of several, and whether a chain reaches a root that is trusted."""

import os
import re
import tempfile
from dataclasses import dataclass

from .common import Failure, run

PEM_BLOCK = re.compile(r"-----BEGIN CERTIFICATE-----\r?\n.*?-----END CERTIFICATE-----", re.DOTALL)
# Debian's bundle of the authorities that ca-certificates trusts.
DEBIAN_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def x509(pem, *options):
    return run("openssl", "x509", "-noout", "-nameopt", "RFC2253", *options, input=pem).stdout


def hex_fingerprint(line):
    """The hexadecimal digits of openssl's `... Fingerprint=AB:CD:...`, in upper case."""
    return line.split("=", 1)[1].strip().replace(":", "").upper()


@dataclass(frozen=True)
class Certificate:
    pem: str

    @property
    def subject(self):
        return x509(self.pem, "-subject").strip().removeprefix("subject=").strip()

    @property
    def issuer(self):
        return x509(self.pem, "-issuer").strip().removeprefix("issuer=").strip()

    @property
    def sha256(self):
        return hex_fingerprint(x509(self.pem, "-fingerprint", "-sha256"))

    @property
    def thumbprint(self):
        """The SHA-1 fingerprint, which Windows calls the thumbprint."""
        return hex_fingerprint(x509(self.pem, "-fingerprint", "-sha1"))

    @property
    def self_issued(self):
        return self.subject == self.issuer

    def describe(self):
        return "%s (SHA-256 %s)" % (self.subject, self.sha256)


def parse(text):
    """The certificates of a PEM text, in their order."""
    return [Certificate(block + "\n") for block in PEM_BLOCK.findall(text)]


def read(path):
    with open(path, encoding="ascii", errors="replace") as file:
        return parse(file.read())


def write(path, certificates):
    with open(path, "w", encoding="ascii") as file:
        file.write("".join(certificate.pem for certificate in certificates))
    return path


def top_of_chain(leaf, others):
    """The last certificate reached from leaf by following issuers among others."""
    top, seen = leaf, {leaf.sha256}
    while not top.self_issued:
        issuers = [other for other in others if other.subject == top.issuer and other.sha256 not in seen]
        if not issuers:
            break
        top = issuers[0]
        seen.add(top.sha256)
    return top


def fingerprint_of(signer):
    """The SHA-256 fingerprint, in upper-case hex, of a PEM certificate file or of a fingerprint as given."""
    if os.path.isfile(signer):
        found = read(signer)
        if not found:
            raise Failure("%s is not a PEM certificate" % signer)
        return found[0].sha256
    hexadecimal = re.sub(r"[\s:]", "", signer).upper()
    if not re.fullmatch(r"[0-9A-F]{64}", hexadecimal):
        raise Failure("%r is neither a certificate file nor a SHA-256 fingerprint" % signer)
    return hexadecimal


class Trust:
    """The root certificates that the release's checks trust: those of a PEM
    file the maintainer names (as Windows' store holds them), or else the
    chain given with the key and Debian's bundle."""

    VARIABLE = "TOLVANE_SIGN_TRUST"

    def __init__(self, named, chain):
        if named:
            if not os.path.isfile(named) or not os.access(named, os.R_OK):
                raise Failure("no trusted roots: %s (%s) is not a readable file" % (named, self.VARIABLE))
            self.certificates = read(named)
            if not self.certificates:
                raise Failure("%s (%s) holds no PEM certificate: it is the file of the root certificates that "
                              "the signatures must reach" % (named, self.VARIABLE))
            self.where = "%s (%s)" % (named, self.VARIABLE)
        else:
            self.certificates = list(chain)
            if os.path.isfile(DEBIAN_BUNDLE):
                self.certificates += read(DEBIAN_BUNDLE)
            self.where = "the chain given and Debian's %s" % DEBIAN_BUNDLE
        self.named = named

    def write(self, path):
        return write(path, self.certificates)

    def unreached(self, what, leaf, chain, verify):
        """The reason to stop when verify (a tool's result) says that leaf's chain reaches no trusted root."""
        top = top_of_chain(leaf, chain)
        hint = ("give the root certificate that Windows trusts for it in %s (a PEM file of the roots trusted)"
                % self.VARIABLE) if not self.named else "add its root certificate to %s" % self.named
        whose = "a root of its own" if top.self_issued else "issued by %s" % top.issuer
        return Failure("%s reaches no trusted root: its top certificate, %s, is %s, which is not among the roots "
                       "trusted (%s); %s. OpenSSL says: %s"
                       % (what, top.describe(), whose, self.where, hint, last_line(verify)))

    def check_chain(self, what, leaf, chain, scratch):
        """Stops unless leaf, with the certificates of chain, reaches a trusted root."""
        with tempfile.TemporaryDirectory(dir=scratch) as folder:
            result = run("openssl", "verify", "-purpose", "any", "-CAfile", self.write(os.path.join(folder, "trust")),
                         "-untrusted", write(os.path.join(folder, "chain"), chain),
                         write(os.path.join(folder, "leaf"), [leaf]), check=False)
        if result.returncode != 0:
            raise self.unreached(what, leaf, chain, result)


def last_line(result):
    lines = [line.strip() for line in (result.stderr + result.stdout).splitlines() if line.strip()]
    return "; ".join(lines[-2:]) if lines else "(nothing)"
