#!/usr/bin/env bash
# The static analyser: clang-tidy, with the checks in .clang-tidy, over every
# source file of ours in the clang-test build's compile database (configured
# here, which takes seconds, so that new files are in it). Any finding fails;
# exit 0 means clean.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build/clang-test"

cmake --preset clang-test >/dev/null
# Our C and C++ files: not hidapi's (.deps/) nor anything generated in build/.
files="^$root/(?!\.deps/|build/).*\.(c|cc|cpp)$"
log="$build/lint.log"
if run-clang-tidy -p "$build" -j "${QUIVEX_LINT_JOBS:-2}" -quiet "$files" >"$log" 2>&1; then
    echo "lint: clean ($(grep -c '^clang-tidy' "$log") files)"
else
    # Findings only, without the per-file command lines and counts.
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^clang-tidy|^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers'
    echo "lint: findings above (full log: $log)" >&2
    exit 1
fi
