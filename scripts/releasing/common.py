"""What every step shares: running a tool, and stopping with a message."""

import subprocess


class Failure(Exception):
    """A reason to stop the release, said to the maintainer as it stands."""


def run(*args, check=True, **kwargs):
    """A tool's result; with check, a Failure that quotes it when it fails."""
    result = subprocess.run([str(arg) for arg in args], capture_output=True, text=True, errors="replace", **kwargs)
    if check and result.returncode != 0:
        raise Failure("%s failed: %s" % (args[0], (result.stderr or result.stdout).strip()[:500]))
    return result


def main(program, step):
    """Runs step(); a Failure ends the process with program's word on it."""
    try:
        step()
    except Failure as failure:
        raise SystemExit("%s: %s" % (program, failure)) from None
