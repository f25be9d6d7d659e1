#!/usr/bin/env bash
# Runs a test-build Windows program under wine64 in the build tree's private
# prefix. The prefix is created once, under a lock, so that parallel test
# processes (and gtest discovery) never race to create it.
set -eu
: "${QUIVEX_WINE_BUILD_DIR:=$PWD}"
dir="$QUIVEX_WINE_BUILD_DIR"
while [ ! -f "$dir/CMakeCache.txt" ] && [ "$dir" != / ]; do dir="$(dirname "$dir")"; done
[ "$dir" = / ] && dir="$QUIVEX_WINE_BUILD_DIR"

export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;${QUIVEX_DLL_OVERRIDES:-}"
export WINEARCH=win64
WINE=/usr/lib/wine/wine64

if [ ! -f "$WINEPREFIX/.quivex-ready" ]; then
    exec 9>"$dir/wineprefix.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.quivex-ready" ]; then
        "$WINE" wineboot -i >/dev/null 2>&1 || true
        # A crashing test must fail at once, not sit in the crash dialog.
        "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
        /usr/lib/wine/wineserver -w
        touch "$WINEPREFIX/.quivex-ready"
    fi
    flock -u 9
fi

case "${1:-}" in
    --start-server) exec /usr/lib/wine/wineserver -p ;;
    --stop-server)  exec /usr/lib/wine/wineserver -k ;;
esac
exec "$WINE" "$@"
