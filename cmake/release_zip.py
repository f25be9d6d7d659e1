#!/usr/bin/env python3
"""Write the release zip: the given files under one top folder, with a
SHA256SUMS of them, and print the zip's own SHA-256.

Usage: release_zip.py ZIP TOP REPO NAME=PATH...

NAME is the file's path inside TOP (forward slashes), PATH where it is now.
The bytes depend on the files' contents alone, never on who builds, where,
with which umask or in which order the file system lists things: entries in
byte order of their names, fixed permissions, no owner ids, and every entry
stamped with SOURCE_DATE_EPOCH when that is set, else with the time of
REPO's last commit, else with 1980-01-01 (the earliest a zip can hold).
"""
import hashlib
import os
import subprocess
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC
SUMS = "SHA256SUMS"
MODE_DIR = 0o040755
MODE_PROGRAM = 0o100755
MODE_FILE = 0o100644
MSDOS_DIRECTORY = 0x10
UNIX = 3


def stamp(repo):
    """Seconds since 1970 that every entry carries."""
    chosen = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not chosen.isdigit():
        try:
            chosen = subprocess.run(["git", "-C", repo, "log", "-1", "--format=%ct"], capture_output=True,
                                    text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            chosen = ""
    return max(int(chosen), EARLIEST) if chosen.isdigit() else EARLIEST


def entry(name, when, mode):
    info = zipfile.ZipInfo(name, time.gmtime(when)[:6])
    # Stated, not taken from the host: Python would say MS-DOS on Windows.
    info.create_system = UNIX
    info.external_attr = mode << 16 | (MSDOS_DIRECTORY if name.endswith("/") else 0)
    info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
    return info


def main(argv):
    if len(argv) < 5 or not all("=" in a for a in argv[4:]):
        sys.exit(__doc__.split("\n\n")[1])
    path, top, repo = argv[1:4]
    files = {}
    for pair in argv[4:]:
        name, source = pair.split("=", 1)
        if name in files or name == SUMS:
            sys.exit(f"release_zip.py: {name} is named twice")
        try:
            with open(source, "rb") as f:
                files[name] = f.read()
        except OSError as e:
            sys.exit(f"release_zip.py: {name}: {e}")

    files[SUMS] = "".join(f"{hashlib.sha256(data).hexdigest()} *{name}\r\n"
                          for name, data in sorted(files.items())).encode("ascii")
    folders = {"/".join(name.split("/")[:i]) for name in files for i in range(1, name.count("/") + 1)}
    entries = {f"{top}/": None}
    entries.update({f"{top}/{folder}/": None for folder in folders})
    entries.update({f"{top}/{name}": data for name, data in files.items()})

    when = stamp(repo)
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w", compresslevel=9) as archive:
        for name in sorted(entries, key=lambda n: n.encode("utf-8")):
            data = entries[name]
            if data is None:
                archive.writestr(entry(name, when, MODE_DIR), b"")
            else:
                program = name.lower().endswith((".exe", ".dll"))
                archive.writestr(entry(name, when, MODE_PROGRAM if program else MODE_FILE), data)
    os.replace(partial, path)

    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    print(f"zip     {path}")
    print(f"        {len(files)} files, {os.path.getsize(path)} bytes, "
          f"times {time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(when))} UTC")
    print(f"sha256  {digest}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
