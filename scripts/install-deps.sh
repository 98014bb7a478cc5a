#!/bin/bash
# Installs what one command needs, on Debian 12 or 13:
#   install-deps.sh run [--windows]    build and run the Linux program (or the Windows one under Wine)
#   install-deps.sh demo [--windows] [--desktop]
#                                      the same, and a virtual display to show it on
#                                      (with --desktop, a window manager to frame it)
#   install-deps.sh screenshots        what scripts/screenshots.sh uses: both demos on a desktop
#   install-deps.sh test               everything the tests use
#   install-deps.sh release            what making the release uses
#   install-deps.sh --list COMMAND ...  prints those packages, one a line, and installs nothing
# Each package is one that both releases have under the same name; where the
# release's own version matters (clang and its compiler-rt), Debian's default
# packages choose it. Idempotent: asks apt only for what is missing,
# generates only missing locales.
set -euo pipefail

# Configuring a preset also configures its tests: GoogleTest (its sources
# for the cross builds) and Google Benchmark come with every build; Debian's
# build-essential, which every build record names.
build=(build-essential cmake ninja-build g++ pkg-config python3 zlib1g-dev googletest libgtest-dev libbenchmark-dev)
# the Linux program, and the font its package depends on
linux=(qt6-base-dev fonts-cantarell)
# the 64-bit Windows build, run by 64-bit Wine only: this kernel runs no 32-bit code;
# its Wine prefixes draw Segoe UI in Cantarell
windows=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 fonts-cantarell)
# the release's 32-bit Windows build
windows32=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
# a virtual display, clicks on it, its clipboard and screenshots of it
display=(xvfb xdotool xclip imagemagick)
# a desktop around the window for pictures of it: its colour (xsetroot), a window
# manager's frame and what it says of the window (xprop)
desktop=(x11-xserver-utils openbox x11-utils)
# the Debian package (dpkg-shlibdeps reads the program with file) and the Windows installers,
# made from the commit itself (git archive, the commit's time), whatever got the clone here;
# the apt repository's index and Release (apt-ftparchive); the build record and the bills of
# materials read Debian's package fields and copyright files (python3-debian)
packaging=(git dpkg-dev file wixl gir1.2-libmsi-1.0 python3-gi apt-utils python3-debian)
# signing the release when it is given keys: Authenticode for the Windows program and
# installers, OpenPGP for SHA256SUMS; the certificate's checks and trial time stamp (openssl);
# a key in a hardware token through its PKCS#11 library, which osslsigncode reaches through
# OpenSSL's PKCS#11 engine (OpenSC drives most USB tokens and smartcards); the trial time
# stamp's request (curl); and scripts/check-signed.py, which reads installers back
signing=(osslsigncode gnupg openssl libengine-pkcs11-openssl opensc curl msitools)
tests=(
    libxft-dev # the bare Xlib window of the benchmark
    # fuzzing and sanitizers, with the release's own clang and its compiler-rt
    clang libclang-rt-dev
    # the code's layout and static analysis (scripts/check-code.sh), the release's own
    # versions (14 on Debian 12, 19 on 13); clang-tidy brings run-clang-tidy, and reads
    # the Windows build through clang's mingw target with the mingw-w64 headers and
    # libstdc++ of the cross compilers above
    clang-format clang-tidy
    # window managers, window inspection and a session bus for end-to-end tests
    xauth x11-utils x11-xserver-utils openbox dbus-daemon
    # a clipboard manager that runs without a desktop, for the native program's exit
    diodon
    # the accessibility bus and pyatspi, to read the native program as screen readers do
    at-spi2-core python3-pyatspi
    # a screen reader that speaks into its log
    orca speech-dispatcher espeak-ng speech-dispatcher-espeak-ng
    # Wayland desktops for the native program: GNOME's compositor and sway, headless,
    # with Xwayland, a D-Bus session, a Wayland clipboard reader, and Qt's Wayland
    # plugin as desktops install it
    mutter sway xwayland dbus-session-bus-common wl-clipboard qt6-wayland
    # a software token that stands in for a hardware one in the signed release's test,
    # and one compiler cache for the several releases that the tests sign
    softhsm2 ccache
    # reading executables back, checking the Linux package and the installers,
    # the bills of materials against their JSON schema
    python3-pefile icoutils desktop-file-utils appstream lintian msitools python3-jsonschema
    # the winget manifests read as YAML for their schema, and the download page in a real browser,
    # with its commands run as a user runs them (gpgv, which Debian 13's apt no longer brings)
    python3-yaml chromium gpgv
    # clean systems to install the package on, and to rebuild the release on with the versions
    # of its build record that the mirror no longer has, repacked from this machine
    debootstrap dpkg-repack
    # an emulated PC for the release's 32-bit Windows build, which this kernel cannot run:
    # QEMU's software CPU, and its disks written and read back without mounting them
    qemu-system-x86 e2fsprogs
    locales
)

usage() {
    echo "usage: $0 run|demo [--windows] [--desktop] | screenshots | test | release" >&2
    exit 2
}

list=
if [[ "${1:-}" == --list ]]; then
    list=yes
    shift
fi
packages=("${build[@]}")
case "${1:-}" in
run | demo)
    options=" ${*:2} "
    if [[ "$options" == *" --windows "* ]]; then
        packages+=("${windows[@]}")
    else
        packages+=("${linux[@]}")
    fi
    if [[ "$1" == demo ]]; then
        packages+=("${display[@]}")
    fi
    if [[ "$1" == demo && "$options" == *" --desktop "* ]]; then
        packages+=("${desktop[@]}")
    fi
    ;;
# the pictures are made small with optipng
screenshots) packages+=("${linux[@]}" "${windows[@]}" "${display[@]}" "${desktop[@]}" optipng) ;;
test) packages+=("${linux[@]}" "${windows[@]}" "${windows32[@]}" "${display[@]}" "${packaging[@]}" "${signing[@]}"
                "${tests[@]}") ;;
release) packages+=("${linux[@]}" "${windows[@]}" "${windows32[@]}" "${packaging[@]}" "${signing[@]}") ;;
*) usage ;;
esac

if [[ -n "$list" ]]; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    # Font folders that the packages left without a cache (the X11 Type1
    # fonts that ImageMagick brings) would be read by the first program that
    # draws text: on a busy new machine that held the first test's window
    # back past its bound.
    if command -v fc-cache >/dev/null; then
        fc-cache
    fi
fi

# Real locales for the tests of the time text.
if [[ "$1" == test ]]; then
    for locale in en_US de_DE fi_FI ja_JP ko_KR bg_BG el_GR ar_EG hi_IN en_IN es_MX; do
        if ! locale -a 2>/dev/null | grep -qx "${locale}.utf8"; then
            localedef -i "$locale" -f UTF-8 "${locale}.UTF-8"
        fi
    done
fi
