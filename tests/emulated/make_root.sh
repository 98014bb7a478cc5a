#!/bin/bash
# Makes the root file system of the emulated PC that runs the 32-bit Windows
# build: Debian 12 with its kernel, 32-bit Wine, a virtual display, a window
# manager, the X tools and Python, all from the Debian mirror alone.
#   make_root.sh ROOT MIRROR
# Runs as root on the host; nothing of the new system runs here but what the
# packages' scripts run in a chroot. The i386 helpers that those scripts call
# cannot run on this kernel (glib's module and schema caches): their scripts
# say "|| true", and the guest makes the caches at its first boot.
set -euo pipefail
root=$1
mirror=$2
suite=bookworm

# Everything that the guest installs; the test's cache key reads this file.
packages=(
    linux-image-amd64 initramfs-tools
    # 32-bit Wine, and the X libraries that Wine's X driver loads when it finds them
    wine wine32:i386 wine64 libwine:i386
    libxrender1:i386 libxrandr2:i386 libxi6:i386 libxcursor1:i386 libxinerama1:i386
    libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386
    # the display, a window manager, clicks, the clipboard, screenshots
    xvfb openbox xdotool xclip imagemagick x11-utils x11-xserver-utils
    # the tests themselves, the program's font, the locales, the installers read back
    python3 fonts-cantarell locales procps msitools
)

unmount_all() {
    for point in dev/pts dev sys proc; do
        mountpoint -q "$root/$point" && { umount "$root/$point" || umount --lazy "$root/$point"; }
    done
    return 0
}
trap unmount_all EXIT

debootstrap --variant=minbase "$suite" "$root" "$mirror"
# No service starts in a chroot when a package is installed.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
rm -f "$root/etc/resolv.conf"
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

inside() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
inside dpkg --add-architecture i386
inside apt-get update -qq
inside apt-get install -y -q --no-install-recommends "${packages[@]}"
# Both names that the tests use, and the one with a 24-hour clock.
for locale in en_US de_DE es_MX; do
    inside localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
done
inside apt-get clean
rm -rf "$root"/var/lib/apt/lists/*
# The guest is a machine of its own: its name, its root device.
echo tolvane-guest >"$root/etc/hostname"
echo "/dev/vda / ext4 rw 0 1" >"$root/etc/fstab"
rm -f "$root/usr/sbin/policy-rc.d"
echo "made from $suite at $mirror"
