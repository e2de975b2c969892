// The tools library: descriptors from frame records, frame copies, format
// queries, video properties, views of tiled frames against a decoder of the
// container-space address written here, the fill list, and constant fills
// through MSP.SDMA on the board's system-DMA model.
#include "msp_tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "harness.h"
#include "plane_pattern.h"
#include "rm_grant_double.h"
#include "soc/memory.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Turns a 32-bit board address into a pointer. Going through uintptr_t makes the widening explicit
// where host pointers are wider than 32 bits.
uint8_t* at(uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }

// Builds a zeroed frame record with a valid area that runs from the offset to the right and bottom
// edges: width 1280 with x = 16 leaves 1264 valid pixels. x and y must not exceed w and h, or the
// unsigned subtraction wraps. The plane addresses are bare numbers without storage behind them, so
// tests that copy or fill replace them first.
BUFMGR_FRAME frame(uint8_t format, bool tiled, uint32_t w, uint32_t h, uint32_t stride, uint32_t x, uint32_t y) {
    BUFMGR_FRAME f;
    memset(&f, 0, sizeof f);
    f.eFormat = format;
    f.b2D = tiled ? 1 : 0;
    f.nWidth = f.nAllocWidth = w;
    f.nHeight = h;
    f.nStride = stride;
    f.nXOffset = x;
    f.nYOffset = y;
    f.nValidWidth = w - x;
    f.nValidHeight = h - y;
    f.pPlane[0] = at(0x10000000);
    f.pPlane[1] = at(0x20000000);
    f.nTimeStamp[0] = 0x11223344;
    f.nTimeStamp[1] = 0x55;
    return f;
}

// ---- descriptors --------------------------------------------------------------------------------

struct PlaneWant {
    uint32_t size, stride, offset;
};
struct DescCase {
    uint8_t format;
    bool tiled;
    uint32_t w, h, stride, x, y;
    uint32_t planesAfter;  // the count after a fill of an empty descriptor
    std::vector<PlaneWant> planes;
};

TEST(ToolsDescriptor, FromFrameRecords) {
    // Tiled frames have stride 0 in the record, and the expected stride is the container's; their
    // size comes from width times height. Ordinary frames use the record's stride for both: 768 *
    // 480 = 368640 bytes. The offset is x in bytes plus y lines. On the chroma plane y is halved
    // and x is not, so {10, 6} at stride 768 gives 10 + 3 * 768 = 2314.
    const DescCase cases[] = {
        // two-plane 4:2:0: luma and chroma at half height
        {2, true, 1280, 720, 0, 16, 8, 2, {{1280 * 720, 16384, 16 + 8 * 16384}, {1280 * 720 / 2, 32768, 16 + 4 * 32768}}},
        {2, false, 640, 480, 768, 10, 6, 2, {{768 * 480, 768, 10 + 6 * 768}, {768 * 240, 768, 10 + 3 * 768}}},
        // one plane of two bytes a pixel
        {13, true, 640, 480, 0, 4, 2, 1, {{640 * 480 * 2, 32768, (4 + 2 * 16384) * 2}}},
        {13, false, 640, 480, 1536, 4, 2, 1, {{1536 * 480, 1536, 2 * 1536 + 8}}},
        {18, false, 100, 10, 256, 3, 1, 1, {{2560, 256, 256 + 6}}},
        {18, true, 100, 10, 0, 3, 1, 1, {{2000, 32768, (3 + 16384) * 2}}},
        {19, false, 50, 4, 112, 0, 3, 1, {{448, 112, 3 * 112}}},
        {19, true, 50, 4, 0, 9, 0, 1, {{400, 32768, 18}}},
        // one byte a pixel: the count stays
        {23, true, 64, 32, 0, 5, 7, 0, {{64 * 32, 16384, 5 + 7 * 16384}}},
        {23, false, 64, 32, 96, 5, 7, 0, {{96 * 32, 96, 5 + 7 * 96}}},
    };
    for (const DescCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + (c.tiled ? " 2-D" : " ordinary"));
        const BUFMGR_FRAME f = frame(c.format, c.tiled, c.w, c.h, c.stride, c.x, c.y);
        MSP_BUFFER_TYPE b;
        // Zeroed because the fill works on the count already there: a two-plane frame brings it to
        // 2, while format 23 leaves it at 0.
        memset(&b, 0, sizeof b);
        Tools_FillMspBufHeader(&b, &f, 0);
        EXPECT_EQ(b.nNumPlanes, c.planesAfter);
        // Runs over the planes the case expects, not over nNumPlanes. Format 23 fills slot 0
        // without counting it, so a loop on the count would check nothing for it.
        for (size_t i = 0; i < c.planes.size(); ++i) {
            EXPECT_EQ(b.pBuffer[i], f.pPlane[i]);
            EXPECT_EQ(b.nAllocLen[i], c.planes[i].size);
            EXPECT_EQ(b.nFilledLen[i], c.planes[i].size);
            EXPECT_EQ(b.nStride[i], c.planes[i].stride);
            EXPECT_EQ(b.nOffset[i], c.planes[i].offset);
        }
        EXPECT_EQ(b.nTimeStamp[0], 0x11223344u);
        EXPECT_EQ(b.nTimeStamp[1], 0x55u);
    }
    // The edge case's numbers, written out.
    EXPECT_EQ(16u + 8 * 16384, 131088u);
    EXPECT_EQ(16u + 4 * 32768, 131088u);
}

