#!/bin/bash
# The code's form: clang-format's layout (.clang-format) and clang-tidy's
# checks (.clang-tidy) over our C++ in src/, tests/, tools/ and bench/,
# failing on any finding. clang-tidy reads the compile commands of the
# linux, win64 and win32 presets, which must be built first (the icons'
# sources are made by the build), and of the fuzz preset, configured at
# least, for the fuzz targets that only it builds. The Windows builds are
# read through clang's mingw targets: both, because the release's 32-bit
# build has its own narrowings (a DWORD into an LPARAM, size_t as 32 bits).
#   check-code.sh [format|tidy]    one of the two; both by default
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sources() {
    git ls-files -- src tests tools bench | grep -E '\.(cpp|h)$'
}

check_format() {
    echo "clang-format: $(clang-format --version)"
    sources | xargs -P"$(nproc)" -n 20 clang-format --dry-run --Werror
}

# clang does not find Debian's mingw-w64 libstdc++ (its folder is named
# 12-posix or 14-posix, not a bare version): it is taken from where the
# cross compiler itself looks, and the host's own C++ headers are kept out.
mingw_arguments() {
    local triple=$1
    echo "-extra-arg-before=--target=$triple"
    echo "-extra-arg=-nostdinc++"
    "$triple-g++-posix" -xc++ -E -v - </dev/null 2>&1 |
        sed -n '/<\.\.\.> search starts/,/End of search/p' | grep '/include/c++' |
        while read -r dir; do echo "-extra-arg=-isystem$dir"; done
}

# tidy BUILD FILES [ARGUMENTS]: the files of BUILD's compile commands that
# match the regular expression FILES.
tidy() {
    local build=$1 files=$2
    shift 2
    if [[ ! -f "$build/compile_commands.json" ]]; then
        echo "$build/compile_commands.json is missing: configure and build its preset first" >&2
        return 1
    fi
    # GCC's own warning options in the compile commands mean nothing to clang.
    run-clang-tidy -quiet -j "$(nproc)" -p "$build" -header-filter="^$root/(src|tests|tools|bench)/" \
        -extra-arg=-Wno-unknown-warning-option "$@" "^$root/$files" >"$build/clang-tidy.log" 2>&1 || {
        # The findings without the command lines and colours around them.
        sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -v -e '^clang-tidy' -e '^Running clang-tidy' -e '^\[ *[0-9]*/[0-9]*]' -e '^[0-9]* warnings* generated' >&2
        echo "clang-tidy found the above in $build (whole log: $build/clang-tidy.log)" >&2
        return 1
    }
}

check_tidy() {
    echo "clang-tidy: $(clang-tidy --version | grep -i version)"
    local status=0
    tidy build/linux '(src|tests|tools|bench)/' || status=1
    mapfile -t mingw < <(mingw_arguments x86_64-w64-mingw32)
    tidy build/win64 '(src|tests|tools|bench)/' "${mingw[@]}" || status=1
    mapfile -t mingw < <(mingw_arguments i686-w64-mingw32)
    tidy build/win32 '(src|tests|tools|bench)/' "${mingw[@]}" || status=1
    tidy build/fuzz 'tests/fuzz/' || status=1
    return $status
}

status=0
case "${1:-all}" in
format) check_format || status=1 ;;
tidy) check_tidy || status=1 ;;
all)
    check_format || status=1
    check_tidy || status=1
    ;;
*)
    echo "usage: $0 [format|tidy]" >&2
    exit 2
    ;;
esac
exit $status
