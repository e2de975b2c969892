// The video node's held raw frames and the rotation step of a frame
// written through an oriented 2-D view.
#include <gtest/gtest.h>

#include <string>

#include "scripted_rig.h"

namespace {

BUFMGR_FRAME* raw_frame(AIBH_BUFFER_ALLOC* a, uint32_t w, uint32_t h) {
    auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
    std::memset(f, 0, sizeof *f);
    for (int k = 0; k < 4; ++k) f->pPlane[k] = BUFMGR_NO_PLANE, f->h2D[k] = BUFMGR_NO_2D_HANDLE;
    f->eFormat = AIBH_FORMAT_RAW16_B;
    f->nWidth = f->nAllocWidth = f->nValidWidth = w;
    f->nHeight = f->nValidHeight = h;
    f->nAlign = 32;
    if (BufMgr_AllocFrame(f, a) != MSP_ERROR_NONE) return nullptr;
    return f;
}

// Two frame pairs as a start leaves them; the walk gives every plane back
// to the frame memory and clears the records and their address words.
// A frame whose release fails stops the walk there: it and what follows
// stay held.
TEST(VideoHeldFrames, ReleasedFreedAndClearedUpToTheFirstFailure) {
    struct Case {
        const char* what;
        int broken;   // the frame (0-3 in walk order) whose release fails, or -1
        MSP_ERROR_TYPE want;
    } cases[] = {{"all four", -1, MSP_ERROR_NONE}, {"the second pair's frame fails", 2, MSP_ERROR_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        size_t before = 0, after = 0, held = 0;
        bool cleared[4] = {}, wordCleared[4] = {};
        b.run([&] {
            rig::FrameMemory mem;
            before = mem.free_bytes();
            static MSP_NODE_VIDEO_PRIVATE p;
            std::memset(&p, 0, sizeof p);
            p.pAlloc = &mem.region.tAlloc;
            for (uint32_t k = 0; k < 2; ++k) {
                p.aRaw[k].pFrame = raw_frame(p.pAlloc, 96, 16);
                p.aRaw[k].pLines = raw_frame(p.pAlloc, 96, 2);
                ASSERT_TRUE(p.aRaw[k].pFrame && p.aRaw[k].pLines);
                p.aFrames[k] = uint32_t(uintptr_t(p.aRaw[k].pFrame->pPlane[0]));
                p.aLines[k] = uint32_t(uintptr_t(p.aRaw[k].pLines->pPlane[0]));
            }
            BUFMGR_FRAME* order[4] = {p.aRaw[0].pFrame, p.aRaw[0].pLines, p.aRaw[1].pFrame, p.aRaw[1].pLines};
            const AIBH_FORMAT keep = order[c.broken < 0 ? 0 : c.broken]->eFormat;
            if (c.broken >= 0) order[c.broken]->eFormat = AIBH_FORMAT(0xEE);   // no format class: refused
            st = MSP_NODE_VIDEO_ReleaseHeldFrames(&p);
            BUFMGR_FRAME* const* now[4] = {&p.aRaw[0].pFrame, &p.aRaw[0].pLines, &p.aRaw[1].pFrame, &p.aRaw[1].pLines};
            const uint32_t* words[4] = {&p.aFrames[0], &p.aLines[0], &p.aFrames[1], &p.aLines[1]};
            for (int k = 0; k < 4; ++k) {
                cleared[k] = *now[k] == nullptr;
                wordCleared[k] = *words[k] == 0;
            }
            held = before - mem.free_bytes();
            // What stayed held goes back by hand.
            if (c.broken >= 0) {
                order[c.broken]->eFormat = keep;
                order[c.broken]->nRefCount = 1;
                EXPECT_EQ(MSP_NODE_VIDEO_ReleaseHeldFrames(&p), 0u);
            }
            after = mem.free_bytes();
        });
        EXPECT_EQ(st, c.want);
        for (int k = 0; k < 4; ++k) {
            const bool gone = c.broken < 0 || k < c.broken;
            EXPECT_EQ(cleared[k], gone) << "frame " << k;
            EXPECT_EQ(wordCleared[k], gone) << "frame " << k;
        }
        if (c.broken < 0) EXPECT_EQ(held, 0u);
        else EXPECT_GT(held, 0u);
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(MSP_NODE_VIDEO_ReleaseHeldFrames(nullptr), MSP_ERROR_NULL_POINTER);
}

// ---- rotation ------------------------------------------------------------------------------

struct Seen {
    uint32_t calls = 0;
    uint32_t planes[2] = {0, 0};
    uint32_t width = 0, height = 0;
};
MSP_ERROR_TYPE record_setup(void* ctx, const uint32_t planes[2], uint32_t w, uint32_t h) {
    auto* s = static_cast<Seen*>(ctx);
    ++s->calls;
    s->planes[0] = planes[0];
    s->planes[1] = planes[1];
    s->width = w;
    s->height = h;
    return MSP_ERROR_NONE;
}

// Container addresses of (x, y) in tiled memory: 8-bit (mode 0) and 16-bit (mode 1).
uint32_t tiled8(uint32_t x, uint32_t y) { return 0x60000000u | (y << 14 | x); }
uint32_t tiled16(uint32_t x, uint32_t y) { return 0x60000000u | 1u << 27 | (y << 14 | x) << 1; }

// An NV12 frame of 64 x 32 in 2-D memory: each orientation word gives its
// view, and the set-up gets the planes' addresses in that view and the
// view's size.
TEST(VideoRotateFrame, EachOrientationWordGivesItsView) {
    struct Case {
        uint32_t word;
        PARQET_VIEW_FLAGS view;   // transpose, mirror x, mirror y
    } cases[] = {
        {0x0, {0, 0, 0}}, {0x1, {1, 1, 0}}, {0x2, {0, 1, 1}}, {0x3, {1, 0, 1}},
        {0x4, {0, 1, 0}}, {0x5, {1, 0, 0}}, {0x6, {0, 0, 1}}, {0x7, {1, 1, 1}},
        {0x8, {0, 0, 1}}, {0x9, {1, 1, 1}}, {0xA, {0, 1, 0}}, {0xB, {1, 0, 0}},
        {0xC, {0, 1, 1}}, {0xD, {1, 0, 1}}, {0xE, {0, 0, 0}}, {0xF, {1, 1, 0}},
    };
    BUFMGR_FRAME f;
    std::memset(&f, 0, sizeof f);
    for (int k = 0; k < 4; ++k) f.pPlane[k] = BUFMGR_NO_PLANE, f.h2D[k] = BUFMGR_NO_2D_HANDLE;
    f.b2D = 1;
    f.eFormat = AIBH_FORMAT_NV12;
    f.nWidth = 64;
    f.nHeight = 32;
    f.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(tiled8(128, 64)));
    f.pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(tiled16(64, 32)));
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation word " + std::to_string(c.word));
        const PARQET_VIEW_FLAGS v = MSP_NODE_VIDEO_OrientationView(c.word);
        EXPECT_EQ(v.bTranspose, c.view.bTranspose);
        EXPECT_EQ(v.bMirrorX, c.view.bMirrorX);
        EXPECT_EQ(v.bMirrorY, c.view.bMirrorY);
        Seen seen;
        MSP_NODE_VIDEO_ROTATION r{1, c.word, record_setup, &seen};
        ASSERT_EQ(MSP_NODE_VIDEO_RotateFrame(&r, &f), 0u);
        ASSERT_EQ(seen.calls, 1u);
        const uint32_t luma = parqet_oriented_address(tiled8(128, 64), &c.view, 0, 64, 32, 1);
        const uint32_t chroma = parqet_oriented_address(tiled16(64, 32), &c.view, 1, 32, 16, 1);
        ASSERT_NE(luma, PARQET_NO_ADDRESS);
        ASSERT_NE(chroma, PARQET_NO_ADDRESS);
        EXPECT_EQ(seen.planes[0], luma);
        EXPECT_EQ(seen.planes[1], chroma);
        EXPECT_EQ(seen.width, c.view.bTranspose ? 32u : 64u);
        EXPECT_EQ(seen.height, c.view.bTranspose ? 64u : 32u);
    }
}