TEST(ToolsDescriptor, OutOfRangeAndUnsupportedLeaveTheDescriptor) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> same;
    uint32_t unsupportedStamp = 0, secondPlaneCount = 0;
    uint8_t* secondPlane = nullptr;
    b.run([&] {
        const BUFMGR_FRAME nv12 = frame(2, false, 64, 16, 64, 0, 0);
        const BUFMGR_FRAME uyvy = frame(13, false, 64, 16, 128, 0, 0);
        MSP_BUFFER_TYPE d, before;
        // A recognisable byte in the whole descriptor lets memcmp notice any write. before is
        // taken again after each change of nNumPlanes, so the comparison covers the fill call
        // alone.
        memset(&d, 0x5A, sizeof d);
        d.nNumPlanes = 3;
        before = d;
        Tools_FillMspBufHeader(&d, &nv12, 0);  // three planes already: refused
        same.push_back(memcmp(&d, &before, sizeof d) == 0);
        d.nNumPlanes = 1;
        before = d;
        Tools_FillMspBufHeader(&d, &nv12, 2);  // slots 2 and 3: refused
        same.push_back(memcmp(&d, &before, sizeof d) == 0);
        // A second one-plane frame after a first one: slot 1, count 2.
        memset(&d, 0, sizeof d);
        Tools_FillMspBufHeader(&d, &uyvy, 0);
        // A copy with another plane address, so that the test can tell which frame ended up in
        // slot 1.
        BUFMGR_FRAME other = uyvy;
        other.pPlane[0] = at(0x30000000);
        Tools_FillMspBufHeader(&d, &other, 1);
        secondPlane = d.pBuffer[1];
        secondPlaneCount = d.nNumPlanes;
        // Format 8 has no descriptor layout here. The time stamp is still copied, while the plane
        // count and the first buffer pointer stay zero.
        BUFMGR_FRAME rgb = frame(8, false, 16, 16, 32, 0, 0);
        rgb.nTimeStamp[0] = 77;
        memset(&d, 0, sizeof d);
        Tools_FillMspBufHeader(&d, &rgb, 0);
        unsupportedStamp = d.nTimeStamp[0];
        same.push_back(d.nNumPlanes == 0 && d.pBuffer[0] == nullptr);
    });
    EXPECT_EQ(same, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(secondPlane, at(0x30000000));
    EXPECT_EQ(secondPlaneCount, 2u);
    EXPECT_EQ(unsupportedStamp, 77u);
    const std::string con = b.console();
    size_t n = 0;
    // Counts how often the text occurs. The ++p moves past the start of a match, without which
    // find would return the same place for ever. Two are expected, one for each refused fill.
    for (size_t p = 0; (p = con.find("ToolsLibrary: MSP Buffer Index Out of range!!!", p)) != std::string::npos; ++p) ++n;
    EXPECT_EQ(n, 2u) << con;
    EXPECT_NE(con.find("ToolsLibrary: Unsupported AIBH Format!!!"), std::string::npos);
}

// ---- copies ------------------------------------------------------------------------------------------

// Each byte of the destination: inside its window the source's byte at the
// same window position, elsewhere what it held.
TEST(ToolsCopy, WindowsWithTheirOwnStridesAndOffsets) {
    for (uint8_t format : {uint8_t(2), uint8_t(13)}) {
        SCOPED_TRACE("format " + std::to_string(format));
        // Format 2 has one byte a pixel in its luma plane and a second plane for chroma. Format 13
        // has two bytes a pixel and a single plane, so every horizontal position below is scaled
        // by bpp.
        const uint32_t bpp = format == 13 ? 2 : 1;
        // The destination starts as 0xEE so that bytes written outside the window can be found.
        // The two source planes get different patterns, which makes a mixed-up plane or a line
        // taken from the wrong place visible.
        std::vector<uint8_t> s0(200 * 64), s1(200 * 32), d0(300 * 80, 0xEE), d1(300 * 40, 0xEE);
        for (size_t i = 0; i < s0.size(); ++i) s0[i] = uint8_t(i * 7 + i / 200);
        for (size_t i = 0; i < s1.size(); ++i) s1[i] = uint8_t(i * 13 + 5);
        BUFMGR_FRAME src = frame(format, false, 90, 60, 200, 6, 4);
        BUFMGR_FRAME dst = frame(format, false, 120, 76, 300, 10, 8);
        src.pPlane[0] = s0.data();
        src.pPlane[1] = s1.data();
        dst.pPlane[0] = d0.data();
        dst.pPlane[1] = d1.data();
        // The destination's valid area decides how much is copied. The source has 84 x 56 valid
        // pixels, but only 40 x 20 may be written.
        dst.nValidWidth = 40;
        dst.nValidHeight = 20;
        const std::vector<uint8_t> d0Before = d0, d1Before = d1;
        Tools_CopyFrame(&dst, &src);
        uint32_t wrong = 0;
        for (uint32_t l = 0; l < 80; ++l)
            for (uint32_t c = 0; c < 300; ++c) {
                const bool in = l >= 8 && l < 28 && c >= 10 * bpp && c < (10 + 40) * bpp;
                const uint8_t want = in ? s0[(4 + l - 8) * 200 + 6 * bpp + (c - 10 * bpp)] : d0Before[l * 300 + c];
                wrong += d0[l * 300 + c] != want;
            }
        EXPECT_EQ(wrong, 0u);
        wrong = 0;
        for (uint32_t l = 0; l < 40; ++l)
            for (uint32_t c = 0; c < 300; ++c) {
                const bool in = format == 2 && l >= 4 && l < 14 && c >= 10 && c < 50;
                const uint8_t want = in ? s1[(2 + l - 4) * 200 + 6 + (c - 10)] : d1Before[l * 300 + c];
                wrong += d1[l * 300 + c] != want;
            }
        EXPECT_EQ(wrong, 0u) << "chroma: half the lines of the window, or none for one-plane frames";
    }
}

