#!/usr/bin/env python3
"""Turns the IEEE registries (ieee-data's CSV files) into a C++ source of sorted
prefix tables over one pool of maker names, each name stored once.

usage: gen_vendor_registry.py OUT.cpp MA-L.csv MA-M.csv MA-S.csv IAB.csv
"""
import csv
import sys

# Rows that name no maker: assignments kept private, and the MA-L blocks the
# registry itself split into MA-M/MA-S (a longer match names the real maker).
NOT_A_MAKER = {"private", "ieee registration authority"}

# (table, digits, C type) in the order the source declares them.
TABLES = [("ma_l", 6, "Row24"), ("ma_m", 7, "Row24"), ("ma_s", 9, "Row36"), ("iab", 9, "Row36")]


def read_rows(path, digits):
    rows = {}
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        reader = csv.reader(f)
        next(reader, None)
        for line, row in enumerate(reader, start=2):
            if len(row) < 3:
                continue
            prefix = row[1].strip().upper()
            name = " ".join(row[2].split())
            if len(prefix) != digits or any(c not in "0123456789ABCDEF" for c in prefix):
                sys.exit(f"{path}:{line}: prefix {prefix!r} is not {digits} hex digits")
            if not name or name.lower() in NOT_A_MAKER:
                continue
            # A prefix listed twice keeps its first row (the files list each once).
            rows.setdefault(int(prefix, 16), name)
    return sorted(rows.items())


def c_string(data):
    # Three-digit octal escapes for everything outside plain printable ASCII, so
    # no escape can run into the character after it.
    out = []
    for b in data:
        c = chr(b)
        if c in '"\\?' or b < 0x20 or b > 0x7E:
            out.append("\\%03o" % b)
        else:
            out.append(c)
    return "".join(out)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    out_path, sources = sys.argv[1], sys.argv[2:]
    pool = bytearray()
    offsets = {}
    tables = []
    for (table, digits, ctype), path in zip(TABLES, sources):
        rows = read_rows(path, digits)
        entries = []
        for prefix, name in rows:
            if name not in offsets:
                offsets[name] = len(pool)
                pool += name.encode("utf-8") + b"\0"
            entries.append((prefix, offsets[name]))
        tables.append((table, ctype, entries))

    lines = [
        "// Generated at build time from the IEEE registries (ieee-data); do not edit.",
        '#include "fingerprint/vendor_registry.hpp"',
        "",
        "namespace tarvo::fingerprint::registry_data {",
        "",
        f"// {len(offsets)} distinct names, NUL-terminated, {len(pool)} bytes.",
        "extern const char name_pool[];",
        "const char name_pool[] =",
    ]
    chunk = 96
    for i in range(0, len(pool), chunk):
        lines.append(f'    "{c_string(pool[i:i + chunk])}"')
    lines[-1] += ";"
    for table, ctype, entries in tables:
        lines.append("")
        lines.append(f"const {ctype} {table}_rows[] = {{")
        for prefix, off in entries:
            lines.append(f"    {{0x{prefix:X}u, {off}u}},")
        lines.append("};")
        lines.append(f"const std::span<const {ctype}> {table}{{{table}_rows}};")
    lines.append("")
    lines.append("}  // namespace tarvo::fingerprint::registry_data")
    with open(out_path, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
