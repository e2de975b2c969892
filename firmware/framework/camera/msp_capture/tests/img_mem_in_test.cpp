// "MSP.NODE.IMG_MEM_IN_ISS" on the board's ISP model: one pass makes the
// 864 x 480 main frame and the 64 x 64 thumbnail from a picture in memory
// (judged against the picture: two flat bands land where they belong in
// both), the configuration keeps both sizes, the registered owner gets the
// set's frame written, a pass that never ends gives its frames back, and
// init to deInit leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kInW = 640, kInH = 480;
constexpr uint32_t kSlots[MSP_NODE_IMG_MEM_IN_SLOTS] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30};
// The owner slot: the set's port buffer (its cell), whose ownership the
// node registers; its offset is its position in the ownership table too.
constexpr uint32_t kOwnerSlot = 0x40;

UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}
MSP_ERROR_TYPE count_events(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
    if (ev == MSP_DATA_EVENT) ++*static_cast<int*>(app);
    return MSP_ERROR_NONE;
}

// The two bands of the picture: {Y, U, V} left and right of the middle.
constexpr uint8_t kLeft[3] = {40, 100, 160}, kRight[3] = {200, 150, 90};

struct Rig {
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    OWNER_DATA owner{};
    MSP_NODE_CONTEXT ctx{};
    MSP_NODE_CAPTURE_START start{};
    int events = 0;
    MSP_APPCBPARAM_TYPE cb{&events, count_events};
    uint32_t slots[MSP_NODE_IMG_MEM_IN_SLOTS];
    Rig() {
        memcpy(slots, kSlots, sizeof slots);
        slots[MSP_NODE_MEM_IN_SLOT_OWNED] = kOwnerSlot;
    }
    BUFMGR_FRAME* frame(uint8_t fmt, uint32_t w, uint32_t h) {
        auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
        if (!f) return nullptr;
        memset(f, 0, sizeof *f);
        for (int k = 0; k < 4; ++k) f->pPlane[k] = BUFMGR_NO_PLANE, f->h2D[k] = BUFMGR_NO_2D_HANDLE;
        f->eFormat = fmt;
        f->nWidth = f->nAllocWidth = f->nValidWidth = w;
        f->nHeight = f->nValidHeight = h;
        f->nAlign = 32;
        if (BufMgr_AllocFrame(f, &region.tAlloc) != MSP_ERROR_NONE) {
            VKMM_OSAL_Free(f);
            return nullptr;
        }
        return f;
    }
    void drop(BUFMGR_FRAME* f) {
        if (!f) return;
        BufMgr_ReleaseFrame(f, &region.tAlloc);
        VKMM_OSAL_Free(f);
    }
    // The picture: a CbYCrY frame of two flat bands.
    BUFMGR_FRAME* picture() {
        BUFMGR_FRAME* in = frame(13, kInW, kInH);
        if (!in) return nullptr;
        for (uint32_t y = 0; y < kInH; ++y)
            for (uint32_t x = 0; x < kInW; x += 2) {
                const uint8_t* c = x < kInW / 2 ? kLeft : kRight;
                uint8_t* px = in->pPlane[0] + size_t(y) * in->nStride + 2 * x;
                px[0] = c[1], px[1] = c[0], px[2] = c[2], px[3] = c[0];
            }
        in->nTimeStamp[0] = 0x5000, in->nTimeStamp[1] = 3;
        return in;
    }
    MSP_HANDLE up(uint8_t format) {
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000);
        region.tAlloc.hHeap = heap;
        owner.pSysConfig = sys.data();
        const uint32_t fmt = format;
        memcpy(&sys[SYS_CONFIG_PORT2_FRAME_FORMAT], &fmt, 4);
        MSP_HANDLE h = nullptr;
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.IMG_MEM_IN_ISS", MSP_PROFILE_REMOTE, &cb), 0u);
        ctx.pNodeParam = slots;
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
        start = MSP_NODE_CAPTURE_START{&owner, &region, heap};
        ctx.pArg = &start;
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);
        return h;
    }
    uint32_t sys_word(uint32_t at) const {
        uint32_t v = 0;
        memcpy(&v, &sys[at], 4);
        return v;
    }
};

