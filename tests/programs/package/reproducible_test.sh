#!/usr/bin/env bash
# Builds the release zip twice from the last commit, in two fresh clones at
# paths of different names and lengths, each with the plain package target of
# the x86 preset, and compares the two zips byte for byte. The builds differ
# in umask (022, 077) and, when run as root, in user and group: the second
# runs as ids that no one else uses.
#
# Usage: tests/programs/package/reproducible_test.sh [WORK_DIR]
# WORK_DIR (default: a new temporary folder) receives the two clones.
# Exits 0 when the zips are identical, 1 when they differ or a build fails,
# 77 when there is nothing to check (no git checkout, no hidapi sources).
set -euo pipefail

src="$(cd "$(dirname "$0")/../../.." && pwd)"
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
umasks=(022 077)
other_id=54321
as_other=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    # A plain PATH: root's own folders may be closed to the other user.
    as_other=(setpriv --reuid="$other_id" --regid="$other_id" --clear-groups
              env HOME="${dirs[1]}" PATH=/usr/local/bin:/usr/bin:/bin)
    builders=("uid $(id -u) umask ${umasks[0]}" "uid $other_id umask ${umasks[1]}")
else
    echo "note: not root, so both builds run as uid $(id -u); only their umasks differ"
    builders=("umask ${umasks[0]}" "umask ${umasks[1]}")
fi
mkdir -p "$work"
chmod 755 "$work"
for i in 0 1; do
    dir="${dirs[$i]}"
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    (
        umask "${umasks[$i]}"
        git clone -q --no-checkout "$src" "$dir"
        git -C "$dir" checkout -q --detach "$commit"
        mkdir -p "$dir/.deps"
        cp -r "$hidapi" "$dir/.deps/"
    )
    run=()
    if [ "$i" -eq 1 ] && [ ${#as_other[@]} -gt 0 ]; then
        chown -R "$other_id:$other_id" "$dir"
        run=("${as_other[@]}")
    fi
    if ! "${run[@]}" bash -c 'umask "$1" && cd "$2" && cmake --preset x86 >configure.log 2>&1 &&
                             cmake --build --preset x86 --target package -j 2 >build.log 2>&1' \
            build "${umasks[$i]}" "$dir"; then
        echo "FAIL: building the package in $dir as ${builders[$i]} (see configure.log and build.log there)"
        trap - EXIT
        exit 1
    fi
done

zips=("${dirs[0]}"/build/x86/Quivex-*-win32.zip)
a="${zips[0]}"
b="${dirs[1]}/build/x86/$(basename "$a")"
sums="$(sha256sum "$a" "$b" | sed 's/^/    /')"
if cmp "$a" "$b"; then
    echo "ok: $(basename "$a") ($(stat -c %s "$a") bytes) of $commit is the same built by ${builders[0]} and ${builders[1]}"
    echo "$sums"
    exit 0
fi
echo "FAIL: $(basename "$a") differs between ${builders[0]} in ${dirs[0]} and ${builders[1]} in ${dirs[1]}"
echo "$sums"
trap - EXIT  # both stay for a look
exit 1
