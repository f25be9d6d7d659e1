#!/usr/bin/env bash
# One command for a fresh Debian 12 machine (as root): installs what is
# missing, configures and builds both presets, and runs every test under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

cmake --preset x86 >/dev/null
cmake --build --preset x86
cmake --preset test >/dev/null
cmake --build --preset test

# Create the private Wine prefix before ctest, which discovers the tests by
# running them under Wine.
QUIVEX_WINE_BUILD_DIR="$PWD/build/test" ./cmake/wine-run.sh --start-server
status=0
ctest --preset test || status=$?
QUIVEX_WINE_BUILD_DIR="$PWD/build/test" ./cmake/wine-run.sh --stop-server
exit "$status"
