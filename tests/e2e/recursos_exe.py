#!/usr/bin/env python3
"""Checks the Windows executable as shipped: GUI subsystem, only system DLLs imported, and
the resources (icon in nine sizes whose 256 image is the PNG, manifest, version block).

    recursos_exe.py sms-agent.exe icone.png
"""

import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = {16, 20, 24, 32, 40, 48, 64, 128, 256}
# DLLs every Windows 10 has; anything else (a compiler runtime, a library) would have to be
# shipped beside the executable.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "bcryptprimitives.dll",
    "msvcrt.dll", "opengl32.dll", "winmm.dll", "dwmapi.dll", "shlwapi.dll", "secur32.dll",
    "iphlpapi.dll", "userenv.dll", "wtsapi32.dll", "comctl32.dll", "comdlg32.dll",
    "normaliz.dll", "wldap32.dll", "imm32.dll", "version.dll", "setupapi.dll",
    "cfgmgr32.dll", "ntdll.dll", "dbghelp.dll", "psapi.dll", "rpcrt4.dll", "wintrust.dll",
}

# The loader takes a static import from the exe's own folder before System32 unless it is a
# KnownDLL (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10):
# every other DLL is delay-loaded, after the entry point restricted the search to System32.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
}


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        if struct.unpack_from("<H", data, opt)[0] != 0x20B:
            raise ValueError("not a 64-bit (PE32+) executable")
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        count = struct.unpack_from("<I", data, opt + 108)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(count)]
        self.sections = []
        for i in range(sections):
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, opt + opt_size + 40 * i + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"address {rva:#x} outside every section")

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        rva = self.dirs[1][0]
        if not rva:
            return []
        names, pos = [], self.offset(rva)
        while True:
            desc = struct.unpack_from("<IIIII", self.data, pos)
            if not any(desc):
                return names
            names.append(self.cstring(desc[3]))
            pos += 20

    def resources(self):
        """{type: {id: bytes}} of the first language of each resource."""
        out = {}
        for (rtype, rid, _), blob in self.resources_by_language().items():
            out.setdefault(rtype, {}).setdefault(rid, blob)
        return out

    def resources_by_language(self):
        """{(type, id, language): bytes} of every resource, in the directory's order."""
        out = {}
        if len(self.dirs) < 3 or not self.dirs[2][0]:
            return out
        base = self.offset(self.dirs[2][0])

        def entries(off):
            named, ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)
                yield name, target

        for rtype, t in entries(0):
            for rid, n in entries(t & 0x7FFFFFFF):
                for lang, leaf in entries(n & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    out[(rtype, rid, lang)] = self.data[start:start + size]
        return out


def version_strings(blob):
    """The StringFileInfo values and the fixed file info of a VS_VERSIONINFO blob."""
    values, fixed = {}, None

    def node(pos, end):
        nonlocal fixed
        length, value_length, kind = struct.unpack_from("<HHH", blob, pos)
        key_end = pos + 6
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[pos + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        stop = pos + length
        if key == "VS_VERSION_INFO":
            fixed = struct.unpack_from("<13I", blob, value)
            child = (value + value_length + 3) & ~3
        elif kind == 1 and value_length:
            text = blob[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            values[key] = text
            child = stop
        else:
            child = (value + (value_length if kind == 0 else 2 * value_length) + 3) & ~3
        while child < stop:
            child = node(child, stop)
        return (stop + 3) & ~3

    node(0, len(blob))
    return values, fixed


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: recursos_exe.py sms-agent.exe icone.png")
    with open(sys.argv[1], "rb") as f:
        pe = Pe(f.read())
    with open(sys.argv[2], "rb") as f:
        png = f.read()
    failures = []

    def check(ok, text):
        if not ok:
            failures.append(text)

    check(pe.subsystem == 2, f"subsystem {pe.subsystem}, expected 2 (Windows GUI)")
    foreign = [n for n in pe.imports()
               if n.lower() not in SYSTEM_DLLS and not n.lower().startswith("api-ms-win-")]
    check(not foreign, f"imports DLLs that are not part of Windows: {foreign}")
    searched = [n for n in pe.imports() if n.lower() not in KNOWN_DLLS]
    check(not searched, f"static imports that are not KnownDLLs (delay-load them): {searched}")

    res = pe.resources()
    groups = res.get(RT_GROUP_ICON, {})
    check(len(groups) == 1, f"{len(groups)} icon groups, expected 1")
    if groups:
        group = next(iter(groups.values()))
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        sizes, ids = {}, []
        for i in range(count):
            w, h, _, _, _, bpp, _, rid = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes[w or 256] = rid
            check((w or 256) == (h or 256) and bpp == 32, f"icon entry {w}x{h} at {bpp} bits")
        check(kind == 1 and set(sizes) == ICON_SIZES, f"icon sizes {sorted(sizes)}")
        icons = res.get(RT_ICON, {})
        check(all(rid in icons for rid in sizes.values()), "icon group names missing images")
        if 256 in sizes and sizes[256] in icons:
            check(icons[sizes[256]] == png, "the 256x256 icon image is not icone.png")

    manifest = res.get(RT_MANIFEST, {}).get(1)
    check(manifest is not None, "no manifest (RT_MANIFEST 1)")
    if manifest is not None:
        root = ET.fromstring(manifest)
        by_tag = {el.tag.split("}")[-1]: el for el in root.iter()}
        level = by_tag.get("requestedExecutionLevel")
        check(level is not None and level.get("level") == "requireAdministrator" and
              level.get("uiAccess") == "false", "execution level is not requireAdministrator")
        check(getattr(by_tag.get("dpiAwareness"), "text", None) == "PerMonitorV2",
              "dpiAwareness is not PerMonitorV2")
        check(getattr(by_tag.get("dpiAware"), "text", None) == "true/pm", "dpiAware is not true/pm")
        os_ids = {el.get("Id") for el in root.iter() if el.tag.endswith("supportedOS")}
        check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in os_ids, "Windows 10 not supported")

    version = next(iter(res.get(RT_VERSION, {}).values()), None)
    check(version is not None, "no version block")
    if version is not None:
        values, fixed = version_strings(version)
        check(fixed is not None and fixed[0] == 0xFEEF04BD, "no fixed file info")
        if fixed:
            check(fixed[2:6] == (0x10000, 0, 0x10000, 0),
                  f"file/product version {[hex(v) for v in fixed[2:6]]}, expected 1.0.0.0")
        for key, want in (("FileDescription", "SMS Olvan - Agente da chipeira"),
                          ("ProductName", "SMS Olvan - Agente da chipeira"),
                          ("OriginalFilename", "sms-agent.exe"),
                          ("FileVersion", "1.0.0.0"), ("ProductVersion", "1.0.0.0")):
            check(values.get(key) == want, f"{key} is {values.get(key)!r}, expected {want!r}")
        check(bool(values.get("CompanyName")), "no CompanyName")

    for text in failures:
        print(text)
    print(f"{sys.argv[1]}: {'ok' if not failures else f'{len(failures)} problem(s)'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
