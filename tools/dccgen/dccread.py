#!/usr/bin/env python3
"""An independent reader of the camera tuning-database format (standard
library only), used by the tests as an oracle.

  dccread.py dump DB.bin             the database's structure as JSON
  dccread.py check DESC.json DB.bin  compares a database with the description
                                     it was made from (typed-value payloads
                                     and explicit header words); prints OK or
                                     the differences
  dccread.py lookup DB.bin LOOKUPS    for each line MODULE ALG SECOND USECASE
                                     C0 ... C11 of the file LOOKUPS, a line of
                                     the lookup's result, detail and the
                                     offsets of the general data, use-case
                                     data and block (-1 when absent)
"""
import json
import struct
import sys

HEADER = 80
ANY_MODULE = 0xFFFF
COLOURS = {"R": 0, "Gr": 1, "Gb": 2, "B": 3}


def u32(db, off):
    return struct.unpack_from("<I", db, off)[0]


def s32(db, off):
    return struct.unpack_from("<i", db, off)[0]


def header(db, off):
    return list(struct.unpack_from("<20I", db, off))


def dump(db):
    comps = []
    off = 0
    while off + HEADER <= len(db):
        h = header(db, off)
        size = h[19]
        if size < 85 or off + size > len(db):
            comps.append({"offset": off, "header": h, "broken": True})
            break
        c = {"offset": off, "header": h, "module": h[0], "alg": h[1] & 0xFF, "second": h[2] & 0xFF,
             "checksum": h[5], "size": size}
        p = off + HEADER
        n = u32(db, p)
        p += 4
        entries = []
        for i in range(n):
            mask, area, asize = struct.unpack_from("<3I", db, p + 12 * i)
            entries.append({"mask": mask, "offset": area, "size": asize})
        p += 12 * n
        c["general"] = list(db[p:p + h[16]])
        areas = []
        for e in entries:
            a = off + e["offset"]
            area = {"data": list(db[a:a + h[17]])}
            if h[18]:
                t = a + h[17]
                dims = u32(db, t)
                idx = [u32(db, t + 4 + 4 * i) for i in range(dims)]
                q = t + 4 + 4 * dims
                m, blocks = u32(db, q), u32(db, q + 4)
                q += 8
                regions = []
                for r in range(m):
                    rec = q + r * 4 * (1 + 2 * dims)
                    regions.append({"block": u32(db, rec),
                                    "min": [s32(db, rec + 4 + 4 * i) for i in range(dims)],
                                    "max": [s32(db, rec + 4 + 4 * (dims + i)) for i in range(dims)]})
                base = q + m * 4 * (1 + 2 * dims)
                nb = (off + e["offset"] + e["size"] - base) // h[18]
                area.update({"conditions": idx, "block_count": blocks, "regions": regions,
                             "blocks": [list(db[base + b * h[18]:base + (b + 1) * h[18]]) for b in range(nb)]})
            areas.append(area)
        c["use_cases"] = entries
        c["areas"] = areas
        comps.append(c)
        off += size
    return {"size": len(db), "components": comps}


def pack_typed(items):
    out = bytearray()
    fmt = {"u8": "<B", "u16": "<H", "s16": "<h", "u32": "<I", "s32": "<i"}
    for item in items:
        (t, v), = item.items()
        vals = v if isinstance(v, list) else [v]
        for x in vals:
            if t == "acc":
                out += struct.pack("<B", COLOURS[x])
            else:
                out += struct.pack(fmt[t], x)
    return bytes(out)


def check(desc, db):
    d = dump(db)
    errors = []
    comps = desc["components"]
    if len(d["components"]) != len(comps):
        errors.append("%d components read, %d described" % (len(d["components"]), len(comps)))
    total = 0
    for i, (c, r) in enumerate(zip(comps, d["components"])):
        w = "component %d" % i
        total += r.get("size", 0)
        module = ANY_MODULE if c["module"] == "any" else c["module"]
        explicit = {int(k): v & 0xFFFFFFFF for k, v in c.get("header", {}).items()}
        want = {0: module, 1: c["alg"], 2: c.get("second", 1), 6: 109}
        for k in (3, 4) + tuple(range(7, 16)):
            want[k] = 0
        want.update(explicit)
        for k, v in want.items():
            if r["header"][k] != v:
                errors.append("%s: header word %d is %d, %d described" % (w, k, r["header"][k], v))
        ucs = c.get("use_cases", [])
        if len(r["use_cases"]) != len(ucs):
            errors.append("%s: %d use cases" % (w, len(r["use_cases"])))
            continue
        if isinstance(c.get("general"), list) and bytes(r["general"]) != pack_typed(c["general"]):
            errors.append("%s: general data differs" % w)
        # Use-case areas follow the general data in table order, back to back.
        at = HEADER + 4 + 12 * len(ucs) + r["header"][16]
        for k, (u, e, a) in enumerate(zip(ucs, r["use_cases"], r["areas"])):
            uw = "%s use case %d" % (w, k)
            if e["mask"] != u["mask"]:
                errors.append("%s: mask %d" % (uw, e["mask"]))
            if e["offset"] != at:
                errors.append("%s: offset %d, %d expected" % (uw, e["offset"], at))
            at += e["size"]
            if isinstance(u.get("data"), list) and bytes(a["data"]) != pack_typed(u["data"]):
                errors.append("%s: data differs" % uw)
            if "blocks" in u:
                if a.get("conditions") != u.get("conditions", []):
                    errors.append("%s: condition indexes %s" % (uw, a.get("conditions")))
                if a.get("block_count") != u.get("block_count", len(u["blocks"])):
                    errors.append("%s: block count %s" % (uw, a.get("block_count")))
                want_regions = [{"block": x.get("block", 0), "min": x["min"], "max": x["max"]}
                                for x in u.get("regions", [])]
                if a.get("regions") != want_regions:
                    errors.append("%s: regions %s" % (uw, a.get("regions")))
                for b, blk in enumerate(u["blocks"]):
                    if isinstance(blk, list) and (b >= len(a["blocks"]) or bytes(a["blocks"][b]) != pack_typed(blk)):
                        errors.append("%s: block %d differs" % (uw, b))
        if at != r["size"] and 19 not in explicit:
            errors.append("%s: size %d, areas end at %d" % (w, r["size"], at))
    if total != len(db):
        errors.append("components cover %d of %d bytes" % (total, len(db)))
    return errors


