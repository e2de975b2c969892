// The ISP settings ring and the sensor history: the ring's slots and masks,
// every settings block read back through the driver image's pointers at the
// stage records' byte offsets, the conversions, the 12-bit frame order of
// the history, and two managers side by side.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fw_test.h"
#include "hal_manager.h"
#include "vkmm_osal.h"

namespace {

// Needed in the tests that search the console. The address is a fixed word of shared memory, hence
// the volatile store.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

// Fields of a driver record, read at a byte offset.
uint8_t B(const void* p, size_t off) { return static_cast<const uint8_t*>(p)[off]; }
// The bytes are copied out instead of being read through a cast pointer, so the read depends
// neither on the alignment of the offset nor on the record's declared type. The value is in the
// machine's own byte order.
uint16_t H(const void* p, size_t off) {
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, 2);
    return v;
}
uint32_t W(const void* p, size_t off) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
    return v;
}
// Reads as many bytes as a pointer has on the machine running the tests. The checks below place
// neighbouring pointers four bytes apart, so they rely on 32-bit pointers.
const void* P(const void* p, size_t off) {
    uintptr_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, sizeof v);
    return reinterpret_cast<const void*>(v);
}
// The pointer at `off` of the ISP settings image.
const void* S(const HalIpipeRecord& r, size_t off) { return P(&r.isp, off); }
// Reads mask n, from 0 to 4, at its fixed place in the settings image. Mask 1 is the only one read
// as 32 bits, since its bits go up to 0x100000. The others are 16 bits wide, and masks 2 and 3 lie
// just two bytes apart.
uint32_t mask(const HalIpipeRecord& r, int n) {
    static const size_t at[5] = {0x00, 0x04, 0x08, 0x0A, 0x0C};
    return n == 1 ? W(&r.isp, at[n]) : H(&r.isp, at[n]);
}
// True for an address within this record, the end excluded. Records are made by copying the newest
// one, so a pointer that was not set anew would still lead into the previous slot and hold
// plausible values. Comparing contents alone would miss that.
bool inside(const HalIpipeRecord& r, const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(&r);
    return a >= lo && a < lo + sizeof r;
}

// Fills a block's bytes after its change flag with a pattern of its own.
template <typename Block>
void pattern(Block& b, int seed) {
    // Byte i becomes seed * 37 + i * 11 + 1, cut to eight bits: for seed 1, byte 1 is 49 and byte
    // 2 is 60. Neighbouring fields thus differ, and so do equal fields of different blocks. Byte 0
    // is set to 1 as the flag, so the change flag must be the first member of each block passed
    // in.
    auto* p = reinterpret_cast<uint8_t*>(&b);
    for (size_t i = 1; i < sizeof b; ++i) p[i] = uint8_t(seed * 37 + i * 11 + 1);
    p[0] = 1;
}

// One settings block and what writing it must do: the mask that changes, the exact bits raised in
// it, how to fill the block, and how to compare it with the stage record. The check may be empty.
struct BlockCase {
    int block;
    int maskIndex;
    uint32_t bits;
    std::function<void(Cam3AIspSettings&)> fill;
    std::function<bool(const Cam3AIspSettings&, const HalIpipeRecord&)> check;
};

// Reports the mismatch and returns false from the enclosing function, so it fits only where a bool
// is returned, such as the check lambdas. On a mismatch both arguments are evaluated a second time
// for the message, so they must have no side effects.
#define EQ(a, b)                                                                   \
    if ((a) != (b)) {                                                              \
        ADD_FAILURE() << #a " = " << long(a) << ", " #b " = " << long(b);          \
        return false;                                                              \
    }

