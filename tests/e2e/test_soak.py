"""Tolvane.exe soaked under Wine: two thousand clicks in a row, each read
back, with the objects and the memory of its process followed throughout.

The clicking is done by the probe's "soak" command, inside the prefix, since
starting a Wine process per step would cost more than the step; this side
reads the program's resident memory each time the probe prints its counts.
"""

import datetime
import json
import time
import unittest

from harness import clipboard
from harness.names import US_TIME, parse_name
from harness.waits import wait_until
from harness.window import CAPTION
from harness.windows_program import ProgramTestCase

CLICKS = 2000
SAMPLE_EVERY = 100
# Some objects and caches are made only on first use (by the first copy,
# the first minimising and restoring); growth is measured from here on.
WARM_UP = 200

# A leak on the click's path leaves one object per click: 1,800 after the
# warm-up, and still 18 if only one click in a hundred leaks. A couple
# allow for an object that Wine makes late for a cache of its own.
OBJECT_GROWTH_BOUND = {"gdi": 2, "user": 2, "handles": 2}

# The heap is measured from later on. Wine 10's heap has a
# low-fragmentation front end, as Windows' has, and Wine 8's has not: once
# a block size has been allocated 2,048 times, or has more than 16 blocks
# live, the heap takes a group of such blocks from itself at once, which
# HeapWalk shows as one busy block, and HeapQueryInformation's
# compatibility value turns from 0 to 2 (ntdll's bin_try_enable). The
# click's path reaches that for its sizes within its first few hundred
# clicks (a step of some 125 KiB between 300 and 500 clicks under Wine 10),
# once; after that the figure does not move by itself.
HEAP_WARM_UP = 600
# 12 KiB over the 1,400 clicks after that is 9 bytes a click: a leaked name
# string (some 60 bytes) or clipboard block shows several times over.
HEAP_GROWTH_BOUND = 12 * 1024

# Resident memory moves by pages, and by tens of KiB between samples (the
# shared-memory window surface mapped or not, pages of Wine's own); 1 MiB
# over 1,800 clicks is about 580 bytes a click, which a leaked off-screen
# bitmap of the paint (40 KB) or window surface passes a hundred times over.
RSS_GROWTH_BOUND_KIB = 1024

# Client points (at 96 DPI) left of both labels: the form's background.
# Under Wine without a window manager the X pointer motion of one click's
# move can reach the program after the next click's move, so a press and
# its release may land on different points of this list; on the background
# that is still one click, where a press on a label released beside it is
# rightly none. The points are more than the double-click distance apart,
# so every click is a single click.
CLICK_POINTS = [(3, 5), (3, 20), (3, 35)]

DRIVER_DEADLINE = 1500  # seconds; the probe gives up on any one step after 60 s


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for process %d" % pid)


def follow_lines(process, path, on_line, timeout):
    """Hands each complete line the process writes to path to on_line, until
    it exits; kills it when it has not within timeout seconds."""
    read = {"offset": 0, "pending": b""}

    def read_on():
        finished = process.poll() is not None
        with open(path, "rb") as file:
            file.seek(read["offset"])
            data = file.read()
        read["offset"] += len(data)
        *lines, read["pending"] = (read["pending"] + data).split(b"\n")
        for line in lines:
            if line.strip():
                on_line(line.decode("utf-8"))
        return finished

    try:
        wait_until(read_on, timeout=timeout, interval=0.01, message="the probe's soak did not end in time")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


