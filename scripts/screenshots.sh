#!/bin/bash
# Makes the pictures that the README and the AppStream file show: each
# program's window as a user sees it, framed on a desktop, taken by the demo
# (scripts/demo.sh --desktop) from the programs that this tree builds, made
# small with optipng and written to docs/screenshots/. Needs root on Debian
# 12 or 13 the first time (it installs what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh screenshots >/dev/null

work=$PWD/build/screenshots
mkdir -p docs/screenshots
for program in linux windows; do
    options=(--desktop)
    [[ "$program" == linux ]] || options+=(--windows)
    bash scripts/demo.sh "${options[@]}" "$work/$program" >/dev/null
    # Over a file of the same name, optipng would leave a backup of it behind.
    rm -f "docs/screenshots/$program.png"
    optipng -quiet -o7 -strip all -out "docs/screenshots/$program.png" "$work/$program/window.png"
    echo "docs/screenshots/$program.png"
done