// Builds the table that EveryBlockLandsInItsStageRecord runs through. The first S() offset in a
// check is where the settings image keeps the pointer to that stage record, and the offsets after
// it are within the record. The settings handed to a check are the copy made before the write.
std::vector<BlockCase> block_cases() {
    std::vector<BlockCase> v;
    // Blocks 1 and 2 each raise a bit of their own (0x1 or 0x2) together with the common bit 0x4,
    // and both also write into the record found at 0x9C.
    v.push_back({1, 4, 0x5, [](Cam3AIspSettings& s) { pattern(s.b1, 1); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* a = S(r, 0x94);
                     const void* px = P(a, 4);
                     const void* bl = P(a, 8);
                     const void* c = S(r, 0x9C);
                     EQ(B(a, 0), s.b1.enable);
                     EQ(H(px, 0), s.b1.vStart);
                     EQ(B(px, 2), uint8_t(s.b1.paxelHeight));
                     EQ(H(px, 4), s.b1.hStart);
                     EQ(B(px, 6), uint8_t(s.b1.paxelWidth));
                     EQ(B(px, 7), uint8_t(s.b1.hCount));
                     EQ(B(px, 8), uint8_t(s.b1.vIncrement));
                     EQ(B(px, 9), uint8_t(s.b1.vCount));
                     EQ(B(px, 10), uint8_t(s.b1.hIncrement));
                     EQ(H(bl, 0), s.b1.blackLineStart);
                     EQ(H(bl, 2), s.b1.blackWindowHeight);
                     EQ(B(a, 12), s.b1.passOn);
                     EQ(B(a, 13), 2);
                     // The pattern may give a value above the field's range, so the expected value
                     // is limited in the same way as the stored one. The exact edges have a test
                     // of their own further down.
                     EQ(H(a, 14), s.b1.saturation > 1023 ? 1023 : s.b1.saturation);
                     EQ(B(c, 4), s.b1.halfWidth);
                     EQ(s.b1.clearedByHal1, 0);
                     EQ(s.b1.clearedByHal2, 0);
                     return inside(r, px) && inside(r, bl);
                 }});
    v.push_back({2, 4, 0x6,
                 [](Cam3AIspSettings& s) {
                     pattern(s.b2, 2);
                     // The pattern would leave an arbitrary mode here. Mode 1 is the one that must
                     // appear as 1 at offset 2, while mode 2 is covered in
                     // PeakModeSensorBlockAndLightRequests.
                     s.b2.peakMode = 1;
                 },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* a = S(r, 0x98);
                     const void* px = P(a, 8);
                     const void* c = S(r, 0x9C);
                     EQ(B(a, 0), s.b2.enable);
                     EQ(B(a, 1), s.b2.rgbPosition);
                     EQ(B(a, 2), 1);
                     EQ(B(a, 3), 0);
                     EQ(H(a, 4), uint16_t(s.b2.iirHStart));
                     EQ(H(px, 0), uint16_t(s.b2.vStart));
                     EQ(B(px, 2), uint8_t(s.b2.paxelHeight));
                     EQ(H(px, 4), uint16_t(s.b2.hStart));
                     EQ(B(px, 6), uint8_t(s.b2.paxelWidth));
                     EQ(B(px, 7), uint8_t(s.b2.hCount));
                     EQ(B(px, 8), uint8_t(s.b2.lineIncrement));
                     EQ(B(px, 9), uint8_t(s.b2.vCount));
                     EQ(B(px, 10), uint8_t(s.b2.rowIncrement));
                     for (int f = 0; f < 2; ++f) {
                         // There are two filters, each with two coefficient records. The pointers
                         // are grouped by kind: 12 and 16 lead to the eleven-coefficient records,
                         // 20 and 24 to the five-coefficient ones.
                         const void* iir = P(a, 12 + 4 * f);
                         const void* fir = P(a, 20 + 4 * f);
                         for (int i = 0; i < 11; ++i) EQ(H(iir, 2 * i), uint16_t(s.b2.iirCoefficients[f][i]));
                         // The threshold follows directly on the coefficients: eleven 16-bit
                         // values fill bytes 0 to 21, so it sits at 22. In the byte-wide record
                         // five coefficients put it at 5.
                         EQ(H(iir, 22), uint16_t(s.b2.iirThreshold[f]));
                         for (int i = 0; i < 5; ++i) EQ(B(fir, i), uint8_t(s.b2.firCoefficients[f][i]));
                         EQ(B(fir, 5), uint8_t(s.b2.firThreshold[f]));
                         if (!inside(r, iir) || !inside(r, fir)) return false;
                     }
                     EQ(B(c, 0), s.b2.median);
                     EQ(B(c, 3), s.b2.aLaw);
                     EQ(B(c, 2), uint8_t(s.b2.value));  // the AF value's low byte takes the lead byte's place
                     return inside(r, px);
                 }});
    v.push_back({3, 1, 0x800, [](Cam3AIspSettings& s) { pattern(s.b3, 3); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* h = S(r, 0x60);
                     for (int i = 0; i < 8; ++i) EQ(B(h, i), s.b3.bytes0[i]);
                     // The regions and the last four bytes are kept behind pointers and not
                     // inline, so both contents and location are checked for each.
                     EQ(memcmp(P(h, 8), s.b3.regions, 32), 0);
                     EQ(B(h, 12), s.b3.bankSelect);
                     EQ(B(h, 13), s.b3.byte13);
                     EQ(memcmp(P(h, 16), s.b3.bytes, 4), 0);
                     return inside(r, P(h, 8)) && inside(r, P(h, 16));
                 }});
    v.push_back({4, 0, 0x1, [](Cam3AIspSettings& s) { pattern(s.b4, 4); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x14);
                     EQ(B(g, 0), s.b4.first);
                     EQ(H(g, 2), s.b4.width);
                     EQ(H(g, 4), s.b4.height);
                     EQ(H(g, 6), s.b4.zero);
                     EQ(H(g, 8), s.b4.two);
                     for (int i = 0; i < 8; ++i) EQ(B(g, 10 + i), s.b4.b[i]);
                     // Here the stored word is the value of the setting itself, compared as 32
                     // bits. Nothing is followed or copied, unlike the tables behind P() in other
                     // blocks.
                     EQ(W(g, 20), uint32_t(s.b4.table));
                     EQ(H(g, 24), s.b4.lineOffset);
                     EQ(W(g, 28), uint32_t(s.b4.extra));
                     EQ(H(g, 32), s.b4.s7);
                     return true;
                 }});
    v.push_back({5, 0, 0x10, [](Cam3AIspSettings& s) { pattern(s.b5, 5); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* d = S(r, 0x24);
                     for (int i = 0; i < 4; ++i) EQ(B(d, i), s.b5.bytes0[i]);
                     EQ(H(d, 4), s.b5.word);
                     EQ(B(d, 6), s.b5.byte1);
                     EQ(memcmp(P(d, 8), s.b5.table, 7), 0);  // h0, h2, b4, b5, b6 as the seven bytes
                     return inside(r, P(d, 8));
                 }});
    v.push_back({6, 0, 0x4, [](Cam3AIspSettings& s) { pattern(s.b6, 6); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x20);
                     EQ(B(g, 0), s.b6.byte);
                     for (int i = 0; i < 5; ++i) EQ(H(g, 2 + 2 * i), s.b6.words[i]);
                     return true;
                 }});
    v.push_back({7, 0, 0x8, [](Cam3AIspSettings& s) { pattern(s.b7, 7); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x1C);
                     EQ(B(g, 0), s.b7.byte);
                     EQ(H(g, 2), s.b7.words[0]);
                     EQ(H(g, 4), s.b7.words[1]);
                     return true;
                 }});
    // Blocks 8 and 9 have the same layout and differ only in bit and record offset, so one loop
    // makes both cases. The lambdas capture n by value because they run long after the loop has
    // ended.
    for (int n = 0; n < 2; ++n)
        v.push_back({8 + n, 1, n == 0 ? 0x4u : 0x8u,
                     [n](Cam3AIspSettings& s) { n == 0 ? pattern(s.b8, 8) : pattern(s.b9, 9); },
                     [n](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                         const Cam3AIspEightLevel& b = n == 0 ? s.b8 : s.b9;
                         const void* f = S(r, n == 0 ? 0x28 : 0x2C);
                         for (int i = 0; i < 6; ++i) EQ(B(f, i), b.bytes[i]);
                         EQ(memcmp(P(f, 8), b.levels, 16), 0);
                         EQ(memcmp(P(f, 12), b.table0, 8), 0);
                         EQ(memcmp(P(f, 16), b.table1, 8), 0);
                         EQ(H(f, 20), b.words[0]);
                         EQ(H(f, 22), b.words[1]);
                         return inside(r, P(f, 8)) && inside(r, P(f, 12)) && inside(r, P(f, 16));
                     }});
    v.push_back({10, 1, 0x1, [](Cam3AIspSettings& s) { pattern(s.b10, 10); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x30);
                     // The first byte is widened to 16 bits in the record, so reading a halfword
                     // also checks that the upper byte is zero. The remaining five are packed from
                     // offset 2.
                     EQ(H(g, 0), s.b10.bytes[0]);
                     for (int i = 0; i < 5; ++i) EQ(B(g, 2 + i), s.b10.bytes[1 + i]);
                     EQ(H(g, 8), s.b10.words[0]);
                     EQ(H(g, 10), s.b10.words[1]);
                     return true;
                 }});
    v.push_back({11, 1, 0x80, [](Cam3AIspSettings& s) { pattern(s.b11, 11); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x38);
                     EQ(B(g, 0), s.b11.first);
                     EQ(B(g, 1), s.b11.second);
                     for (int i = 0; i < 7; ++i) EQ(H(g, 2 + 2 * i), s.b11.words0[i]);
                     EQ(B(g, 16), s.b11.bytes[0]);
                     EQ(B(g, 17), s.b11.bytes[1]);
                     for (int i = 0; i < 5; ++i) EQ(H(g, 18 + 2 * i), s.b11.words1[i]);
                     return true;
                 }});
    v.push_back({12, 1, 0x1000, [](Cam3AIspSettings& s) { pattern(s.b12, 12); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x4C);
                     EQ(H(g, 0), s.b12.bytes[0]);
                     EQ(B(g, 2), s.b12.bytes[1]);
                     // All 2048 bytes are compared through the record's pointer, and the pointer
                     // must lead into the same ring slot and not into the caller's settings, which
                     // may be freed or reused.
                     EQ(memcmp(P(g, 4), s.b12.table, 2048), 0);
                     return inside(r, P(g, 4));
                 }});
    v.push_back({13, 1, 0x4000, [](Cam3AIspSettings& s) { pattern(s.b13, 13); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x50);
                     EQ(B(g, 0), s.b13.bytes[0]);
                     EQ(B(g, 1), s.b13.bytes[1]);
                     return true;
                 }});
    v.push_back({14, 1, 0x2, [](Cam3AIspSettings& s) { pattern(s.b14, 14); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x54);
                     EQ(H(g, 0), s.b14.bytes0[0]);
                     EQ(B(g, 2), s.b14.bytes0[1]);
                     EQ(memcmp(P(g, 4), s.b14.coefficients, 18), 0);
                     EQ(B(g, 8), s.b14.bytes1[0]);
                     EQ(B(g, 9), s.b14.bytes1[1]);
                     // Byte and halfword fields alternate in this record, so the offsets skip from
                     // 9 to 10 and from 14 to 16. A field changed in width moves everything behind
                     // it.
                     EQ(H(g, 10), s.b14.widened[0]);
                     EQ(H(g, 12), s.b14.widened[1]);
                     EQ(H(g, 14), s.b14.word);
                     for (int i = 0; i < 3; ++i) EQ(B(g, 16 + i), s.b14.bytes2[i]);
                     EQ(memcmp(P(g, 20), s.b14.table, 2048), 0);
                     return inside(r, P(g, 4)) && inside(r, P(g, 20));
                 }});
    v.push_back({15, 1, 0x10, [](Cam3AIspSettings& s) { pattern(s.b15, 15); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x58);
                     for (int i = 0; i < 9; ++i) EQ(B(g, i), s.b15.bytes0[i]);
                     EQ(H(g, 10), s.b15.word0);
                     EQ(B(g, 12), s.b15.bytes1[0]);
                     EQ(B(g, 13), s.b15.bytes1[1]);
                     EQ(H(g, 14), s.b15.word1);
                     return true;
                 }});
    v.push_back({16, 1, 0x40, [](Cam3AIspSettings& s) { pattern(s.b16, 16); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x5C);
                     EQ(H(g, 0), s.b16.words0[0]);
                     EQ(H(g, 2), s.b16.words0[1]);
                     EQ(H(g, 4), s.b16.words0[2]);
                     EQ(B(g, 6), s.b16.bytes0[0]);
                     EQ(B(g, 7), s.b16.bytes0[1]);
                     EQ(H(g, 8), s.b16.words1[0]);
                     EQ(H(g, 10), s.b16.words1[1]);
                     EQ(H(g, 12), s.b16.words1[2]);
                     // Eleven bytes run from 14 to 24, and the next halfword is at 26 because it
                     // needs an even offset.
                     for (int i = 0; i < 11; ++i) EQ(B(g, 14 + i), s.b16.bytes1[i]);
                     EQ(H(g, 26), s.b16.word);
                     return true;
                 }});
    v.push_back({17, 2, 0x1, [](Cam3AIspSettings& s) { pattern(s.b17, 17); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x7C);
                     EQ(B(g, 0), s.b17.byte0);
                     for (int i = 0; i < 3; ++i) EQ(H(g, 2 + 2 * i), s.b17.words[i]);
                     EQ(B(g, 8), s.b17.byte1);
                     return inside(r, g);
                 }});
    for (int n = 0; n < 2; ++n)
        v.push_back({18 + n, 2, n == 0 ? 0x2u : 0x4u,
                     [n](Cam3AIspSettings& s) { n == 0 ? pattern(s.b18, 18) : pattern(s.b19, 19); },
                     [n](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                         const Cam3AIspByteWord& b = n == 0 ? s.b18 : s.b19;
                         const void* g = S(r, n == 0 ? 0x80 : 0x84);
                         EQ(B(g, 0), b.enable);
                         EQ(H(g, 2), b.value);
                         return inside(r, g);
                     }});
    v.push_back({20, 2, 0x8, [](Cam3AIspSettings& s) { pattern(s.b20, 20); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     EQ(memcmp(S(r, 0x88), s.b20.flags, 3), 0);
                     return inside(r, S(r, 0x88));
                 }});
    // Blocks 21 and 22 belong to mask 3, one bit each, and carry just two bytes apiece.
    for (int n = 0; n < 2; ++n)
        v.push_back({21 + n, 3, n == 0 ? 0x1u : 0x2u,
                     [n](Cam3AIspSettings& s) { n == 0 ? pattern(s.b21, 21) : pattern(s.b22, 22); },
                     [n](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                         EQ(memcmp(S(r, n == 0 ? 0x8C : 0x90), (n == 0 ? s.b21 : s.b22).bytes, 2), 0);
                         return inside(r, S(r, n == 0 ? 0x8C : 0x90));
                     }});
    v.push_back({23, 0, 0x2, [](Cam3AIspSettings& s) { pattern(s.b23, 23); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x18);
                     for (int i = 0; i < 3; ++i) EQ(B(g, i), s.b23.bytes0[i]);
                     // The offset is cast to 16 bits because the halfword read back is unsigned.
                     // Without the cast a negative setting would not compare equal to the same
                     // bits.
                     EQ(H(g, 4), uint16_t(s.b23.blackOffset));
                     EQ(H(g, 6), s.b23.words0[0]);
                     EQ(H(g, 8), s.b23.words0[1]);
                     EQ(B(g, 10), s.b23.byte1);
                     EQ(H(g, 12), s.b23.word1);
                     for (int i = 0; i < 4; ++i) EQ(B(g, 14 + i), s.b23.bytes2[i]);
                     for (int i = 0; i < 3; ++i) EQ(H(g, 18 + 2 * i), s.b23.words2[i]);
                     for (int i = 0; i < 3; ++i) EQ(B(g, 24 + i), s.b23.bytes3[i]);
                     EQ(H(g, 28), s.b23.word3);
                     return true;
                 }});
    v.push_back({24, 1, 0x2000,
                 [](Cam3AIspSettings& s) {
                     pattern(s.b24, 24);
                     // Gains are fixed to small known values after the pattern is laid, because
                     // the check expects converted numbers and not a copy: 32, 33, 34 and 35 must
                     // come back as 512, 528, 544 and 560, each 16 times larger.
                     for (int i = 0; i < 4; ++i) s.b24.gains[i] = uint16_t(32 + i);
                 },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x34);
                     for (int i = 0; i < 4; ++i) {
                         EQ(H(P(g, 0), 2 * i), s.b24.offsets[i]);
                         EQ(H(P(g, 4), 2 * i), 512 + 16 * i);  // 32 (1.0 in 3.5) is 512 (1.0 in 4.9)
                     }
                     return inside(r, P(g, 0)) && inside(r, P(g, 4));
                 }});
    // Only the mask and the change flag are checked for this block. Its tables are converted on
    // the way in, which GammaTablesAndBypass works through.
    v.push_back({25, 1, 0x20, [](Cam3AIspSettings& s) { s.b25.changed = 1; }, nullptr});
    for (int n = 0; n < 2; ++n)
        v.push_back({26 + n, 1, n == 0 ? 0x200u : 0x400u,
                     [n](Cam3AIspSettings& s) { n == 0 ? pattern(s.b26, 26) : pattern(s.b27, 27); },
                     [n](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                         const Cam3AIspMatrix& b = n == 0 ? s.b26 : s.b27;
                         const void* g = S(r, n == 0 ? 0x40 : 0x44);
                         EQ(memcmp(P(g, 0), b.matrix, 18), 0);
                         EQ(memcmp(P(g, 4), b.offsets, 6), 0);
                         return inside(r, P(g, 0)) && inside(r, P(g, 4));
                     }});
    v.push_back({28, 1, 0x100,
                 [](Cam3AIspSettings& s) {
                     pattern(s.b28, 28);
                     // The three offsets cover the cases of the conversion. The positive 5 is
                     // kept, 0 becomes 128, and -100 becomes 28, which is -100 + 128.
                     s.b28.offsets[0] = 5;
                     s.b28.offsets[1] = 0;
                     s.b28.offsets[2] = -100;
                 },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x48);
                     EQ(B(g, 0), s.b28.bytes[0]);
                     EQ(B(g, 1), s.b28.bytes[1]);
                     EQ(memcmp(P(g, 4), s.b28.matrix, 18), 0);
                     EQ(int16_t(H(P(g, 8), 0)), 5);
                     EQ(int16_t(H(P(g, 8), 2)), 128);
                     EQ(int16_t(H(P(g, 8), 4)), 28);
                     return inside(r, P(g, 4)) && inside(r, P(g, 8));
                 }});
    v.push_back({29, 1, 0x80000, [](Cam3AIspSettings& s) { pattern(s.b29, 29); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x74);
                     EQ(H(g, 0), s.b29.h0);
                     EQ(B(g, 2), s.b29.b2);
                     EQ(B(g, 3), s.b29.b3);
                     EQ(H(g, 4), s.b29.h4);
                     EQ(H(g, 6), s.b29.h6);
                     return true;
                 }});
    v.push_back({30, 1, 0x40000,
                 [](Cam3AIspSettings& s) {
                     pattern(s.b30, 30);
                     // Selects the mode whose fields lie in set1, the set the check reads. The
                     // number itself must arrive at offset 2.
                     s.b30.mode = 1;
                 },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x70);
                     EQ(B(g, 0), s.b30.a);
                     EQ(B(g, 1), s.b30.c);
                     EQ(B(g, 2), 1);
                     // Mode 1's fields at the stage's offsets b4, b6, b7, h8, h10, b12, b13, h14, h16.
                     EQ(B(g, 4), s.b30.params.set1.v1);
                     EQ(B(g, 6), s.b30.params.set1.v6);
                     EQ(B(g, 7), s.b30.params.set1.v7);
                     EQ(H(g, 8), s.b30.params.set1.v8);
                     EQ(H(g, 10), s.b30.params.set1.v9);
                     EQ(B(g, 12), s.b30.params.set1.v2);
                     EQ(B(g, 13), s.b30.params.set1.v3);
                     EQ(H(g, 14), s.b30.params.set1.v4);
                     EQ(H(g, 16), s.b30.params.set1.v5);
                     return true;
                 }});
    v.push_back({31, 1, 0x20000, [](Cam3AIspSettings& s) { pattern(s.b31, 31); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x6C);
                     EQ(B(g, 0), s.b31.byte);
                     // The settings carry 729 words, but the record's table has 768. The last 39
                     // must be zero so that no leftover from an earlier record reaches the driver.
                     EQ(memcmp(P(g, 4), s.b31.table, 729 * 4), 0);
                     for (int i = 729; i < 768; ++i) EQ(W(P(g, 4), 4 * i), 0u);  // the driver reads 768 words
                     return inside(r, P(g, 4));
                 }});
    v.push_back({32, 1, 0x100000, [](Cam3AIspSettings& s) { pattern(s.b32, 32); },
                 [](const Cam3AIspSettings& s, const HalIpipeRecord& r) {
                     const void* g = S(r, 0x78);
                     for (int i = 0; i < 13; ++i) EQ(H(g, 2 * i), s.b32.values[i]);
                     return true;
                 }});
    return v;
}

