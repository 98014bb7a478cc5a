"""What the emulated PC's guest runs on the release's 32-bit Windows program:
the shared and Windows cases that it runs by name, with the groups that it
may take them from, and its other test cases by id. The host checks the
list before the PC boots (a misnamed case would cost the whole boot);
tests/emulated/guest_tests.py, in the guest, makes its test cases of it."""

import types

# The cases that the guest runs, by the name of their group and case, with
# the settings of the test case they run in (dpi; regional_only: the rows
# of regional settings to try), and what each shows. Cases of one group and
# settings run in one test case, whose display and Wine prefix are made
# once: a minute or more on an emulated CPU.
GUEST_CASES = [
    ("WindowsCases", "test_the_window_as_described_and_centred_on_the_desktop", {},
     "the window: on top, centred, client 251x40 at 96 DPI"),
    ("WindowsCases", "test_both_lines_are_whole", {}, "both lines whole at 96 DPI"),
    ("WindowsCases", "test_the_dark_frame_and_client_are_painted_from_the_style", {},
     "the program's own dark frame and client in a screenshot"),
    ("SharedBehaviour", "test_a_click_anywhere_on_the_window_gives_a_name_and_sends_it_to_its_button", {},
     "a click on each line gives a name and minimises; restored, the next click a newer one"),
    ("SharedBehaviour", "test_the_regional_settings_shape_the_name_of_each_click",
     {"regional_only": ["hh:mm:ss tt, a. m. and p. m."]},
     "the user's time format overrides shape the name; closing ends it with exit code 0"),
    ("StyleCases", "test_a_missing_style_is_reported_and_the_program_goes_on_in_the_system_look", {},
     "the style missing gives the program's dialog"),
    ("StyleCases", "test_a_damaged_style_stops_start_up_with_exit_code_1", {},
     "a damaged style ends it with exit code 1, nothing on the clipboard"),
    ("AccessibilityCases", "test_the_window_reads_as_its_two_lines_where_they_are_painted", {},
     "both lines read through Active Accessibility from another 32-bit process, where they are painted"),
    ("ActiveAccessibilityFacts", "test_the_client_area_reads_as_its_two_labels_in_active_accessibility", {},
     "the roles, states, focus, navigation and hit tests of Active Accessibility"),
    ("AccessibilityCases", "test_the_click_action_of_each_line_and_of_the_window_runs_the_click", {},
     "the default action of each line, run through Active Accessibility"),
    ("WindowsHighDpiCases", "test_scaled_at_144_and_back_at_96_by_the_suggested_rectangle", {"dpi": 144},
     "scaled at 144 DPI, and back at 96"),
]

# The guest's other test cases, by their ids, with what each shows.
OTHER_CASES = [
    ("test_installers.InstallerTest.test_x86_installs_starts_and_is_removed",
     "the x86 installer: installed for the user, started from its shortcut, clicked, removed"),
    ("test_installers.InstallerTest.test_the_portable_program_runs_from_a_folder_not_named_in_ascii",
     "the zip's program run from a folder whose name is not ASCII"),
    ("guest_unit.UnitTest.test_the_unit_tests_pass", "the i686 unit tests"),
]


def groups():
    """The groups of cases that GUEST_CASES may name, by name: the shared
    tables' and the Windows program's own."""
    from harness import behaviour, windows_cases

    return {group.__name__: group for group in (
        behaviour.SharedBehaviour, behaviour.FirstClickCases, behaviour.ErrorCases, behaviour.StyleCases,
        behaviour.ClipboardCases, behaviour.AccessibilityCases, behaviour.SoakCases, windows_cases.WindowsCases,
        windows_cases.WindowsHighDpiCases, windows_cases.ActiveAccessibilityFacts)}


def guest_test_cases(entries):
    """The test cases that the guest runs for entries of GUEST_CASES: a
    module "guest" with a test case class for each DPI, made of the groups
    of cases that its entries name and harness.windows_program's driver,
    with the entries' settings. Returns (the module, [(test id, entry)],
    [entries whose group or case is not there, with why])."""
    from harness.windows_program import ProgramTestCase

    tables = groups()
    missing, chosen, classes = [], [], {}
    for entry in entries:
        group, case, settings = entry[:3]
        if group not in tables:
            missing.append((entry, "no group of cases %s in harness.guest.groups()" % group))
            continue
        if not callable(getattr(tables[group], case, None)):
            missing.append((entry, "no case %s in %s" % (case, group)))
            continue
        name = "At%dDpi" % settings.get("dpi", 96)
        chosen_groups, attributes = classes.setdefault(name, ([], {}))
        if tables[group] not in chosen_groups:
            chosen_groups.append(tables[group])
        for key, value in settings.items():
            if attributes.setdefault(key, value) != value:
                raise ValueError("%s: %s is %r for one case and %r for another" % (name, key, attributes[key], value))
        chosen.append(("guest.%s.%s" % (name, case), entry))
    module = types.ModuleType("guest")
    for name, (chosen_groups, attributes) in classes.items():
        setattr(module, name, type(name, tuple(chosen_groups) + (ProgramTestCase,),
                                   dict(attributes, __module__="guest")))
    return module, chosen, missing


def guest_cases():
    """[(the id that the guest records a case's outcome under, what it shows)]:
    a listed shared case that is not there is recorded under its own name."""
    _, chosen, missing = guest_test_cases(GUEST_CASES)
    return ([(test_id, entry[3]) for test_id, entry in chosen] +
            [("%s.%s" % entry[:2], entry[3]) for entry, _ in missing] + OTHER_CASES)


def check_guest_cases():
    """Fails, naming each, on a listed case that is not there."""
    _, chosen, missing = guest_test_cases(GUEST_CASES)
    if missing or len(chosen) != len(GUEST_CASES):
        raise AssertionError("cases listed in harness.guest.GUEST_CASES and not there: " +
                             "; ".join("%s.%s (%s)" % (entry[0], entry[1], why) for entry, why in missing))
