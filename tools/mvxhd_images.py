#!/usr/bin/env python3
"""Generates the accelerator's program images and tables as constant arrays.

Every image begins with a 32-byte header of eight little-endian words:
magic "MVXI", codec id, role, variant, size in bytes (header included),
CRC-32 of the bytes after the header, and two zero words. The rest is
deterministic filler. Images are padded to a multiple of 16 bytes, except
the boot program, which is exactly 14 words (the header and six words).

Usage: mvxhd_images.py OUT_DIR   (writes mvxhd_images.h and mvxhd_images.cpp)
Each codec lists its images in IMAGES: (C name, codec id, role, variant,
size in bytes).
"""
import struct
import sys
import zlib

MAGIC = 0x4958564D
ROLE_BOOT, ROLE_SEQ0, ROLE_SEQ1, ROLE_TABLE = 0, 1, 2, 3
CODEC_BOOT, CODEC_TEST, CODEC_H264DEC = 0, 0x7E57, 0x264D
CODEC_VP6DEC, CODEC_VP7DEC, CODEC_REALVDEC, CODEC_VC1VDEC = 0x5606, 0x5607, 0x5256, 0x5C1D
CODEC_H264ENC = 0x264E
CODEC_MPEG4DEC, CODEC_MPEG4ENC = 0x4D34, 0x4534