// Pixels of a frame away from the band edge (a quarter in from each side):
// the worst difference from the band colours over every line.
struct Bands {
    int worst = 0;
    void see(int got, int want) { worst = std::max(worst, std::abs(got - want)); }
};
Bands judge(const BUFMGR_FRAME* f) {
    Bands b;
    const uint32_t w = f->nValidWidth, h = f->nValidHeight;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x : {w / 8, w / 4, 3 * w / 4, 7 * w / 8}) {
            const uint8_t* c = x < w / 2 ? kLeft : kRight;
            if (f->eFormat == 13) {
                const uint8_t* px = f->pPlane[0] + size_t(y) * f->nStride + 2 * (x & ~1u);
                b.see(px[0], c[1]), b.see(px[1], c[0]), b.see(px[2], c[2]), b.see(px[3], c[0]);
            } else {
                b.see(f->pPlane[0][size_t(y) * f->nStride + x], c[0]);
                if (y < h / 2) {
                    const uint8_t* uv = f->pPlane[1] + size_t(y) * f->nStride + (x & ~1u);
                    b.see(uv[0], c[1]), b.see(uv[1], c[2]);
                }
            }
        }
    return b;
}

struct Case {
    const char* name;
    uint8_t format;      // the configuration's output format
    bool owner;          // the node is the owner slot's registered owner
    uint8_t inFormat;    // 13: the picture; 19: a raw frame (config only)
    uint8_t given = 2;   // the owner slot's frame: 2 an NV12 picture, 24 a JPEG file (the image pipe's port 5)
    bool written = false;   // the main frame goes into the owner slot's frame
};
const Case kCases[] = {
    {"own NV12 main frame", 2, false, 13},
    {"own 4:2:2 main frame", 13, false, 13},
    {"registered owner: the set's frame", 2, true, 13, 2, true},
    // The memory-input use case's port 5 in the owner slot: the main frame
    // cannot go into a JPEG file's buffer, so it is the node's own.
    {"registered owner of a JPEG port buffer: its own main frame", 2, true, 13, 24, false},
    {"raw input", 2, false, 19},
};

TEST(ImgMemIn, OnePassMakesTheMainFrameAndTheThumbnail) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        i2c_test::FwBoard b;
        Rig rig;
        MSP_ERROR_TYPE cfg = 99, st = 99;
        uint32_t mainKind = 0, thumbKind = 0, bypass = 99, order = 99;
        BUFMGR_FRAME mainRec{}, thumbRec{};
        Bands mainBands, thumbBands;
        bool written = false;
        b.run([&] {
            MSP_HANDLE h = rig.up(c.format);
            auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
            if (c.owner) {
                const uint32_t self = uint32_t(uintptr_t(h));
                memcpy(&rig.sys[SYS_CONFIG_OWNERSHIP_TABLE + 4 * kOwnerSlot], &self, 4);
            }
            BUFMGR_FRAME* in = c.inFormat == 13 ? rig.picture() : rig.frame(19, 336, 256);
            ASSERT_NE(in, nullptr);
            BUFMGR_FRAME* given = c.owner ? rig.frame(2, MSP_NODE_IMG_MEM_IN_WIDTH, MSP_NODE_IMG_MEM_IN_HEIGHT) : nullptr;
            const BUFMGR_FRAME givenRec = given ? *given : BUFMGR_FRAME{};
            if (given && c.given == 24) {
                // a JPEG port buffer's record: its size as the width, one line
                given->eFormat = AIBH_FORMAT_JPEG;
                given->nValidWidth = 0, given->nValidHeight = 0, given->nStride = 0;
            }
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
            at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_FRAME, in};
            if (given)
                *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kOwnerSlot) = {UCWP_ENTRY_OMX_FRAME,
                                                                                                     given};
            rig.owner.tIspParams.colourOrder = 2, rig.owner.tIspParams.ipipeBypass = 7;
            cfg = comp->config(h, 0, &set);
            bypass = rig.owner.tIspParams.ipipeBypass, order = rig.owner.tIspParams.colourOrder;
            if (c.inFormat == 13) {
                st = comp->process(h, &set, 0);
                mainKind = at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).eKind;
                thumbKind = at(set, MSP_NODE_MEM_IN_SLOT_THUMB).eKind;
                auto* m = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).pData);
                auto* t = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_MEM_IN_SLOT_THUMB).pData);
                if (m) mainRec = *m, mainBands = judge(m), written = m == given;
                if (t) thumbRec = *t, thumbBands = judge(t);
                if (m && m != given) rig.drop(m);
                rig.drop(t);
            }
            if (given) *given = givenRec;   // the record as it was allocated, to give back
            rig.drop(given);
            rig.drop(in);
            MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
            MSP_deInit(h);
        });
        ASSERT_EQ(cfg, 0u) << b.console();
        EXPECT_EQ(rig.sys_word(SYS_CONFIG_PORT2_OUTPUT_WIDTH), 864u);
        EXPECT_EQ(rig.sys_word(SYS_CONFIG_PORT2_OUTPUT_HEIGHT), 480u);
        EXPECT_EQ(rig.sys_word(SYS_CONFIG_PORT2_OUTPUT_WIDTH2), 64u);
        EXPECT_EQ(rig.sys_word(SYS_CONFIG_PORT2_OUTPUT_HEIGHT2), 64u);
        EXPECT_EQ(order, 0u) << "the ISP's colour order of the sensor's R, Gr, Gb, B";
        EXPECT_EQ(bypass, c.inFormat == 19 ? 0u : 1u) << "a YUV picture skips the IPIPE, a raw one does not";
        if (c.inFormat != 13) continue;
        ASSERT_EQ(st, 0u) << b.console();
        EXPECT_EQ(rig.events, 1);
        EXPECT_EQ(mainKind, c.written ? uint32_t(UCWP_ENTRY_NOTHING) : uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(mainRec.eFormat, c.format);
        EXPECT_EQ(mainRec.nValidWidth, 864u);
        EXPECT_EQ(mainRec.nValidHeight, 480u);
        EXPECT_EQ(thumbKind, uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(thumbRec.eFormat, 13u);
        EXPECT_EQ(thumbRec.nValidWidth, 64u);
        EXPECT_EQ(thumbRec.nValidHeight, 64u);
        EXPECT_EQ(thumbRec.nTimeStamp[0], 0x5000u);
        EXPECT_EQ(mainRec.nTimeStamp[1], 3u);
        EXPECT_LE(mainBands.worst, 2) << "the main frame's bands";
        EXPECT_LE(thumbBands.worst, 2) << "the thumbnail's bands";
        EXPECT_NE(b.console().find("A_ FD_offset pAibhInThumb = 0x"), std::string::npos);
    }
}

