"""The cases of the Windows tests that the emulated PC runs on the 32-bit
program, each as tests/e2e states it, gathered into as few classes as their
settings allow: each class makes its display and Wine prefix afresh, which
takes a minute or more on an emulated CPU."""

from test_accessibility import AccessibilityTest
from test_program import BehaviourTest, DpiTest, ProgramTestCase, RegionalSettingsTest, StartUpTest, StyleTest, WindowTest


class At96Dpi(ProgramTestCase):
    scaled = AccessibilityTest.scaled
    back_on_screen = BehaviourTest.back_on_screen
    test_window_as_described_and_centred_on_the_desktop = WindowTest.test_window_as_described_and_centred_on_the_desktop
    test_both_lines_are_whole = WindowTest.test_both_lines_are_whole
    test_the_dark_frame_and_client_are_painted_from_the_style = (
        StyleTest.test_the_dark_frame_and_client_are_painted_from_the_style)
    test_a_click_anywhere_on_the_window_gives_a_name_and_sends_it_to_its_button = (
        BehaviourTest.test_a_click_anywhere_on_the_window_gives_a_name_and_sends_it_to_its_button)
    # One of them: each is a start of the program, a minute or more here.
    time_formats = RegionalSettingsTest.time_formats[2:3]
    test_the_users_time_format_shapes_the_name = RegionalSettingsTest.test_the_users_time_format_shapes_the_name
    test_a_missing_style_is_reported_and_the_program_goes_on_in_the_system_look = (
        StartUpTest.test_a_missing_style_is_reported_and_the_program_goes_on_in_the_system_look)
    test_a_damaged_style_stops_start_up_with_exit_code_1 = StartUpTest.test_a_damaged_style_stops_start_up_with_exit_code_1
    test_the_client_area_reads_as_its_two_labels_where_they_are_painted = (
        AccessibilityTest.test_the_client_area_reads_as_its_two_labels_where_they_are_painted)
    test_the_default_action_of_each_element_runs_the_click = (
        AccessibilityTest.test_the_default_action_of_each_element_runs_the_click)


class At144Dpi(ProgramTestCase):
    dpi = 144
    test_scaled_at_144_and_back_at_96_by_the_suggested_rectangle = (
        DpiTest.test_scaled_at_144_and_back_at_96_by_the_suggested_rectangle)
