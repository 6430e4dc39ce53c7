#!/usr/bin/env python3
"""Checks of the Windows build's files, read with pefile (Debian python3-pefile).

  check_pe.py version FILE VERSION
                              the version record: VERSION (e.g. 1.1.0, written 1.01.0),
                              FILE's own name, Japanese, code page 932
  check_pe.py program FILE    a PE32 i386 console program needing only system DLLs
  check_pe.py library FILE    an i386 DLL exporting exactly SetNkfOption, NkfConvert and QuilletConvertBlock
  check_pe.py manifest FILE   one application manifest: asInvoker, Windows 7 to 11 supported

Prints each problem and exits 1 when there is one.
"""

import os
import sys
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:
    print("pefile is missing: apt-get install python3-pefile")
    sys.exit(1)

MACHINE_I386 = 0x014C
MAGIC_PE32 = 0x010B
SUBSYSTEM_CONSOLE = 3
LANG_JAPANESE = 0x0411
CODE_PAGE_932 = 932
VFT_APP = 1
VFT_DLL = 2

# DLLs every Windows installation has; the compiler's own runtime DLLs
# (libstdc++-6.dll, libgcc_s_dw2-1.dll, libwinpthread-1.dll) are not among them.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"}

EXPECTED_EXPORTS = {"SetNkfOption", "NkfConvert", "QuilletConvertBlock"}

# The compatibility GUIDs of the Windows versions the program declares.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1


def display_version(version):
    """'1.1.0' -> '1.01.0': the minor in two digits, as the version records write it."""
    major, minor, patch = version.split(".")
    return "%s.%02d.%s" % (major, int(minor), patch)


def check_version(pe, version, file_name):
    problems = []
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return ["no version record"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    wanted_numbers = tuple(int(part) for part in version.split(".")) + (0,)
    for label, ms, ls in [("FILEVERSION", fixed.FileVersionMS, fixed.FileVersionLS),
                          ("PRODUCTVERSION", fixed.ProductVersionMS, fixed.ProductVersionLS)]:
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != wanted_numbers:
            problems.append("%s is %s, expected %s" % (label, ",".join(map(str, got)),
                                                       ",".join(map(str, wanted_numbers))))
    wanted_type = VFT_DLL if pe.is_dll() else VFT_APP
    if fixed.FileType != wanted_type:
        problems.append("FILETYPE is %d, expected %d" % (fixed.FileType, wanted_type))

    tables, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables.update({t.LangID.decode("ascii").lower(): t.entries for t in info.StringTable})
        elif info.Key == b"VarFileInfo":
            translations += [v.entry.get(b"Translation") for v in info.Var]
    strings = tables.get("041103a4")
    if strings is None:
        problems.append("no string table 041103a4 (found %s)" % sorted(tables))
        strings = {}
    wanted_text = display_version(version).encode("ascii")
    for key in [b"FileVersion", b"ProductVersion"]:
        if strings.get(key) != wanted_text:
            problems.append("%s is %r, expected %r" % (key.decode(), strings.get(key), wanted_text))
    if strings.get(b"OriginalFilename", b"").lower() != file_name.lower().encode("ascii"):
        problems.append("OriginalFilename is %r, expected %r" % (strings.get(b"OriginalFilename"), file_name))
    for key in [b"ProductName", b"FileDescription"]:
        if not strings.get(key, b"").strip():
            problems.append("%s is missing or empty" % key.decode())
    wanted = "0x%04x 0x%04x" % (LANG_JAPANESE, CODE_PAGE_932)
    if [t.lower() if t else t for t in translations] != [wanted]:
        problems.append("Translation is %r, expected [%r] (0x0411, 932)" % (translations, wanted))

    languages = [entry.data.lang | entry.data.sublang << 10
                 for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 if kind.id == pefile.RESOURCE_TYPE["RT_VERSION"]
                 for name in kind.directory.entries
                 for entry in name.directory.entries]
    if languages != [LANG_JAPANESE]:
        problems.append("version resource languages %s, expected [0x0411]"
                        % [hex(lang) for lang in languages])
    return problems


def check_image(pe, want_dll):
    problems = []
    if pe.FILE_HEADER.Machine != MACHINE_I386:
        problems.append("machine 0x%04x, expected i386 (0x014c)" % pe.FILE_HEADER.Machine)
    if pe.OPTIONAL_HEADER.Magic != MAGIC_PE32:
        problems.append("optional header magic 0x%04x, expected PE32 (0x010b)" % pe.OPTIONAL_HEADER.Magic)
    if pe.is_dll() != want_dll:
        problems.append("is %sa DLL" % ("not " if want_dll else ""))
    imports = [entry.dll.decode("ascii") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    foreign = [dll for dll in imports if dll.lower() not in SYSTEM_DLLS]
    if foreign:
        problems.append("needs DLLs beside the system ones: %s (all imports: %s)"
                        % (", ".join(foreign), ", ".join(imports)))
    return problems


def check_program(pe):
    problems = check_image(pe, want_dll=False)
    if pe.OPTIONAL_HEADER.Subsystem != SUBSYSTEM_CONSOLE:
        problems.append("subsystem %d, expected the console subsystem (3)" % pe.OPTIONAL_HEADER.Subsystem)
    return problems


def check_library(pe):
    problems = check_image(pe, want_dll=True)
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    symbols = exports.symbols if exports else []
    names = [s.name.decode("ascii") if s.name else "#%d" % s.ordinal for s in symbols]
    if sorted(names) != sorted(EXPECTED_EXPORTS):
        problems.append("exports %s, expected exactly %s (undecorated)"
                        % (sorted(names), sorted(EXPECTED_EXPORTS)))
    forwarded = [s.name for s in symbols if s.forwarder]
    if forwarded:
        problems.append("forwarded exports: %s" % forwarded)
    return problems


def manifests(pe):
    """(resource id, text) of every RT_MANIFEST resource."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return []
    return [(name.id, pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size))
            for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
            if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]
            for name in kind.directory.entries
            for entry in name.directory.entries]


def check_manifest(pe):
    found = manifests(pe)
    if [resource_id for resource_id, _ in found] != [CREATEPROCESS_MANIFEST_RESOURCE_ID]:
        return ["manifest resources %s, expected exactly one, id 1" % [i for i, _ in found]]
    try:
        root = ElementTree.fromstring(found[0][1])
    except ElementTree.ParseError as error:
        return ["manifest is not well-formed XML: %s" % error]
    problems = []
    levels = [e.attrib for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if [level.get("level") for level in levels] != ["asInvoker"]:
        problems.append("requestedExecutionLevel %s, expected one, asInvoker" % levels)
    elif levels[0].get("uiAccess", "false") != "false":
        problems.append("uiAccess is %r, expected false" % levels[0].get("uiAccess"))
    declared = {e.get("Id", "").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in declared]
    if missing:
        problems.append("manifest does not declare %s (supportedOS: %s)" % (missing, sorted(declared)))
    return problems


# The checks that need nothing but the file.
CHECKS = {"program": check_program, "library": check_library, "manifest": check_manifest}


def main(argv):
    if argv[:1] == ["version"] and len(argv) == 3:
        path = argv[1]
        problems = check_version(pefile.PE(path), argv[2], os.path.basename(path))
    elif len(argv) == 2 and argv[0] in CHECKS:
        path = argv[1]
        problems = CHECKS[argv[0]](pefile.PE(path))
    else:
        print(__doc__)
        return 2
    for problem in problems:
        print("FAIL %s: %s" % (path, problem))
    if not problems:
        print("ok %s: %s" % (argv[0], path))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
