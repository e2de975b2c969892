// RASTEROP's checks: every result code in the order of the checks, no
// pixel written on a refusal, and the corner cases of the copy checks.
#include <gtest/gtest.h>
#include <functional>
#include "rop_fixture.h"
#include "rop_kernels.h"

using namespace roptest;

namespace {

// Feeds RASTEROP bad requests from a table, checking the result code and that the surfaces keep
// their bytes, then runs valid corner cases and compares the pixels they leave. Requests hold
// pointers to the descriptors inside a rig, so a test may still alter a descriptor after building
// the request, and the rig must outlive the call. Fixed seeds give each new rig the same pixels.
struct Rig {
    Surface d16{ROP_FMT_RGB565, 32, 32, 2, 1}, s16{ROP_FMT_RGB565, 32, 32, 2, 2};
    Surface d24{ROP_FMT_RGB888, 32, 32, 3, 3}, s24{ROP_FMT_RGB888, 32, 32, 3, 4};
    Surface s32{ROP_FMT_XRGB8888, 32, 32, 4, 5}, da{ROP_FMT_ARGB8888, 32, 32, 4, 6};
    Surface yuv{ROP_FMT_YUYV422, 32, 32, 2, 7}, dy{ROP_FMT_YUYV422, 32, 32, 2, 8};
    Surface p8{ROP_FMT_PAL8, 32, 32, 1, 9}, pl{ROP_FMT_YUV420, 32, 32, 1, 10};
    Surface brush16{ROP_FMT_RGB565, 2, 2, 2, 11}, d8{ROP_FMT_PAL8, 32, 32, 1, 12};
    // Even position and size, so the YUV cases meet a parity refusal only through what they change
    // themselves.
    RopRect r8{2, 2, 8, 8};
    RopRequest copy16() { return request(ROP_FLAG_ROP, ROP_ROP4_COPY, &d16.desc, r8, &s16.desc, r8); }
    // request() sets the brush to 1 x 1, so the fill is one solid pixel, at (0, 0) unless brush_x
    // and brush_y are set.
    RopRequest fill16() {
        RopRequest r = request(ROP_FLAG_ROP, ROP_ROP4_FILL, &d16.desc, r8, nullptr, {});
        r.brush = &brush16.desc;
        return r;
    }
};

// make takes the rig by reference because many cases spoil a descriptor and not the request.
struct Case {
    const char* name;
    int32_t rc;
    std::function<RopRequest(Rig&)> make;
};

// The first three cases carry two faults each, and the expected code shows which check comes
// first: a wrong request size (-4) wins over a wrong descriptor size (-5), that over missing
// operation bits (-22), and those over an unknown format (-6).
const Case k_cases[] = {
    {"request size", -4, [](Rig& g) { auto r = g.copy16(); r.size = 131; g.d16.desc.size = 44; return r; }},
    {"destination descriptor size", -5, [](Rig& g) { auto r = g.copy16(); g.d16.desc.size = 44; r.flags = 0; return r; }},
    {"no operation bit", -22, [](Rig& g) { auto r = g.copy16(); r.flags = 4; g.d16.desc.format = 0x1234; return r; }},
    {"destination format", -6, [](Rig& g) { auto r = g.copy16(); g.d16.desc.format = 0x1234; return r; }},
    {"flags on a 24-bit destination", -23, [](Rig& g) { return request(2, ROP_ROP4_COPY, &g.d24.desc, g.r8, &g.s24.desc, g.r8); }},
    {"flags 5 on a 16-bit destination", -23, [](Rig& g) { auto r = g.copy16(); r.flags = 5; return r; }},
    {"ROP4", -20, [](Rig& g) { auto r = g.copy16(); r.rop4 = 0xAAAA; return r; }},
    {"fill on YUV", -20, [](Rig& g) { auto r = g.fill16(); r.dest = &g.dy.desc; return r; }},
    {"brush format", -24, [](Rig& g) { auto r = g.fill16(); g.brush16.desc.format = ROP_FMT_RGB888; r.brush_width = 2; return r; }},
    {"brush 2 x 1", -28, [](Rig& g) { auto r = g.fill16(); r.brush_width = 2; return r; }},
    {"overlap on one descriptor", -26, [](Rig& g) {
         // Pixels 5 to 9 are shared both ways. The heights differ too, 9 against 8, so -26 instead
         // of -15 puts the overlap check before the size check.
         auto r = g.copy16(); r.source = r.dest; r.source_rect = {5, 5, 8, 9}; return r; }},
    {"rotation sizes at 0", -15, [](Rig& g) { auto r = g.copy16(); r.source_rect.width = 7; return r; }},
    {"rotation sizes at 90", -15, [](Rig& g) {
         // A quarter turn sets the source's width against the destination's height, here 9 against
         // 8.
         auto r = g.copy16(); g.d16.desc.rotation = 90; r.source_rect = {0, 0, 9, 8}; return r; }},
    {"rotation 45", -16, [](Rig& g) { auto r = g.copy16(); g.d16.desc.rotation = 45; return r; }},
    {"rotation of 24 bits", -16, [](Rig& g) {
         g.s24.desc.rotation = 180; return request(1, ROP_ROP4_COPY, &g.d24.desc, g.r8, &g.s24.desc, g.r8); }},
    {"rotation 180 of 8 bits", -16, [](Rig& g) {
         g.p8.desc.rotation = 180; return request(1, ROP_ROP4_COPY, &g.d8.desc, g.r8, &g.p8.desc, g.r8); }},
    {"rotation across formats", -30, [](Rig& g) {
         // The 8 x 8 rectangles still match after a quarter turn, so the size check cannot answer
         // first.
         auto r = g.copy16(); r.source = &g.s24.desc; g.d16.desc.rotation = 270; return r; }},
    {"source format", -7, [](Rig& g) { return request(1, ROP_ROP4_COPY, &g.da.desc, g.r8, &g.s32.desc, g.r8); }},
    {"unknown source format", -7, [](Rig& g) { auto r = g.copy16(); g.s16.desc.format = 0x4242; return r; }},
    {"odd YUV source x", -26, [](Rig& g) {
         // The width is odd as well, which alone gives -25 in the next case, so x is checked
         // before width.
         auto r = g.copy16(); r.source = &g.yuv.desc; r.source_rect.x = 3;
         // Both widths change together; otherwise the size check would answer -15.
         r.source_rect.width = r.dest_rect.width = 7; return r; }},
    {"odd YUV width", -25, [](Rig& g) {
         auto r = g.copy16(); r.source = &g.yuv.desc; r.source_rect.width = r.dest_rect.width = 7; return r; }},
    {"odd planar source y", -26, [](Rig& g) {
         // 4:2:0 chroma is halved vertically too, so rows must be even as well as columns.
         auto r = g.copy16(); r.source = &g.pl.desc; r.source_rect.y = 1; return r; }},
    {"odd planar height", -25, [](Rig& g) {
         auto r = g.copy16(); r.source = &g.pl.desc; r.source_rect.height = r.dest_rect.height = 7; return r; }},
    {"odd YUV destination x from 24 bits", -25, [](Rig& g) {
         RopRect d{3, 2, 8, 8}; return request(1, ROP_ROP4_COPY, &g.dy.desc, d, &g.s24.desc, g.r8); }},
    {"YUV rotation with odd x", -26, [](Rig& g) {
         // The same odd destination x gives -25 in the case above; with a rotated YUV copy the
         // code is -26.
         g.dy.desc.rotation = 180; RopRect d{3, 2, 8, 8};
         return request(1, ROP_ROP4_COPY, &g.dy.desc, d, &g.yuv.desc, g.r8); }},
    {"blend function 16 on 16", -18, [](Rig& g) { auto r = g.copy16(); r.flags = 2; r.blend_function = 0x2001; return r; }},
    {"blend of 16 onto 32", -18, [](Rig& g) {
         auto r = request(2, 0, &g.da.desc, g.r8, &g.s16.desc, g.r8); r.blend_function = 0x3001; return r; }},
    {"blend function 32 on 32", -18, [](Rig& g) {
         // The destination ends before pixel 10 and the source starts at 12, so sharing one
         // descriptor is no overlap here.
         auto r = request(2, 0, &g.da.desc, g.r8, &g.da.desc, {12, 12, 8, 8}); r.blend_function = 0x2001; return r; }},
    {"blend source 24 bits onto 16", -30, [](Rig& g) {
         auto r = g.copy16(); r.flags = 2; r.source = &g.s24.desc; r.blend_function = 0x8001; return r; }},
    {"blend source 24 bits onto 32", -30, [](Rig& g) {
         // The same function value gives -18 with a 16-bit source; with a 24-bit one the source
         // format is refused.
         auto r = request(2, 0, &g.da.desc, g.r8, &g.s24.desc, g.r8); r.blend_function = 0x3001; return r; }},
};

TEST(RasteropChecks, EveryResultCodeInOrderAndNoPixelWritten) {
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, since make changes descriptors.
        Rig g;
        RopRequest r = c.make(g);
        std::vector<std::vector<uint8_t>> before;
        Surface* all[] = {&g.d16, &g.s16, &g.d24, &g.s24, &g.s32, &g.da, &g.yuv, &g.dy, &g.p8, &g.pl, &g.d8};
        // Taken after make and before the call, in the order of all, so that index i names the
        // same surface below.
        for (Surface* s : all) before.push_back(s->bytes);
        EXPECT_EQ(RASTEROP(&r, nullptr), c.rc);
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i], all[i]->bytes) << "surface " << i;
    }
}

