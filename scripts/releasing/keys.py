"""The signing keys, tried before the build so that a wrong one stops the
release at once rather than after minutes of building:

    python3 -m releasing.keys pkcs12|token SCRATCH

The keys come from the environment of this command alone (the variables
that release.sh names). Into SCRATCH go the signer's certificate, its chain,
the roots trusted (trusted.pem) and, for a token, the OpenSSL configuration
of its engine; on standard output, one NAME=value a line, what the release
needs of them: subject, fingerprint, thumbprint, timestamp_urls (the servers
that gave a time stamp that verifies, in order) and gpg_fingerprint."""

import datetime
import os
import stat
import sys

from . import certificates, openpgp
from .certificates import Trust
from .common import Failure, main, run


def variable(name):
    return os.environ.get(name, "")


def private_file(path, name, what):
    """A secret that others can read is no longer the maintainer's alone."""
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise Failure("no %s: %s (%s) is not a readable regular file" % (what, path, name))
    mode = stat.S_IMODE(os.stat(path).st_mode)
    if mode & 0o077:
        raise Failure("%s (%s) can be read by others (mode %o): a %s must be the owner's alone (chmod 600 it)"
                      % (path, name, mode, what))


def readable(path, name, what):
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise Failure("no %s: %s (%s) is not a readable file" % (what, path, name))


def first_lines(text, count=3, skip=()):
    return "\n".join([line for line in text.splitlines() if not line.startswith(skip)][:count])


def pkcs12_key(scratch):
    """(certificate, chain, source) of the key in a PKCS#12 file."""
    pkcs12, password = variable("TOLVANE_SIGN_PKCS12"), variable("TOLVANE_SIGN_PASSWORD_FILE")
    readable(pkcs12, "TOLVANE_SIGN_PKCS12", "code-signing certificate")
    private_file(pkcs12, "TOLVANE_SIGN_PKCS12", "code-signing key")
    # Read again for each file signed: a pipe would be empty after the first.
    private_file(password, "TOLVANE_SIGN_PASSWORD_FILE", "password")
    opened = run("openssl", "pkcs12", "-in", pkcs12, "-passin", "file:" + password, "-nokeys", "-clcerts",
                 check=False)
    if opened.returncode != 0:
        if "invalid password" in opened.stderr.lower() or "mac verify" in opened.stderr.lower():
            raise Failure("wrong password: the password in %s does not open %s" % (password, pkcs12))
        raise Failure("cannot read %s as a PKCS#12 file: %s" % (pkcs12, first_lines(opened.stderr)))
    found = certificates.parse(opened.stdout)
    if not found:
        raise Failure("%s holds no certificate that goes with its key" % pkcs12)
    authorities = run("openssl", "pkcs12", "-in", pkcs12, "-passin", "file:" + password, "-nokeys", "-cacerts",
                      check=False)
    return found[0], found[:1] + certificates.parse(authorities.stdout), pkcs12


