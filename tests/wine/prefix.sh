#!/bin/sh
# Starts (or stops) the Wine prefix in $WINEPREFIX, for the Windows tests and
# for the run and demo commands; the tests' harness does it (harness/wine.py).
#   prefix.sh start  - create the prefix when missing, keep its server running
#   prefix.sh stop   - end the server and every program of the prefix
set -eu
: "${WINEPREFIX:?WINEPREFIX must be set}"
tests=$(cd "$(dirname "$0")/.." && pwd)
PYTHONPATH="$tests${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1 exec python3 -m harness.wine "${1:-start}"
