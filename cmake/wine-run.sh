#!/usr/bin/env bash
# Runs a test-build Windows program under wine64 in the build tree's private
# prefix. The prefix is created once, under a lock, so that parallel test
# processes (and gtest discovery) never race to create it.
set -eu
# Nothing here may end a test without a word: a step that fails says which.
trap 'echo "wine-run: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
# The build tree: given, or found above the program (or the current folder).
if [ -z "${QUIVEX_WINE_BUILD_DIR:-}" ]; then
    start="$PWD"
    [ -f "${1:-}" ] && start="$(cd "$(dirname "$1")" && pwd)"
    dir="$start"
    while [ ! -f "$dir/CMakeCache.txt" ] && [ "$dir" != / ]; do dir="$(dirname "$dir")"; done
    [ "$dir" = / ] && dir="$start"
    QUIVEX_WINE_BUILD_DIR="$dir"
fi
dir="$QUIVEX_WINE_BUILD_DIR"

export WINEPREFIX="$dir/wineprefix"
# Quiet, except for Wine's memory manager: when it cannot lay out a new
# process it ends it with status 1 before the program runs, and its one err
# line is then all that says why.
export WINEDEBUG=-all,err+virtual
export WINEDLLOVERRIDES="mscoree,mshtml=;${QUIVEX_DLL_OVERRIDES:-}"
export WINEARCH=win64
# Every Wine process of ours starts with address-space randomisation off,
# and the programs and services it starts inherit that. Linux puts a static
# program's heap anywhere in the gigabyte above it, so about one start in
# 1,500 the Wine preloader's heap sat where Wine maps the shared user data
# (0x7ffe0000), and Wine ended the process with status 1 before it ran.
wine() { setarch -R /usr/lib/wine/wine64 "$@"; }

# Stopping needs no prefix: none is made just to stop its server.
if [ "${1:-}" = --stop-server ]; then
    [ -d "$WINEPREFIX" ] || exit 0
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    # A driver's winedevice.exe has been seen to outlive its server, asleep
    # with no parent: whatever Wine process still runs in this prefix is
    # ended by hand (Wine's, by their command line: not a shell that merely
    # has the prefix in its environment).
    for proc in /proc/[0-9]*; do
        pid="${proc#/proc/}"
        [ "$pid" = $$ ] && continue
        # Errors first: a process may be gone before it is read.
        tr '\0' ' ' 2>/dev/null <"$proc/cmdline" | grep -qiE 'wine|\.exe' || continue
        if tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    exit 0
fi

# A prefix made while this machine ran no 32-bit code has no 32-bit system
# folder. Once it runs 32-bit code (scripts/setup.sh may teach it to), the
# prefix is made again.
lacks_wow64() {
    [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}
if [ ! -f "$WINEPREFIX/.quivex-ready" ] || lacks_wow64; then
    exec 9>"$dir/wineprefix.lock"
    flock 9
    if [ -f "$WINEPREFIX/.quivex-ready" ] && lacks_wow64; then
        /usr/lib/wine/wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/.quivex-ready" ]; then
        wine wineboot -i >/dev/null 2>&1 || true
        # A crashing test must fail at once, not sit in the crash dialog.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
        /usr/lib/wine/wineserver -w
        touch "$WINEPREFIX/.quivex-ready"
    fi
    flock -u 9
fi

# The virtual controller's XInput lives where the program looks for XInput,
# the system folder of its bitness (system32 for 64-bit programs, syswow64
# for the shipped 32-bit ones), when this build tree has one; Wine is told to
# prefer it to its own. So does the observing stand-in cfgmgr32.dll that the
# shipped programs take in place of Wine 8.0's, which lacks what hidapi
# needs: only programs whose own load order says "native" take it.
place_system_file() {
    local source="$1" target="$2"
    [ -f "$source" ] || return 0
    cmp -s "$source" "$target" && return 0
    # Copied under a name of this process's own, then renamed into place:
    # a running program may have the old file mapped, and tests started side
    # by side may both find it missing.
    cp -f "$source" "$target.new.$$" && mv -f "$target.new.$$" "$target"
}
windows="$WINEPREFIX/drive_c/windows"
place_system_file "$dir/virtual/xinput9_1_0.dll" "$windows/system32/xinput9_1_0.dll"
place_system_file "$dir/virtual/x86/xinput9_1_0.dll" "$windows/syswow64/xinput9_1_0.dll"
place_system_file "$dir/virtual/x86/cfgmgr32.dll" "$windows/syswow64/cfgmgr32.dll"
# The 64-bit one, for the 64-bit build that stands in for the shipped one on
# a machine that runs no 32-bit code.
place_system_file "$dir/virtual/stack/cfgmgr32.dll" "$windows/system32/cfgmgr32.dll"
[ -f "$dir/virtual/xinput9_1_0.dll" ] && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;xinput9_1_0=n,b"

# A persistent server started with no pipes of ours: one that a wine process
# spawns itself inherits its output and keeps whoever reads it waiting.
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
[ "${1:-}" = --start-server ] && exit 0

# The first Wine program of a prefix starts Wine's own services, which stay
# as long as the server does and keep whatever output they inherited open:
# a test runner reading ours would wait for them until it times out. So the
# program writes to files, and only this script holds our output.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
started=$(date +%s%N)
wine "$@" >"$out" 2>"$err" </dev/null || status=$?
cat "$out"
cat "$err" >&2
# A program that dies before it flushes its output, or a Wine that gives up
# before the program starts, leaves both files empty: say so, with the
# status and how long it ran, instead of failing in silence.
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    ms=$(( ($(date +%s%N) - started) / 1000000 ))
    meaning=""
    [ "$status" -gt 128 ] && meaning=" (killed by signal $((status - 128)))"
    echo "wine-run: $* ended with status $status$meaning after $ms ms and printed nothing" >&2
fi
exit "$status"