// A format difference is traced and the source's format used; a frame
// without a chroma plane gives its luma lines only.
TEST(ToolsCopy, MismatchAndAMissingChromaPlane) {
    i2c_test::FwBoard b;
    std::vector<uint8_t> s0(64 * 8), d0(64 * 8, 0xEE), d1(64 * 4, 0xEE);
    for (size_t i = 0; i < s0.size(); ++i) s0[i] = uint8_t(i);
    b.run([&] {
        BUFMGR_FRAME src = frame(8, false, 64, 8, 64, 0, 0);
        BUFMGR_FRAME dst = frame(2, false, 64, 8, 64, 0, 0);
        src.pPlane[0] = s0.data();
        // The source has no chroma plane while the destination does. The copy must not read
        // through the marker, and d1 has to keep its 0xEE bytes.
        src.pPlane[1] = BUFMGR_NO_PLANE;
        dst.pPlane[0] = d0.data();
        dst.pPlane[1] = d1.data();
        Tools_CopyFrame(&dst, &src);
    });
    EXPECT_EQ(d0, s0);
    EXPECT_EQ(d1, std::vector<uint8_t>(64 * 4, 0xEE));
    EXPECT_NE(b.console().find("ToolsLibrary: Frame format mismatch!!!"), std::string::npos) << b.console();
    EXPECT_NE(b.console().find("ToolsLibrary: no chroma plane to copy"), std::string::npos);
}

// ---- queries ---------------------------------------------------------------------------------------

TEST(ToolsQueries, FormatsAndTheirFallbacks) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> pixel, type, ipipe;
    b.run([&] {
        for (uint32_t f : {0u, 2u, 8u, 13u, 14u, 18u, 19u, 23u, 24u, 6u})
            pixel.push_back(Tools_GetAibhPixelSize(f));
        for (uint32_t f : {0u, 13u, 2u, 14u, 8u, 18u, 19u, 23u})
            type.push_back(Tools_GetAibhFormatType(f));
        for (uint32_t f : {1u, 2u, 3u, 4u, 5u, 0u})
            ipipe.push_back(Tools_GetIpipeOutPixelSize(f));
    });
    // In the order of the formats asked for. The last one, 6, is unknown: it is traced and counts
    // as 4 bytes, the same size as format 14, so the trace is what tells a caller's mistake from a
    // real answer.
    EXPECT_EQ(pixel, (std::vector<uint32_t>{2, 1, 2, 2, 4, 2, 2, 1, 1, 4}));
    // Formats 18 and 19 share type 5. Format 23 has no type and falls back to 0, which is also the
    // answer for format 0.
    EXPECT_EQ(type, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 5, 0}));
    // Format 0 is the invalid one here and falls back to 4, the size that format 3 has as well.
    EXPECT_EQ(ipipe, (std::vector<uint32_t>{2, 1, 4, 2, 2, 4}));
    const std::string con = b.console();
    EXPECT_NE(con.find("In get pixel size - Invalid AIBH format 6"), std::string::npos) << con;
    EXPECT_NE(con.find("Invalid AIBH format 23"), std::string::npos);
    EXPECT_NE(con.find("Invalid IPIPE OUT format 0"), std::string::npos);
}

// ---- video properties -------------------------------------------------------------------------------

// A small tree: link word, root, a block node, the properties' node.
struct Tree {
    // The order of the members matters. The 8 in block and in vprop is the distance from a header
    // back to its parent's, so marking vprop as changed also reaches block and root, whose
    // counters the test reads. A member placed between them would break the walk.
    uint32_t link = 0;
    CONF_NODE_HEADER root{0, CONF_NODE_ROOT_PARENT};
    CONF_NODE_HEADER block{0, 8};
    TOOLS_VPROP vprop{};
    Tree() { vprop.tHeader = {0, 8}; }
};