// The overlap refusal goes by descriptor, not by memory: these rectangles share pixels 2 to 7 both
// ways and are still copied.
TEST(RasteropChecks, CopyOnTwoDescriptorsOfOneMemoryOverlapsFreely) {
    Rig g;
    RopSurface second = g.d16.desc; // the same pixels, another descriptor
    // The copy overwrites part of its own source, so the expected pixels must be saved first.
    const std::vector<uint8_t> orig = g.d16.bytes;
    RopRequest r = request(1, ROP_ROP4_COPY, &g.d16.desc, {0, 0, 8, 8}, &second, {2, 2, 8, 8});
    ASSERT_EQ(RASTEROP(&r, nullptr), 0);
    // Row y comes from row y + 2, two pixels in: with a stride of 72, row 0 is compared with the
    // 16 bytes from 2 * 72 + 4 = 148.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(0, std::memcmp(g.d16.at(0, y, 2), orig.data() + (y + 2) * g.d16.desc.stride + 4, 16)) << y;
}

// Source rows 0 to 9 touch destination rows 10 to 19 without sharing one, so an overlap test that
// counted the edge would wrongly answer -26.
TEST(RasteropChecks, SharedColumnsWithoutSharedRowsAreCopied) {
    Rig g;
    RopRequest r = request(1, ROP_ROP4_COPY, &g.d16.desc, {0, 10, 8, 10}, &g.d16.desc, {0, 0, 8, 10});
    const std::vector<uint8_t> orig = g.d16.bytes;
    ASSERT_EQ(RASTEROP(&r, nullptr), 0);
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(0, std::memcmp(g.d16.at(0, 10 + y, 2), orig.data() + y * g.d16.desc.stride, 16)) << y;
}

