#!/usr/bin/env bash
# Builds the release zip twice from the last commit, in two fresh clones at
# paths of different names and lengths, each with the plain package target of
# the x86 preset, and compares the two zips byte for byte.
#
# Usage: tests/package/check_reproducible.sh [WORK_DIR]
# WORK_DIR (default: a new temporary folder) receives the two clones.
# Exits 0 when the zips are identical, 1 when they differ or a build fails,
# 77 when there is nothing to check (no git checkout, no hidapi sources).
set -euo pipefail

src="$(cd "$(dirname "$0")/../.." && pwd)"
work="${1:-}"
if [ -z "$work" ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

if ! git -C "$src" rev-parse -q --verify HEAD >/dev/null 2>&1; then
    echo "skip: $src is not a git checkout with a commit"
    exit 77
fi
# The sources the build would take: the newest of .deps/hidapi-*, as CMake picks.
hidapi="$(ls -d "$src"/.deps/hidapi-*/ 2>/dev/null | LC_ALL=C sort | tail -n 1)"
if [ -z "$hidapi" ]; then
    echo "skip: no hidapi sources in $src/.deps (run scripts/setup.sh)"
    exit 77
fi
if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
    echo "note: the working tree has uncommitted changes; this checks the last commit"
fi

commit="$(git -C "$src" rev-parse HEAD)"
dirs=("$work/a" "$work/second-build/quivex-copy")
for dir in "${dirs[@]}"; do
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    git clone -q --no-checkout "$src" "$dir"
    git -C "$dir" checkout -q --detach "$commit"
    mkdir -p "$dir/.deps"
    cp -a "$hidapi" "$dir/.deps/"
    if ! (cd "$dir" && cmake --preset x86 >"$dir/configure.log" 2>&1 &&
          cmake --build --preset x86 --target package -j 2 >"$dir/build.log" 2>&1); then
        echo "FAIL: building the package in $dir (see configure.log and build.log there)"
        trap - EXIT
        exit 1
    fi
done

zips=("${dirs[0]}"/build/x86/Quivex-*-win32.zip)
a="${zips[0]}"
b="${dirs[1]}/build/x86/$(basename "$a")"
if cmp "$a" "$b"; then
    echo "ok: $(basename "$a") ($(stat -c %s "$a") bytes) of $commit is the same from ${dirs[0]} and ${dirs[1]}"
    exit 0
fi
echo "FAIL: $(basename "$a") differs between ${dirs[0]} and ${dirs[1]}"
trap - EXIT  # both stay for a look
exit 1
