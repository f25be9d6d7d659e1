#!/usr/bin/env bash
# One command for a fresh Debian 12 machine (as root): installs what is
# missing, configures and builds both presets (and both again with clang, with
# the static analyser over the code), and runs every test: the
# engine and window tests under Wine (in an Xvfb display), and the resource
# and package checks of the shipping x86 build.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

cmake --preset x86 >/dev/null
# The program and the release zip (package builds everything first).
cmake --build --preset x86 --target package
# The test-only 32-bit parts the shipped programs run beside, before the
# test build, which takes them in.
cmake --preset test-x86 >/dev/null
cmake --build --preset test-x86
cmake --preset test >/dev/null
cmake --build --preset test

# The second compiler builds everything for both targets, warnings as errors,
# and the static analyser reads its x86_64 compile database. They need only
# the processor while the tests mostly wait on Wine, so they run beside the
# tests, at a lower priority. GNU ld warns at each link that GoogleTest's copy
# of a runtime type name is padded differently by clang and by GCC's
# libstdc++; the copies are equal, so that one message is left out.
second_look() {
    set -euo pipefail
    for preset in clang-x86 clang-test; do
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" 2>&1 | { grep -v "duplicate section .* has different size" || true; }
    done
    ./scripts/lint.sh
}
look_log="$PWD/build/second-look.log"
# A process group of its own, so that Ctrl+C here ends all of it.
setsid nice -n 10 bash -c "$(declare -f second_look); second_look" >"$look_log" 2>&1 &
look_pid=$!
trap 'kill -- -"$look_pid" 2>/dev/null || true' EXIT

export QUIVEX_WINE_BUILD_DIR="$PWD/build/test"
# Everything under one display: the persistent wineserver and Wine's desktop
# process are started inside it, before ctest discovers the tests by running
# them under Wine.
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    ./cmake/wine-run.sh --start-server
    status=0
    ctest --preset test || status=$?
    ./cmake/wine-run.sh --stop-server
    exit "$status"' || status=$?

look_status=0
wait "$look_pid" || look_status=$?
grep -v "^\[" "$look_log" | tail -n 40
if [ "$look_status" -ne 0 ]; then
    echo "test: the clang builds or the analyser failed (full log: $look_log)" >&2
    [ "$status" -ne 0 ] || status=$look_status
fi
exit "$status"