TEST(ToolsVProp, MergingStrideAndFrameSize) {
    i2c_test::FwBoard b;
    Tree t;
    t.vprop.eFormat = 2;
    t.vprop.nWidth = 630;
    t.vprop.nHeight = 470;
    t.vprop.nStrideAlign = 32;
    // Asks for 4 columns of padding with the width aligned to 32, 1 line of padding with the
    // height aligned to 16, and a stride alignment of 128. The properties already hold 32; 128 is
    // a multiple of it, so the two can be merged and the larger one kept.
    TOOLS_VPROP_UPDATE u{4, 32, 1, 16, 128};
    TOOLS_VPROP_UPDATE bad{0, 0, 0, 0, 48};
    std::vector<uint32_t> r;
    TOOLS_VPROP refused{};
    b.run([&] {
        r.push_back(Tools_UpdateVProp(&t.vprop, &u));
        // The stride is 640 because the padded width is already a multiple of 128 (5 * 128). The
        // frame size adds half again for the chroma plane: 640 * 480 * 3 / 2 = 460800.
        r.push_back(Tools_GetVPropStride(&t.vprop));
        r.push_back(Tools_GetVPropFrameSize(&t.vprop));
        // 48 and 128 are not multiples of one another: refused, nothing marked.
        r.push_back(Tools_UpdateVProp(&t.vprop, &bad));
        refused = t.vprop;
    });
    // 630 + 4 = 634, aligned to 32: 640 (padding 4 + 6); 470 + 1 = 471, to 16: 480 (padding 1 + 9).
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 640, 640 * 480 * 3 / 2, MSP_ERROR_BAD_PARAMETER}));
    // The request is also an output. It comes back with the total padding, alignment included: 640
    // - 630 = 10 columns and 480 - 470 = 10 lines.
    EXPECT_EQ(u.nWidthPadding, 10u);
    EXPECT_EQ(u.nHeightPadding, 10u);
    EXPECT_EQ(refused.nWidth, 640u);
    EXPECT_EQ(refused.nHeight, 480u);
    EXPECT_EQ(refused.nStrideAlign, 128u) << "the larger alignment was kept, the refused one not taken";
    EXPECT_EQ(refused.tHeader.nChangeCounter, 1u) << "marked once: by the accepted request only";
    EXPECT_EQ(t.block.nChangeCounter, 1u);
    EXPECT_EQ(t.root.nChangeCounter, 1u);
    const std::string con = b.console();
    // Both traces come from the refused request, as the alignments are tested in each direction:
    // 48 % 128 leaves 48 and 128 % 48 leaves 32. The accepted one passes because 128 % 32 is 0.
    EXPECT_NE(con.find("ToolsLibrary: TLS_ASSERT(!pVProp->nStrideAlign || !(pVPropUpdate->nStrideAlign % "
                       "pVProp->nStrideAlign))"),
              std::string::npos)
        << con;
    EXPECT_NE(con.find("ToolsLibrary: TLS_ASSERT(!(pVProp->nStrideAlign % pVPropUpdate->nStrideAlign))"),
              std::string::npos);
    // Stride of other formats: pixel size x width, aligned.
    TOOLS_VPROP v{};
    v.eFormat = 13;
    v.nWidth = 101;
    v.nHeight = 3;
    v.nStrideAlign = 64;
    // 101 pixels of two bytes are 202, rounded up to a multiple of 64: 256. Three lines make 768,
    // with no chroma share for a one-plane format. An alignment of 0 means no rounding, hence 202
    // further down.
    EXPECT_EQ(Tools_GetVPropStride(&v), 256u);
    EXPECT_EQ(Tools_GetVPropFrameSize(&v), 768u);
    v.nStrideAlign = 0;
    EXPECT_EQ(Tools_GetVPropStride(&v), 202u);
}

// ---- views of tiled frames -------------------------------------------------------------------------

// The container-space address, decoded as the layout says: the container
// coordinates {x, y} of the element an address names.
struct Coord {
    // Signed and wide, so that the mirror arithmetic can go below zero without wrapping. The
    // ordering exists for std::set, which counts distinct pixels.
    int64_t x, y;
    bool operator<(const Coord& o) const { return x < o.x || (x == o.x && y < o.y); }
    bool operator==(const Coord& o) const { return x == o.x && y == o.y; }
};
// For each mode, how many address bits move out of the x field (A) and the y field (B) into the
// element size, which is 1 << (A + B) bytes: 1, 2, 4 and 4096 for modes 0 to 3.
const uint32_t kShiftA[4] = {0, 0, 1, 6}, kShiftB[4] = {0, 1, 1, 6};

// Splits a view address into its fields. Bits 27 and 28 hold the mode, bit 29 mirrors x, bit 30
// mirrors y and bit 31 swaps the axes. The two coordinate fields and the element bits add up to 27
// in every mode. Example in mode 0: bit 30 set with field values y = 8150 and x = 64 names
// container element {64, 8191 - 8150} = {64, 41}.
Coord decode(uint32_t addr) {
    const uint32_t mode = (addr >> 27) & 3, a = kShiftA[mode], b = kShiftB[mode];
    const uint32_t xbits = 14 - a, ybits = 13 - b;
    const uint32_t v = (addr & 0x7FFFFFF) >> (a + b);
    int64_t x, y;
    // With the axes swapped, y takes the low bits, so stepping by one element moves down the
    // container instead of to the right.
    if (addr >> 31) {
        y = v & ((1u << ybits) - 1);
        x = v >> ybits;
    } else {
        x = v & ((1u << xbits) - 1);
        y = v >> xbits;
    }
    // Mirrored coordinates count from the far edge of the container, not of the frame: in mode 0 a
    // field value of 0 means x = 16383. This has to follow the split above, since the field widths
    // depend on the axis.
    if (addr & (1u << 29)) x = (1 << xbits) - 1 - x;
    if (addr & (1u << 30)) y = (1 << ybits) - 1 - y;
    return {x, y};
}

// Bytes from one line of the view to the next, which is the size of everything below the upper
// coordinate field. Mode 1 gives 1 << 15 = 32768 normally and 1 << 13 = 8192 with the axes
// swapped.
uint32_t view_stride(uint32_t addr) {
    const uint32_t mode = (addr >> 27) & 3;
    return (addr >> 31) ? 1u << (kShiftA[mode] + 13) : 1u << (kShiftB[mode] + 14);
}