// The turn is destination minus source, 0 - 90, which is 270 modulo 360. The 4 x 6 source
// therefore fills a 6 x 4 destination.
TEST(RasteropChecks, SourceAt90OntoDestinationAt0Rotates270) {
    Rig g;
    g.s16.desc.rotation = 90;
    RopRequest r = request(1, ROP_ROP4_COPY, &g.d16.desc, {1, 1, 6, 4}, &g.s16.desc, {3, 2, 4, 6});
    ASSERT_EQ(RASTEROP(&r, nullptr), 0);
    // 270: the source's top-left pixel lands in the destination's bottom-left corner.
    EXPECT_EQ(0, std::memcmp(g.d16.at(1, 4, 2), g.s16.at(3, 2, 2), 2));
    // Each destination row is a source column read downwards, starting from the rightmost: (1, 1)
    // gets source (6, 2), and the last row, j = 3, gets column 3.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(0, std::memcmp(g.d16.at(1 + i, 1 + j, 2), g.s16.at(3 + (4 - 1 - j), 2 + i, 2), 2)) << i << "," << j;
}

TEST(RasteropChecks, FlagsThreeOnSixteenBitsTakeTheRasterPath) {
    Rig g;
    RopRequest r = g.fill16();
    // Both operation bits are set, raster (1) and blend (2).
    r.flags = 3;
    r.blend_function = 0x1234; // would be refused on the blend path
    r.brush_x = 1;
    r.brush_y = 1;
    uint16_t brush;
    std::memcpy(&brush, g.brush16.at(1, 1, 2), 2);
    ASSERT_EQ(RASTEROP(&r, nullptr), 0);
    for (int y = 2; y < 10; ++y)
        for (int x = 2; x < 10; ++x) {
            uint16_t v;
            std::memcpy(&v, g.d16.at(x, y, 2), 2);
            ASSERT_EQ(v, brush) << x << "," << y;
        }
}

TEST(RasteropChecks, UnpremultiplyInPlaceWhenBothDescriptorsSharePixels) {
    Surface d(ROP_FMT_PARGB8888, 16, 16, 4, 3);
    RopSurface alias = d.desc;
    const std::vector<uint8_t> orig = d.bytes;
    // The source rectangle is not consulted in place.
    RopRequest r = request(1, ROP_ROP4_COPY, &d.desc, {2, 3, 5, 4}, &alias, {9, 9, 5, 4});
    ASSERT_EQ(RASTEROP(&r, nullptr), 0);
    // The same size and seed as d, so the same starting pixels.
    Surface want(ROP_FMT_PARGB8888, 16, 16, 4, 3);
    // The scalar kernel, called directly on the destination rectangle, gives the expected result;
    // the reciprocal table's address travels as an integer argument.
    rop::scalar_kernels().k[rop::K_UNPREMUL_INPLACE](want.bytes.data(), want.desc.stride, 2, 3, 5, 4, nullptr, 0, 0, 0,
                                                      reinterpret_cast<uintptr_t>(rop::k_reciprocal));
    EXPECT_EQ(d.bytes, want.bytes);
    // Without this, the test would pass even if both sides left the pixels unchanged.
    EXPECT_NE(d.bytes, orig);
}

} // namespace
