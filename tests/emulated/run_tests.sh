#!/bin/sh
# A test run in the emulated PC, from the disk that the host made (/work):
# the chosen test cases, their outcomes in /work/results.
export HOME=/root LANG=C.UTF-8 TZ=UTC PYTHONDONTWRITEBYTECODE=1 PYTHONUNBUFFERED=1
mkdir -p /work/results
exec python3 /work/tolvane/tests/emulated/guest_tests.py /work/cases.json /work/results/results.json 2>&1