IMAGES = [
    # name                    codec       role        variant size
    ("MVXHD_BootProgram",     CODEC_BOOT, ROLE_BOOT,  0,      14 * 4),
    ("MVXHD_TestCodecSeq0",   CODEC_TEST, ROLE_SEQ0,  1,      0x9A0),
    ("MVXHD_TestCodecSeq1",   CODEC_TEST, ROLE_SEQ1,  1,      0x7E0),
    ("MVXHD_TestCodecTable",  CODEC_TEST, ROLE_TABLE, 1,      0x200),
    # The H.264 decoder: its two controller programs, the concealment
    # program (sequencer 0, variant 2), the four tables loaded with the
    # programs and the constant-table block (the static tables of 1224 and
    # 460 bytes at 0 and 1224, then the controllers' constant tables of
    # 1024 bytes at 1696 and 256 bytes at 2720; sim/mvxhd/INTERFACE.md).
    ("MVXHD_H264DecIcont1",   CODEC_H264DEC, ROLE_SEQ0, 1,    32496),
    ("MVXHD_H264DecIcont2",   CODEC_H264DEC, ROLE_SEQ1, 1,    32304),
    ("MVXHD_H264DecConceal",  CODEC_H264DEC, ROLE_SEQ0, 2,    29240),
    ("MVXHD_H264DecTableA",   CODEC_H264DEC, ROLE_TABLE, 1,   3964),
    ("MVXHD_H264DecTableB",   CODEC_H264DEC, ROLE_TABLE, 2,   7956),
    ("MVXHD_H264DecTableC",   CODEC_H264DEC, ROLE_TABLE, 3,   13676),
    ("MVXHD_H264DecTableD",   CODEC_H264DEC, ROLE_TABLE, 4,   668),
    ("MVXHD_H264DecConstants", CODEC_H264DEC, ROLE_TABLE, 5,  2976),
    # The H.264 encoder: its two controller programs and the constant-table
    # block (static tables of 1824, 336 and 3008 bytes at 0, 1812 and 2144,
    # ICONT2's data of 6640 bytes at 5140, the tables at 11772, 22452, 24836
    # and 27044 and eight motion tables of 512 bytes from 29252;
    # sim/mvxhd/INTERFACE.md).
    ("MVXHD_H264EncIcont1",   CODEC_H264ENC, ROLE_SEQ0, 1,    31904),
    ("MVXHD_H264EncIcont2",   CODEC_H264ENC, ROLE_SEQ1, 1,    32512),
    ("MVXHD_H264EncConstants", CODEC_H264ENC, ROLE_TABLE, 1,  33348),
    # The MPEG-4/H.263 decoder: per image set (the trace level, 0 to 2) a
    # 32-byte stub and a program for each sequencer and the table loaded to
    # 0x37000; the concealment stub and program (ICONT1); the data table
    # for ICONT1's data memory; the five decoding tables in external memory.
    ("MVXHD_Mpeg4DecStub1Set0",  CODEC_MPEG4DEC, ROLE_SEQ0, 1,  32),
    ("MVXHD_Mpeg4DecStub2Set0",  CODEC_MPEG4DEC, ROLE_SEQ1, 1,  32),
    ("MVXHD_Mpeg4DecIcont1Set0", CODEC_MPEG4DEC, ROLE_SEQ0, 0x11, 30228),
    ("MVXHD_Mpeg4DecIcont2Set0", CODEC_MPEG4DEC, ROLE_SEQ1, 0x11, 26860),
    ("MVXHD_Mpeg4DecTableSet0",  CODEC_MPEG4DEC, ROLE_TABLE, 1, 29244),
    ("MVXHD_Mpeg4DecStub1Set1",  CODEC_MPEG4DEC, ROLE_SEQ0, 2,  32),
    ("MVXHD_Mpeg4DecStub2Set1",  CODEC_MPEG4DEC, ROLE_SEQ1, 2,  32),
    ("MVXHD_Mpeg4DecIcont1Set1", CODEC_MPEG4DEC, ROLE_SEQ0, 0x12, 30372),
    ("MVXHD_Mpeg4DecIcont2Set1", CODEC_MPEG4DEC, ROLE_SEQ1, 0x12, 26972),
    ("MVXHD_Mpeg4DecTableSet1",  CODEC_MPEG4DEC, ROLE_TABLE, 2, 29300),
    ("MVXHD_Mpeg4DecStub1Set2",  CODEC_MPEG4DEC, ROLE_SEQ0, 3,  32),
    ("MVXHD_Mpeg4DecStub2Set2",  CODEC_MPEG4DEC, ROLE_SEQ1, 3,  32),
    ("MVXHD_Mpeg4DecIcont1Set2", CODEC_MPEG4DEC, ROLE_SEQ0, 0x13, 31212),
    ("MVXHD_Mpeg4DecIcont2Set2", CODEC_MPEG4DEC, ROLE_SEQ1, 0x13, 27136),
    ("MVXHD_Mpeg4DecTableSet2",  CODEC_MPEG4DEC, ROLE_TABLE, 3, 32192),
    ("MVXHD_Mpeg4DecConcealStub", CODEC_MPEG4DEC, ROLE_SEQ0, 8, 32),
    ("MVXHD_Mpeg4DecConceal",    CODEC_MPEG4DEC, ROLE_SEQ0, 9,  22480),
    ("MVXHD_Mpeg4DecDataTable",  CODEC_MPEG4DEC, ROLE_TABLE, 0x10, 1372),
    ("MVXHD_Mpeg4DecCoding0",    CODEC_MPEG4DEC, ROLE_TABLE, 0x20, 0x900),
    ("MVXHD_Mpeg4DecCoding1",    CODEC_MPEG4DEC, ROLE_TABLE, 0x21, 0x900),
    ("MVXHD_Mpeg4DecCoding2",    CODEC_MPEG4DEC, ROLE_TABLE, 0x22, 0x3D0),
    ("MVXHD_Mpeg4DecCoding3",    CODEC_MPEG4DEC, ROLE_TABLE, 0x23, 0x4A00),
    ("MVXHD_Mpeg4DecCoding4",    CODEC_MPEG4DEC, ROLE_TABLE, 0x24, 0x4A00),
    # The MPEG-4/H.263 encoder: per image set (trace level 0 or 1) a 32-byte
    # stub and a program for each sequencer and the data table loaded to
    # 0x3EC00; the two tables for the sequencers' data memories; the five
    # coding tables in external memory (sizes: sim/mvxhd/INTERFACE.md).
    ("MVXHD_Mpeg4EncStub1Set0",  CODEC_MPEG4ENC, ROLE_SEQ0, 1,  32),
    ("MVXHD_Mpeg4EncStub2Set0",  CODEC_MPEG4ENC, ROLE_SEQ1, 1,  32),
    ("MVXHD_Mpeg4EncIcont1Set0", CODEC_MPEG4ENC, ROLE_SEQ0, 0x11, 32432),
    ("MVXHD_Mpeg4EncIcont2Set0", CODEC_MPEG4ENC, ROLE_SEQ1, 0x11, 32720),
    ("MVXHD_Mpeg4EncTableSet0",  CODEC_MPEG4ENC, ROLE_TABLE, 1, 3312),
    ("MVXHD_Mpeg4EncStub1Set1",  CODEC_MPEG4ENC, ROLE_SEQ0, 2,  32),
    ("MVXHD_Mpeg4EncStub2Set1",  CODEC_MPEG4ENC, ROLE_SEQ1, 2,  32),
    ("MVXHD_Mpeg4EncIcont1Set1", CODEC_MPEG4ENC, ROLE_SEQ0, 0x12, 32720),
    ("MVXHD_Mpeg4EncIcont2Set1", CODEC_MPEG4ENC, ROLE_SEQ1, 0x12, 32656),
    ("MVXHD_Mpeg4EncTableSet1",  CODEC_MPEG4ENC, ROLE_TABLE, 2, 3568),
    ("MVXHD_Mpeg4EncSeqTable1",  CODEC_MPEG4ENC, ROLE_TABLE, 0x10, 544),
    ("MVXHD_Mpeg4EncSeqTable2",  CODEC_MPEG4ENC, ROLE_TABLE, 0x11, 416),
    ("MVXHD_Mpeg4EncCoding0",    CODEC_MPEG4ENC, ROLE_TABLE, 0x20, 0x400),
    ("MVXHD_Mpeg4EncCoding1",    CODEC_MPEG4ENC, ROLE_TABLE, 0x21, 0x400),
    ("MVXHD_Mpeg4EncCoding2",    CODEC_MPEG4ENC, ROLE_TABLE, 0x22, 0x200),
    ("MVXHD_Mpeg4EncCoding3",    CODEC_MPEG4ENC, ROLE_TABLE, 0x23, 0x800),
    ("MVXHD_Mpeg4EncCoding4",    CODEC_MPEG4ENC, ROLE_TABLE, 0x24, 0x800),
]

