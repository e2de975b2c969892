// "MSP.NODE.CAPTURE_DF" on the board's ISP model: the raw capture path set
// up as the capture node before it leaves it, a rendered raw frame in the
// input slot; the pass's output against its input, what the node publishes,
// its ISP set-up and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/scene.h"
#include "fake_platform.h"
#include "isp_faults.h"
#include "soc/memory.h"
#include "thalos.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "vkmm_osal.h"


// The use case's small heap as the start record carries it: a tiled heap
// of the memory manager (its tiled block, then its kernel heap).
struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

namespace {

constexpr uint32_t kW = 320, kH = 240;
// The node's slot offsets in its parameter record.
const uint32_t kSlots[MSP_NODE_CAPTURE_DF_SLOTS] = {0x00, 0x08, 0x18, 0x48, 0x68, 0x70, 0x60, 0x88};

struct Event {
    MSP_EVENT_TYPE ev;
    uintptr_t p1, p2;
};
MSP_ERROR_TYPE keep(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    static_cast<std::vector<Event>*>(app)->push_back({ev, uintptr_t(p1), uintptr_t(p2)});
    return MSP_ERROR_NONE;
}

UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}

// What a case changes before the node's config and process.
enum class Fault { None, NoAewbBuffer, IspHeld, PassNeverEnds };

struct Outcome {
    MSP_ERROR_TYPE config = 99, process = 99;
    std::vector<Event> events;
    UCWP_SET_ENTRY raw{}, status{};
    uint32_t outFormat = 0, outW = 0, outH = 0, outStride = 0;
    uint8_t moduleByte5 = 0, rawMode = 0, rawCode = 0;
    uint32_t ipipeMask = 0;
    std::vector<uint16_t> in, out;
    uint32_t statusBins = 0;
};

class CaptureDf : public ::testing::Test {
protected:
    Outcome run_case(Fault fault) {
        sim::camera::Scene scene;
        sim::camera::SensorGeometry g;
        g.array_width = g.width = kW;
        g.array_height = g.height = kH;
        sim::camera::Exposure e;
        e.exposure_us = 15000;
        sim::isp::RawFrame picture = scene.render(g, e);
        Outcome o;
        board.reset();
        board = std::make_unique<i2c_test::FwBoard>();
        i2c_test::FwBoard& b = *board;
        b.run([&] {
            static FRAME_MEMORY_REGION region;
            memset(&region, 0, sizeof region);
            region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
            // Frames in board memory, where the ISP reaches them.
            Thalos_IHeap* heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x300000);
            region.tAlloc.hHeap = heap;
            // The capture node's raw path (what the pass's geometry comes
            // from), left by it before this node runs.
            MSP_HANDLE isp = nullptr;
            static ISP_SETTINGS rawSet;
            memset(&rawSet, 0, sizeof rawSet);
            static ISP_PIPE_REQUEST path;
            memset(&path, 0, sizeof path);
            path.inPitch = kW, path.inWidth = kW, path.inHeight = kH;
            path.zoomH = path.zoomV = 0x10000;
            path.clockScale = 1000;
            path.settings = &rawSet;
            ISP_PIPE_REQUEST* pp = &path;
            EXPECT_EQ(MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr), 0u);
            EXPECT_EQ(MSP_control(isp, 0, nullptr), 0u);
            EXPECT_EQ(MSP_config(isp, 12, &pp), 0u);
            if (fault != Fault::IspHeld) MSP_control(isp, 4, nullptr);

            MSP_HANDLE h = nullptr;
            MSP_APPCBPARAM_TYPE cb{&o.events, keep};
            ASSERT_EQ(MSP_init(&h, "MSP.NODE.CAPTURE_DF", MSP_PROFILE_REMOTE, &cb), 0u);
            auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
            MSP_NODE_CONTEXT ctx{};
            ctx.pNodeParam = const_cast<uint32_t*>(kSlots);
            ASSERT_EQ(c->open(h, &ctx), 0u);
            static OWNER_DATA owner, copy;
            memset(&owner, 0, sizeof owner);
            memset(&copy, 0, sizeof copy);
            MemMgr_TiledHeap small{nullptr, heap};
            MSP_NODE_CAPTURE_START start{&owner, &region, &small};
            ctx.pArg = &start;
            ASSERT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);

            // The capture node's output: the raw frame and its statistics records.
            auto* in = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
            memset(in, 0, sizeof *in);
            for (int k = 0; k < 4; ++k) in->pPlane[k] = BUFMGR_NO_PLANE, in->h2D[k] = BUFMGR_NO_2D_HANDLE;
            in->eFormat = 19;
            in->nWidth = in->nAllocWidth = in->nValidWidth = kW;
            in->nHeight = in->nValidHeight = kH;
            in->nAlign = 32;
            ASSERT_EQ(BufMgr_AllocFrame(in, &region.tAlloc), 0u);
            for (uint32_t y = 0; y < kH; ++y)
                memcpy(in->pPlane[0] + size_t(y) * in->nStride, &picture.pixels[size_t(y) * kW], 2 * kW);
            o.in.assign(picture.pixels.begin(), picture.pixels.end());
            static uint8_t aewbBuf[64] __attribute__((aligned(64))), afBuf[64] __attribute__((aligned(64)));
            static void* aewbRec[5], *afRec[5];
            memset(aewbRec, 0, sizeof aewbRec);
            memset(afRec, 0, sizeof afRec);
            aewbRec[4] = fault == Fault::NoAewbBuffer ? nullptr : aewbBuf;
            afRec[4] = afBuf;
            if (fault == Fault::NoAewbBuffer) copy.tIspParams.h3aMask = 1;
            // The record as a capture from a camera on receiver B leaves it
            // (raw mode 1), with another raw input code than the pass's.
            copy.tIspParams.rawMode = 1;
            copy.tIspParams.isif80 = 4;
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_CAPTURE_DF_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
            at(set, MSP_NODE_CAPTURE_DF_SLOT_OWNER_COPY) = {UCWP_ENTRY_OWNER, &copy};
            at(set, MSP_NODE_CAPTURE_DF_SLOT_RAW) = {UCWP_ENTRY_FRAME, in};
            at(set, MSP_NODE_CAPTURE_DF_SLOT_AEWB) = {UCWP_ENTRY_BLOCK, aewbRec};
            at(set, MSP_NODE_CAPTURE_DF_SLOT_AF) = {UCWP_ENTRY_BLOCK, afRec};

