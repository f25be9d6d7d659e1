#!/usr/bin/env bash
# cmake/wine-run.sh, as a person runs a program with it by hand, in a prefix
# of this test's own: when the command returns, nothing of Wine is left
# running in the prefix (no wineserver, no services.exe, winedevice.exe...),
# whether the program succeeded, failed, was stopped by Ctrl+C or the runner
# was sent TERM; and a server started for a suite stays for its programs
# while the suite's process lives, and goes once it has ended.
# Usage: wine_run_test.sh WINE_RUN ENGINE_BENCH VIRTUAL_BUS_TOOL FOLDER
set -u
wine_run="$1" bench="$2" bus_tool="$3"
export QUIVEX_WINE_BUILD_DIR="$4"
mkdir -p "$QUIVEX_WINE_BUILD_DIR"
prefix="$QUIVEX_WINE_BUILD_DIR/wineprefix"
# Generous: the first run makes the prefix, and Wine on a busy machine is slow.
bound_s=60
status=0

# The processes running in the prefix, one "pid command" a line.
left_running() {
    local proc
    for proc in /proc/[0-9]*; do
        { tr '\0' '\n' <"$proc/environ" | grep -qxF "WINEPREFIX=$prefix"; } 2>/dev/null || continue
        echo "${proc#/proc/} $( { tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null)"
    done
}

# A killed process may take a moment to be gone.
nothing_left() {
    local case="$1" n
    for n in 1 2 3 4 5 6 7 8 9 10; do
        [ -z "$(left_running)" ] && { echo "ok: $case: nothing left running"; return 0; }
        sleep 0.2
    done
    echo "FAIL: $case: left running:"
    left_running | sed 's/^/    /'
    status=1
}

expect_status() {
    if [ "$2" = "$3" ]; then
        echo "ok: $1: status $2"
    else
        echo "FAIL: $1: status $2, not $3"
        status=1
    fi
}

# A Wine program of the prefix runs once a process of its command line shows.
wait_for_program() {
    local n
    for ((n = 0; n < bound_s * 10; ++n)); do
        left_running | grep -qF "$1" && return 0
        sleep 0.1
    done
    return 1
}

# run_by_hand CASE EXPECTED_STATUS PROGRAM [ARGS...]
run_by_hand() {
    local case="$1" expected="$2" got=0
    shift 2
    timeout "$((bound_s * 2))" "$wine_run" "$@" >/dev/null 2>&1 || got=$?
    expect_status "$case" "$got" "$expected"
    nothing_left "$case"
}

run_by_hand "a program that succeeds" 0 "$bench" --help
run_by_hand "a program that fails" 1 "$bus_tool" state

# signal_midway CASE SIGNAL WHOM: the runner started as a terminal's job (a
# process group of its own, Ctrl+C not ignored), the signal sent to the
# group (Ctrl+C) or to the runner alone once the program runs.
signal_midway() {
    local case="$1" signal="$2" whom="$3" pid got=0
    env --default-signal=INT setsid "$wine_run" "$bench" idle 600000 >/dev/null 2>&1 &
    pid=$!
    if ! wait_for_program "engine_bench.exe idle"; then
        echo "FAIL: $case: the program did not start within $bound_s s"
        status=1
    fi
    if [ "$whom" = group ]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
    # Bounded: a runner that waits for a program which never ends fails here.
    local n
    for ((n = 0; n < bound_s * 10; ++n)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: $case: the runner still ran $bound_s s after the signal"
        kill -KILL -- "-$pid" 2>/dev/null
        status=1
    fi
    # The program's own status after Ctrl+C, which it may take as a way to
    # end; the runner's after TERM.
    wait "$pid" || got=$?
    [ "$signal" = TERM ] && expect_status "$case" "$got" 143
    nothing_left "$case"
}

signal_midway "Ctrl+C midway" INT group
signal_midway "TERM to the runner midway" TERM runner

# A suite: the server started from a process that stays while two programs
# run, then ends.
suite_case="a suite's server"
(
    "$wine_run" --start-server
    "$wine_run" "$bench" --help >/dev/null 2>&1
    if [ -z "$(left_running | grep -i wineserver)" ]; then
        echo "FAIL: $suite_case: gone after the suite's first program"
        exit 1
    fi
    "$wine_run" "$bench" --help >/dev/null 2>&1
    echo "ok: $suite_case: kept between the suite's programs"
) || status=1
# The watcher looks once a second, and then ends the server.
for ((n = 0; n < bound_s * 10; ++n)); do [ -z "$(left_running)" ] && break; sleep 0.1; done
nothing_left "$suite_case, once the suite has ended"
exit "$status"
