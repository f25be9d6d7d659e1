#!/usr/bin/env python3
"""Unpacks the release zip into a fresh folder for the program tests and
checks every file against the zip's own SHA256SUMS before anything runs it.

    unpack_release.py ZIP DEST

Prints the SHA-256 of each program and library the tests run, as the user
would check them, and exits 1 when a file differs from its sum, the sums list
a file the zip lacks, or the zip holds a file the sums do not list."""

import hashlib
import shutil
import sys
import zipfile
from pathlib import Path, PurePosixPath

SUMS = "SHA256SUMS"
# What the program tests run: shown so that a run names the bytes it judged.
RUN_BY_TESTS = ("Quivex.exe", "QuivexCheck.exe", "hidapi.dll")


def parse_sums(text, zip_path):
    sums = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        digest, sep, name = line.partition(" *")
        if not sep or len(digest) != 64:
            sys.exit(f"{zip_path}:{SUMS}:{number}: not a 'DIGEST *NAME' line: {line!r}")
        sums[name] = digest
    return sums


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: unpack_release.py ZIP DEST")
    zip_path, dest = Path(argv[1]), Path(argv[2])
    if not zip_path.is_file():
        sys.exit(f"{zip_path}: no release zip (build the x86 preset's package target first)")
    with zipfile.ZipFile(zip_path) as archive:
        files = [i for i in archive.infolist() if not i.is_dir()]
        tops = {PurePosixPath(i.filename).parts[0] for i in files}
        if len(tops) != 1:
            sys.exit(f"{zip_path}: expected one top folder, found {sorted(tops)}")
        top = tops.pop()
        contents = {str(PurePosixPath(*PurePosixPath(i.filename).parts[1:])): archive.read(i) for i in files}

    if SUMS not in contents:
        sys.exit(f"{zip_path}: no {SUMS} in {top}/")
    sums = parse_sums(contents.pop(SUMS).decode("ascii"), zip_path)
    faults = []
    for name in sorted(set(sums) | set(contents)):
        if name not in contents:
            faults.append(f"{name}: listed in {SUMS}, missing from the zip")
        elif name not in sums:
            faults.append(f"{name}: in the zip, not in {SUMS}")
        elif hashlib.sha256(contents[name]).hexdigest() != sums[name]:
            faults.append(f"{name}: differs from its SHA-256 in {SUMS}")
    if faults:
        for fault in faults:
            print(f"{zip_path}: {fault}", file=sys.stderr)
        return 1

    # Made afresh: nothing of an earlier zip may stay beside these files.
    shutil.rmtree(dest, ignore_errors=True)
    for name, data in contents.items():
        path = dest / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (dest / SUMS).write_text("".join(f"{sums[n]} *{n}\r\n" for n in sorted(sums)), newline="")
    for name in RUN_BY_TESTS:
        print(f"shipped  {sums[name]}  {name}")
    print(f"shipped: {len(contents)} files of {zip_path.name} checked against {SUMS}, unpacked into {dest}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
