#!/bin/bash
# Builds all three presets and runs every test. Needs root on Debian 12 or
# 13 the first time (it installs what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

for preset in linux win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

status=0
ctest --preset linux || status=1
ctest --preset win64 || status=1

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets of the portable core for a minute each.
for preset in sanitize fuzz; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" || status=1
done
exit $status
