"""Runs, in the emulated PC, the test cases that the host chose, and keeps
each one's outcome in a JSON file on the disk that the host reads back:
    python3 guest_tests.py CASES.json RESULTS.json
CASES.json holds {"environment": {...}, "shared": [entries of
harness.guest.GUEST_CASES], "cases": [ids of other test cases]}. The
shared cases run as test cases that harness.windows_cases makes of the
shared tables and the Windows driver; one that is not there fails under its
own id, named. The results are written again after every test, so that
those of a run that hangs or crashes half way are there too, and each
test's start and end go to the console, where the host follows them."""

import json
import os
import sys
import time
import unittest


def say(text):
    sys.stdout.write("tolvane-guest: %s\n" % text)
    sys.stdout.flush()


class Recorder(unittest.TestResult):
    """Every test's outcome ("ok", "failed", "error", "skipped"), what it said
    when it did not pass, and its seconds; a class whose setting up failed
    is recorded under the id unittest gives it ("setUpClass (module.Class)")."""

    def __init__(self, path):
        super().__init__()
        self.path = path
        self.records = {}
        self.current = None
        self.began = 0

    def save(self, finished=False):
        temporary = self.path + ".new"
        with open(temporary, "w", encoding="utf-8") as file:
            json.dump({"finished": finished, "records": self.records}, file, indent=1)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, self.path)

    def startTest(self, test):
        super().startTest(test)
        self.current = {"outcome": "ok", "detail": "", "seconds": None}
        self.records[test.id()] = self.current
        self.began = time.monotonic()
        self.save()
        say("%s ..." % test.id())

    def stopTest(self, test):
        super().stopTest(test)
        self.current["seconds"] = round(time.monotonic() - self.began, 1)
        self.save()
        say("%s: %s in %.0f s" % (test.id(), self.current["outcome"], self.current["seconds"]))
        self.current = None

    def note(self, test, outcome, text):
        record = self.current if self.current is not None else self.records.setdefault(
            test.id(), {"outcome": "ok", "detail": "", "seconds": None})
        if record["outcome"] in ("ok", "skipped"):
            record["outcome"] = outcome
        record["detail"] += text
        self.save()
        # At once, also for a part of a test that goes on: the host takes a
        # long silence for a hang.
        say("%s: %s" % (test.id(), outcome))
        for line in text.splitlines()[-12:]:
            say("  " + line)

    def addError(self, test, err):
        super().addError(test, err)
        self.note(test, "error", self._exc_info_to_string(err, test))

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.note(test, "failed", self._exc_info_to_string(err, test))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.note(test, "skipped", reason)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            outcome = "failed" if issubclass(err[0], test.failureException) else "error"
            self.note(test, outcome, "%s\n%s" % (subtest.id(), self._exc_info_to_string(err, test)))


def main(cases_path, results_path):
    with open(cases_path, encoding="utf-8") as file:
        chosen = json.load(file)
    # Before the harness is imported: it reads its settings once.
    os.environ.update(chosen["environment"])
    from harness.guest import guest_test_cases
    module, shared, missing = guest_test_cases(chosen["shared"])
    sys.modules["guest"] = module
    result = Recorder(results_path)
    for (group, case, *_), why in missing:
        say("%s.%s: not run: %s" % (group, case, why))
        result.records["%s.%s" % (group, case)] = {"outcome": "error", "seconds": None,
                                                   "detail": "the listed case %s.%s is not there: %s" % (group, case, why)}
    result.save()
    suite = unittest.defaultTestLoader.loadTestsFromNames([test_id for test_id, _ in shared] + chosen["cases"])
    say("running %d test cases" % suite.countTestCases())
    suite(result)
    result.save(finished=True)
    say("all test cases run: %d failed, %d errors, %d listed and not there"
        % (len(result.failures), len(result.errors), len(missing)))


if __name__ == "__main__":
    main(*sys.argv[1:])
