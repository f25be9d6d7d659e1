#!/usr/bin/env bash
# One command for a fresh Debian 12 machine (as root): installs what is
# missing, builds, and starts Quivex under Wine, on the user's display when
# there is one and under Xvfb otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --preset test >/dev/null
cmake --build --preset test --target Quivex

export QUIVEX_WINE_BUILD_DIR="$PWD/build/test"
exe="$PWD/build/test/app/Quivex.exe"
if [ -n "${DISPLAY:-}" ]; then
    exec ./cmake/wine-run.sh "$exe"
fi
echo "run: no display; starting Quivex under Xvfb (close it with Ctrl+C)"
exec xvfb-run -a -s "-screen 0 1024x768x24" ./cmake/wine-run.sh "$exe"
