#!/bin/bash
# Makes the release of the current commit in dist/ (or the folder given):
# the Debian package, the Windows installers of both architectures, the
# portable zip and SHA256SUMS. Needs root on Debian 12 or 13 the first
# time (it installs what it needs).
#
# The same commit gives the same bytes whoever builds it, wherever: the
# sources are taken from the commit itself, and every time stamp inside the
# files is the commit's time (SOURCE_DATE_EPOCH).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-dist}")"

bash scripts/install-deps.sh release >/dev/null

SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

# Always from nothing: a build left from an earlier commit would keep files
# whose times or contents follow that commit.
work="$PWD/build/release"
rm -rf "$work"
mkdir -p "$work/source"
git archive HEAD | tar -x -C "$work/source"
source="$work/source"

configure() {
    local name=$1
    shift
    cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF \
          -DTOLVANE_BENCHMARKS=OFF "$@" >/dev/null
}
configure linux
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")"
cmake --build "$work/linux" --target tolvane tolvane_debian_docs
cpack --config "$work/linux/CPackConfig.cmake" -B "$work/deb" >/dev/null
configure win32 --toolchain "$source/cmake/mingw-i686.cmake"
cmake --build "$work/win32" --target tolvane_installer tolvane_portable
configure win64 --toolchain "$source/cmake/mingw-x86_64.cmake"
cmake --build "$work/win64" --target tolvane_installer

rm -rf "$out"
mkdir -p "$out"
install -m 644 "$work/deb/tolvane_${version}_amd64.deb" \
        "$work/win32/packaging/Tolvane-${version}-x86.msi" "$work/win32/packaging/Tolvane-${version}-x86.zip" \
        "$work/win64/packaging/Tolvane-${version}-x64.msi" "$out/"
(cd "$out" && sha256sum -- *.deb *.msi *.zip > SHA256SUMS)
echo "Release $version of commit $(git rev-parse --short HEAD), in $out:"
(cd "$out" && ls -l --time-style=+ -- *)
