#!/usr/bin/env python3
"""Check the release zip that the x86 build's package target makes.

Usage: python3 tests/programs/package/package_test.py ZIP VERSION SOURCE_DIR HIDAPI_SOURCE_DIR

Unpacks ZIP in memory and checks its entries, that the binaries are 32-bit
x86 images (a GUI program, a console program, a DLL) without a link time,
that Quivex.exe and QuivexCheck.exe import only system DLLs, hidapi.dll and
XInput, that QuivexCheck.exe asks for no administrator rights, that
hidapi.dll imports only system DLLs, that the version record says VERSION,
that the README and the licence texts are there, that SHA256SUMS names every
other file with its checksum, and that the archive records nothing of who
built it: entries in byte order, fixed permissions, no owner ids, the last
commit's time. Prints one "ok:"/"FAIL:" line per check, then "N passed, M
failed"; exits 1 if anything failed.
"""
import hashlib
import os
import struct
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "resources"))
import resources_test as cr  # noqa: E402  (PE parsing and the check counters)

HIDAPI_LICENCES = ("LICENSE.txt", "LICENSE-bsd.txt", "LICENSE-gpl3.txt", "LICENSE-orig.txt")
# Our change to hidapi's code, byte for byte as the build applied it.
HIDAPI_PATCH = "licenses/hidapi/windows-two-threads.patch"
# What an elevated program may import by name: DLLs that Windows always maps
# from the system folder (its KnownDLLs, Vista onwards), plus the common
# controls, which the manifest binds to the side-by-side assembly. Anything
# else is looked for beside the program first.
SYSTEM_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
               "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "setupapi.dll",
               "shell32.dll", "shlwapi.dll", "user32.dll", "ws2_32.dll", "comctl32.dll"}
XINPUT_DLLS = {"xinput9_1_0.dll", "xinput1_3.dll", "xinput1_4.dll"}
IMAGE_FILE_DLL = 0x2000
SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3


def image_facts(data):
    """The COFF header's link time and characteristics."""
    pe = cr.u32(data, 0x3C)
    return cr.u32(data, pe + 8), cr.u16(data, pe + 22)


def export_time(image):
    rva = image.directory(0)[0]
    return cr.u32(image.data, image.offset(rva) + 4) if rva else None


def check_image(name, data, want_dll, allowed_imports, subsystem=SUBSYSTEM_GUI):
    try:
        image = cr.PE(data)
        imports = [n.lower() for n in image.imports()]
        link_time, characteristics = image_facts(data)
        exports = export_time(image)
    except (ValueError, IndexError, struct.error) as e:
        cr.check(f"{name} parses as a PE image", str(e), "a PE image", False)
        return None
    cr.check(f"{name} machine is i386", f"{image.machine:#06x}", "0x014c")
    cr.check(f"{name} optional header is PE32", f"{image.magic:#x}", "0x10b")
    cr.check(f"{name} is {'a DLL' if want_dll else 'a program'}", bool(characteristics & IMAGE_FILE_DLL), want_dll)
    if not want_dll:
        kind = "Windows GUI" if subsystem == SUBSYSTEM_GUI else "console"
        cr.check(f"{name} subsystem is {kind}", image.subsystem, subsystem)
    # A link time would make each build's bytes differ.
    cr.check(f"{name} carries no link time", link_time, 0)
    if exports is not None:
        cr.check(f"{name} export table carries no time", exports, 0)
    unexpected = [n for n in imports if n not in allowed_imports]
    cr.check(f"{name} imports nothing unexpected among {imports}", unexpected, [])
    return image


def commit_time(source_dir):
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                             check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    return int(out) if out.isdigit() else None


def check_layout(path, archive, source_dir):
    """Nothing in the archive may depend on who built it, where or how."""
    infos = archive.infolist()
    names = [i.filename for i in infos]
    cr.check("entries in byte order of their names", names == sorted(names, key=lambda n: n.encode()), True)
    with open(path, "rb") as f:
        raw = f.read()
    local_extra = [i.filename for i in infos if struct.unpack_from("<H", raw, i.header_offset + 28)[0]]
    cr.check("no entry has extra fields (owner ids, other times)",
             [i.filename for i in infos if i.extra] + local_extra, [])
    modes = {}
    for i in infos:
        mode = i.external_attr >> 16
        want = 0o040755 if i.is_dir() else 0o100755 if i.filename.endswith((".exe", ".dll")) else 0o100644
        if i.create_system != 3 or mode != want:
            modes[i.filename] = f"system {i.create_system}, mode {mode:o} (want 3, {want:o})"
    cr.check("permissions fixed", modes, {})
    times = sorted({i.date_time for i in infos})
    cr.check("one time for every entry", len(times), 1)
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    epoch = int(epoch) if epoch and epoch.isdigit() else commit_time(source_dir)
    if epoch is not None and times:
        # Zip times count in 2-second steps.
        want = time.gmtime(epoch - epoch % 2)[:6]
        cr.check("times are the last commit's (else build the package again)", times[0], want)