// Builds the physical address of a container element, the input form of the conversion. The
// 0x60000000 is the base of the tiled memory, not a pair of mirror bits, so the result must not go
// to decode() directly. Example: mode 1, x = 64, y = 32 gives 0x68100080.
uint32_t tiled_address(uint32_t mode, uint32_t x, uint32_t y) {
    const uint32_t a = kShiftA[mode], b = kShiftB[mode];
    return 0x60000000u | mode << 27 | ((y << (14 - a)) | x) << (a + b);
}

// view(i, j) -> frame pixel (u, v) of a w x h frame, for each view code.
Coord expected(uint32_t view, int64_t i, int64_t j, int64_t w, int64_t h) {
    // For the 24 x 10 frame, view 0x110 maps its first pixel to {23, 0}, the frame's top right
    // corner, and view 0x101 maps it to {0, 9}, the bottom left. An unknown code gives {-1, -1},
    // which lies outside the frame and so counts as wrong.
    switch (view) {
    case 0x0: return {i, j};
    case 0x1: return {i, h - 1 - j};          // y mirror
    case 0x10: return {w - 1 - i, j};         // x mirror
    case 0x11: return {w - 1 - i, h - 1 - j}; // half a turn
    case 0x101: return {j, h - 1 - i};        // a quarter turn clockwise (-270)
    case 0x110: return {w - 1 - j, i};        // a quarter turn anticlockwise (-90)
    case 0x100: return {w - 1 - j, h - 1 - i};// y mirror, then -90
    case 0x111: return {j, i};                // x mirror, then -90
    default: return {-1, -1};
    }
}

TEST(ToolsParqet, EveryViewOfFramesInEachContainer) {
    i2c_test::FwBoard b;
    struct Out {
        uint32_t mode, view, addr;
    };
    std::vector<Out> out;
    // Width and height differ, and so do the two origin coordinates, so that swapped axes cannot
    // give the right answer by chance.
    const uint32_t kW = 24, kH = 10, kX0 = 64, kY0 = 32;
    const uint32_t views[] = {0x0, 0x1, 0x10, 0x11, 0x100, 0x101, 0x110, 0x111};
    b.run([&] {
        // Mode 3 is left out: its elements are 4096 bytes, not pixels, and the conversion refuses
        // to mirror such an address, as a later test shows.
        for (uint32_t mode = 0; mode < 3; ++mode)
            for (uint32_t v : views)
                out.push_back({mode, v, Tools_ParqetGetOrientedTSPtr(tiled_address(mode, kX0, kY0), kW, kH, v, 0)});
    });
    for (const Out& o : out) {
        SCOPED_TRACE("mode " + std::to_string(o.mode) + " view 0x" + std::to_string(o.view));
        // 2 is what the conversion returns when it refuses, so it must not be taken for an
        // address.
        ASSERT_NE(o.addr, 2u);
        EXPECT_EQ((o.addr >> 27) & 3, o.mode);
        // Codes from 0x100 up exchange the axes, so the view is 10 wide and 24 high.
        const bool turned = o.view >= 0x100;
        const int64_t vw = turned ? kH : kW, vh = turned ? kW : kH;
        const uint32_t es = 1u << (kShiftA[o.mode] + kShiftB[o.mode]);
        std::set<Coord> hit;
        uint32_t wrong = 0;
        for (int64_t j = 0; j < vh; ++j)
            for (int64_t i = 0; i < vw; ++i) {
                // Walks the view as a plain raster, with the element size along a line and the
                // view's stride between lines. Each address reached must decode to the frame pixel
                // that expected() names, moved by the frame's origin in the container.
                const Coord got = decode(o.addr + uint32_t(i) * es + uint32_t(j) * view_stride(o.addr));
                const Coord px = expected(o.view, i, j, kW, kH);
                wrong += !(got == Coord{kX0 + px.x, kY0 + px.y});
                hit.insert(got);
            }
        EXPECT_EQ(wrong, 0u);
        // The walk takes 24 * 10 = 240 steps, so 240 distinct coordinates also mean that no pixel
        // was met twice.
        EXPECT_EQ(hit.size(), size_t(kW * kH)) << "every pixel of the frame once";
    }
}