// Gives the change flag of a block by its number, which runs from 1 to 32 and is not checked. The
// order of the list is the numbering, so a new block has to be added at the end.
uint8_t changed_flag(const Cam3AIspSettings& s, int block) {
    const uint8_t* flags[] = {&s.b1.changed,  &s.b2.changed,  &s.b3.changed,  &s.b4.changed,  &s.b5.changed,
                              &s.b6.changed,  &s.b7.changed,  &s.b8.changed,  &s.b9.changed,  &s.b10.changed,
                              &s.b11.changed, &s.b12.changed, &s.b13.changed, &s.b14.changed, &s.b15.changed,
                              &s.b16.changed, &s.b17.changed, &s.b18.changed, &s.b19.changed, &s.b20.changed,
                              &s.b21.changed, &s.b22.changed, &s.b23.changed, &s.b24.changed, &s.b25.changed,
                              &s.b26.changed, &s.b27.changed, &s.b28.changed, &s.b29.changed, &s.b30.changed,
                              &s.b31.changed, &s.b32.changed};
    return *flags[block - 1];
}

// The reader's side: take the newest record's masks and clear them.
void reader_takes(HalIpipeSettingsRing* ring) {
    // Must come before a write whose masks are compared. A write starts from a copy of the newest
    // record, so bits that have not been taken would appear again beside the new ones.
    HalIpipeRecord* r = hal_ipipe_newest(ring);
    r->isp.isifMask = 0;
    r->isp.ipipeMask = 0;
    r->isp.ipipeifMask = 0;
    r->isp.rszMask = 0;
    r->isp.h3aMask = 0;
}

