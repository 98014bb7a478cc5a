"""A folder served on the loopback as a web host would, and Debian's
Chromium, headless, opening pages from it as a user's browser does."""

import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import urllib.error
import urllib.request

from harness.waits import BOUND
from harness.x11 import Image

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class LoopbackServer:
    """The files of folder at http://127.0.0.1:PORT/, on a port that the system picks."""

    def __init__(self, folder):
        handler = functools.partial(Quiet, directory=str(folder))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def fetch(self, url):
        """(status, body) of a GET of url; a status of 0 when nothing answers."""
        try:
            with urllib.request.urlopen(url, timeout=BOUND) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, b""
        except urllib.error.URLError:
            return 0, b""

    def sha256(self, url):
        status, body = self.fetch(url)
        return status, hashlib.sha256(body).hexdigest()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def chromium(url, *options, timeout=BOUND * 4):
    """Headless Chromium on url with options, in a profile of its own: its
    standard output. The flags keep it off the network that this machine
    does not have; --no-sandbox only as root, where it will not start
    without it."""
    with tempfile.TemporaryDirectory(prefix="tolvane-chromium-") as profile:
        command = [CHROMIUM, "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile, *options, url]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError("chromium exited with %d on %s: %s" % (result.returncode, url, result.stderr[-2000:]))
    return result.stdout


def dom(url):
    """The page as the browser holds it once loaded (its DOM, serialised)."""
    return chromium(url, "--dump-dom")


def screenshot(url, path, width=1280, height=3000, dark=False):
    """A PNG of the page in a window of that size, in the light or the dark
    colour scheme that the user's system prefers."""
    options = ["--screenshot=" + str(path), "--window-size=%d,%d" % (width, height), "--hide-scrollbars"]
    # Blink's setting for prefers-color-scheme: 0 dark, 1 light.
    options.append("--blink-settings=preferredColorScheme=%d" % (0 if dark else 1))
    if os.path.exists(path):
        os.remove(path)
    chromium(url, *options)
    if not os.path.exists(path):
        raise AssertionError("chromium wrote no screenshot of %s" % url)
    return path


def png_pixel(path, x, y):
    """The (r, g, b) of one pixel of a picture, as ImageMagick reads it."""
    result = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True, timeout=BOUND)
    if result.returncode != 0:
        raise AssertionError("ImageMagick cannot read %s: %s" % (path, result.stderr.decode(errors="replace")))
    return Image.from_ppm(result.stdout).pixel(x, y)