# The VP6 decoder: five program sets, one per trace level (the variant of
# each piece is 0x10 * piece + level; the 32-byte stubs are headers only),
# the three command tables and the loop-filter parameter stack.
VP6_PROG1 = [0x5B70, 0x5CE0, 0x5E10, 0x6490, 0x6520]
VP6_PROG2 = [0x32C0, 0x32E0, 0x3360, 0x3540, 0x34C0]
for lvl in range(5):
    IMAGES += [
        ("MVXHD_Vp6DecL%dData" % lvl,  CODEC_VP6DEC, ROLE_TABLE, 0x00 + lvl, 2464),
        ("MVXHD_Vp6DecL%dPiece" % lvl, CODEC_VP6DEC, ROLE_SEQ1,  0x10 + lvl, 64),
        ("MVXHD_Vp6DecL%dStub1" % lvl, CODEC_VP6DEC, ROLE_SEQ0,  0x20 + lvl, 32),
        ("MVXHD_Vp6DecL%dProg1" % lvl, CODEC_VP6DEC, ROLE_SEQ0,  0x30 + lvl, VP6_PROG1[lvl]),
        ("MVXHD_Vp6DecL%dStub2" % lvl, CODEC_VP6DEC, ROLE_SEQ1,  0x20 + lvl, 32),
        ("MVXHD_Vp6DecL%dProg2" % lvl, CODEC_VP6DEC, ROLE_SEQ1,  0x30 + lvl, VP6_PROG2[lvl]),
    ]
IMAGES += [
    ("MVXHD_Vp6DecEcdTable",  CODEC_VP6DEC, ROLE_TABLE, 0x41, 176),
    ("MVXHD_Vp6DecCalcTable", CODEC_VP6DEC, ROLE_TABLE, 0x42, 272),
    ("MVXHD_Vp6DecMcTable",   CODEC_VP6DEC, ROLE_TABLE, 0x43, 320),
    ("MVXHD_Vp6DecPstack",    CODEC_VP6DEC, ROLE_TABLE, 0x44, 30720),
]