def check_sums(files):
    lines = files.get("SHA256SUMS", b"").decode("ascii", "replace").split("\r\n")
    want = [f"{hashlib.sha256(data).hexdigest()} *{name}" for name, data in sorted(files.items())
            if name != "SHA256SUMS"]
    cr.check("SHA256SUMS lists every other file with its checksum", lines, want + [""])


def check_runs_as_invoker(image):
    try:
        root = cr.ET.fromstring(image.resources()[(cr.RT_MANIFEST, 1)])
        levels = [{cr.local(k): v for k, v in e.attrib.items()}.get("level")
                  for e in root.iter() if cr.local(e.tag) == "requestedExecutionLevel"]
    except (KeyError, ValueError, IndexError, struct.error, cr.ET.ParseError) as e:
        levels = [f"no manifest: {type(e).__name__}"]
    cr.check("QuivexCheck.exe manifest execution level", levels, ["asInvoker"])


def text(data):
    return data.decode("utf-8").replace("\r\n", "\n")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.split("\n\n")[1])
    path, version, source_dir, hidapi_dir = sys.argv[1:]
    top = f"Quivex-{version}-win32"
    cr.check("package name", os.path.basename(path), f"{top}.zip")
    try:
        archive = zipfile.ZipFile(path)
    except (OSError, zipfile.BadZipFile) as e:
        cr.check("package opens as a zip", str(e), "a zip", False)
        print(f"{cr.passed} passed, {cr.failed} failed")
        return 1

    with archive:
        names = archive.namelist()
        files = {n[len(top) + 1:]: archive.read(n) for n in names if n.startswith(top + "/") and not n.endswith("/")}
        cr.check(f"every entry is inside {top}/", [n for n in names if not n.startswith(top + "/")], [])
        want = {"Quivex.exe", "QuivexCheck.exe", "hidapi.dll", "README.txt", "LICENSE.txt", "SHA256SUMS"}
        want |= {f"licenses/hidapi/{n}" for n in HIDAPI_LICENCES}
        want.add(HIDAPI_PATCH)
        cr.check("files in the package", sorted(files), sorted(want))
        cr.check("the archive's tests pass", archive.testzip(), None)
        check_layout(path, archive, source_dir)
    check_sums(files)

    program = files.get("Quivex.exe")
    if program is not None:
        image = check_image("Quivex.exe", program, False, SYSTEM_DLLS | XINPUT_DLLS | {"hidapi.dll"})
        if image is not None:
            try:
                cr.check_version(image.resources(), version)
            except KeyError as e:
                cr.check("version record present", f"no resource {e}", "present", False)
            except (ValueError, IndexError, struct.error, UnicodeDecodeError) as e:
                cr.check("version record parses", f"{type(e).__name__}: {e}", "well-formed data", False)
    # The check tool loads XInput and hidapi.dll as Quivex does, as the user.
    if "QuivexCheck.exe" in files:
        tool = check_image("QuivexCheck.exe", files["QuivexCheck.exe"], False,
                           SYSTEM_DLLS | XINPUT_DLLS | {"hidapi.dll"}, SUBSYSTEM_CONSOLE)
        if tool is not None:
            check_runs_as_invoker(tool)
    if "hidapi.dll" in files:
        check_image("hidapi.dll", files["hidapi.dll"], True, SYSTEM_DLLS)

    # Texts: Windows line ends for old Notepads, and the licences word for word.
    for name, data in sorted(files.items()):
        if name.endswith(".txt"):
            bare = data.replace(b"\r\n", b"").count(b"\n")
            cr.check(f"{name} has Windows line ends", f"{bare} bare line feeds", "none", bare == 0)
    sources = {"LICENSE.txt": os.path.join(source_dir, "LICENSE")}
    sources.update({f"licenses/hidapi/{n}": os.path.join(hidapi_dir, n) for n in HIDAPI_LICENCES})
    for name, source in sources.items():
        with open(source, "rb") as f:
            cr.check(f"{name} is {source}", name in files and text(files[name]) == text(f.read()), True)
    patch = os.path.join(source_dir, "hidapi", "windows-two-threads.patch")
    with open(patch, "rb") as f:
        cr.check(f"{HIDAPI_PATCH} is {patch}, byte for byte", files.get(HIDAPI_PATCH) == f.read(), True)

    print(f"{cr.passed} passed, {cr.failed} failed")
    return 1 if cr.failed else 0


if __name__ == "__main__":
    sys.exit(main())