TEST(VideoRotateFrame, RefusalsLeaveTheSetUpUncalled) {
    // On the board: a refusal leaves the camera error line.
    i2c_test::FwBoard b;
    b.run([] {
        BUFMGR_FRAME f;
        std::memset(&f, 0, sizeof f);
        for (int k = 0; k < 4; ++k) f.pPlane[k] = BUFMGR_NO_PLANE, f.h2D[k] = BUFMGR_NO_2D_HANDLE;
        f.b2D = 1;
        f.eFormat = AIBH_FORMAT_NV12;
        f.nWidth = 64;
        f.nHeight = 32;
        f.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(tiled8(0, 0)));
        Seen seen;
        MSP_NODE_VIDEO_ROTATION ready{1, 1, record_setup, &seen};
        MSP_NODE_VIDEO_ROTATION notSetUp{0, 1, record_setup, &seen};
        MSP_NODE_VIDEO_ROTATION noSetup{1, 1, nullptr, &seen};
        EXPECT_EQ(MSP_NODE_VIDEO_RotateFrame(nullptr, &f), MSP_ERROR_NULL_POINTER);
        EXPECT_EQ(MSP_NODE_VIDEO_RotateFrame(&ready, nullptr), MSP_ERROR_NOT_READY);
        EXPECT_EQ(MSP_NODE_VIDEO_RotateFrame(&noSetup, &f), MSP_ERROR_NOT_READY);
        EXPECT_EQ(MSP_NODE_VIDEO_RotateFrame(&notSetUp, &f), MSP_ERROR_UNSUPPORTED_REQUEST);
        // A plane the view cannot address: a frame with no width.
        BUFMGR_FRAME empty = f;
        empty.nWidth = 0;
        EXPECT_EQ(MSP_NODE_VIDEO_RotateFrame(&ready, &empty), MSP_ERROR_FAIL);
        EXPECT_EQ(seen.calls, 0u);
        // A frame without a chroma plane hands all ones for it.
        EXPECT_EQ(MSP_NODE_VIDEO_RotateFrame(&ready, &f), 0u);
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_EQ(seen.planes[1], PARQET_NO_ADDRESS);
    });
}

}  // namespace
