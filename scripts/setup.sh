#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root: the two
# MinGW-w64 cross compilers, clang and clang-tidy (the second compiler and the
# static analyser), wine64 and wine32 (the shipped programs are 32-bit: the
# i386 architecture is added for it; where the kernel runs no i386 code, QEMU's
# user-mode emulator from backports, registered for i386 programs), Xvfb,
# GoogleTest's sources and hidapi's Debian source package (unpacked into
# .deps/; the build patches a copy of it with patch). Safe to run again: it only installs what is missing, and two runs
# at once (two trees on one machine) wait for each other's package installs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/.deps"

# How long apt waits for another package install (another set-up, an
# unattended upgrade) to let go of its locks before giving up: ten minutes.
lock_wait_s=600
apt_get() {
    apt-get -o DPkg::Lock::Timeout="$lock_wait_s" "$@"
}
# apt-get update takes the package lists' lock without waiting for it, even
# with the time-out above, so it is tried again while that lock is the only
# thing that stops it. Its warnings are shown; a failure shows all it said.
apt_update() {
    local deadline=$((SECONDS + lock_wait_s)) said=0 out
    until out="$(apt_get update -qq 2>&1 >/dev/null)"; do
        if ! grep -q "Could not get lock" <<<"$out" || [ "$SECONDS" -ge "$deadline" ]; then
            printf '%s\n' "$out" >&2
            return 1
        fi
        if [ "$said" = 0 ]; then
            echo "setup: another package install holds apt's lists: waiting for it (at most $((lock_wait_s / 60)) minutes)"
            said=1
        fi
        sleep 2
    done
    [ -z "$out" ] || printf '%s\n' "$out" >&2
}

packages=(cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 clang clang-tidy
          wine64 wine32:i386 fonts-wine xvfb xauth x11-utils googletest dpkg-dev patch imagemagick python3 python3-matplotlib)

# wine32 is an i386 package: without the architecture apt cannot see it.
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Prints deb822 stanzas of the given type, one for each enabled "deb" source
# whose suites include the given release, read from both apt formats; with a
# third argument, that suite in place of the source's own.
derive_entries() {
    local type="$1" codename="$2" suite="${3:-}" f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v type="$type" -v rel="$codename" -v suite="$suite" '
            function flush() {
                if (isdeb && hasrel && enabled) {
                    print "Types: " type
                    for (i = 1; i <= n; i++) print keep[i]
                    print ""
                }
                n = 0; isdeb = 0; hasrel = 0; enabled = 1
            }
            BEGIN { enabled = 1 }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ { if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) isdeb = 1; next }
            /^Enabled:/ { if ($2 ~ /^(no|false)$/) enabled = 0 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == rel) hasrel = 1
                         if (suite != "") { keep[++n] = "Suites: " suite; next } }
            { keep[++n] = $0 }
            END { flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # deb [options] URI suite components...
        awk -v type="$type" -v rel="$codename" -v want="$suite" '
            $1 != "deb" { next }
            {
                i = 2; opts = ""
                if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
                uri = $i; suite = $(i + 1); comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps " " $j
                if (suite != rel) next
                print "Types: " type; print "URIs: " uri; print "Suites: " (want != "" ? want : suite)
                print "Components:" comps
                if (opts ~ /signed-by=/) { sub(/.*signed-by=/, "", opts); sub(/[] ].*/, "", opts); print "Signed-By: " opts }
                print ""
            }' "$f"
    done
}

# hidapi comes as Debian's source package, which needs a deb-src line.
need_src=0
ls "$deps"/hidapi-*/CMakeLists.txt >/dev/null 2>&1 || need_src=1

