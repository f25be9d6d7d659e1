#!/bin/sh
# The demo's one target (quivex_demo, which scripts/run.sh builds) makes every
# part the demo takes from the test build, for either bitness it runs: the
# launcher, the checker and judge, the bus, the 64-bit program with its own
# parts, and the copy of the test-x86 build's 32-bit parts. Read from the
# commands Ninja would run for it, so it holds however much is built already.
# Usage: demo_target_test.sh NINJA BUILD_DIR
set -u
commands="$("$1" -C "$2" -t commands quivex_demo)" || exit 1
status=0
# found WHAT PATTERN: one of the commands matches the extended regex PATTERN.
found() {
    if printf '%s\n' "$commands" | grep -qE -- "$2"; then
        echo "ok: $1"
    else
        echo "FAIL: quivex_demo does not make $1"
        status=1
    fi
}
for part in demo/demo_launcher.exe virtual/script/quivex-script virtual/script/judge/quivex-session-judge \
        virtual/bus/driver/quivex_virtual_bus.sys app/Quivex.exe virtual/xinput/xinput9_1_0.dll \
        virtual/bus/session/cfgmgr32.dll; do
    found "$part" " -o ([^ ]*/)?$part( |\$)"
done
found "the 32-bit parts" "copy_if_different .*test-x86/virtual/xinput/xinput9_1_0.dll"
exit "$status"
