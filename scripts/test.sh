#!/bin/bash
# Builds all three presets and runs every test. Needs root on Debian 12 or
# 13 the first time (it installs what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

# The emulated PC that runs the 32-bit Windows program takes minutes to make
# on a new machine, most of them fetching and unpacking packages: it is made
# (or found kept) beside the builds and the first tests, and its test, which
# comes late in the linux preset, waits for it. Its log: build/emulated-pc.log.
mkdir -p build
PYTHONPATH=tests PYTHONDONTWRITEBYTECODE=1 python3 tests/emulated/test_emulated_pc.py --make >build/emulated-pc.log 2>&1 &
pc_maker=$!

for preset in linux win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

status=0
# The code's layout and static analysis, before the long tests. clang-tidy
# reads the builds' compile commands; the fuzz targets' are the fuzz
# preset's, which is built later and needs configuring only for this.
cmake --preset fuzz >/dev/null
bash scripts/check-code.sh || status=1
ctest --preset linux || status=1
wait "$pc_maker" || echo "Making the emulated PC failed (its test says why): build/emulated-pc.log" >&2
ctest --preset win64 || status=1

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets of the portable core for a minute each, side by side.
for preset in sanitize fuzz; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" || status=1
done
exit $status