// The ring has ten slots and writeIndex names the next one to fill, so the newest record is the
// one before it: slot 9 while the index is 0, slot 0 once it is 1.
TEST(HalRing, NewestSlotAndTheCopyOfIt) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        HalManager* m = hai_manager_create();
        HalIpipeSettingsRing* ring = m->ipipe;
        r.push_back(ring->writeIndex);
        r.push_back(hal_ipipe_newest(ring) == &ring->records[9]);
        // Three marks are left in the slot that counts as newest: a stage field, a mask bit and a
        // table entry. The next write has no change flags set, so finding them in slot 0 shows
        // that the whole record was copied.
        ring->records[9].stages.stage34.h0 = 0x1234;
        ring->records[9].isp.rszMask = 0x2;  // not taken by the reader yet
        ring->records[9].tables.gamma[1][7] = 77;
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        // Cleared memory means that no block is flagged as changed, and the write then does
        // nothing but copy and advance.
        memset(s, 0, sizeof *s);
        r.push_back(hai_ipipe_set_settings(m, s));
        HalIpipeRecord& r0 = ring->records[0];
        r.push_back(ring->writeIndex);
        r.push_back(r0.stages.stage34.h0);
        r.push_back(r0.isp.rszMask);
        r.push_back(r0.valid);
        r.push_back(r0.isp.stage34 == &r0.stages.stage34);   // its own stage records
        // A copied table is not enough: the stage's pointer must lead to the table of slot 0. If
        // it still led to slot 9, reusing that slot later would change this record as well.
        r.push_back(r0.stages.gamma.table2 == r0.tables.gamma[1] && r0.tables.gamma[1][7] == 77);
        r.push_back(hal_ipipe_newest(ring) == &r0);
        // Ten more writes go round the ring back to slot 1.
        for (int i = 0; i < 10; ++i) hai_ipipe_set_settings(m, s);
        r.push_back(ring->writeIndex);
        r.push_back(hai_ipipe_set_settings(m, nullptr));
        r.push_back(hai_ipipe_set_settings(nullptr, s));
        VKMM_OSAL_Free(s);
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 1, 0, 1, 0x1234, 0x2, 1, 1, 1, 1, 1, -1, -1}));
}

