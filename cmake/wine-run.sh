#!/usr/bin/env bash
# Runs a test-build Windows program under wine64 in the build tree's private
# prefix. The prefix is created once, under a lock, so that parallel test
# processes (and gtest discovery) never race to create it.
#
# The Wine server and its services (services.exe, winedevice.exe, ...) are
# the suite's or the program's. --start-server starts one for a suite and
# marks it with the process the suite runs in (the caller: ctest, or the
# shell of scripts/test.sh); every program run while that process lives
# shares it, and --stop-server ends it, as does the suite's end however it
# comes (a watcher waits for that process). A program run with no suite's
# server (by hand: a benchmark, a test program, gtest discovery) ends the
# server with it, on success, failure, Ctrl+C or TERM, unless another such
# program still runs in the prefix: the last one ends it.
#
#   wine-run.sh PROGRAM [ARGS...]   wine-run.sh --start-server | --stop-server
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
wine_cmd=(setarch -R /usr/lib/wine/wine64)
wine() { "${wine_cmd[@]}" "$@"; }

# The suite's mark: the id and start time of the process the suite runs in.
suite_mark="$dir/wineserver.suite"
# Every program run holds this shared while it runs; whoever takes it alone
# afterwards is the last, and ends the server.
users_lock="$dir/wineserver.users"

# A process's start time, which tells it from a later one with its id.
started_at() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
suite_runs() {
    local pid start
    read -r pid start 2>/dev/null <"$suite_mark" || return 1
    [ -n "$pid" ] && [ "$(started_at "$pid")" = "$start" ]
}

end_server() {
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
}

# Stopping needs no prefix: none is made just to stop its server. A program
# still running by hand in the prefix keeps it, and ends it itself.
if [ "${1:-}" = --stop-server ]; then
    rm -f "$suite_mark"
    [ -d "$WINEPREFIX" ] || exit 0
    exec 8>>"$users_lock"
    flock -x -n 8 || exit 0
    end_server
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
place_system_file "$dir/virtual/xinput/xinput9_1_0.dll" "$windows/system32/xinput9_1_0.dll"
place_system_file "$dir/virtual/x86/xinput9_1_0.dll" "$windows/syswow64/xinput9_1_0.dll"
place_system_file "$dir/virtual/x86/cfgmgr32.dll" "$windows/syswow64/cfgmgr32.dll"
# The 64-bit one, for the 64-bit build that stands in for the shipped one on
# a machine that runs no 32-bit code.
place_system_file "$dir/virtual/bus/session/cfgmgr32.dll" "$windows/system32/cfgmgr32.dll"
[ -f "$dir/virtual/xinput/xinput9_1_0.dll" ] && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;xinput9_1_0=n,b"

# A server started with no pipes or locks of ours: one that a wine process
# spawns itself inherits its output and keeps whoever reads it waiting.
start_server() { /usr/lib/wine/wineserver "$1" </dev/null >/dev/null 2>&1 8>&- 9>&- || true; }
if [ "${1:-}" = --start-server ]; then
    start_server -p
    mark="$PPID $(started_at "$PPID")"
    echo "$mark" >"$suite_mark"
    # Ends the server once the suite's process has ended, unless a later
    # suite has marked the server since; in a session of its own, holding
    # none of the caller's files, outside the prefix's environment.
    self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
    env -u WINEPREFIX QUIVEX_WINE_BUILD_DIR="$dir" setsid bash -c '
        tail --pid="$1" -f /dev/null
        [ "$(cat "$2" 2>/dev/null)" = "$3" ] && exec "$0" --stop-server' \
        "$self" "$PPID" "$suite_mark" "$mark" </dev/null >/dev/null 2>&1 8>&- 9>&- &
    exit 0
fi

# Held shared until the program has ended; taken after a stop that is
# under way has finished.
exec 8>>"$users_lock"
flock -s 8
if suite_runs; then
    start_server -p
else
    # Persistent a few seconds only: should this script itself be killed
    # outright, the server and its services still end soon after the
    # program.
    start_server -p5
fi

# The first Wine program of a prefix starts Wine's own services, which stay
# as long as the server does and keep whatever output they inherited open:
# a test runner reading ours would wait for them until it times out. So the
# program writes to files, and only this script holds our output.
out="$(mktemp)"
err="$(mktemp)"
child=""
interrupted=""
finish() {
    status=$?
    # Every step, whatever became of the one before.
    set +e
    trap - ERR
    rm -f "$out" "$err"
    # Only for a program left running here: one that outlived a TERM.
    [ -z "$child" ] || kill -KILL "$child" 2>/dev/null
    flock -u 8
    if ! suite_runs && flock -x -n 8; then
        end_server
    fi
    exit "$status"
}
trap finish EXIT
# Ctrl+C reaches the program too (it is in our process group), which ends
# itself as it should (the stack benchmark takes the bus away first): it is
# waited for. A second Ctrl+C, or a TERM or HUP for this script, ends it.
trap 'if [ -n "$interrupted" ]; then kill -TERM "$child" 2>/dev/null || true; fi; interrupted=1' INT
# The program is given five seconds to end by itself before finish kills it.
end_on_term() {
    kill -TERM "$child" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$child" 2>/dev/null || break
        sleep 0.1
    done
    exit "$1"
}
trap 'end_on_term 143' TERM
trap 'end_on_term 129' HUP
status=0
started=$(date +%s%N)
# In the background, so that a signal to this script is taken at once, with
# Ctrl+C and Ctrl+\ as a program in the foreground has them (bash has a
# background command ignore both).
env --default-signal=INT,QUIT "${wine_cmd[@]}" "$@" >"$out" 2>"$err" </dev/null 8>&- &
child=$!
while :; do
    wait "$child" || true
    # A signal ends the wait, not the program.
    kill -0 "$child" 2>/dev/null || break
done
wait "$child" || status=$?
child=""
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