// The oriented address of a rectangle against the tools library's view
// conversion of the same frame: for every view, in each container, the
// flags read off the library's result give the library's address.
TEST(ToolsParqet, OrientedAddressAgreesWithTheViews) {
    i2c_test::FwBoard b;
    struct Out {
        uint32_t mode, view, tools, ours;
    };
    std::vector<Out> out;
    std::vector<uint32_t> r;
    const uint32_t kW = 24, kH = 10, kX0 = 64, kY0 = 32;
    const uint32_t views[] = {0x0, 0x1, 0x10, 0x11, 0x100, 0x101, 0x110, 0x111};
    b.run([&] {
        for (uint32_t mode = 0; mode < 3; ++mode)
            for (uint32_t v : views) {
                const uint32_t a = tiled_address(mode, kX0, kY0);
                const uint32_t t = Tools_ParqetGetOrientedTSPtr(a, kW, kH, v, 0);
                // Reads the orientation back from the library's address: bit 31 is the axis swap,
                // bit 29 the x mirror and bit 30 the y mirror. The struct takes x before y.
                const PARQET_VIEW_FLAGS f{uint8_t(t >> 31), uint8_t(t >> 29 & 1), uint8_t(t >> 30 & 1)};
                // The rectangle in the container's own x and y, whatever the view.
                out.push_back({mode, v, t, parqet_oriented_address(a, &f, 4, kW, kH, 1)});
            }
        // A mode-0 address at x 0, y 0 mirrored along x, 64 wide.
        const PARQET_VIEW_FLAGS mx{0, 1, 0}, none{0, 0, 0}, all{1, 1, 1};
        // The mirrored start is the far end of the rectangle counted from the container's edge:
        // 16384 - 0 - 64 = 16320 = 0x3FC0, with bit 29 set for the mirror.
        r.push_back(parqet_oriented_address(0, &mx, 0, 64, 1, 0));
        // The next three calls are each refused with 0xFFFFFFFF: zero width, zero height, and 5 as
        // the third argument.
        r.push_back(parqet_oriented_address(0x60000000, &mx, 0, 0, 4, 1));
        r.push_back(parqet_oriented_address(0x60000000, &mx, 0, 4, 0, 1));
        r.push_back(parqet_oriented_address(0x60000000, &none, 5, 4, 4, 1));
        // 16380 + 8 = 16388 goes beyond the 16384 elements of a container line, so the rectangle
        // does not fit and is refused.
        r.push_back(parqet_oriented_address(tiled_address(0, 16380, 0), &mx, 0, 8, 1, 1));  // past the edge
        // Without the clear flag the address's own bits 29-31 stay in force:
        // a transposed address's coordinates are read transposed.
        r.push_back(parqet_oriented_address(0x80000000u | (5u << 13 | 7u), &none, 0, 1, 1, 0));
        // Here the coordinates are read without a shift although the mode bits are 3, so x = 100
        // and y = 0. Mirrored, they become 16384 - 100 - 1 = 16283 and 8192 - 0 - 1 = 8191, and
        // the axis swap puts x in the upper field.
        r.push_back(parqet_oriented_address(3u << 27 | 100u, &all, 4, 1, 1, 0));
    });
    for (const Out& o : out)
        EXPECT_EQ(o.ours, o.tools) << "mode " << o.mode << " view 0x" << std::hex << o.view;
    EXPECT_EQ(r, (std::vector<uint32_t>{0x20003FC0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                        5u | 7u << 14,
                                        0xE0000000u | 3u << 27 | ((16384u - 100 - 1) << 13 | (8192u - 1))}))
        << std::hex;
}

TEST(ToolsParqet, RotationsRefusalsAndTables) {
    i2c_test::FwBoard b;
    std::vector<int32_t> r;
    PARQET_POINT kept{}, full{};
    std::vector<uint32_t> views, rots;
    b.run([&] {
        // Masking off the top three bits turns the physical address into a view address without
        // orientation, which is the form the point functions work on: 8 << 14 | 8 = 0x20008.
        PARQET_POINT p{tiled_address(0, 8, 8) & 0x1FFFFFFF, 16, 4, 1, 1, 16384};
        const PARQET_POINT start = p;
        // An angle that is not a quarter turn gives -22, while 360 succeeds without doing
        // anything. The memcmp comes after both, so it shows that neither call touched the point.
        r.push_back(Tools_ParqetRotatePoint(&p, 45));
        r.push_back(Tools_ParqetRotatePoint(&p, 360));
        r.push_back(memcmp(&p, &start, sizeof p) == 0);
        kept = p;
        // A full turn in four quarter turns comes back to the start.
        for (int k = 0; k < 4; ++k) r.push_back(Tools_ParqetRotatePoint(&p, 90));
        full = p;
        // A point in mode 3 cannot be mirrored and gives 2.
        PARQET_POINT page{(3u << 27), 4, 4, 4096, 1, 0};
        r.push_back(Tools_ParqetMirrorPoint(&page, 1, 0));
        // 0x2 is not one of the eight view codes. The call after it has a valid code but an
        // address outside the tiled memory. Both return 2, each with its own trace.
        r.push_back(int32_t(Tools_ParqetGetOrientedTSPtr(tiled_address(0, 0, 0), 4, 4, 0x2, 0)));
        r.push_back(int32_t(Tools_ParqetGetOrientedTSPtr(sim::kArenaSpare, 4, 4, 0x1, 0)));
        // Both loops run one past the last valid value, 7. The extra 8 is traced and falls back to
        // 0, the unrotated setting.
        for (uint32_t k = 0; k < 9; ++k) views.push_back(Tools_MspRotToParqetView(k));
        for (uint32_t k = 0; k < 9; ++k) rots.push_back(Tools_SysRotToMspRot(k));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{-22, 0, 1, 0, 0, 0, 0, 2, 2, 2}));
    EXPECT_EQ(full.nAddress, kept.nAddress);
    EXPECT_EQ(full.nWidth, 16u);
    EXPECT_EQ(full.nStride, 16384u);
    // Values 4 to 7 do not follow the numeric order of the view codes, so the conversion cannot be
    // replaced by arithmetic on the bits.
    EXPECT_EQ(views, (std::vector<uint32_t>{0x0, 0x1, 0x10, 0x11, 0x110, 0x100, 0x111, 0x101, 0}));
    EXPECT_EQ(rots, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    const std::string con = b.console();
    EXPECT_NE(con.find("Tools_ParqetGetOrientedTSPtr failed !! wrong PARQET_VIEW_TYPE received."), std::string::npos)
        << con;
    EXPECT_NE(con.find("NOT a PARQET physical address: "), std::string::npos);
    EXPECT_NE(con.find("Returning .... "), std::string::npos);
    EXPECT_NE(con.find("Tools_MspRotToParqetView failed !! wrong MSP_CONFIG_ROT_TYPE received."), std::string::npos);
    EXPECT_NE(con.find("Tools_SysRotToMspRot failed !! wrong CAM_SYSTEM_CONFIG_ROT_TYPE received."),
              std::string::npos);
}

// ---- the fill list ------------------------------------------------------------------------------------

TEST(ToolsFillList, PresentValuesAndAFullList) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> r;
    uint32_t count = 0;
    b.run([&] {
        // Tools_SdmaListAdd returns 1 when the value is already there and 0 when it is not,
        // whether it was then added or found no room. Callers cannot tell the last two apart by
        // the result. The value 0 is answered with 1 although it was not added before.
        TOOLS_SDMA_LIST* l = nullptr;
        r.push_back(Tools_SdmaListCreate(&l));
        r.push_back(Tools_SdmaListAdd(l, 0x1234));
        r.push_back(Tools_SdmaListAdd(l, 0x1234));
        r.push_back(Tools_SdmaListAdd(l, 0));
        // With 0x1234 in the list, 29 more values bring it to its limit of 30. The 0 tried above
        // took no place, which the final count confirms.
        for (uint32_t v = 1; v < 30; ++v) Tools_SdmaListAdd(l, v);
        r.push_back(Tools_SdmaListAdd(l, 999));  // the 31st value
        r.push_back(Tools_SdmaListAdd(l, 999));  // still not there
        // A full list still finds what it holds: 29 was the last value to fit.
        r.push_back(Tools_SdmaListAdd(l, 29));
        count = l->nCount;
        // The list belongs to whoever created it and is freed through the OSAL.
        VKMM_OSAL_Free(l);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 1, 1, 0, 0, 1}));
    EXPECT_EQ(count, 30u);
    EXPECT_NE(b.console().find("ToolsLibrary: fill list full, 0x3e7 not added"), std::string::npos) << b.console();
}