// A pass whose end never comes (an input the ISP cannot read) is given up
// after 1000 ms of board time with both its frames given back and the data
// event raised; the next picture is served. From init to deInit the node
// leaves the heap as it found it and the ISP free for the next user.
TEST(ImgMemIn, AGivenUpPassAndDeInitLeaveNothingBehind) {
    i2c_test::FwBoard b;
    Rig rig;
    MSP_ERROR_TYPE stuck = 0, next = 99, nextUser = 99;
    uint64_t waitedMs = 0;
    int eventsStuck = -1, eventsNext = -1;
    int64_t heapLeft = -1, nodeLeft = -1;
    Bands nextBands;
    b.run([&] {
        // The first bring-up of the ISP driver keeps its own records; the
        // node's are what is counted.
        MSP_HANDLE warm = rig.up(2);
        MSP_control(warm, MSP_INC_CMD_STOP, &rig.ctx);
        MSP_deInit(warm);
        const uint32_t bare = VKMM_OSAL_GetMemUsage();
        MSP_HANDLE h = rig.up(2);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        BUFMGR_FRAME* in = rig.picture();
        ASSERT_NE(in, nullptr);
        static UCWP_BUFFER_SET set;
        auto fill = [&] {
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
            at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_FRAME, in};
        };
        fill();
        ASSERT_EQ(c->config(h, 0, &set), 0u);
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        uint8_t* plane = in->pPlane[0];
        in->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x9FF00000u));
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        stuck = c->process(h, &set, 0);
        waitedMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        in->pPlane[0] = plane;
        eventsStuck = rig.events;
        heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        fill();
        next = c->process(h, &set, 0);
        eventsNext = rig.events;
        auto* m = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).pData);
        auto* t = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_MEM_IN_SLOT_THUMB).pData);
        if (t) nextBands = judge(t);
        rig.drop(m);
        rig.drop(t);
        rig.drop(in);
        MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
        MSP_deInit(h);
        nodeLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(bare);
        MSP_HANDLE isp = nullptr;
        MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr);
        MSP_control(isp, 0, nullptr);
        ISP_CFG_EVENT ev{0, 0};
        nextUser = MSP_config(isp, 0, &ev);
        MSP_control(isp, 4, nullptr);
        MSP_deInit(isp);
    });
    EXPECT_NE(stuck, 0u);
    EXPECT_GE(waitedMs, 1000u);
    EXPECT_LT(waitedMs, 1100u);
    EXPECT_EQ(eventsStuck, 1) << "the set goes on with its data event";
    EXPECT_EQ(heapLeft, 0) << "bytes the given-up pass kept";
    EXPECT_NE(b.console().find("Memory-input pass not completed in time"), std::string::npos) << b.console();
    EXPECT_EQ(next, 0u) << b.console();
    EXPECT_EQ(eventsNext, 2);
    EXPECT_LE(nextBands.worst, 2);
    EXPECT_EQ(nodeLeft, 0) << "bytes the node kept after deInit";
    EXPECT_EQ(nextUser, 0u) << b.console();
}

}  // namespace