# The VP7 decoder: five program sets by trace level (variant 0x10 * piece +
# level) and its five static tables (TABLE5 of 5600 bytes, 5248 loaded).
VP7_PROG1 = [0x6C90, 0x6760, 0x68F0, 0x71C0, 0x7210]
VP7_PROG2 = [0x56A0, 0x5720, 0x57E0, 0x5C50, 0x5B80]
for lvl in range(5):
    IMAGES += [
        ("MVXHD_Vp7DecL%dData1" % lvl, CODEC_VP7DEC, ROLE_TABLE, 0x00 + lvl, 6320),
        ("MVXHD_Vp7DecL%dData2" % lvl, CODEC_VP7DEC, ROLE_TABLE, 0x10 + lvl, 64),
        ("MVXHD_Vp7DecL%dData3" % lvl, CODEC_VP7DEC, ROLE_TABLE, 0x20 + lvl, 1056),
        ("MVXHD_Vp7DecL%dPiece" % lvl, CODEC_VP7DEC, ROLE_SEQ1,  0x30 + lvl, 80),
        ("MVXHD_Vp7DecL%dData4" % lvl, CODEC_VP7DEC, ROLE_TABLE, 0x40 + lvl, 64),
        ("MVXHD_Vp7DecL%dStub1" % lvl, CODEC_VP7DEC, ROLE_SEQ0,  0x50 + lvl, 32),
        ("MVXHD_Vp7DecL%dProg1" % lvl, CODEC_VP7DEC, ROLE_SEQ0,  0x60 + lvl, VP7_PROG1[lvl]),
        ("MVXHD_Vp7DecL%dStub2" % lvl, CODEC_VP7DEC, ROLE_SEQ1,  0x50 + lvl, 32),
        ("MVXHD_Vp7DecL%dProg2" % lvl, CODEC_VP7DEC, ROLE_SEQ1,  0x60 + lvl, VP7_PROG2[lvl]),
    ]
IMAGES += [
    ("MVXHD_Vp7DecTable1", CODEC_VP7DEC, ROLE_TABLE, 0x71, 336),
    ("MVXHD_Vp7DecTable2", CODEC_VP7DEC, ROLE_TABLE, 0x72, 368),
    ("MVXHD_Vp7DecTable3", CODEC_VP7DEC, ROLE_TABLE, 0x73, 176),
    ("MVXHD_Vp7DecTable4", CODEC_VP7DEC, ROLE_TABLE, 0x74, 30720),
    ("MVXHD_Vp7DecTable5", CODEC_VP7DEC, ROLE_TABLE, 0x75, 5600),
]

# The RealVideo decoder: the program and table sets of RealVideo 8 and 9
# (variant 0x10 * piece + version), the data blocks, ".load_static_tbls"
# (2368 + 17664 + 256 + 256 bytes), the recovery program of ICONT2 (stub and
# program, variant 0x7F) and the twelve constant tables the controllers read
# in place.
IMAGES += [
    ("MVXHD_RealVDecV8Data1",     CODEC_REALVDEC, ROLE_TABLE, 0x08, 1760),
    ("MVXHD_RealVDecV9Data1",     CODEC_REALVDEC, ROLE_TABLE, 0x09, 1760),
    ("MVXHD_RealVDecData2",       CODEC_REALVDEC, ROLE_TABLE, 0x0A, 1024),
    ("MVXHD_RealVDecStaticTbls",  CODEC_REALVDEC, ROLE_TABLE, 0x0B, 2368 + 17664 + 256 + 256),
]
for v, p1, ta in ((8, 0x7880, 0x4920), (9, 0x7C50, 0x4550)):
    IMAGES += [
        ("MVXHD_RealVDecV%dStub1" % v,  CODEC_REALVDEC, ROLE_SEQ0,  0x20 + v, 32),
        ("MVXHD_RealVDecV%dProg1" % v,  CODEC_REALVDEC, ROLE_SEQ0,  0x30 + v, p1),
        ("MVXHD_RealVDecV%dStub2" % v,  CODEC_REALVDEC, ROLE_SEQ1,  0x20 + v, 32),
        ("MVXHD_RealVDecV%dProg2" % v,  CODEC_REALVDEC, ROLE_SEQ1,  0x30 + v, 0x7780),
        ("MVXHD_RealVDecV%dTableA" % v, CODEC_REALVDEC, ROLE_TABLE, 0x40 + v, ta),
        ("MVXHD_RealVDecV%dTableB" % v, CODEC_REALVDEC, ROLE_TABLE, 0x50 + v, 0x1C10),
    ]
IMAGES += [
    ("MVXHD_RealVDecRecoveryStub", CODEC_REALVDEC, ROLE_SEQ1, 0x7F, 32),
    ("MVXHD_RealVDecRecoveryProg", CODEC_REALVDEC, ROLE_SEQ1, 0x7E, 0x7780),
]
for k, size in enumerate([1024, 512, 2048, 256, 768, 1536, 384, 4096, 640, 896, 128, 3072]):
    IMAGES.append(("MVXHD_RealVDecConst%d" % k, CODEC_REALVDEC, ROLE_TABLE, 0x60 + k, size))

