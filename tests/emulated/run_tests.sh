#!/bin/sh
# A test run in the emulated PC, from the disk that the host made (/work):
# the chosen test cases, their outcomes in /work/results.
export HOME=/root LANG=C.UTF-8 TZ=UTC PYTHONDONTWRITEBYTECODE=1 PYTHONUNBUFFERED=1
# As the test registration does on the host: the harness, and the bed whose cases run here by their ids
# (the installers'); the shared cases come from the harness.
tests=/work/tolvane/tests
export PYTHONPATH=$tests:$tests/package
mkdir -p /work/results
exec python3 /work/tolvane/tests/emulated/guest_tests.py /work/cases.json /work/results/results.json 2>&1