// A one-camera ring marks every record it writes valid; a two-camera one
// (no valid byte) leaves the byte as the copied record had it.
TEST(HalRing, TheValidByteOfOneAndTwoCameraRecords) {
    // All four combinations are run. With noValidByte at 0 the result is 1 whatever was copied;
    // with it at 1 the copied 0 or 1 comes through unchanged.
    struct Row {
        uint32_t noValidByte;
        uint8_t copiedValid;   // the newest record's byte before the write
        uint8_t written;       // the new record's byte
    };
    const Row rows[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 0}, {1, 1, 1}};
    for (const Row& row : rows) {
        int written = -1;
        fwtest::Board b;
        b.run([&] {
            HalManager* m = hai_manager_create();
            HalIpipeSettingsRing* ring = m->ipipe;
            // Both the setting and the copied byte must be in place before the write, since the
            // write takes the byte from the newest record and moves on to the next slot.
            ring->noValidByte = row.noValidByte;
            hal_ipipe_newest(ring)->valid = row.copiedValid;
            auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
            memset(s, 0, sizeof *s);
            hai_ipipe_set_settings(m, s);
            written = hal_ipipe_newest(ring)->valid;
            VKMM_OSAL_Free(s);
            hai_manager_destroy(m);
        });
        EXPECT_EQ(written, row.written) << "noValidByte " << row.noValidByte << ", copied " << int(row.copiedValid);
    }
}

TEST(HalRing, BitsStayUntilTheReaderTakesThem) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        HalManager* m = hai_manager_create();
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        memset(s, 0, sizeof *s);
        s->b13.changed = 1;
        hai_ipipe_set_settings(m, s);
        // The previous write cleared the flag in the caller's settings, so it has to be raised
        // again for the block to count as changed.
        s->b13.changed = 1;
        s->b6.changed = 1;
        hai_ipipe_set_settings(m, s);
        HalIpipeRecord* n = hal_ipipe_newest(m->ipipe);
        r.push_back(n->isp.ipipeMask);
        r.push_back(n->isp.isifMask);
        reader_takes(m->ipipe);
        hai_ipipe_set_settings(m, s);
        n = hal_ipipe_newest(m->ipipe);
        // No flag is raised before this third write. The five masks are joined with OR, and 0
        // means two things at once: the second write cleared its change flags, and the bits the
        // reader took did not return.
        r.push_back(n->isp.ipipeMask | n->isp.isifMask | n->isp.ipipeifMask | n->isp.rszMask | n->isp.h3aMask);
        VKMM_OSAL_Free(s);
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0x4000, 0x4, 0}));
}

