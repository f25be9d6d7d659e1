#!/usr/bin/env bash
# Whether this machine runs the release's 32-bit programs under Wine: status
# 0 when it does (with one line when it does so through an emulator); 1, with
# one line saying why not, when it does not. Some virtual machines run 64-bit
# user code only: there the kernel refuses every i386 program, Wine's 32-bit
# loader included, unless scripts/setup.sh has had it hand them to QEMU.
loader=/usr/lib/wine/wine
if [ ! -x "$loader" ]; then
    echo "no 32-bit Wine ($loader is missing: install wine32)"
    exit 1
fi
if ! said="$("$loader" --version 2>&1)"; then
    echo "this machine runs no 32-bit programs (Wine's 32-bit loader: ${said##*: })"
    exit 1
fi
if grep -qx enabled /proc/sys/fs/binfmt_misc/quivex-i386 2>/dev/null; then
    echo "i386 code runs under QEMU's user-mode emulator here ($(/usr/bin/qemu-i386 --version | head -n1)): the kernel runs none itself"
fi
exit 0
