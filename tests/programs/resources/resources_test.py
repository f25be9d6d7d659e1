#!/usr/bin/env python3
"""Check the PE headers, imports and resources of the shipping Quivex.exe.

Usage: python3 tests/programs/resources/resources_test.py path/to/Quivex.exe VERSION

VERSION is the one the build was given (CMake's project version).

The file is parsed here with the standard library only, so the check runs on
any build machine without Windows tools. Prints one "ok:"/"FAIL:" line per
check, then "N passed, M failed"; exits 1 if anything failed.
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 6, 14, 16, 24
MAX_SIZE = 256 * 1024

FLAGS = {
    "WS_POPUP": 0x80000000, "WS_VISIBLE": 0x10000000, "WS_CAPTION": 0x00C00000,
    "WS_SYSMENU": 0x00080000, "WS_THICKFRAME": 0x00040000,
    "WS_MINIMIZEBOX": 0x00020000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000,
    "DS_SETFONT": 0x40, "DS_FIXEDSYS": 0x0008, "DS_CENTER": 0x0800,
    "DS_MODALFRAME": 0x80, "SS_NOPREFIX": 0x80, "WS_EX_APPWINDOW": 0x00040000,
}
BUTTON, STATIC = 0x0080, 0x0082
CLASS_ATOMS = {"BUTTON": BUTTON, "STATIC": STATIC}
# Control type lives in the low bits of the style: (name, mask, value).
BS_PUSHBUTTON, BS_DEFPUSHBUTTON = ("BS_PUSHBUTTON", 0xF, 0), ("BS_DEFPUSHBUTTON", 0xF, 1)
SS_ICON = ("SS_ICON", 0x1F, 3)
ANY_TEXT = object()  # title must be a non-empty string, wording is free
SHELL_FONT = ("MS Shell Dlg", 8, 0, 0, 1)  # typeface, points, weight, italic, charset

# (id, class, title, (x, y, cx, cy), style flags set, style flags clear, type)
DIALOGS = [
    dict(id=102, caption="XBOX ONE Quivex", pos=(0, 0), size=(163, 62),
         style=("WS_POPUP", "WS_VISIBLE", "WS_CAPTION", "WS_SYSMENU", "WS_THICKFRAME",
                "WS_MINIMIZEBOX", "DS_SETFONT", "DS_FIXEDSYS"),
         not_style=("DS_CENTER", "DS_MODALFRAME"), ex_style=("WS_EX_APPWINDOW",),
         items=[
             (1000, BUTTON, "Start", (7, 7, 148, 30), ("WS_VISIBLE", "WS_TABSTOP"), (), BS_PUSHBUTTON),
             (1, BUTTON, "EXIT", (106, 41, 50, 14), ("WS_VISIBLE", "WS_TABSTOP"), (), BS_PUSHBUTTON),
             # Kept in the template but hidden: the program shows it when needed.
             (2, BUTTON, "Button1", (7, 41, 50, 14), ("WS_TABSTOP",), ("WS_VISIBLE",), BS_PUSHBUTTON),
         ]),
    dict(id=100, caption="About Quivex", pos=None, size=(170, 62),
         style=("WS_POPUP", "WS_CAPTION", "WS_SYSMENU", "DS_MODALFRAME", "DS_SETFONT", "DS_FIXEDSYS"),
         not_style=(), ex_style=(),
         items=[
             (-1, STATIC, 128, (14, 14, 21, 20), (), (), SS_ICON),
             (-1, STATIC, "Quivex, Version 1.0", (42, 14, 114, 8), ("SS_NOPREFIX", "WS_GROUP"), (), None),
             (-1, STATIC, ANY_TEXT, (42, 26, 114, 8), ("WS_GROUP",), (), None),
             (1, BUTTON, "OK", (113, 41, 50, 14), ("WS_GROUP", "WS_TABSTOP"), (), BS_DEFPUSHBUTTON),
         ]),
]
VERSION_STRINGS = {"FileDescription": "Quivex", "InternalName": "Quivex.exe", "OriginalFilename": "Quivex.exe"}
REQUIRED_DLLS = ("hidapi.dll",)
# Loaded at run time from the system folder only: an import would be looked
# for beside the program first, where anyone may have left a file.
LOADED_NOT_IMPORTED = ("xinput9_1_0.dll",)
# The exe must run on a bare Windows install, so no compiler runtime DLLs.
RUNTIME_DLLS = ("libgcc_s_dw2-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll")
RUNTIME_PREFIXES = ("msvcp", "vcruntime", "libgcc", "libstdc")
COMCTL6 = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
           "processorArchitecture": "x86", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
ICON_SIZES = sorted([(s, s, b) for s in (16, 24, 32, 48) for b in (4, 8, 32)] + [(0, 0, 32)])

passed = failed = 0


def check(name, got, want, ok=None):
    """Record one check; passes when got == want unless ok says otherwise."""
    global passed, failed
    if (got == want) if ok is None else ok:
        passed += 1
        print(f"ok: {name}")
    else:
        failed += 1
        print(f"FAIL: {name} (got {got!r}, want {want!r})")


def check_flags(name, value, want_set, want_clear):
    for flag in want_set:
        check(f"{name} has {flag}", f"{value:#010x}", f"bit {FLAGS[flag]:#x} set", value & FLAGS[flag])
    for flag in want_clear:
        check(f"{name} lacks {flag}", f"{value:#010x}", f"bit {FLAGS[flag]:#x} clear", not value & FLAGS[flag])


def u16(b, o): return struct.unpack_from("<H", b, o)[0]
def u32(b, o): return struct.unpack_from("<I", b, o)[0]
def align4(o): return (o + 3) & ~3


def wstr(b, o):
    """Read a NUL-terminated UTF-16LE string; return (text, offset past the NUL)."""
    end = o
    while u16(b, end):
        end += 2
    return b[o:end].decode("utf-16-le"), end + 2


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = u32(data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsect = struct.unpack_from("<HH", data, pe + 4)
        opt_size = u16(data, pe + 20)
        opt = pe + 24
        self.magic = u16(data, opt)
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.subsystem = u16(data, opt + 68)
        # Data directories sit 16 bytes further in PE32+; the magic check reports that case.
        dirs = opt + (96 if self.magic == 0x10B else 112)
        ndirs = u32(data, dirs - 4)
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(ndirs)]
        self.sections = [struct.unpack_from("<8sIIII", data, opt + opt_size + 40 * i) for i in range(nsect)]

    def offset(self, rva):
        for _, vsize, va, rawsize, raw in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rva - va + raw
        raise ValueError(f"RVA {rva:#x} is in no section")

    def directory(self, index):
        return self.dirs[index] if index < len(self.dirs) else (0, 0)

    def imports(self):
        names = []
        rva = self.directory(1)[0]
        while rva:
            o = self.offset(rva)
            if not any(struct.unpack_from("<5I", self.data, o)):
                break
            names.append(self.cstr(u32(self.data, o + 12)))
            rva += 20
        # Delay-loaded DLLs count too: they still have to be present at run time.
        rva = self.directory(13)[0]
        while rva and u32(self.data, self.offset(rva) + 4):
            names.append(self.cstr(u32(self.data, self.offset(rva) + 4)))
            rva += 32
        return names

    def cstr(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("ascii")

    def resources(self):
        """Map (type, id) -> bytes of the first language, for numeric type and id."""
        rva = self.directory(2)[0]
        if not rva:
            return {}
        base = self.offset(rva)

        def entries(off):
            named, ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)

        found = {}
        for rtype, sub in entries(0):
            for rid, lang_dir in entries(sub & 0x7FFFFFFF):
                if (rtype | rid) & 0x80000000 or not lang_dir & 0x80000000:
                    continue  # named resources are not used by this program
                _, leaf = next(entries(lang_dir & 0x7FFFFFFF))
                data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                o = self.offset(data_rva)
                found[(rtype, rid)] = self.data[o:o + size]
        return found


def check_headers(pe):
    check("machine is i386", f"{pe.machine:#06x}", "0x014c")
    check("optional header is PE32", f"{pe.magic:#x}", "0x10b")
    check("subsystem is Windows GUI", pe.subsystem, 2)
    check("subsystem version", pe.subsystem_version, (6, 0))


def check_imports(pe):
    dlls = [n.lower() for n in pe.imports()]
    for dll in REQUIRED_DLLS:
        check(f"imports {dll}", dll in dlls, True)
    for dll in LOADED_NOT_IMPORTED:
        check(f"does not import {dll}", dll in dlls, False)
    runtime = [n for n in dlls if n in RUNTIME_DLLS or n.startswith(RUNTIME_PREFIXES)]
    check(f"no compiler runtime DLL among imports {dlls}", runtime, [])


def local(name):
    return name.rsplit("}", 1)[-1]


def check_manifest(res):
    root = ET.fromstring(res[(RT_MANIFEST, 1)])
    elems = list(root.iter())

    def attrs(e): return {local(k): v for k, v in e.attrib.items()}

    level = [attrs(e) for e in elems if local(e.tag) == "requestedExecutionLevel"]
    check("manifest execution level", [(a.get("level"), a.get("uiAccess")) for a in level],
          [("requireAdministrator", "false")])
    idents = [attrs(i) for d in elems if local(d.tag) == "dependentAssembly"
              for i in d.iter() if local(i.tag) == "assemblyIdentity"]
    comctl = [a for a in idents if a.get("name") == COMCTL6["name"]]
    check("manifest depends on Common Controls 6", comctl, [COMCTL6])
    dpi = [(e.text or "").strip() for e in elems if local(e.tag) == "dpiAware"]
    check("manifest dpiAware", dpi, ["true"])


def version_block(b, o):
    """Parse one VS_VERSIONINFO-style block: (key, value bytes, children, end)."""
    length, vlen, vtype = struct.unpack_from("<HHH", b, o)
    end = o + length
    key, p = wstr(b, o + 6)
    p = align4(p)
    # Text values count UTF-16 units, binary values count bytes.
    vbytes = vlen * 2 if vtype == 1 else vlen
    value = b[p:min(p + vbytes, end)]
    children, p = [], align4(p + vbytes)
    while p + 6 <= end and u16(b, p):
        child = version_block(b, p)
        children.append(child)
        p = align4(child[3])
    return key, value, children, end


def version_parts(version):
    """"1.2.3" -> (1, 2, 3, 0): the four parts a version record holds."""
    parts = [int(p) for p in version.split(".")]
    return tuple(parts + [0] * (4 - len(parts)))


def check_version(res, version):
    # Only one version record is expected; its id does not matter.
    record = next((v for (t, _), v in sorted(res.items()) if t == RT_VERSION), None)
    if record is None:
        raise KeyError((RT_VERSION, "any id"))
    key, fixed, tables, _ = version_block(record, 0)
    check("version record key", key, "VS_VERSION_INFO")
    sig, _, fms, fls, pms, pls = struct.unpack_from("<6I", fixed)
    check("VS_FIXEDFILEINFO signature", f"{sig:#x}", "0xfeef04bd")
    want = version_parts(version)
    for label, ms, ls in (("file", fms, fls), ("product", pms, pls)):
        check(f"fixed {label} version is {version}", (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), want)
    want_text = ".".join(str(p) for p in want)
    blocks = {k: c for k, _, c, _ in tables}
    strings = {}
    for tkey, _, entries, _ in blocks.get("StringFileInfo", []):
        if tkey.upper() == "040904B0":
            strings = {k: v.decode("utf-16-le").split("\0")[0] for k, v, _, _ in entries}
    check("string table 040904B0 present", bool(strings), True)
    for name in ("FileVersion", "ProductVersion"):
        check(f"version string {name}", strings.get(name), want_text)
    for name, want in VERSION_STRINGS.items():
        check(f"version string {name}", strings.get(name), want)
    for name in ("ProductName", "LegalCopyright"):
        check(f"version string {name} is filled in", strings.get(name), "non-empty", bool(strings.get(name)))
    check("no CompanyName version string", strings.get("CompanyName"), None)
    trans = [struct.unpack("<2H", v[:4]) for k, v, _, _ in blocks.get("VarFileInfo", []) if k == "Translation"]
    check("VarFileInfo translation", [tuple(f"{x:#06x}" for x in t) for t in trans], [("0x0409", "0x04b0")])


def sz_or_ord(b, o):
    """Return (string, ordinal int, or None for empty; offset after the field)."""
    first = u16(b, o)
    if first == 0xFFFF:
        return u16(b, o + 2), o + 4
    if first == 0:
        return None, o + 2
    return wstr(b, o)


def parse_dialog(b):
    ex_style, style, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", b, 8)
    dlg = dict(ex_style=ex_style, style=style, pos=(x, y), size=(cx, cy))
    _, o = sz_or_ord(b, 26)  # menu
    _, o = sz_or_ord(b, o)   # window class
    dlg["caption"], o = sz_or_ord(b, o)
    if style & FLAGS["DS_SETFONT"]:
        points, weight, italic, charset = struct.unpack_from("<HHBB", b, o)
        face, o = wstr(b, o + 6)
        dlg["font"] = (face, points, weight, italic, charset)
    dlg["items"] = []
    for _ in range(count):
        o = align4(o)
        _, ex, st, x, y, cx, cy, cid = struct.unpack_from("<IIIhhhhI", b, o)
        cls, o = sz_or_ord(b, o + 24)
        title, o = sz_or_ord(b, o)
        o += 2 + u16(b, o)  # creation data
        cid = -1 if cid in (0xFFFF, 0xFFFFFFFF) else cid
        # Windows treats a predefined class given by name the same as its atom.
        cls = CLASS_ATOMS.get(cls.upper(), cls) if isinstance(cls, str) else cls
        dlg["items"].append(dict(id=cid, cls=cls, title=title, rect=(x, y, cx, cy), style=st))
    return dlg


def check_dialog(res, want):
    name = f"dialog {want['id']}"
    template = res[(RT_DIALOG, want["id"])]
    ver, sig = struct.unpack_from("<HH", template)
    check(f"{name} is DLGTEMPLATEEX", (ver, f"{sig:#x}"), (1, "0xffff"))
    if (ver, sig) != (1, 0xFFFF):
        return  # an old-style template has a different layout; nothing more to read
    dlg = parse_dialog(template)
    check(f"{name} caption", dlg["caption"], want["caption"])
    if want["pos"]:
        check(f"{name} position", dlg["pos"], want["pos"])
    check(f"{name} size", dlg["size"], want["size"])
    check(f"{name} font", dlg.get("font"), SHELL_FONT)
    check_flags(f"{name} style", dlg["style"], want["style"], want["not_style"])
    check_flags(f"{name} ex-style", dlg["ex_style"], want["ex_style"], ())
    items = dlg["items"]
    check(f"{name} control order (id, class)", [(i["id"], i["cls"]) for i in items],
          [(w[0], w[1]) for w in want["items"]])
    for n, (got, (cid, cls, title, rect, on, off, kind)) in enumerate(zip(items, want["items"]), 1):
        iname = f"{name} control #{n} (id {cid})"
        if title is ANY_TEXT:
            check(f"{iname} has text", got["title"], "non-empty", isinstance(got["title"], str) and got["title"])
        else:
            check(f"{iname} title", got["title"], title)
        check(f"{iname} rect", got["rect"], rect)
        check_flags(f"{iname} style", got["style"], on, off)
        if kind:
            check(f"{iname} is {kind[0]}", got["style"] & kind[1], kind[2])


def check_string_table(res):
    block = res[(RT_STRING, 101 // 16 + 1)]
    o = 0
    for _ in range(101 % 16):
        o += 2 + 2 * u16(block, o)
    n = u16(block, o)
    check("string 101", block[o + 2:o + 2 + 2 * n].decode("utf-16-le"), "&About Quivex...")


def check_icons(res):
    group = res[(RT_GROUP_ICON, 128)]
    count = u16(group, 4)
    check("icon group 128 entry count", count, 13)
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    sizes = [(w, h, bits) for w, h, _, _, _, bits, _, _ in entries]
    check(f"icon sizes (width, height, bits; 0 = 256) {sizes}", sorted(sizes), ICON_SIZES)
    # A wrong id or byte count here makes LoadIcon fail or read a truncated image.
    bad = []
    for *_, nbytes, iid in entries:
        image = res.get((RT_ICON, iid))
        if image is None or len(image) != nbytes:
            bad.append((iid, "missing" if image is None else len(image), nbytes))
    check("every icon image in group 128 present with its listed size", bad, [])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    path, version = sys.argv[1:]
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    check(f"file size {size} bytes is at most {MAX_SIZE}", size, f"<= {MAX_SIZE}", size <= MAX_SIZE)
    try:
        pe = PE(data)
        res = pe.resources()
    except (ValueError, struct.error) as e:
        check("PE file parses", str(e), "a PE image", False)
    else:
        groups = [("headers", check_headers, pe), ("imports", check_imports, pe),
                  ("manifest", check_manifest, res), ("version record", lambda r: check_version(r, version), res),
                  ("string table", check_string_table, res), ("icons", check_icons, res)]
        groups += [(f"dialog {d['id']}", lambda r, d=d: check_dialog(r, d), res) for d in DIALOGS]
        for label, fn, arg in groups:
            # A missing or broken resource fails its own group and the rest still run.
            try:
                fn(arg)
            except KeyError as e:
                check(f"{label} resource present", f"no resource {e}", "present", False)
            except (ValueError, IndexError, struct.error, UnicodeDecodeError, ET.ParseError) as e:
                check(f"{label} parses", f"{type(e).__name__}: {e}", "well-formed data", False)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
