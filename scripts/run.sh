#!/usr/bin/env bash
# One command for a fresh Debian 12 machine (as root): installs what is
# missing, builds the release zip and the test presets, and runs the zip's own
# Quivex under Wine against the virtual controller beneath Wine's HID stack
# playing a session (demo/scripts/demo.txt, or the
# script given), shown live, checked and drawn. In a window when there is a
# display, under Xvfb otherwise. Exit status: see ./scripts/run.sh --help.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Debian's own Python, which is the one that gets python3-matplotlib.
python=/usr/bin/python3
demo=("$python" -B "$root/demo/runner")

case "${1:-}" in
    -h|--help) [ -x "$python" ] && exec "${demo[@]}" --help ;;
esac
# A script that is not there is refused before minutes of installing and building.
skip=0
for arg in "$@"; do
    if [ "$skip" = 1 ]; then skip=0; continue; fi
    case "$arg" in
        --png) skip=1 ;;
        -*) ;;
        *) [ -f "$arg" ] && [ -r "$arg" ] || { echo "run: $arg: no such file" >&2; exit 2; } ;;
    esac
done

# Built from the source folder; the demo itself runs from the caller's, so
# that the paths given are the caller's.
(
    cd "$root"
    # Only setup's own remarks (what it installs), not the paths it prints.
    ./scripts/setup.sh | { grep '^setup:' || true; }
    # The release zip the demo runs, and the 32-bit test parts it runs beside.
    cmake --preset x86 >/dev/null
    cmake --build --preset x86 --target package | { grep -v '^\[' || true; }
    cmake --preset test-x86 >/dev/null
    cmake --build --preset test-x86 >/dev/null
    cmake --preset test >/dev/null
    cmake --build --preset test --target quivex_demo
)
exec "${demo[@]}" "$@"