TEST(HalRing, EveryBlockLandsInItsStageRecord) {
    std::vector<BlockCase> cases = block_cases();
    std::vector<std::string> failures;
    fwtest::Board b;
    b.run([&] {
        HalManager* m = hai_manager_create();
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        for (const BlockCase& c : cases) {
            // The settings are cleared for every case, so exactly one block is flagged and a bit
            // in another mask must be a mistake of that block.
            memset(s, 0, sizeof *s);
            c.fill(*s);
            // The write changes the caller's settings, among them the change flag, so the checks
            // compare the record with this earlier copy.
            Cam3AIspSettings before = *s;
            reader_takes(m->ipipe);
            hai_ipipe_set_settings(m, s);
            const HalIpipeRecord& r = *hal_ipipe_newest(m->ipipe);
            std::string id = "block " + std::to_string(c.block);
            // All five masks are compared, with zero expected in four of them. A block that raised
            // its bits in the wrong mask would thus be reported twice.
            uint32_t want[5] = {0, 0, 0, 0, 0};
            want[c.maskIndex] = c.bits;
            for (int k = 0; k < 5; ++k)
                if (mask(r, k) != want[k])
                    failures.push_back(id + ": mask " + std::to_string(k) + " = " + std::to_string(mask(r, k)));
            if (changed_flag(*s, c.block) != 0) failures.push_back(id + ": change flag not cleared");
            before.b1.clearedByHal1 = before.b1.clearedByHal2 = 0;
            if (c.check && !c.check(before, r)) failures.push_back(id + ": fields");
        }
        VKMM_OSAL_Free(s);
        hai_manager_destroy(m);
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// The AE/AWB window's saturation limit into the engine's ten-bit field:
// limits past 1023 are held there, the rest kept as they are.
TEST(HalRing, TheAewbLimitIsHeldAtTheFieldsLargestValue) {
    // 1023 is the largest ten-bit value. 1024 and 1086 tell limiting from cutting off the upper
    // bits, which would give 0 and 62 instead of 1023.
    const struct {
        uint16_t saturation, limit;
    } cases[] = {{0, 0}, {1022, 1022}, {1023, 1023}, {1024, 1023}, {1086, 1023}, {0xFFFF, 1023}};
    std::vector<std::string> failures;
    fwtest::Board b;
    b.run([&] {
        HalManager* m = hai_manager_create();
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        for (const auto& c : cases) {
            memset(s, 0, sizeof *s);
            s->b1.changed = 1;
            s->b1.enable = 1;
            s->b1.saturation = c.saturation;
            reader_takes(m->ipipe);
            hai_ipipe_set_settings(m, s);
            // Offset 14 of the record at 0x94, the same field that the check of block 1 reads.
            const uint16_t got = H(S(*hal_ipipe_newest(m->ipipe), 0x94), 14);
            if (got != c.limit)
                failures.push_back(std::to_string(c.saturation) + " gave " + std::to_string(got));
        }
        VKMM_OSAL_Free(s);
        hai_manager_destroy(m);
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(HalRing, GammaTablesAndBypass) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        hal_ipipe_trace |= 0x10;
        HalManager* m = hai_manager_create();
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        memset(s, 0, sizeof *s);
        s->b25.changed = 1;
        s->b25.enable = 1;
        // Every input of the first two channels is 255, so each of their 512 entries must hold 4 x
        // 255 = 1020 as offset and 0 as slope. That includes the last entry, which has no
        // following input to rise to.
        memset(s->b25.tables, 255, sizeof s->b25.tables);
        for (int i = 0; i < 1024; ++i) s->b25.tables[2][i] = uint8_t(i / 4);  // a ramp on the third channel
        hai_ipipe_set_settings(m, s);
        const HalIpipeRecord* rec = hal_ipipe_newest(m->ipipe);
        const void* g = S(*rec, 0x3C);
        bool flat = true;
        for (int c = 0; c < 2; ++c) {
            // The pointers for the three channels are at 8, 12 and 16. Each table entry takes four
            // bytes, the offset in the first halfword and the slope in the second.
            const void* t = P(g, 8 + 4 * c);
            for (int i = 0; i < 512; ++i) flat &= int16_t(H(t, 4 * i)) == 1020 && int16_t(H(t, 4 * i + 2)) == 0;
        }
        r.push_back(flat);
        const void* ramp = P(g, 16);
        // in[2i] = i / 2: offset 4 x (i / 2), slope 4 x (in[2i + 2] - in[2i]).
        bool ramped = true;
        // For i = 2 the inputs at 4 and 6 are both 1, giving offset 4 and slope 0. For i = 3 the
        // inputs at 6 and 8 are 1 and 2, giving offset 4 and slope 4. The loop stops before entry
        // 511, whose next input would be number 1024, one past the table.
        for (int i = 0; i < 511; ++i)
            ramped &= int16_t(H(ramp, 4 * i)) == 4 * (i / 2) && int16_t(H(ramp, 4 * i + 2)) == 4 * ((i + 1) / 2 - i / 2);
        r.push_back(ramped);
        // 255 x 4 = 1020. The slope after it uses the last two inputs, both 255, and is therefore
        // 0.
        r.push_back(int16_t(H(ramp, 4 * 511)));      // 4 x in[1023]
        r.push_back(int16_t(H(ramp, 4 * 511 + 2)));  // 4 x (in[1023] - in[1022])
        r.push_back(B(g, 0));                        // size code
        r.push_back(B(g, 1));
        r.push_back(B(g, 2) | B(g, 3) | B(g, 4));
        // Raised again because the first write cleared it; otherwise the disable would be ignored.
        s->b25.changed = 1;
        s->b25.enable = 0;
        hai_ipipe_set_settings(m, s);
        // The second write went into another slot, so the record has to be looked up again. The
        // old pointer would still show the enabled state. With the block disabled the three bytes,
        // 0 before, sum to 3.
        g = S(*hal_ipipe_newest(m->ipipe), 0x3C);
        r.push_back(B(g, 2) + B(g, 3) + B(g, 4));
        hal_ipipe_trace = 7;
        VKMM_OSAL_Free(s);
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{1, 1, 1020, 0, 3, 0, 0, 3}));
    std::string con = b.console();
    EXPECT_NE(con.find("Gamma Correction - Enable\r\n"), std::string::npos);
    EXPECT_NE(con.find("Gamma Correction - Disable\r\n"), std::string::npos);
}

TEST(HalRing, PeakModeSensorBlockAndLightRequests) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        HalManager* m = hai_manager_create();
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        memset(s, 0, sizeof *s);
        s->b2.changed = 1;
        // Mode 2 is traced by its number but stored as 0 at offset 2, whereas mode 1 is stored as
        // 1.
        s->b2.peakMode = 2;
        // 33000 is above 32767, so it would come back negative if it passed through a signed
        // 16-bit field on the way.
        s->sensor = Cam3AIspSensor{1, 33000, 57};
        s->light[1] = Cam3AIspLightRequest{1, 900, 1234};
        // The place of this byte depends on whether the AF block is written. In this write the AF
        // block is flagged and its own value takes offset 2, so the byte is found at offset 6. In
        // the second write the AF block is not flagged and the byte is at offset 2.
        s->lead[1] = 0x5C;
        hai_ipipe_set_settings(m, s);
        HalIpipeRecord* rec = hal_ipipe_newest(m->ipipe);
        r.push_back(B(S(*rec, 0x98), 2));
        r.push_back(rec->sensorUpdate);
        r.push_back(rec->sensorExposure);
        r.push_back(rec->sensorGain);
        r.push_back(s->sensor.changed);
        r.push_back(rec->light[0].pending);
        r.push_back(rec->light[1].pending);
        r.push_back(rec->light[1].intensity);
        r.push_back(rec->light[1].timeout);
        r.push_back(s->light[1].changed);
        r.push_back(B(S(*rec, 0x9C), 6));  // the lead byte, moved aside by the AF block
        // Without the flags: the copied values stay.
        rec->light[1].pending = 0;  // the reader took the request
        // The flags for sensor and light were cleared by the first write, so this one copies those
        // fields. The sensor update stays 3, because nobody took it, and the light request stays
        // 0, because the line above took it.
        hai_ipipe_set_settings(m, s);
        rec = hal_ipipe_newest(m->ipipe);
        r.push_back(rec->sensorUpdate);
        r.push_back(rec->light[1].pending);
        r.push_back(B(S(*rec, 0x9C), 2));  // the lead byte in its own place
        VKMM_OSAL_Free(s);
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 3, 33000, 57, 0, 0, 1, 900, 1234, 0, 0x5C, 3, 0, 0x5C}));
    EXPECT_NE(b.console().find("AF SCM mode: 2\r\n"), std::string::npos);
}

