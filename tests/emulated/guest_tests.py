"""Runs, in the emulated PC, the test cases that the host chose, and keeps
each one's outcome in a JSON file on the disk that the host reads back:
    python3 guest_tests.py CASES.json RESULTS.json
CASES.json holds {"environment": {...}, "cases": [test ids]}. The results
are written again after every test, so that those of a run that hangs or
crashes half way are there too, and each test's start and end go to the
console, where the host follows them."""

import json
import os
import sys
import time
import types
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


def gather():
    """Makes the module "gathered": the cases of the Windows tests that run
    here on the 32-bit program, each as tests/e2e states it, gathered into as
    few classes as their settings allow, since each class makes its display
    and Wine prefix afresh, which takes a minute or more on an emulated CPU."""
    import test_accessibility
    import test_program
    from harness.windows_program import ProgramTestCase

    def taken(test_class, *names):
        return {name: getattr(test_class, name) for name in names}

    program, accessibility = test_program, test_accessibility.AccessibilityTest
    at_96 = dict(
        taken(program.WindowTest, "test_window_as_described_and_centred_on_the_desktop", "test_both_lines_are_whole"),
        **taken(program.StyleTest, "test_the_dark_frame_and_client_are_painted_from_the_style"),
        **taken(program.BehaviourTest, "back_on_screen",
                "test_a_click_anywhere_on_the_window_gives_a_name_and_sends_it_to_its_button"),
        # One of them: each is a start of the program, a minute or more here.
        time_formats=program.RegionalSettingsTest.time_formats[2:3],
        **taken(program.RegionalSettingsTest, "test_the_users_time_format_shapes_the_name"),
        **taken(program.StartUpTest, "test_a_missing_style_is_reported_and_the_program_goes_on_in_the_system_look",
                "test_a_damaged_style_stops_start_up_with_exit_code_1"),
        **taken(accessibility, "scaled", "test_the_client_area_reads_as_its_two_labels_where_they_are_painted",
                "test_the_default_action_of_each_element_runs_the_click"))
    at_144 = dict(dpi=144, **taken(program.DpiTest, "test_scaled_at_144_and_back_at_96_by_the_suggested_rectangle"))
    module = types.ModuleType("gathered")
    for name, attributes in (("At96Dpi", at_96), ("At144Dpi", at_144)):
        setattr(module, name, type(name, (ProgramTestCase,), dict(attributes, __module__="gathered")))
    sys.modules["gathered"] = module


def main(cases_path, results_path):
    with open(cases_path, encoding="utf-8") as file:
        chosen = json.load(file)
    # Before the harness is imported: it reads its settings once.
    os.environ.update(chosen["environment"])
    gather()
    result = Recorder(results_path)
    result.save()
    suite = unittest.defaultTestLoader.loadTestsFromNames(chosen["cases"])
    say("running %d test cases" % suite.countTestCases())
    suite(result)
    result.save(finished=True)
    say("all test cases run: %d failed, %d errors" % (len(result.failures), len(result.errors)))


if __name__ == "__main__":
    main(*sys.argv[1:])
