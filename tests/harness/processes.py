"""Ending the processes that a test started."""

import os
import signal
import subprocess


def stop(process, timeout=10):
    """Ends a process (SIGTERM, then SIGKILL after timeout seconds) and reaps it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def stop_group(process, timeout=10):
    """Ends a process started with start_new_session=True and every process of its group."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    stop(process, timeout)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def describe(process, output=""):
    """How a program stands, for a failure message: running, or its exit code, and what it printed."""
    state = "still running" if process.poll() is None else "exited with %d" % process.returncode
    return "%s; its stderr: %s" % (state, output.strip()[-2000:] or "(nothing)")


def resident_kib(pid):
    """The resident memory of a process now, in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for process %d" % pid)