// ---- the history ---------------------------------------------------------------------------

TEST(HalHistory, FrameArithmeticAndTheOrderOfTheRing) {
    // Frame numbers run from 1 to 4095 and 0 is skipped at the wrap, so 4095 is subtracted from a
    // sum that is too large: 4095 + 1 gives 1, and 4094 + 5 = 4099 gives 4. A sum of exactly 4095
    // is kept.
    EXPECT_EQ(hal_frame_add(4095, 1), 1);
    EXPECT_EQ(hal_frame_add(4094, 5), 4);
    EXPECT_EQ(hal_frame_add(4094, 1), 4095);
    EXPECT_EQ(hal_frame_add(10, 4), 14);
    struct Case {
        uint16_t stamp, frame;
        int notLater;
    };
    // The order is decided by distance, so it survives the wrap. A stamp up to 2048 ahead is later
    // (2051 against 3), but at 2049 ahead it counts as an old one from before the wrap (2052
    // against 3). In the other direction, a stamp 2046 behind is earlier, while 2047 behind is
    // taken as later.
    for (const Case& c : std::vector<Case>{{4095, 2, 1}, {2, 2, 1}, {3, 2, 0}, {4094, 2, 1}, {100, 50, 0},
                                           {50, 100, 1}, {0, 2, 1}, {2050, 3, 0}, {2051, 3, 0}, {2052, 3, 1},
                                           {1, 2047, 1}, {1, 2048, 0}})
        EXPECT_EQ(hal_frame_not_later(c.stamp, c.frame), c.notLater) << c.stamp << " vs " << c.frame;
}

TEST(HalHistory, InsertInitSearchAndWrap) {
    std::vector<int64_t> r;
    bool initOk = false;
    fwtest::Board b;
    b.run([&] {
        HalManager* m = hai_manager_create();
        HalIpipeSettingsRing* ring = m->ipipe;
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        memset(s, 0, sizeof *s);
        s->sensor.exposure = 20000;
        s->sensor.gain = 12;
        // Initialising at frame 0 must give all sixteen entries the same exposure and gain with
        // every stamp at 0. The loop below checks each of them.
        r.push_back(hai_ipipe_history_init(m, s, 0));
        initOk = true;
        for (const HalSensorHistoryEntry& e : ring->history)
            initOk &= e.exposureStart == 0 && e.exposureEnd == 0 && e.exposure == 20000 && e.gainStart == 0 &&
                      e.gainEnd == 0 && e.gain == 12;
        // One insert at 4094: stamped 4095 and 4, with the state's values.
        Cam3AHwState st{};
        st.frame = 4094;
        s->sensor.exposure = 111;
        s->sensor.gain = 7;
        s->algo.value = 0xABCD;
        s->b24.digitalGain = 300;
        s->b24.gains[2] = 40;
        r.push_back(hai_ipipe_in_get_algo_out(m, s, &st));
        // After an insert, historyIndex names the entry just written. A decision on frame f starts
        // at f + 1 and ends at f + 5, so 4094 gives 4095 and, past the wrap, 4.
        const HalSensorHistoryEntry& e = ring->history[ring->historyIndex];
        r.push_back(e.exposureStart);
        r.push_back(e.exposureEnd);
        r.push_back(e.gainStart);
        r.push_back(e.gainEnd);
        r.push_back(st.exposureValid + st.wbPresent + st.algoPresent);
        r.push_back(st.algoValue);
        // The first of the four values is the digital gain and the gains follow it, so wb[3] is
        // gains[2], set to 40 above.
        r.push_back(st.wb[0]);
        r.push_back(st.wb[3]);
        // Nothing qualifies at frame 50 after an init at 100: the oldest entry, re-stamped.
        s->sensor.exposure = 5000;
        hai_ipipe_history_init(m, s, 100);
        // Fifteen inserts into sixteen entries leave exactly one from the initialisation, the one
        // with exposure 5000. The inserted ones start at 101 to 115, all later than frame 50.
        for (uint16_t f = 100; f < 115; ++f) {
            st.frame = f;
            s->sensor.exposure = 6000 + f;
            hai_ipipe_in_get_algo_out(m, s, &st);
        }
        // The entry after the newest is the next to be overwritten, and so the oldest. The search
        // falls back to it, returns its 5000, and stamps it 50 to 54.
        uint32_t oldest = (ring->historyIndex + 1) % 16;
        // Cleared first, so the 5000 expected next can only have been read from the history.
        s->sensor.exposure = 0;
        r.push_back(hai_ipipe_save_settings(m, s, 50));
        r.push_back(s->sensor.exposure);
        r.push_back(ring->history[oldest].exposureStart);
        r.push_back(ring->history[oldest].exposureEnd);
        // Sixteen entries decided on frames 4079 to 4094: what applies at
        // frame 2, just after the wrap, is the newest (stamped 4095), and
        // the statistics of frame 2 show the one decided on 4092 (end 2).
        hai_ipipe_history_init(m, s, 0);
        // Sixteen inserts replace every entry of the initialisation. Exposure equals the frame
        // decided on and gain is that frame less 4000, so each result names its entry: exposure
        // 4094 with gain 94 is the newest one.
        for (uint16_t f = 4079; f <= 4094; ++f) {
            st.frame = f;
            s->sensor.exposure = f;
            s->sensor.gain = uint16_t(f - 4000);
            hai_ipipe_in_get_algo_out(m, s, &st);
        }
        s->sensor.changed = 0;
        r.push_back(hai_ipipe_save_settings(m, s, 2));
        r.push_back(s->sensor.exposure);
        r.push_back(s->sensor.gain);
        r.push_back(s->sensor.changed);
        st.exposureValid = 0;
        // This search goes by the end stamp and not by the start: 4092 + 5 = 4097 wraps to 2, the
        // frame asked for, so the exposure must be 4092 and not the 4094 that the previous search
        // found.
        r.push_back(hai_ipipe_prepare_states(m, &st, 2));
        r.push_back(st.exposure);
        r.push_back(st.exposureValid);
        // Refusals.
        r.push_back(hai_ipipe_save_settings(m, nullptr, 2));
        r.push_back(hai_ipipe_prepare_states(m, nullptr, 2));
        r.push_back(hai_ipipe_in_get_algo_out(m, s, nullptr));
        r.push_back(hai_ipipe_in_get_algo_out(nullptr, s, &st));
        VKMM_OSAL_Free(s);
        hai_manager_destroy(m);
    });
    EXPECT_TRUE(initOk);
    EXPECT_EQ(r, (std::vector<int64_t>{0, 0, 4095, 4, 4095, 4, 3, 0xABCD, 300, 40, 0, 5000, 50, 54, 0, 4094, 94, 0,
                                       0, 4092, 1, -1, -1, -1, -1}));
}

