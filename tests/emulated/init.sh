#!/bin/sh
# The first process of the emulated PC: mounts what a system needs, runs
# the work that the host put on the second disk (its "run" script), tells
# the console how it ended, and powers the machine off, whatever happened.
# The root disk is thrown away after a test run, the second disk is read
# back by the host.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
mount -t proc proc /proc
mount -t sysfs sysfs /sys
# The initramfs hands its /dev over.
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs tmpfs /run
hostname tolvane-guest
mkdir -p /work
status=1
if mount /dev/vdb /work; then
    echo "tolvane-guest: up after $(cut -d' ' -f1 /proc/uptime) s, kernel $(uname -r)"
    sh /work/run </dev/null
    status=$?
    sync
    umount /work || sync
else
    echo "tolvane-guest: the work disk /dev/vdb could not be mounted"
fi
echo "tolvane-guest: finished with status $status after $(cut -d' ' -f1 /proc/uptime) s"
mount -o remount,ro / 2>/dev/null
sync
echo o >/proc/sysrq-trigger
# The first process must never end: the kernel would panic.
while :; do sleep 60; done