# The VC-1 decoder: per image set (the debug trace level, 0 to 4; variant
# 0x10 x piece + level) the 32-byte stubs of both controllers, the ICONT1
# and ICONT2 programs, the two data tables loaded to 0x38700 and 0x354E0
# and the five controller tables (ICONT1: 1088 and 400 bytes; ICONT2: 4384,
# 2048 and 1200); then the concealment stub and program of ICONT1.
VC1_SETS = [  # ICONT1 program, ICONT2 program, table at 0x38700, table at 0x354E0
    (29964, 28048, 26124, 11824),
    (30192, 28472, 26124, 11824),
    (30620, 28716, 26124, 11824),
    (32144, 32512, 26140, 12064),
    (32084, 31172, 26136, 12000),
]
for lvl, (p1, p2, ta, tb) in enumerate(VC1_SETS):
    IMAGES += [
        ("MVXHD_Vc1DecL%dStub1" % lvl,  CODEC_VC1VDEC, ROLE_SEQ0,  0x20 + lvl, 32),
        ("MVXHD_Vc1DecL%dStub2" % lvl,  CODEC_VC1VDEC, ROLE_SEQ1,  0x20 + lvl, 32),
        ("MVXHD_Vc1DecL%dIcont1" % lvl, CODEC_VC1VDEC, ROLE_SEQ0,  0x30 + lvl, p1),
        ("MVXHD_Vc1DecL%dIcont2" % lvl, CODEC_VC1VDEC, ROLE_SEQ1,  0x30 + lvl, p2),
        ("MVXHD_Vc1DecL%dDataA" % lvl,  CODEC_VC1VDEC, ROLE_TABLE, 0x40 + lvl, ta),
        ("MVXHD_Vc1DecL%dDataB" % lvl,  CODEC_VC1VDEC, ROLE_TABLE, 0x50 + lvl, tb),
    ]
    for k, size in enumerate([1088, 400, 4384, 2048, 1200]):
        IMAGES.append(("MVXHD_Vc1DecL%dTable%d" % (lvl, k), CODEC_VC1VDEC, ROLE_TABLE, 0x60 + 0x10 * k + lvl, size))
IMAGES += [
    ("MVXHD_Vc1DecConcealStub", CODEC_VC1VDEC, ROLE_SEQ0, 0xC0, 32),
    ("MVXHD_Vc1DecConcealProg", CODEC_VC1VDEC, ROLE_SEQ0, 0xC1, 22132),
]


def filler(seed, n):
    out = bytearray()
    x = seed & 0xFFFFFFFF or 1
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += struct.pack("<I", x)
    return bytes(out[:n])


def image(codec, role, variant, size):
    if role != ROLE_BOOT:
        size = (size + 15) & ~15
    body = filler((codec << 8) ^ (role << 4) ^ variant ^ 0x5EED, size - 32)
    head = struct.pack("<8I", MAGIC, codec, role, variant, size, zlib.crc32(body) & 0xFFFFFFFF, 0, 0)
    return head + body


def main():
    out = sys.argv[1]
    h = ["// Generated by tools/mvxhd_images.py: the accelerator's program images.",
         "#pragma once", "#include <cstdint>", "", 'extern "C" {', ""]
    c = ['// Generated by tools/mvxhd_images.py.', '#include "mvxhd_images.h"', "", 'extern "C" {', ""]
    for name, codec, role, variant, size in IMAGES:
        data = image(codec, role, variant, size)
        h.append("#define %s_SIZE %du" % (name.upper(), len(data)))
        h.append("#define %s_BYTES %du" % (name.upper(), size))
        h.append("extern const uint32_t %s[%d];" % (name, len(data) // 4))
        words = struct.unpack("<%dI" % (len(data) // 4), data)
        c.append("alignas(16) const uint32_t %s[%d] = {" % (name, len(words)))
        for i in range(0, len(words), 6):
            c.append("    " + ", ".join("0x%08Xu" % w for w in words[i:i + 6]) + ",")
        c.append("};")
    h += ["", '}  // extern "C"', ""]
    c += ["", '}  // extern "C"', ""]
    with open(out + "/mvxhd_images.h", "w") as f:
        f.write("\n".join(h))
    with open(out + "/mvxhd_images.cpp", "w") as f:
        f.write("\n".join(c))


if __name__ == "__main__":
    main()