def select_block(db, table, end, bsize, cond):
    if table + 4 > end:
        return None
    n = u32(db, table)
    p = table + 4
    if n == 0 or n > 12 or p + 4 * n + 8 > end:
        return None
    idx = [u32(db, p + 4 * i) for i in range(n)]
    if any(i > 11 for i in idx):
        return None
    v = [cond[i] for i in idx]
    p += 4 * n
    m, blocks = u32(db, p), u32(db, p + 4)
    p += 8
    if m == 0 or blocks == 0:
        return None
    rec = 4 * (1 + 2 * n)
    if p + rec * m > end:
        return None
    base = p + rec * m
    chosen = 0
    for r in range(m):
        q = p + r * rec
        lo = [s32(db, q + 4 + 4 * i) for i in range(n)]
        hi = [s32(db, q + 4 + 4 * (n + i)) for i in range(n)]
        if all(lo[i] <= v[i] <= hi[i] for i in range(n)):
            chosen = u32(db, q)
            if chosen >= blocks:
                return None
            break
    blk = base + chosen * bsize
    return blk if blk + bsize <= end else None


def lookup(db, module, alg, second, use_case, cond):
    """(result, detail, general, use case data, block): offsets or -1."""
    none = (-1, -1, -1)
    last = 255
    off = 0
    size = len(db)
    while True:
        if size - off < HEADER:
            return (3, last) + none
        h = header(db, off)
        if not ((h[0] == module or h[0] == ANY_MODULE) and (h[1] & 0xFF) == alg and (h[2] & 0xFF) == second):
            if h[19] < 85 or h[19] > size - off:
                return (3, last) + none
            last = h[1] & 0xFF
            off += h[19]
            if off >= size:
                return (1, 0) + none
            continue
        if size - off <= HEADER:
            return (1, 0) + none
        if h[19] < 85 or h[19] > size - off:
            return (4, alg) + none
        end = off + h[19]
        p = off + HEADER
        if p + 4 > end:
            return (4, alg) + none
        n = u32(db, p)
        p += 4
        if p + 12 * n > end:
            return (4, alg) + none
        area = 0
        for i in range(n):
            if u32(db, p + 12 * i) & use_case:
                area = u32(db, p + 12 * i + 4)
                break
        p += 12 * n
        gen = -1
        if h[16]:
            if p + h[16] > end:
                return (4, alg) + none
            gen = p
        if n == 0:
            return (0, 0, gen, -1, -1)
        if area == 0:
            return (2, 0, gen, -1, -1)
        if area >= h[19] or off + area + h[17] > end:
            return (4, alg, gen, -1, -1)
        data = off + area
        uc = data if h[17] else -1
        if h[18] == 0:
            return (0, 0, gen, uc, -1)
        blk = select_block(db, data + h[17], end, h[18], cond)
        if blk is None:
            return (4, alg, gen, uc, -1)
        return (0, 0, gen, uc, blk)


def main(argv):
    if len(argv) == 3 and argv[1] == "dump":
        print(json.dumps(dump(open(argv[2], "rb").read())))
    elif len(argv) == 4 and argv[1] == "check":
        errors = check(json.load(open(argv[2])), open(argv[3], "rb").read())
        print("\n".join(errors) if errors else "OK")
    elif len(argv) == 4 and argv[1] == "lookup":
        db = open(argv[2], "rb").read()
        for line in open(argv[3]):
            a = [int(x, 0) for x in line.split()]
            if len(a) != 16:
                continue
            print(" ".join(str(x) for x in lookup(db, a[0], a[1], a[2], a[3], a[4:16])))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