            o.config = c->config(h, 0, &set);
            o.rawMode = copy.tIspParams.rawMode;
            o.rawCode = copy.tIspParams.isif80;
            o.ipipeMask = copy.tIspParams.ipipeMask;
            if (copy.tIspParams.histogram) o.moduleByte5 = copy.tIspParams.histogram->b5;
            if (o.config == 0) {
                uint8_t* plane = in->pPlane[0];
                // An input the ISP cannot read: the pass never ends.
                if (fault == Fault::PassNeverEnds) in->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x9FF00000u));
                o.process = c->process(h, &set, 0);
                in->pPlane[0] = plane;
                o.raw = at(set, MSP_NODE_CAPTURE_DF_SLOT_RAW);
                o.status = at(set, MSP_NODE_CAPTURE_DF_SLOT_STATUS);
                if (o.process == 0) {
                    auto* out = static_cast<BUFMGR_FRAME*>(o.raw.pData);
                    o.outFormat = out->eFormat, o.outW = out->nWidth, o.outH = out->nHeight, o.outStride = out->nStride;
                    o.out.resize(size_t(kW) * kH);
                    for (uint32_t y = 0; y < kH; ++y)
                        memcpy(&o.out[size_t(y) * kW], out->pPlane[0] + size_t(y) * out->nStride, 2 * kW);
                    for (uint32_t i = 0; i < 256; ++i) o.statusBins += static_cast<uint32_t*>(o.status.pData)[i];
                    BufMgr_ReleaseFrame(out, &region.tAlloc);
                    VKMM_OSAL_Free(out);
                    RefBuf_Release(o.status.pData);
                } else {
                    BufMgr_ReleaseFrame(in, &region.tAlloc);
                    VKMM_OSAL_Free(in);
                }
            } else {
                BufMgr_ReleaseFrame(in, &region.tAlloc);
                VKMM_OSAL_Free(in);
            }
            MSP_control(h, MSP_INC_CMD_STOP, &ctx);
            EXPECT_EQ(MSP_deInit(h), 0u);
            if (fault == Fault::IspHeld) MSP_control(isp, 4, nullptr);
            MSP_deInit(isp);
        });
        return o;
    }
    std::unique_ptr<i2c_test::FwBoard> board;
};

TEST_F(CaptureDf, ThePassReplacesTheInputWithAnEqualFrameOfItsGeometry) {
    Outcome o = run_case(Fault::None);
    ASSERT_EQ(o.config, 0u);
    EXPECT_EQ(o.rawCode, 6) << "the raw input code byte of the ISP record";
    EXPECT_EQ(o.rawMode, 1) << "the receiver the capture took its frame from";
    EXPECT_TRUE(o.ipipeMask & 0x800u);
    EXPECT_EQ(o.moduleByte5, 4);
    const std::string faults = fwtest::isp_fault_lines(board->h.board.isp());
    ASSERT_EQ(o.process, 0u) << faults << board->console();
    EXPECT_EQ(o.raw.eKind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(o.status.eKind, uint32_t(UCWP_ENTRY_REFBUF));
    EXPECT_EQ(o.outFormat, 19u);
    EXPECT_EQ(o.outW, kW);
    EXPECT_EQ(o.outH, kH);
    EXPECT_EQ(o.out, o.in);
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(o.events[0].ev, MSP_DATA_EVENT);
    EXPECT_EQ(o.events[0].p1, 0u);
    EXPECT_EQ(faults, "");
}

TEST_F(CaptureDf, RefusedSetUpsGive1026AndNoEvent) {
    for (Fault f : {Fault::NoAewbBuffer, Fault::IspHeld}) {
        SCOPED_TRACE(int(f));
        Outcome o = run_case(f);
        EXPECT_EQ(o.config, MSP_ERROR_SYSINIT_FAILED);
        EXPECT_EQ(o.process, 99u);
        EXPECT_TRUE(o.events.empty());
    }
}

// A pass whose end never comes is given up after its bound: the input
// stays in its slot, nothing is published and no event is raised.
TEST_F(CaptureDf, APassThatNeverEndsFailsAndKeepsTheInput) {
    Outcome o = run_case(Fault::PassNeverEnds);
    ASSERT_EQ(o.config, 0u);
    EXPECT_NE(o.process, 0u);
    EXPECT_EQ(o.raw.eKind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(o.status.pData, nullptr);
    EXPECT_TRUE(o.events.empty());
    EXPECT_NE(board->console().find("Dark-frame pass not completed in time"), std::string::npos);
}

}  // namespace