TEST(HalHistory, StaticPreparationRunsOnceAfterEachConfigure) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        HalManager* m = hai_manager_create();
        Cam3AHwState st{};
        hai_ipipe_get_states(m, &st);
        // Before any configuration the two counts stay at 0, since no static preparation has been
        // requested yet.
        r.push_back(st.firCoefficients + st.iirCoefficients);
        r.push_back(haip_ipipe_configure(m));
        r.push_back(m->ipipe->secondRequest);
        hai_ipipe_get_states(m, &st);
        r.push_back(st.firCoefficients);
        r.push_back(st.iirCoefficients);
        // Cleared by hand so that a repeated preparation would be noticed: the next call must
        // leave both at 0, because the request was used up by the call before.
        st.firCoefficients = st.iirCoefficients = 0;
        hai_ipipe_get_states(m, &st);
        r.push_back(st.firCoefficients + st.iirCoefficients);
        r.push_back(hai_ipipe_reset(m));
        // The reset asks for the preparation again, so the count of 11 is back without another
        // configuration. The 11 and the 5 above agree with the coefficients per filter that the
        // check of block 2 compares.
        hai_ipipe_get_states(m, &st);
        r.push_back(st.iirCoefficients);
        r.push_back(hai_ipipe_reset(nullptr));
        r.push_back(hai_ipipe_query_driver_parameters(m, &st));
        r.push_back(hai_ipipe_query_driver_parameters(nullptr, &st));
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 0, 1, 5, 11, 0, 0, 11, -1, 0, -1}));
}

TEST(HalRing, TwoManagersKeepTheirOwnRingsAndHistories) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        // Counted before either manager exists. Only after both are destroyed and the two test
        // buffers are freed must the number be the same again.
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        HalManager* a = hai_manager_create();
        HalManager* c = hai_manager_create();
        hai_manager_config_camera(a, "camA", 0x100);
        hai_manager_config_camera(c, "camB", 0x200);
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        memset(s, 0, sizeof *s);
        s->sensor.exposure = 1000;
        hai_ipipe_history_init(a, s, 0);
        s->sensor.exposure = 2000;
        hai_ipipe_history_init(c, s, 0);
        // Full copies of the second manager's newest record and history. Comparing them byte for
        // byte after working on the first manager would show any state the two have in common.
        auto* newestC = static_cast<HalIpipeRecord*>(VKMM_OSAL_Malloc(sizeof(HalIpipeRecord), 1, 4, 0, nullptr));
        HalSensorHistoryEntry historyC[16];
        memcpy(newestC, hal_ipipe_newest(c->ipipe), sizeof *newestC);
        memcpy(historyC, c->ipipe->history, sizeof historyC);
        // Through the first: a record with a new exposure, a history entry.
        s->sensor = Cam3AIspSensor{1, 3000, 5};
        s->b13.changed = 1;
        hai_ipipe_set_settings(a, s);
        Cam3AHwState st{};
        st.frame = 7;
        // Adds an entry to the first manager's history only. The settings write before it went to
        // the first ring only, so the second ring's write index must still be 0.
        hai_ipipe_in_get_algo_out(a, s, &st);
        r.push_back(hal_ipipe_newest(a->ipipe)->sensorExposure);
        r.push_back(memcmp(newestC, hal_ipipe_newest(c->ipipe), sizeof *newestC) == 0);
        r.push_back(memcmp(historyC, c->ipipe->history, sizeof historyC) == 0);
        r.push_back(c->ipipe->writeIndex);
        // The second keeps working once the first is gone.
        r.push_back(hai_manager_destroy(a));
        s->sensor = Cam3AIspSensor{1, 4000, 6};
        // The first manager is already destroyed, so this also shows that the second ring holds no
        // pointer into memory freed with it.
        r.push_back(hai_ipipe_set_settings(c, s));
        r.push_back(hal_ipipe_newest(c->ipipe)->sensorExposure);
        r.push_back(hai_ipipe_save_settings(c, s, 3));
        // 2000 is the value the second history was initialised with. The write of 4000 just before
        // went into the ring and not into the history, and the 3000 inserted through the first
        // manager must not appear.
        r.push_back(s->sensor.exposure);
        VKMM_OSAL_Free(newestC);
        VKMM_OSAL_Free(s);
        hai_manager_destroy(c);
        r.push_back(VKMM_OSAL_GetMemCounter() == blocks);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{3000, 1, 1, 0, 0, 0, 4000, 0, 2000, 1}));
}

}  // namespace
