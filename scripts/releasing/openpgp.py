"""OpenPGP keys and signatures as gpg reports them to programs (--with-colons, --status-fd)."""

import re

from .common import run

VALIDSIG = re.compile(r"^\[GNUPG:\] VALIDSIG .* ([0-9A-F]{40,64})$", re.MULTILINE)


def primary_fingerprint(key, secret=False, env=None):
    """The fingerprint of the primary key that gpg finds for key, or None."""
    listing = "--list-secret-keys" if secret else "--list-keys"
    result = run("gpg", "--batch", "--with-colons", listing, "--", key, check=False, env=env)
    found = re.search(r"^fpr:+([0-9A-F]{40,64}):", result.stdout, re.MULTILINE) if result.returncode == 0 else None
    return found.group(1) if found else None


def keygrips(key, env=None):
    result = run("gpg", "--batch", "--with-colons", "--with-keygrip", "--list-secret-keys", "--", key, env=env)
    return re.findall(r"^grp:+([0-9A-F]+):", result.stdout, re.MULTILINE)


def primaries_in(armour, home):
    """The primary keys' fingerprints in an armoured key block, read by a gpg of an empty home."""
    result = run("gpg", "--batch", "--homedir", home, "--with-colons", "--show-keys", input=armour, check=False)
    return re.findall(r"^pub:(?:.*\n)fpr:+([0-9A-F]{40,64}):", result.stdout, re.MULTILINE)


def signer(status):
    """The primary key's fingerprint that a good signature names in gpg's --status-fd output, or None."""
    found = VALIDSIG.search(status)
    return found.group(1) if found else None