class SoakTest(ProgramTestCase):
    def test_two_thousand_clicks_leave_no_objects_or_memory_behind(self):
        process, _ = self.start()
        # wine64 becomes the Windows process itself, so its pid is the one started.
        with open("/proc/%d/comm" % process.pid) as comm:
            self.assertEqual(comm.read().strip(), "Tolvane.exe")

        points = [coordinate for point in CLICK_POINTS for coordinate in point]
        header = {}
        names = []
        samples = []

        def on_line(text):
            record = json.loads(text)
            if "soak" in record:
                header.update(record)
            elif "click" in record:
                names.append((record["click"], record["name"]))
            elif "sample" in record:
                record["rss_kib"] = resident_kib(process.pid)
                samples.append(record)

        before = datetime.datetime.now().replace(microsecond=0)
        started = time.monotonic()
        driver = self.wine.run(self.wine.probe_exe, "soak", CAPTION, CLICKS, SAMPLE_EVERY, *points)
        follow_lines(driver, driver.stdout_path, on_line, DRIVER_DEADLINE)
        elapsed = time.monotonic() - started
        after = datetime.datetime.now()
        self.print_samples(header, samples, elapsed, len(names))
        with open(driver.stderr_path, encoding="utf-8", errors="replace") as err:
            self.assertEqual(driver.returncode, 0, "the soak stopped: " + err.read().strip())

        self.assertEqual([click for click, _ in names], list(range(1, CLICKS + 1)))
        earlier = before
        for click, name in names:
            moment = parse_name(name, US_TIME) if name is not None else None
            self.assertIsNotNone(moment, "click %d: not a name of the expected form: %r" % (click, name))
            self.assertTrue(earlier <= moment <= after,
                            "click %d: %r is not between the one before (%s) and the end (%s)"
                            % (click, name, earlier, after))
            earlier = moment

        # The X side of the clipboard, which a user pastes from, follows to the last name.
        last = names[-1][1]
        wait_until(lambda: clipboard.read(self.display, owner_is=clipboard.TEST_BED) == last,
                   message="the X clipboard does not hold the last name %r" % last)

        base = next(sample for sample in samples if sample["sample"] == WARM_UP)
        heap_base = next(sample for sample in samples if sample["sample"] == HEAP_WARM_UP)
        # Counts that read nothing would pass every check below: the program
        # has at least its three windows (TApplication, the form, the edit),
        # GDI objects, kernel handles and heap blocks.
        self.assertGreaterEqual(base["user"], 3)
        for key in ("gdi", "handles", "heap_bytes"):
            self.assertGreater(base[key], 0, key)
        for sample in samples:
            if sample["sample"] < WARM_UP:
                continue
            for key, bound in OBJECT_GROWTH_BOUND.items():
                self.assertLessEqual(sample[key] - base[key], bound,
                                     "%s after %d clicks: %d, after %d: %d"
                                     % (key, WARM_UP, base[key], sample["sample"], sample[key]))
            if sample["sample"] >= HEAP_WARM_UP:
                self.assertLessEqual(sample["heap_bytes"] - heap_base["heap_bytes"], HEAP_GROWTH_BOUND,
                                     "heap in use after %d clicks: %d bytes, after %d: %d"
                                     % (HEAP_WARM_UP, heap_base["heap_bytes"], sample["sample"],
                                        sample["heap_bytes"]))
            self.assertLessEqual(sample["rss_kib"] - base["rss_kib"], RSS_GROWTH_BOUND_KIB,
                                 "resident memory after %d clicks: %d KiB, after %d: %d KiB"
                                 % (WARM_UP, base["rss_kib"], sample["sample"], sample["rss_kib"]))

        self.assertEqual(self.close(process), 0)

    @staticmethod
    def print_samples(header, samples, elapsed, clicks):
        print("\n%d clicks in %.1f s (%.1f ms a click, restore included)"
              % (clicks, elapsed, 1000 * elapsed / max(clicks, 1)))
        for what, how in header.get("counted_by", {}).items():
            print("%s counted by %s" % (what, how))
        print("%7s %8s %5s %5s %8s %9s %9s" % ("clicks", "time s", "GDI", "USER", "handles", "heap KiB", "RSS KiB"))
        for sample in samples:
            print("%7d %8.1f %5d %5d %8d %9.1f %9d"
                  % (sample["sample"], sample["ms"] / 1000, sample["gdi"], sample["user"], sample["handles"],
                     sample["heap_bytes"] / 1024, sample["rss_kib"]))
        base = next((sample for sample in samples if sample["sample"] == WARM_UP), None)
        if base and samples[-1] is not base:
            last = samples[-1]
            print("growth from %d to %d clicks: GDI %+d, USER %+d, handles %+d, heap %+d bytes, RSS %+d KiB"
                  % (WARM_UP, last["sample"], last["gdi"] - base["gdi"], last["user"] - base["user"],
                     last["handles"] - base["handles"], last["heap_bytes"] - base["heap_bytes"],
                     last["rss_kib"] - base["rss_kib"]))


if __name__ == "__main__":
    unittest.main()
