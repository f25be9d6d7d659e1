#!/usr/bin/env bash
# Whether this machine runs the release's 32-bit programs under Wine: status
# 0 when it does; 1, with one line saying why not, when it does not. Some
# virtual machines run 64-bit user code only: there the kernel refuses every
# i386 program, Wine's 32-bit loader included.
loader=/usr/lib/wine/wine
if [ ! -x "$loader" ]; then
    echo "no 32-bit Wine ($loader is missing: install wine32)"
    exit 1
fi
if ! said="$("$loader" --version 2>&1)"; then
    echo "this machine runs no 32-bit programs (Wine's 32-bit loader: ${said##*: })"
    exit 1
fi
exit 0