// ---- constant fills ------------------------------------------------------------------------------------

class ToolsFill : public ::testing::Test {
protected:
    // The counts in rm_double outlive a single fixture object, so each test sets them back before
    // checking that they return to zero.
    ToolsFill() { rm_double::reset(); }
    // A frame of the heap in AppM3's arena, which the DMA model reaches,
    // every byte 0xEE.
    BUFMGR_FRAME make(uint8_t format, uint32_t w, uint32_t h, uint32_t stride, uint32_t planeBytes[2]) {
        // start() must have run before this, since the planes come from heap_. Only format 2 gets
        // a second plane, with half the lines: 768 * 480 = 368640 bytes of luma and 184320 of
        // chroma. For other formats planeBytes[1] is 0 and the plane pointer is null.
        BUFMGR_FRAME f = frame(format, false, w, h, stride, 0, 0);
        planeBytes[0] = stride * h;
        planeBytes[1] = format == 2 ? stride * h / 2 : 0;
        for (int i = 0; i < 2; ++i) {
            f.pPlane[i] = planeBytes[i] ? static_cast<uint8_t*>(VKMM_OSAL_Malloc(planeBytes[i], 1, 32, 0, heap_)) : nullptr;
            if (f.pPlane[i]) memset(f.pPlane[i], 0xEE, planeBytes[i]);
        }
        return f;
    }
    // Called inside b.run, before the first make(). The same 3 MB heap is put into mem_, so the
    // fill parameters are set up with the heap that also holds the planes.
    void start() {
        heap_ = Thalos_HeapMemCreate(at(sim::kArenaSpare), 0x300000);
        mem_.hHeap = heap_;
    }
    i2c_test::FwBoard b;
    Thalos_IHeap* heap_ = nullptr;
    TOOLS_MEM_DESC mem_{0, nullptr};
};

TEST_F(ToolsFill, Nv12BlackKeepsTheLineGaps) {
    // Starts at 1, so the checks fail if the run ends before the planes have been compared.
    uint32_t wrongY = 1, wrongC = 1;
    std::vector<uint32_t> r;
    b.run([&] {
        start();
        uint32_t bytes[2];
        BUFMGR_FRAME f = make(2, 640, 480, 768, bytes);
        // 640 bytes of each 768-byte line belong to the picture. The other 128 must still hold the
        // 0xEE that make() wrote.
        TOOLS_SDMA_PARAMS p;
        r.push_back(Tools_SdmaParamsInit(&p, &mem_));
        // Component 0 fills the luma plane, and components 1 and 2 alternate in the chroma plane,
        // where 128 is neutral.
        const uint8_t black[4] = {0, 128, 128, 0};
        Tools_SdmaFillFrame(&f, &p, black);
        wrongY = wrong_bytes(f.pPlane[0], 480, 768, 640, {0});
        wrongC = wrong_bytes(f.pPlane[1], 240, 768, 640, {128, 128});
        Tools_SdmaParamsDeInit(&p);
        // Both refusals return 514. They come after the DeInit, so p holds nothing that the
        // refused call could lose.
        r.push_back(Tools_SdmaParamsInit(nullptr, &mem_));
        r.push_back(Tools_SdmaParamsInit(&p, nullptr));  // no descriptor: no pattern word
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 514, 514}));
    EXPECT_EQ(wrongY, 0u) << b.console();
    EXPECT_EQ(wrongC, 0u);
    EXPECT_EQ(b.h.board.peripherals().sdma.transfers(), 2u) << "one transfer a plane";
    EXPECT_EQ(rm_double::rm.handles, 0) << "every plane's channel was given back";
    EXPECT_EQ(rm_double::rm.clients, 0);
}