# The deb-src entry mirrors the machine's own configured sources for this
# release (same URIs, suites and components), so a local mirror, proxy or
# cache keeps working and no address is written here.
if [ "$need_src" = 1 ] && ! grep -rqsE "^[[:space:]]*deb-src|^Types:.*deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    src_entries="$(derive_entries deb-src "$codename")"
    if [ -z "$src_entries" ]; then
        echo "setup: no apt source for '$codename' to derive a deb-src entry from" >&2
        exit 1
    fi
    printf '%s\n' "$src_entries" > /etc/apt/sources.list.d/quivex-src.sources
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" = 1 ] || [ "$need_update" = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt_update
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]} (after any other package install now running: at most $((lock_wait_s / 60)) minutes)"
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Some virtual machines run 64-bit user code only: the kernel refuses every
# i386 program, Wine's 32-bit loader included. There the kernel is told to
# hand i386 programs to QEMU's user-mode emulator (binfmt_misc), so that the
# release's 32-bit programs still run. QEMU 7.2 (Debian 12's own) takes about
# a minute for each Wine start: it does not honour MAP_FIXED_NOREPLACE, so
# Wine's reservation of the address space falls back to tens of thousands of
# small maps, each a slow search. The backport (QEMU 10) honours it and
# starts a 32-bit program in under a second.
i386_loader=/usr/lib/wine/wine
binfmt=/proc/sys/fs/binfmt_misc
emulate_i386() {
    local codename bpo_entries fresh=0
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    if ! /usr/bin/qemu-i386 --version 2>/dev/null | grep -qE 'version (9|[1-9][0-9])\.'; then
        if [ ! -f /etc/apt/sources.list.d/quivex-backports.sources ]; then
            bpo_entries="$(derive_entries deb "$codename" "$codename-backports")"
            [ -n "$bpo_entries" ] || { echo "no apt source for '$codename' to derive a backports entry from"; return 1; }
            printf '%s\n' "$bpo_entries" > /etc/apt/sources.list.d/quivex-backports.sources
        fi
        echo "setup: installing qemu-user from $codename-backports (this machine runs no i386 code itself)"
        export DEBIAN_FRONTEND=noninteractive
        apt_update || return 1
        apt_get install -y -qq --no-install-recommends -t "$codename-backports" qemu-user >/dev/null || return 1
        fresh=1
    fi
    # An entry that works stays, so that programs starting meanwhile never
    # meet a gap. After an install it is made again: F opens QEMU at
    # registration, so the older entry would keep the older QEMU.
    if [ -e "$binfmt/quivex-i386" ] && [ "$fresh" = 0 ] && "$i386_loader" --version >/dev/null 2>&1; then
        return 0
    fi
    mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
    [ ! -e "$binfmt/quivex-i386" ] || echo -1 > "$binfmt/quivex-i386" || return 1
    # i386 ELF executables and shared objects.
    echo ':quivex-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
        > "$binfmt/register" || return 1
    "$i386_loader" --version >/dev/null 2>&1 || { echo "$i386_loader does not run under QEMU either"; return 1; }
}
# Without it the tests still run, on the 64-bit build, and say so.
if ! "$i386_loader" --version >/dev/null 2>&1 || [ -e "$binfmt/quivex-i386" ]; then
    if why="$(emulate_i386 2>&1)"; then
        printf '%s\n' "$why" | grep '^setup:' || true
    else
        echo "setup: i386 programs cannot run here (${why##*$'\n'}): the tests will run the 64-bit build in place of the release's 32-bit files" >&2
    fi
fi

# apt-get source checks every file it fetches against the archive's signed
# index. dpkg-source then looks for the uploader's own signature on the .dsc,
# which needs the uploader's key (debian-keyring, not installed), and says it
# could not check it: these lines, and only these, are expected of it.
expected_notes='^(gpgv: Signature made |gpgv: +using [A-Z0-9]+ key |gpgv: +issuer |'
expected_notes+="gpgv: Can't check signature: No public key$|"
expected_notes+='dpkg-source: warning: cannot verify inline signature for .*: no acceptable signature found$)'
if [ "$need_src" = 1 ]; then
    mkdir -p "$deps"
    # apt fetches as its own user, _apt, into a folder that user may write;
    # into root's .deps it would fetch as root, and say so.
    fetch="$(mktemp -d)"
    trap 'rm -rf "$fetch"' EXIT
    chown _apt "$fetch"
    if ! notes="$( (cd "$fetch" && apt-get source -qq --download-only hidapi >/dev/null &&
                    mv "$fetch"/hidapi_* "$deps"/ &&
                    cd "$deps" && dpkg-source -x --skip-patches hidapi_*.dsc >/dev/null) 2>&1)"; then
        printf '%s\n' "$notes" >&2
        exit 1
    fi
    # Anything else said, and all of it is shown.
    if [ -n "$notes" ] && grep -qvE "$expected_notes" <<<"$notes"; then
        printf '%s\n' "$notes" >&2
    fi
fi
ls -d "$deps"/hidapi-*/ | head -n1
