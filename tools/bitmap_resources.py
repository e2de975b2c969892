#!/usr/bin/env python3
"""Writes a program module's resource table: deterministic pictures as DIBs
(40-byte info header, bottom-up rows), an icon file of 16 colours, and a
C++ source that embeds them (.incbin) and exports the table that the
window system's LoadBitmap and LoadIcon read by name.

usage: bitmap_resources.py OUT_DIR OUT_CPP RESOURCE...
  RESOURCE is NAME:WIDTHxHEIGHT:BITS for a bitmap, or icon:NUMBER.
"""
import os
import struct
import sys


def picture(name, w, h, x, y):
    """The colour (r, g, b) of pixel (x, y): a pattern of its own per name."""
    seed = sum(name.encode()) & 0xFF
    if "PREVIEW" in name or name == "IDB_BITMAP1":
        return (x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), (seed + (x ^ y)) & 0xFF)
    if "CONTROLS" in name:
        v = 64 + (x * 128) // max(w - 1, 1)
        return (v, v, v)
    # Button pictures: a disc on a field of their own colour.
    cx, cy, r = w / 2, h / 2, min(w, h) / 3
    inside = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r
    base = {"IDB_PHOTOBITMAP": (40, 80, 200), "IDB_VIDEOBITMAP": (200, 40, 40),
            "IDB_SETTINGSBITMAP": (40, 160, 60)}.get(name, (seed, 255 - seed, 128))
    return (255, 255, 255) if inside else base


def dib(name, w, h, bits):
    row = (w * bits // 8 + 3) & ~3
    out = bytearray(struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, row * h, 2835, 2835, 0, 0))
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = picture(name, w, h, x, y)
            line += bytes((b, g, r)) if bits == 24 else bytes((b, g, r, 255))
        line += bytes(row - len(line))
        out += line
    return bytes(out)


def icon():
    """An icon file with a 32 x 32 and a 16 x 16 image of 16 colours."""
    palette = b"".join(struct.pack("<BBBB", (i * 37) & 0xFF, (i * 91) & 0xFF, (i * 53) & 0xFF, 0) for i in range(16))
    images = []
    for size in (32, 16):
        xor_row = (size * 4 // 8 + 3) & ~3
        and_row = (size // 8 + 3) & ~3
        bits = bytearray()
        for y in range(size):
            line = bytearray()
            for x in range(0, size, 2):
                hi, lo = ((x + y) // 4) % 16, ((x + 1 + y) // 4) % 16
                line.append(hi << 4 | lo)
            bits += line + bytes(xor_row - len(line))
        mask = bytes(and_row * size)
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(bits) + len(mask), 0, 0, 16, 0)
        images.append((size, header + palette + bytes(bits) + mask))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main():
    out_dir, out_cpp = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    entries = []
    for item in sys.argv[3:]:
        parts = item.split(":")
        if parts[0] == "icon":
            kind, name, data = "ICON", "#" + parts[1], icon()
            fname = "icon_%s.ico" % parts[1]
        else:
            w, h = (int(v) for v in parts[1].split("x"))
            kind, name, data = "BITMAP", parts[0], dib(parts[0], w, h, int(parts[2]))
            fname = parts[0] + ".dib"
        path = os.path.join(out_dir, fname)
        with open(path, "wb") as f:
            f.write(data)
        entries.append((kind, name, path, len(data)))
    lines = ["// Made by tools/bitmap_resources.py: the module's resource table.",
             '#include "wince/gwe.h"', ""]
    for i, (_, _, path, _) in enumerate(entries):
        lines.append('asm(".section .rodata\\n.balign 4\\n.hidden wince_res_%d\\nwince_res_%d:\\n.incbin \\"%s\\"\\n.previous");'
                     % (i, i, path))
        lines.append('extern "C" const unsigned char wince_res_%d[];' % i)
    lines.append("")
    lines.append("namespace {")
    lines.append("const WinceResource k_resources[] = {")
    for i, (kind, name, _, size) in enumerate(entries):
        lines.append('    {"%s", "%s", wince_res_%d, %du},' % (kind, name, i, size))
    lines.append("};")
    lines.append("} // namespace")
    lines.append("")
    lines.append('extern "C" __attribute__((visibility("default"))) const WinceResource* wince_module_resources(unsigned* count) {')
    lines.append("    *count = sizeof k_resources / sizeof k_resources[0];")
    lines.append("    return k_resources;")
    lines.append("}")
    text = "\n".join(lines) + "\n"
    if not os.path.exists(out_cpp) or open(out_cpp).read() != text:
        with open(out_cpp, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
