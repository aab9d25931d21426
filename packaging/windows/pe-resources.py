#!/usr/bin/env python3
"""Reads what a Windows program file says about itself: its version record, its manifest and
its icon, straight from the file's resources (no Windows, no wine needed).

  pe-resources.py FILE.exe                        print them
  pe-resources.py --expect-version 1.0.0.0 FILE   also check traqueta's rules: file and
      product version as given (fixed part and strings), no other strings, and a manifest
      asking for common controls 6.0.0.0 and level "asInvoker" with uiAccess false.
      Exits 1, saying what is wrong, when a rule does not hold.
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(data):
    """{(type, name, language): bytes} of the file's resource tree (ids only; names as str)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if not rsrc_size:
        return {}
    table = optional + optional_size
    spans = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw in spans:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    base = offset(rsrc_rva)

    def entry_name(value):
        if value & 0x80000000:  # a name: length-prefixed UTF-16
            at = base + (value & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return value

    found = {}

    def walk(at, path):
        named, ids = struct.unpack_from("<12xHH", data, base + at)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            key = path + (entry_name(name),)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, key)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                found[key] = data[offset(rva):offset(rva) + size]

    walk(0, ())
    return found


def version_record(blob):
    """(file version, product version, {string: value}) of a VS_VERSIONINFO block."""
    strings = {}

    def block(at):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end_key = at + 6
        while blob[end_key:end_key + 2] != b"\0\0":
            end_key += 2
        key = blob[at + 6:end_key].decode("utf-16-le")
        value_at = (end_key + 2 + 3) & ~3
        value = blob[value_at:value_at + (2 * value_length if kind == 1 else value_length)]
        child = (value_at + len(value) + 3) & ~3
        children = []
        while child < at + length:
            children.append(block(child))
            child = children[-1][3]
        return key, value, children, (at + length + 3) & ~3

    key, fixed, children, _ = block(0)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise ValueError("no VS_VERSION_INFO with a fixed part")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", fixed, 8)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, values, _ in tables:
                for string, value, _, _ in values:
                    strings[string] = value.decode("utf-16-le").rstrip("\0")
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def manifest_facts(text):
    """(common controls version or None, execution level, uiAccess) from a manifest."""
    root = ET.fromstring(text)
    controls = level = ui_access = None
    for element in root.iter():
        tag = element.tag.split("}")[-1]
        if tag == "assemblyIdentity" and element.get("name") == "Microsoft.Windows.Common-Controls":
            controls = element.get("version")
        if tag == "requestedExecutionLevel":
            level, ui_access = element.get("level"), element.get("uiAccess")
    return controls, level, ui_access


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect-version")
    parser.add_argument("file")
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        found = resources(f.read())
    problems = []

    versions = [blob for (kind, *_), blob in found.items() if kind == RT_VERSION]
    if versions:
        file_version, product_version, strings = version_record(versions[0])
        print(f"version record: file {file_version}, product {product_version}")
        for name, value in strings.items():
            print(f"  {name}: {value}")
        if args.expect_version:
            expected = {"FileVersion": args.expect_version, "ProductVersion": args.expect_version}
            if (file_version, product_version) != (args.expect_version,) * 2:
                problems.append(f"fixed versions {file_version}/{product_version}")
            if strings != expected:
                problems.append(f"strings {strings}, expected exactly {expected}")
    else:
        print("version record: none")
        problems.append("no version record")

    manifests = [blob for (kind, *_), blob in found.items() if kind == RT_MANIFEST]
    if manifests:
        controls, level, ui_access = manifest_facts(manifests[0])
        print(f"manifest: common controls {controls}, execution level {level}, uiAccess {ui_access}")
        if (controls, level, ui_access) != ("6.0.0.0", "asInvoker", "false"):
            problems.append("manifest does not ask for common controls 6.0.0.0, asInvoker, no uiAccess")
        if len(manifests) > 1:
            problems.append(f"{len(manifests)} manifests")
    else:
        print("manifest: none")
        problems.append("no manifest")

    groups = [blob for (kind, *_), blob in found.items() if kind == RT_GROUP_ICON]
    if groups:
        count = struct.unpack_from("<H", groups[0], 4)[0]
        sizes = [groups[0][6 + 14 * i] or 256 for i in range(count)]
        print(f"icon: {count} images, {', '.join(f'{s}x{s}' for s in sizes)}")

    if args.expect_version and problems:
        for problem in problems:
            print(f"FAIL: {problem}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
