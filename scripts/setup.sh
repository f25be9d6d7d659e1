#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root: the two
# MinGW-w64 cross compilers, wine64, Xvfb, GoogleTest's sources and hidapi's
# Debian source package (unpacked into .deps/). Safe to run again: it only
# installs what is missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/.deps"

packages=(cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
          wine64 fonts-wine xvfb xauth x11-utils googletest dpkg-dev imagemagick python3)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# hidapi comes as Debian's source package, which needs a deb-src line.
need_src=0
ls "$deps"/hidapi-*/CMakeLists.txt >/dev/null 2>&1 || need_src=1

if [ "$need_src" = 1 ] && ! grep -rqs "deb-src\|Types:.*deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat > /etc/apt/sources.list.d/debian-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$need_src" = 1 ]; then
    mkdir -p "$deps"
    (cd "$deps" && apt-get source -qq --download-only hidapi >/dev/null && dpkg-source -x --skip-patches hidapi_*.dsc >/dev/null)
fi
ls -d "$deps"/hidapi-*/ | head -n1
