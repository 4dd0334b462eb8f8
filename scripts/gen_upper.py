#!/usr/bin/env python3
"""Prints the BMP simple upper-case table used by WideUpperCase98.

Each row is (first, last, delta, stride): every code point first, first+stride,
... last maps to itself plus delta. Regenerate with: python3 scripts/gen_upper.py
"""
import unicodedata

pairs = []
for cp in range(0x10000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    up = chr(cp).upper()
    # Letters with ypogegrammeni upper-case to two characters; their title case is the one-character form.
    if len(up) != 1 and len(chr(cp).title()) == 1:
        up = chr(cp).title()
    if len(up) == 1 and ord(up) != cp:
        pairs.append((cp, ord(up) - cp))

rows = []
for cp, delta in pairs:
    if rows:
        first, last, d, stride = rows[-1]
        if d == delta and (stride == 0 or cp - last == stride) and cp - last in (1, 2):
            rows[-1] = (first, cp, d, cp - last)
            continue
    rows.append((cp, cp, delta, 0))

print(f"// Unicode {unicodedata.unidata_version}, simple upper-case mappings of the BMP.")
print("constexpr TUpperRange UpperRanges[] = {")
for first, last, d, stride in rows:
    print(f"    {{0x{first:04X}, 0x{last:04X}, {d}, {max(stride, 1)}}},")
print("};")
