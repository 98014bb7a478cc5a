"""What every test bed of Tolvane stands on, written once: waits, virtual
displays and window managers, input and screenshots, the X clipboard, the
names that a click may give, processes, Wine prefixes, releases, the facts
of the window, and one driver for each program with the same verbs.

Test modules import from here and from the standard library only; the test
registration (tests/CMakeLists.txt) puts tests/ on the path once."""

from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent
ROOT = TESTS.parent