def token_key(scratch):
    """(certificate, chain, source) of a key in a token, tried with a signature of its own."""
    module, uri = variable("TOLVANE_SIGN_PKCS11_MODULE"), variable("TOLVANE_SIGN_KEY")
    chain_file, pin = variable("TOLVANE_SIGN_CERTS"), variable("TOLVANE_SIGN_PIN_FILE")
    readable(module, "TOLVANE_SIGN_PKCS11_MODULE", "PKCS#11 module")
    if not uri.startswith("pkcs11:"):
        raise Failure("TOLVANE_SIGN_KEY is not a pkcs11: URI (RFC 7512): %s" % uri)
    readable(chain_file, "TOLVANE_SIGN_CERTS", "code-signing certificate")
    private_file(pin, "TOLVANE_SIGN_PIN_FILE", "PIN")
    # The first certificate of the chain is the signer's, as osslsigncode takes it.
    chain = certificates.read(chain_file)
    if not chain:
        raise Failure("%s (TOLVANE_SIGN_CERTS) holds no PEM certificate" % chain_file)
    engines = run("openssl", "version", "-e").stdout.split('"')
    engine = os.path.join(engines[1] if len(engines) > 1 else "", "pkcs11.so")
    if not os.path.isfile(engine):
        raise Failure("no OpenSSL PKCS#11 engine at %s (Debian's libengine-pkcs11-openssl)" % engine)
    config = os.path.join(scratch, "engine.cnf")
    with open(config, "w") as file:
        file.write("\n".join(["openssl_conf = openssl_init", "[openssl_init]", "engines = engines", "[engines]",
                              "pkcs11 = pkcs11", "[pkcs11]", "engine_id = pkcs11", "dynamic_path = " + engine,
                              "MODULE_PATH = " + module]) + "\n")
    # A trial signature, checked with the certificate's public key: the PIN
    # opens the token, the key is there and it is the certificate's.
    trial = os.path.join(scratch, "trial.txt")
    with open(trial, "w") as file:
        file.write("a trial\n")
    signed = run("openssl", "dgst", "-sha256", "-engine", "pkcs11", "-keyform", "engine", "-sign", uri,
                 "-passin", "file:" + pin, "-out", trial + ".sig", trial, check=False,
                 env=dict(os.environ, OPENSSL_CONF=config))
    if signed.returncode != 0:
        said = signed.stdout + signed.stderr
        if "PIN incorrect" in said or "PIN_INCORRECT" in said:
            raise Failure("wrong PIN: the PIN in %s does not open the token of %s" % (pin, uri))
        raise Failure("cannot sign with %s (TOLVANE_SIGN_KEY) through %s: %s"
                      % (uri, module, first_lines(said, skip=("Engine ",))))
    public = os.path.join(scratch, "public.pem")
    with open(public, "w") as file:
        file.write(run("openssl", "x509", "-pubkey", "-noout", input=chain[0].pem).stdout)
    if run("openssl", "dgst", "-sha256", "-verify", public, "-signature", trial + ".sig", trial,
           check=False).returncode != 0:
        raise Failure("the key %s (TOLVANE_SIGN_KEY) is not the one of the first certificate in %s "
                      "(TOLVANE_SIGN_CERTS)" % (uri, chain_file))
    return chain[0], chain, chain_file


def check_certificate(certificate, source):
    subject = certificate.subject
    if run("openssl", "x509", "-noout", "-checkend", "0", input=certificate.pem, check=False).returncode != 0:
        ended = certificates.x509(certificate.pem, "-enddate").strip().removeprefix("notAfter=")
        raise Failure("expired certificate: %s in %s expired on %s" % (subject, source, ended))
    start = certificates.x509(certificate.pem, "-startdate").strip().removeprefix("notBefore=")
    if datetime.datetime.strptime(start, "%b %d %H:%M:%S %Y GMT") > datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None):
        raise Failure("certificate not yet valid: %s in %s is valid from %s" % (subject, source, start))
    usage = run("openssl", "x509", "-noout", "-ext", "extendedKeyUsage", input=certificate.pem, check=False).stdout
    if "Code Signing" not in usage:
        raise Failure("not a code-signing certificate: %s in %s is not meant for code signing (its extended key "
                      "usage has no Code Signing)" % (subject, source))


