#!/bin/bash
# Installs what the build, the tests and the program need on Debian 12.
# Idempotent: asks apt only for what is missing, generates only missing locales.
set -euo pipefail

packages=(
    # native build and tests
    cmake ninja-build g++ pkg-config googletest libgtest-dev libbenchmark-dev zlib1g-dev qt6-base-dev
    fonts-cantarell # the Linux program's stand-in for Segoe UI, which its package depends on
    libxft-dev # the bare Xlib window of the benchmark
    # fuzzing and sanitizers
    clang-14 libclang-rt-14-dev
    # Windows cross builds, both architectures, with zlib
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    mingw-w64-tools libz-mingw-w64-dev
    # 64-bit Wine only: this kernel runs no 32-bit code
    wine wine64
    # virtual display, input, clipboard and window inspection for end-to-end tests
    xvfb xauth xdotool xclip x11-utils x11-xserver-utils openbox imagemagick
    # a session bus, the accessibility bus and pyatspi, to read the native program as screen readers do
    dbus-daemon at-spi2-core python3-pyatspi
    # a clipboard manager that runs without a desktop, for the native program's exit
    parcellite
    # Wayland desktops for the native program: GNOME's compositor and sway, headless,
    # with Xwayland, a D-Bus session, a Wayland clipboard reader, and Qt's Wayland
    # plugin as desktops install it
    mutter sway xwayland dbus-daemon dbus-session-bus-common wl-clipboard qt6-wayland
    # reading executables back, checking the Linux package
    python3 python3-pefile icoutils dpkg-dev desktop-file-utils appstream
    # the release: Debian's package checker, the Windows installers and reading them back
    lintian wixl msitools gir1.2-libmsi-1.0 python3-gi
    locales
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Real locales for the tests of the time text.
for locale in en_US de_DE fi_FI ja_JP ko_KR bg_BG el_GR ar_EG hi_IN en_IN es_MX; do
    if ! locale -a 2>/dev/null | grep -qx "${locale}.utf8"; then
        localedef -i "$locale" -f UTF-8 "${locale}.UTF-8"
    fi
done