TEST_F(ToolsFill, PatternsOfOnePlaneFormats) {
    struct Case {
        uint8_t format;
        // active is the width in bytes: 30 pixels make 60 bytes at two bytes a pixel and 120 at
        // four. The strides are larger, so each case also has a gap to keep.
        uint32_t w, h, stride, active;
        std::vector<uint8_t> unit;
    };
    // colour {c0, c1, c2, c3} = {0x1F, 0x01, 0x02, 0x78}
    const Case cases[] = {
        {8, 30, 7, 80, 60, {0x22, 0xF8}},                 // R5G6B5 0xF822 (31, 1, 2), low byte first
        {13, 30, 7, 64, 60, {0x01, 0x1F, 0x02, 0x1F}},    // U Y V Y
        {14, 30, 7, 128, 120, {0x02, 0x01, 0x1F, 0x78}},  // A R G B from the top byte
    };
    std::vector<uint32_t> wrong;
    b.run([&] {
        start();
        for (const Case& c : cases) {
            uint32_t bytes[2];
            BUFMGR_FRAME f = make(c.format, c.w, c.h, c.stride, bytes);
            TOOLS_SDMA_PARAMS p;
            // A failing ASSERT leaves only this lambda. wrong then has fewer than four entries,
            // and the comparison after the run fails as well.
            ASSERT_EQ(Tools_SdmaParamsInit(&p, &mem_), 0u);
            const uint8_t colour[4] = {0x1F, 0x01, 0x02, 0x78};
            Tools_SdmaFillFrame(&f, &p, colour);
            wrong.push_back(wrong_bytes(f.pPlane[0], c.h, c.stride, c.active, c.unit));
            Tools_SdmaParamsDeInit(&p);
        }
        // A plane the board cannot reach: the transfer ends in error and
        // the fill returns (traced) instead of waiting for ever.
        BUFMGR_FRAME lost = frame(14, false, 8, 2, 32, 0, 0);
        // The address reappears in the expected trace, so the two have to be changed together.
        lost.pPlane[0] = at(0x100);
        TOOLS_SDMA_PARAMS p;
        ASSERT_EQ(Tools_SdmaParamsInit(&p, &mem_), 0u);
        const uint8_t colour[4] = {1, 2, 3, 4};
        Tools_SdmaFillFrame(&lost, &p, colour);
        Tools_SdmaParamsDeInit(&p);
        // The fourth entry is a handle count, not a byte count: the channel has to be given back
        // after a failed transfer too.
        wrong.push_back(rm_double::rm.handles);
    });
    EXPECT_EQ(wrong, (std::vector<uint32_t>{0, 0, 0, 0})) << b.console();
    EXPECT_NE(b.console().find("ToolsLibrary: constant fill of 0x100 failed"), std::string::npos) << b.console();
}

TEST_F(ToolsFill, TwoTasksFillingAtOnceGetTheirOwnColours) {
    // Starting at 1 makes a task whose parameter init fails count as wrong, because it then skips
    // the comparison.
    uint32_t wrong[2] = {1, 1};
    b.run([&] {
        start();
        Thalos_Semaphore done;
        // Starts at 0 and counts up, so both posts are kept even if the two tasks finish before
        // the first pend.
        Thalos_SemaphoreConstruct(&done, 0, Thalos_SemMode_COUNTING);
        for (int k = 0; k < 2; ++k)
            testing_board::spawn(4, [&, k] {
                uint32_t bytes[2];
                BUFMGR_FRAME f = make(2, 320, 96, 384, bytes);
                TOOLS_SDMA_PARAMS p;
                if (Tools_SdmaParamsInit(&p, &mem_) == 0) {
                    // The tasks use 0x10, 0x40, 0x80 and 0x11, 0x41, 0x81. No component is shared,
                    // so a pattern word used by both tasks would leave wrong bytes in one of the
                    // frames.
                    const uint8_t colour[4] = {uint8_t(0x10 + k), uint8_t(0x40 + k), uint8_t(0x80 + k), 0};
                    Tools_SdmaFillFrame(&f, &p, colour);
                    wrong[k] = wrong_bytes(f.pPlane[0], 96, 384, 320, {uint8_t(0x10 + k)}) +
                               wrong_bytes(f.pPlane[1], 48, 384, 320, {uint8_t(0x40 + k), uint8_t(0x80 + k)});
                    Tools_SdmaParamsDeInit(&p);
                }
                // Outside the if on purpose: a task that could not set up its parameters must
                // still post, or the waiting task would hang for ever.
                Thalos_SemaphorePost(&done);
            }, k ? "fill b" : "fill a");
        Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
        Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
    });
    EXPECT_EQ(wrong[0], 0u) << b.console();
    EXPECT_EQ(wrong[1], 0u);
    // Two tasks with two planes each make four transfers.
    EXPECT_EQ(b.h.board.peripherals().sdma.transfers(), 4u);
}

}  // namespace