def time_stamps(certificate, trust, scratch):
    """The servers of TOLVANE_TIMESTAMP_URL that give a time stamp that reaches a trusted root, in order."""
    urls = variable("TOLVANE_TIMESTAMP_URL").split()
    if not urls:
        raise Failure("TOLVANE_TIMESTAMP_URL names no time-stamping server")
    # A request of our own for a time stamp, as osslsigncode will send.
    query, reply, trusted = (os.path.join(scratch, name) for name in ("query.tsq", "reply.tsr", "trusted.pem"))
    run("openssl", "ts", "-query", "-sha256", "-cert", "-out", query, input=certificate.pem)
    answered, silent = [], []
    for url in urls:
        if os.path.exists(reply):
            os.remove(reply)
        fetched = run("curl", "--silent", "--show-error", "--fail", "--max-time", "60", "--header",
                      "Content-Type: application/timestamp-query", "--data-binary", "@" + query, "--output", reply,
                      url, check=False)
        if fetched.returncode != 0:
            silent.append("the time-stamping server at %s (TOLVANE_TIMESTAMP_URL) does not answer: %s"
                          % (url, fetched.stderr.strip().splitlines()[-1] if fetched.stderr.strip() else
                             "curl exited with %d" % fetched.returncode))
            continue
        text = run("openssl", "ts", "-reply", "-in", reply, "-text", check=False).stdout
        if not any(line.startswith("Status: Granted") for line in text.splitlines()):
            silent.append("the server at %s (TOLVANE_TIMESTAMP_URL) gives no time stamp: its answer is not an "
                          "RFC 3161 time stamp granted" % url)
            continue
        verified = run("openssl", "ts", "-verify", "-in", reply, "-queryfile", query, "-CAfile", trusted,
                       check=False)
        if verified.returncode != 0:
            token = run("openssl", "ts", "-reply", "-in", reply, "-token_out", "-out", reply + ".token", check=False)
            stamped = certificates.parse(run("openssl", "pkcs7", "-inform", "DER", "-in", reply + ".token",
                                             "-print_certs", check=False).stdout) if token.returncode == 0 else []
            if not stamped:
                silent.append("the time stamp of %s (TOLVANE_TIMESTAMP_URL) does not verify and holds no "
                              "certificate to name: %s" % (url, certificates.last_line(verified)))
                continue
            # The time-stamping certificate is the one that issued none of the others.
            leaf = next((one for one in stamped if not any(other.issuer == one.subject and other != one
                                                           for other in stamped)), stamped[0])
            silent.append(str(trust.unreached("the time stamp of %s (TOLVANE_TIMESTAMP_URL)" % url, leaf, stamped,
                                              verified)))
            continue
        answered.append(url)
    if not answered:
        raise Failure("; ".join(silent))
    for line in silent:
        print("release.sh: %s; the others are used" % line, file=sys.stderr)
    return answered


def check_openpgp(key):
    # The primary key's fingerprint, which gpg --verify names whatever subkey signs.
    fingerprint = openpgp.primary_fingerprint(key, secret=True)
    if fingerprint is None:
        raise Failure("no OpenPGP secret key %s (TOLVANE_GPG_KEY) in the keyring of %s"
                      % (key, os.environ.get("GNUPGHOME", "~/.gnupg")))
    # Also asks for its passphrase now, if the agent has none.
    trial = run("gpg", "--batch", "--local-user", key, "--detach-sign", "--output", "-", input="a trial\n",
                check=False)
    if trial.returncode != 0:
        raise Failure("gpg cannot sign with %s (TOLVANE_GPG_KEY): %s"
                      % (key, first_lines(trial.stderr, skip=("gpg: WARNING",))))
    # ... and forgets it, so that it cannot be used while the build runs;
    # gpg-agent asks for it again at the end.
    for grip in openpgp.keygrips(key):
        run("gpg-connect-agent", "clear_passphrase --mode=normal " + grip, "/bye", check=False)
    return fingerprint


def check(way, scratch):
    os.makedirs(scratch, exist_ok=True)
    certificate, chain, source = (pkcs12_key if way == "pkcs12" else token_key)(scratch)
    certificates.write(os.path.join(scratch, "certificate.pem"), [certificate])
    certificates.write(os.path.join(scratch, "chain.pem"), chain)
    check_certificate(certificate, source)
    trust = Trust(variable(Trust.VARIABLE), chain)
    trust.write(os.path.join(scratch, "trusted.pem"))
    trust.check_chain("the code-signing chain of %s" % source, certificate, chain, scratch)
    urls = time_stamps(certificate, trust, scratch)
    gpg_fingerprint = check_openpgp(variable("TOLVANE_GPG_KEY"))
    facts = {"subject": certificate.subject, "fingerprint": certificate.sha256, "thumbprint": certificate.thumbprint,
             "timestamp_urls": " ".join(urls), "gpg_fingerprint": gpg_fingerprint}
    for name, value in facts.items():
        if "\n" in value:
            raise Failure("%s of the keys holds a line end: %r" % (name, value))
        print("%s=%s" % (name, value))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("pkcs12", "token"):
        raise SystemExit("usage: python3 -m releasing.keys pkcs12|token SCRATCH")
    main("release.sh", lambda: check(sys.argv[1], sys.argv[2]))
