// "MSP.NODE.VID_MEM_IN_ISS" on the board's ISP model: a raw frame from
// memory against the driver's own pass, its registration, its ISP events,
// and a deInit that leaves the ISP to the next user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/scene.h"
#include "conf_mng.h"
#include "msp_bte.h"
#include "fake_platform.h"
#include "msp_capture.h"
#include "rawtoyuv_rig.h"
#include "omx_iss_cam_usecase.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "settings_tree.h"
#include "vkmm_osal.h"

namespace {

// Drives the memory-input node through whole frames on a simulated board and compares what it
// leaves in memory, in the buffer set and in its own records with expected values. Firmware calls
// run inside a lambda given to the board's run; results are copied to locals and checked once run
// is back. A node test brings the node up through Rig (init, open, START), fills a buffer set
// through at(), calls config and then process, and ends with STOP and deInit. The mapping test
// works without a node and calls the tiled-frame functions directly. Rig holds the state these
// steps share: configuration bytes, owner data, heap and event count.
const uint32_t kSlots[MSP_NODE_MEM_IN_SLOTS] = {0x00, 0x08, 0x10, 0x18, 0x20};
// Finds an entry by byte offset: the slot number picks an offset from kSlots, so slot 3 is the
// entry 0x18 bytes into the set. The node gets its offsets from Rig::slots, which has to hold the
// same values, or a test fills entries the node does not look at.
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}
// The app pointer is the address of Rig::events, handed over in Rig::cb. Events of other types are
// accepted but not counted, so the expected numbers are data events alone.
MSP_ERROR_TYPE count_events(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
    if (ev == MSP_DATA_EVENT) ++*static_cast<int*>(app);
    return MSP_ERROR_NONE;
}

// Holds pointers into itself: cb points at events, wb and rgb2yuv at the coefficient arrays, and
// owner at both once nv12_output has run. A copy would still point into the original, so use a Rig
// where it was declared. It has no destructor that stops the node; each test does its own STOP and
// deInit.
struct Rig {
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
    // A plain byte block addressed by SYS_CONFIG offsets, so fields go in and out with memcpy of 4
    // bytes. It starts all zero, which also means that no owner is registered for a slot.
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    OWNER_DATA owner{};
    MSP_NODE_CONTEXT ctx{};
    MSP_NODE_CAPTURE_START start{};
    int events = 0;
    MSP_APPCBPARAM_TYPE cb{&events, count_events};
    uint32_t slots[MSP_NODE_MEM_IN_SLOTS] = {0x00, 0x08, 0x10, 0x18, 0x20};
    // An NV12 output of W x H on port 2, and the pass's ISP settings: unit
    // white balance and the RGB-to-YUV matrix.
    uint16_t wbOff[4] = {0, 0, 0, 0}, wbGain[4] = {512, 512, 512, 512};
    IPIPE_WB_SETTINGS wb{wbOff, wbGain};
    // The first row sums to 77 + 150 + 29 = 256 and the other two rows to 0, so a grey pixel gets
    // no colour difference and its chroma rests at the offset 128.
    int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
    IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
    // Sets the size and the raw conversion settings only; the format comes from up(). Both mask
    // bits belong with the two settings assigned here, giving 0x2100, so a setting added here
    // needs its bit as well.
    void nv12_output(uint32_t W, uint32_t H) {
        memcpy(&sys[SYS_CONFIG_PORT2_OUTPUT_WIDTH], &W, 4);
        memcpy(&sys[SYS_CONFIG_PORT2_OUTPUT_HEIGHT], &H, 4);
        owner.tIspParams.whiteBalance = &wb;
        owner.tIspParams.rgb2yuv = &rgb2yuv;
        owner.tIspParams.ipipeMask = (1u << 13) | (1u << 8);
    }
    // The picture as a raw input frame (format 19) from the frame heap.
    BUFMGR_FRAME* raw_input(const sim::isp::RawFrame& picture) {
        // Needs up() first, because the plane memory comes from region.tAlloc, whose heap and
        // ready flags are set there. The record and the plane are separate allocations: a caller
        // that frees the frame calls BufMgr_ReleaseFrame for the plane and then VKMM_OSAL_Free for
        // the record.
        auto* in = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
        if (!in) return nullptr;
        memset(in, 0, sizeof *in);
        // An absent plane or 2-D handle has its own marker value, so these go in after the memset
        // rather than leaving the fields zero.
        for (int k = 0; k < 4; ++k) in->pPlane[k] = BUFMGR_NO_PLANE, in->h2D[k] = BUFMGR_NO_2D_HANDLE;
        in->eFormat = 19;
        in->nWidth = in->nAllocWidth = in->nValidWidth = picture.width;
        in->nHeight = in->nValidHeight = picture.height;
        in->nAlign = 32;
        // If the plane cannot be had, the record is freed here and the caller sees a null pointer.
        // Nothing above sets nStride, and the copy below depends on it, so it has to come from
        // this allocation.
        if (BufMgr_AllocFrame(in, &region.tAlloc) != MSP_ERROR_NONE) {
            VKMM_OSAL_Free(in);
            return nullptr;
        }
        // Copies line by line because the source is packed while the frame advances by its own
        // stride. A pixel takes two bytes, so a line of 336 pixels is 672 bytes.
        for (uint32_t y = 0; y < picture.height; ++y)
            memcpy(in->pPlane[0] + size_t(y) * in->nStride, &picture.pixels[size_t(y) * picture.width], 2 * picture.width);
        return in;
    }
    // Brings the node to the started state in the order it needs: allocator flags and heap, then
    // init, then open with the slot offsets, then START with the owner, region and heap. Failures
    // are EXPECTs, so the handle is returned even when a step failed and the test goes on to its
    // own checks.
    MSP_HANDLE up(uint8_t format) {
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        // An 8 MB heap in the simulator's spare arena. The frame allocator and the start record
        // share it, so frames made by the test and by the node draw on the same memory.
        heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000);
        region.tAlloc.hHeap = heap;
        owner.pSysConfig = sys.data();
        MSP_HANDLE h = nullptr;
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.VID_MEM_IN_ISS", MSP_PROFILE_REMOTE, &cb), 0u);
        // The node learns its slot offsets at open, so a test that wants another slot has to
        // change slots before it calls up().
        ctx.pNodeParam = slots;
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
        start = MSP_NODE_CAPTURE_START{&owner, &region, heap};
        // The output format is the configuration's: the start record is
        // the use case's own, with no format in it.
        const uint32_t fmt = format;
        memcpy(&sys[SYS_CONFIG_PORT2_FRAME_FORMAT], &fmt, 4);
        ctx.pArg = &start;
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);
        return h;
    }
};

// A 336 x 256 raw frame (format 19) to a 320 x 240 NV12 frame of the node's
// own, equal to the driver's own pass with a request made here.
TEST(MemIn, ARawFrameFromMemoryIsTheDriversConversion) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    i2c_test::FwBoard b;
    Rig rig;
    // An ASSERT inside the lambda leaves only the lambda, and the test body then carries on after
    // run. These start values fail the later checks, so a run that broke off early cannot pass.
    MSP_ERROR_TYPE cfg = 99, st = 99;
    uint32_t kind = 0;
    uint32_t order = 99, bypass = 99;
    std::vector<uint8_t> nodeY, drvY;
    b.run([&] {
        rig.nv12_output(W, H);
        MSP_HANDLE h = rig.up(2);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        BUFMGR_FRAME* in = rig.raw_input(picture);
        ASSERT_NE(in, nullptr);
        // Static storage outlives the test body and, in the looping tests, each round, so the set
        // is cleared before it is filled or it would carry old entries over.
        static UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
        at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_FRAME, in};
        // Both fields start with values a raw input must not keep, 2 and 1, so the zeros expected
        // below can only come from config.
        rig.owner.tIspParams.colourOrder = 2, rig.owner.tIspParams.ipipeBypass = 1;
        cfg = c->config(h, 0, &set);
        // Sampled between config and process, which ties the values to config alone.
        order = rig.owner.tIspParams.colourOrder, bypass = rig.owner.tIspParams.ipipeBypass;
        st = c->process(h, &set, 0);
        kind = at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).eKind;
        // Drops the line padding so that the luma can be compared as one packed block of 320 * 240
        // = 76800 bytes. With no output frame nodeY stays empty and the size check fails.
        if (auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).pData)) {
            for (uint32_t y = 0; y < H; ++y)
                nodeY.insert(nodeY.end(), out->pPlane[0] + size_t(y) * out->nStride,
                             out->pPlane[0] + size_t(y) * out->nStride + W);
        }
        // The node has to let go of the ISP before the reference pass opens the driver itself. The
        // input frame, the heap and the owner data stay in place and are used again below.
        MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
        MSP_deInit(h);
        // The driver's own pass.
        auto* y = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H, 1, 32, 0, rig.heap));
        // The chroma of an NV12 picture is half the size of its luma, here 38400 bytes. Both
        // reference planes are packed, so the request gives W as both pitches and drvY can be
        // copied in one piece.
        auto* uv = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H / 2, 1, 32, 0, rig.heap));
        MSP_HANDLE isp = nullptr;
        ASSERT_EQ(MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr), 0u);
        ASSERT_EQ(MSP_control(isp, 0, nullptr), 0u);
        static ISP_PIPE_REQUEST r;
        memset(&r, 0, sizeof r);
        // The request counts its input pitch in pixels while the frame's stride is in bytes, hence
        // the halving for two-byte pixels: 672 bytes would be 336.
        r.inPitch = in->nStride / 2, r.inWidth = RW, r.inHeight = RH;
        r.zoomH = r.zoomV = 0x10000;
        r.clockScale = 1000;
        r.aFormat = uint8_t(Tools_GetAibhFormatType(2)), r.aWidth = W, r.aHeight = H, r.aPitch = W, r.aChromaPitch = W;
        r.memInput = 1;
        // The same record that the node's config has just adjusted, so the reference pass runs
        // with colour order 0 and the IPIPE in use. Resetting the owner data before this point
        // would make the two pictures differ.
        r.settings = &rig.owner.tIspParams;
        // Config 11 takes the address of a pointer to the request, not the request itself, so this
        // extra variable is needed.
        ISP_PIPE_REQUEST* rp = &r;
        static ISP_FRAME_REQUEST fr;
        // The addresses are narrowed to 32 bits and go by position: the input first, the luma
        // second, the chroma fourth.
        fr = ISP_FRAME_REQUEST{uint32_t(uintptr_t(in->pPlane[0])), uint32_t(uintptr_t(y)), 0, uint32_t(uintptr_t(uv)), 0, 1, 0};
        ISP_PROCESS_REQUEST go{3, &fr}, end{2, nullptr};
        EXPECT_EQ(MSP_config(isp, 11, &rp), 0u);
        EXPECT_EQ(MSP_process(isp, &go, 0), 0u);
        // This handle was made without callbacks, so no event tells when the pass is over. The
        // fixed sleep gives it time to finish before the end request and the copy.
        VKMM_OSAL_SleepTask(100);
        MSP_process(isp, &end, 0);
        drvY.assign(y, y + W * H);
        MSP_control(isp, 4, nullptr);
        MSP_deInit(isp);
    });
    ASSERT_EQ(cfg, 0u) << b.console();
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(order, 0u) << "the raw input's colour order: R, Gr, Gb, B (6 & 3 would be order 2)";
    EXPECT_EQ(bypass, 0u) << "a raw input goes through the IPIPE";
    EXPECT_EQ(kind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(rig.events, 1);
    ASSERT_EQ(nodeY.size(), drvY.size());
    EXPECT_TRUE(nodeY == drvY);
    // Two black pictures would also be equal, so this makes sure there is a picture at all.
    EXPECT_GT(*std::max_element(nodeY.begin(), nodeY.end()), 0);
}

// The input's kind at config: a raw frame (format 19) sets the raw input
// code of the ISP record of the set's owner data (the frame information)
// and of its copy (the camera context) to 6 and the byte after it, the
// IPIPE bypass, to 0; a YUV frame leaves the owner data's record alone and
// bypasses the IPIPE in the copy's.
TEST(MemIn, ARawInputSetsTheRawInputCodeOfBothIspRecords) {
    // The live values belong to the record in the INFO slot and the copy values to the one in the
    // OWNER slot. Both start at code 4 with bypass 1, so the raw row's 6 and 0 show a change in
    // each, while a live 4 and 1 in the YUV rows means that the record was left as it was.
    struct Case {
        const char* name;
        uint8_t format;
        uint8_t liveCode, liveBypass, copyCode, copyBypass;
    };
    const Case cases[] = {
        {"raw, format 19", 19, 6, 0, 6, 0},
        {"YUV, format 13", 13, 4, 1, 4, 1},
        {"YUV, format 0", 0, 4, 1, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i2c_test::FwBoard b;
        Rig rig;
        // A record apart from rig.owner, so that a write to one cannot pass for a write to the
        // other. It is declared outside the lambda because the checks read it after the run.
        OWNER_DATA live{};
        MSP_ERROR_TYPE cfg = 99;
        b.run([&] {
            rig.nv12_output(320, 240);
            MSP_HANDLE h = rig.up(2);
            auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
            // Config reads the input's record only: its format and geometry.
            static BUFMGR_FRAME in;
            memset(&in, 0, sizeof in);
            // The frame has no memory behind it, which is enough for config. Process must not be
            // called with this set.
            for (int k = 0; k < 4; ++k) in.pPlane[k] = BUFMGR_NO_PLANE, in.h2D[k] = BUFMGR_NO_2D_HANDLE;
            in.eFormat = c.format;
            in.nWidth = in.nAllocWidth = in.nValidWidth = 336;
            in.nHeight = in.nValidHeight = 256;
            // No allocation fills in the stride here, so it is given by hand: 336 two-byte pixels
            // are 672 bytes.
            in.nStride = 2 * 336;
            in.nAlign = 32;
            // Both records as a format-18 frame (code 4) without the IPIPE left them.
            live.tIspParams.isif80 = rig.owner.tIspParams.isif80 = 4;
            live.tIspParams.ipipeBypass = rig.owner.tIspParams.ipipeBypass = 1;
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_MEM_IN_SLOT_INFO) = {UCWP_ENTRY_OWNER, &live};
            at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
            at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_FRAME, &in};
            cfg = comp->config(h, 0, &set);
            MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
            MSP_deInit(h);
        });
        ASSERT_EQ(cfg, 0u) << b.console();
        EXPECT_EQ(live.tIspParams.isif80, c.liveCode);
        EXPECT_EQ(live.tIspParams.ipipeBypass, c.liveBypass);
        EXPECT_EQ(rig.owner.tIspParams.isif80, c.copyCode);
        EXPECT_EQ(rig.owner.tIspParams.ipipeBypass, c.copyBypass);
        EXPECT_EQ(rig.owner.tIspParams.colourOrder, 0u) << "the ISP's colour order stays R, Gr, Gb, B";
    }
}

// The registered owner of the owner slot writes the set's own frame there
// (the video memory-input pipe's port-2 buffer, which the slot holds) and
// names it in the output slot without taking it (kind 1); the picture is
// the input's, scaled, with the input's time stamp. A node that is not the
// owner leaves that frame alone and makes its own (kind 3).
TEST(MemIn, TheRegisteredOwnerWritesTheSetsFrame) {
    // The input is exactly twice the output in both directions. With two flat bands, each output
    // pixel away from the middle should keep the band's own value whatever the scaler's filter
    // mixes.
    constexpr uint32_t IW = 640, IH = 480, W = 320, H = 240;
    constexpr uint8_t kY[2] = {40, 200}, kU[2] = {100, 150}, kV[2] = {160, 90};   // left and right bands
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "registered owner" : "not the owner");
        i2c_test::FwBoard b;
        Rig rig;
        MSP_ERROR_TYPE cfg = 99, st = 99;
        uint32_t outKind = 0;
        bool namesPort = false;
        uint32_t stamp[2] = {0, 0};
        // Minus one means that no output was examined. The check that worst is at least 0 catches
        // that case, which the upper limit alone would let through.
        int worst = -1, portMax = -1;
        b.run([&] {
            // Sets the size without nv12_output, since a CbYCrY input bypasses the IPIPE and needs
            // neither the white balance nor the matrix.
            memcpy(&rig.sys[SYS_CONFIG_PORT2_OUTPUT_WIDTH], &W, 4);
            memcpy(&rig.sys[SYS_CONFIG_PORT2_OUTPUT_HEIGHT], &H, 4);
            MSP_HANDLE h = rig.up(2);
            auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
            if (owner) {
                const uint32_t self = uint32_t(uintptr_t(h));
                // A registration is the handle's 32-bit value in a table of 4-byte entries,
                // indexed by the slot's value: 0x18 would lie 96 bytes in. In the other round the
                // entry stays zero, so the node finds itself not to be the owner.
                memcpy(&rig.sys[SYS_CONFIG_OWNERSHIP_TABLE + 4 * kSlots[MSP_NODE_MEM_IN_SLOT_OWNED]], &self, 4);
            }
            BUFMGR_FRAME* in = BufMgr_NewFrame(&rig.region.tAlloc, 13, IW, IH, IW, 32);
            BUFMGR_FRAME* port = BufMgr_NewFrame(&rig.region.tAlloc, 2, W, H, W, 32);
            ASSERT_NE(in, nullptr);
            ASSERT_NE(port, nullptr);
            for (uint32_t y = 0; y < IH; ++y)
                for (uint32_t x = 0; x < IW; x += 2) {
                    // Each step writes one 4-byte group, U Y V Y, for two pixels. At x = 320 the
                    // right band begins, so the bytes from offset 640 of the line are 150, 200,
                    // 90, 200.
                    const int k = x < IW / 2 ? 0 : 1;
                    uint8_t* px = in->pPlane[0] + size_t(y) * in->nStride + 2 * x;
                    px[0] = kU[k], px[1] = kY[k], px[2] = kV[k], px[3] = kY[k];
                }
            in->nTimeStamp[0] = 0x1234, in->nTimeStamp[1] = 5;
            // Clears luma and chroma together, 320 * 240 * 3 / 2 = 115200 bytes, so any value
            // above zero found later in this frame was written by the pass.
            memset(port->pPlane[0], 0, size_t(W) * H * 3 / 2);
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
            at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_OMX_FRAME, in};
            at(set, MSP_NODE_MEM_IN_SLOT_OWNED) = {UCWP_ENTRY_OMX_FRAME, port};
            cfg = c->config(h, 0, &set);
            st = c->process(h, &set, 0);
            outKind = at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).eKind;
            auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).pData);
            namesPort = out == port;
            if (out) {
                stamp[0] = out->nTimeStamp[0], stamp[1] = out->nTimeStamp[1];
                worst = 0;
                // away from the band edge: a quarter in from each side
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x : {W / 8, W / 4, 3 * W / 4, 7 * W / 8}) {
                        // The sampled columns are 40, 80, 240 and 280, all well away from the band
                        // edge at 160.
                        const int k = x < W / 2 ? 0 : 1;
                        worst = std::max(worst, std::abs(out->pPlane[0][size_t(y) * out->nStride + x] - kY[k]));
                        // Chroma has half as many lines as luma, so it is read for the first 120
                        // values of y only. Clearing the lowest bit of x lands on the U byte of a
                        // pair, with V right after it.
                        if (y < H / 2) {
                            const uint8_t* uv = out->pPlane[1] + size_t(y) * out->nStride + (x & ~1u);
                            worst = std::max({worst, std::abs(uv[0] - kU[k]), std::abs(uv[1] - kV[k])});
                        }
                    }
            }
            portMax = *std::max_element(port->pPlane[0], port->pPlane[0] + size_t(W) * H * 3 / 2);
            // Only a frame the node made itself is freed here. When the output names port, the
            // loop below frees it, and freeing it here too would release it twice.
            if (out && out != port) {
                BufMgr_ReleaseFrame(out, &rig.region.tAlloc);
                VKMM_OSAL_Free(out);
            }
            for (BUFMGR_FRAME* f : {in, port}) {
                BufMgr_ReleaseFrame(f, &rig.region.tAlloc);
                VKMM_OSAL_Free(f);
            }
            MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
            MSP_deInit(h);
        });
        ASSERT_EQ(cfg, 0u) << b.console();
        ASSERT_EQ(st, 0u) << b.console();
        EXPECT_EQ(namesPort, owner);
        EXPECT_EQ(outKind, owner ? uint32_t(UCWP_ENTRY_NOTHING) : uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(portMax > 0, owner) << "the set's frame is written only by its owner";
        EXPECT_GE(worst, 0);
        EXPECT_LE(worst, 2) << "the bands, scaled";
        EXPECT_EQ(stamp[0], 0x1234u);
        EXPECT_EQ(stamp[1], 5u);
    }
}

// The set's frame gives the pass its strides: a 1-D frame its record's, a
// frame in 2-D memory its containers' (8-bit luma 16384, 16-bit chroma or
// CbYCrY 32768), whatever its record says.
TEST(MemIn, ThePassTakesTheSetsFrameStrides) {
    // The zero addresses of the 1-D row mean that its planes stay as the new record has them. The
    // expected pitches of the 2-D rows differ from the record's own 320 or 640, which shows where
    // the pass took them from.
    struct Case {
        const char* name;
        uint8_t format, twoD;
        uint32_t luma, chroma;   // plane addresses (0: none)
        uint32_t pitch, chromaPitch;
    } cases[] = {
        {"1-D NV12", 2, 0, 0, 0, 320, 320},
        {"2-D NV12", 2, 1, 0x60000000u, 0x68000000u, 16384, 32768},
        {"2-D CbYCrY", 13, 1, 0x68000000u, 0, 32768, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i2c_test::FwBoard b;
        Rig rig;
        MSP_ERROR_TYPE cfg = 99;
        uint32_t pitch = 0, chromaPitch = 0, width = 0, height = 0;
        b.run([&] {
            // No output size is put in the configuration, which stays zero. The 320 x 240 checked
            // below therefore comes from the set's frame.
            MSP_HANDLE h = rig.up(2);
            const uint32_t self = uint32_t(uintptr_t(h));
            memcpy(&rig.sys[SYS_CONFIG_OWNERSHIP_TABLE + 4 * kSlots[MSP_NODE_MEM_IN_SLOT_OWNED]], &self, 4);
            BUFMGR_FRAME* in = BufMgr_NewFrame(&rig.region.tAlloc, 13, 640, 480, 640, 32);
            ASSERT_NE(in, nullptr);
            // A record without plane memory is enough because only config runs. That is also why
            // it is given back with VKMM_OSAL_Free alone, while the input frame needs
            // BufMgr_ReleaseFrame too.
            BUFMGR_FRAME* port = BufMgr_NewFrameRecord(c.format, 320, 240, 320, 32);
            ASSERT_NE(port, nullptr);
            port->nValidWidth = 320, port->nValidHeight = 240;
            port->nStride = c.format == 2 ? 320 : 640;
            port->b2D = c.twoD;
            if (c.twoD) {
                port->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(c.luma));
                if (c.chroma) port->pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(c.chroma));
            }
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
            at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_OMX_FRAME, in};
            at(set, MSP_NODE_MEM_IN_SLOT_OWNED) = {UCWP_ENTRY_OMX_FRAME, port};
            cfg = static_cast<MSP_COMPONENT_TYPE*>(h)->config(h, 0, &set);
            // The pass settings live in the node's private block, so they are copied out before
            // STOP and deInit.
            auto* p = static_cast<MSP_NODE_MEM_IN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
            pitch = p->tPass.aPitch, chromaPitch = p->tPass.aChromaPitch;
            width = p->tPass.aWidth, height = p->tPass.aHeight;
            VKMM_OSAL_Free(port);
            BufMgr_ReleaseFrame(in, &rig.region.tAlloc);
            VKMM_OSAL_Free(in);
            MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
            MSP_deInit(h);
        });
        ASSERT_EQ(cfg, 0u) << b.console();
        EXPECT_EQ(pitch, c.pitch);
        EXPECT_EQ(chromaPitch, c.chromaPitch);
        EXPECT_EQ(width, 320u);
        EXPECT_EQ(height, 240u);
    }
}

// The mapping's refusals and geometry: each plane's context gets the
// plane's line bytes and lines (the sizes exchanged for a quarter turn) and
// the plane's own address as its target.
TEST(MemIn, TheTiledMappingOfEachKindOfFrame) {
    // The low two bits of flags are the quarter turns and the next two the mirrors: 0xE is 2 turns
    // with both mirrors. An odd number of turns exchanges the sizes before the line bytes are
    // worked out, so ARGB of 16 x 8 with 3 turns has lines of 8 * 4 = 32 bytes, and 16 of them.
    struct Case {
        const char* name;
        bool alloc, ready, twoD;
        uint8_t format;
        uint16_t flags;
        uint32_t w, h;
        MSP_ERROR_TYPE want;
        uint32_t planes, line[2], lines[2];
        uint8_t turns, hMirror, vMirror;
    } cases[] = {
        {"no allocator", false, true, true, 2, 0, 64, 32, MSP_ERROR_NULL_POINTER, 0, {0, 0}, {0, 0}, 0, 0, 0},
        {"allocator not set up", true, false, true, 2, 0, 64, 32, MSP_ERROR_NOT_READY, 0, {0, 0}, {0, 0}, 0, 0, 0},
        {"1-D frame", true, true, false, 2, 0, 64, 32, MSP_ERROR_UNSUPPORTED_REQUEST, 0, {0, 0}, {0, 0}, 0, 0, 0},
        {"one byte a pixel", true, true, true, 23, 0, 64, 32, MSP_ERROR_FAIL, 0, {0, 0}, {0, 0}, 0, 0, 0},
        {"NV12", true, true, true, 2, 0, 64, 32, 0, 2, {64, 64}, {32, 16}, 0, 0, 0},
        {"NV12 a quarter turn", true, true, true, 2, 1, 64, 32, 0, 2, {32, 32}, {64, 32}, 1, 0, 0},
        {"CbYCrY half a turn, mirrored", true, true, true, 13, 0xE, 64, 32, 0, 1, {128, 0}, {32, 0}, 2, 1, 1},
        {"ARGB three quarter turns", true, true, true, 14, 3, 16, 8, 0, 1, {32, 0}, {16, 0}, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        ISS_TILED_MAP m{};
        BTE_CONTEXT q[2]{};
        uint32_t freeAfter = 0;
        b.run([&] {
            MSP_BTE_resetForTest_P();
            MSP_HANDLE bte = nullptr;
            ASSERT_EQ(MSP_BTE_CreateAndOpen(&bte), 0u);
            // Only the ready flags matter to the mapping here. The allocator has no heap, and the
            // plane addresses are set by hand below.
            AIBH_BUFFER_ALLOC a{};
            a.bReady = a.bReady2 = c.ready ? 1 : 0;
            BUFMGR_FRAME* f = BufMgr_NewFrameRecord(c.format, c.w, c.h, c.w, 32);
            ASSERT_NE(f, nullptr);
            f->b2D = c.twoD;
            f->nFlags = c.flags;
            f->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x60000000u));
            if (c.format == 2) f->pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(0x68000000u));
            st = ISS_MapTiledFrame(f, c.w, c.h, c.alloc ? &a : nullptr, bte, &m);
            // The contexts are read while the map still holds them, before the release below. The
            // extra limit of 2 keeps the index inside q.
            for (uint32_t k = 0; k < m.nPlanes && k < 2; ++k) {
                q[k].id = m.aContext[k];
                MSP_query(bte, 0, &q[k]);
            }
            // Stop, flush and release go in this order, and each leaves its bit in nDone, checked
            // below. A refused mapping skips them, so any context it took must already have gone
            // back by itself.
            if (st == MSP_ERROR_NONE) {
                EXPECT_EQ(iss_inc_bte_context_control(&m, ISS_BTE_STOP, bte), 0u);
                EXPECT_EQ(iss_inc_bte_context_control(&m, ISS_BTE_FLUSH, bte), 0u);
                EXPECT_EQ(iss_inc_bte_context_release(&m, bte), 0u);
            }
            // Counts the free contexts after every case, refusals included, which shows a context
            // lost on an error path.
            for (uint8_t k = 0; k < BTE_NUM_CONTEXTS; ++k) {
                BTE_CONTEXT r{};
                r.id = k;
                MSP_query(bte, 0, &r);
                freeAfter += r.free;
            }
            VKMM_OSAL_Free(f);
            static_cast<MSP_COMPONENT_TYPE*>(bte)->close(bte);
            MSP_deInit(bte);
        });
        ASSERT_EQ(st, c.want) << b.console();
        EXPECT_EQ(freeAfter, BTE_NUM_CONTEXTS);
        if (c.want != MSP_ERROR_NONE) continue;
        EXPECT_EQ(m.nPlanes, c.planes);
        EXPECT_EQ(m.nTurns, c.turns);
        EXPECT_EQ(m.bHMirror, c.hMirror);
        EXPECT_EQ(m.bVMirror, c.vMirror);
        EXPECT_EQ(m.nDone, ISS_TILED_STOPPED | ISS_TILED_FLUSHED | ISS_TILED_RELEASED);
        for (uint32_t k = 0; k < c.planes; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(m.aAddress[k], k ? 0x68000000u : 0x60000000u) << "the plane's own memory";
            EXPECT_EQ(q[k].addressWord, m.aAddress[k]);
            // The band: {start, end}, end's low half its last 16-byte unit, its high half lines - 1.
            EXPECT_EQ((q[k].end & 0xFFF0u) + 16 - q[k].start, (c.line[k] + 31) & ~31u);
            // The 16 chroma lines of the plain NV12 case give 15 in the high half. In the check
            // above, its 64-byte line is already a multiple of 32, so the band spans 64 bytes and
            // its last 16-byte unit begins 48 after the start.
            EXPECT_EQ(q[k].end >> 16, c.lines[k] - 1);
            EXPECT_EQ(q[k].clientAddress, m.aClient[k]);
        }
    }
}

// A tiled frame of the set (its registered owner writes it): the pass maps
// it with a burst-translation context per plane before it runs and stops,
// flushes and gives the contexts back after it, and the picture lands in
// the frame's own 2-D memory, the same as a 1-D frame's. Without a
// provider, or with only one free context for the two NV12 planes, nothing
// is written, the data event still goes out, and every context is free
// again afterwards.
TEST(MemIn, ATiledSetFrameIsMappedForThePassAndItsContextsGivenBack) {
    // The height is chosen to fit the containers: 32 lines of the 32768-byte CbYCrY stride are
    // exactly 1 MB. A taller output would run past the end.
    constexpr uint32_t IW = 640, IH = 64, W = 320, H = 32;   // the test board's containers hold 1 MB
    constexpr uint32_t kLuma = 0x60000000u, kChroma = 0x68000000u;
    // Each row also stores its own results, filled in by the loop, so that the pictures of
    // different rows can be compared at the end. The loop must take the rows by reference, or the
    // results would be lost.
    struct Case {
        const char* name;
        uint8_t format, twoD;
        bool provider;
        uint32_t othersHeld;   // contexts another user holds
        MSP_ERROR_TYPE want;
        uint32_t contexts;     // contexts the map placed a band for
        MSP_ERROR_TYPE st = 99;
        int events = 0;
        uint8_t done = 0;
        uint32_t freeAfter = 0, clients = 0;
        std::vector<uint8_t> picture{};
    } cases[] = {
        {"1-D NV12", 2, 0, true, 0, 0, 0},
        {"2-D NV12", 2, 1, true, 0, 0, 2},
        {"2-D CbYCrY", 13, 1, true, 0, 0, 1},
        {"2-D NV12 without a provider", 2, 1, false, 0, MSP_ERROR_FAIL, 0},
        {"2-D NV12 with one context free", 2, 1, true, 3, MSP_ERROR_FAIL, 1},   // the luma's, given back
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        i2c_test::FwBoard b;
        Rig rig;
        b.run([&] {
            // Clears the provider's state left by the previous case, so that the count of free
            // contexts starts afresh.
            MSP_BTE_resetForTest_P();
            if (c.provider) {
                ASSERT_EQ(MSP_BTE_CreateAndOpen(&rig.region.hBte), 0u);
            }
            MSP_BTE_CTRL_TYPE held[4]{};
            // Stands in for another user of the contexts. Holding 3 leaves one for the luma plane,
            // so the mapping fails at the chroma plane with one context already taken.
            for (uint32_t k = 0; k < c.othersHeld; ++k)
                ASSERT_EQ(MSP_control(rig.region.hBte, MSP_BTE_RESERVE, &held[k]), 0u);
            memcpy(&rig.sys[SYS_CONFIG_PORT2_OUTPUT_WIDTH], &W, 4);
            memcpy(&rig.sys[SYS_CONFIG_PORT2_OUTPUT_HEIGHT], &H, 4);
            MSP_HANDLE h = rig.up(c.format);
            auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
            const uint32_t self = uint32_t(uintptr_t(h));
            memcpy(&rig.sys[SYS_CONFIG_OWNERSHIP_TABLE + 4 * kSlots[MSP_NODE_MEM_IN_SLOT_OWNED]], &self, 4);
            BUFMGR_FRAME* in = BufMgr_NewFrame(&rig.region.tAlloc, 13, IW, IH, IW, 32);
            ASSERT_NE(in, nullptr);
            for (uint32_t y = 0; y < IH; ++y)
                for (uint32_t x = 0; x < IW; x += 2) {
                    uint8_t* px = in->pPlane[0] + size_t(y) * in->nStride + 2 * x;
                    // Luma changes with both x and y, U with x and V with y, so a shifted or
                    // wrongly strided plane shows up in the comparison. No byte is ever zero (luma
                    // runs from 16 to 219), which lets a zero in the output mean that nothing was
                    // written.
                    px[0] = uint8_t(60 + x / 8), px[1] = uint8_t(16 + (x + 3 * y) % 200), px[2] = uint8_t(200 - y),
                    px[3] = uint8_t(20 + (x + 1 + 3 * y) % 200);
                }
            const uint32_t bpp = c.format == 2 ? 1 : 2;
            BUFMGR_FRAME* port = nullptr;
            uint32_t lumaStride = W * bpp, chromaStride = W;
            uint8_t *y0 = nullptr, *uv0 = nullptr;
            if (c.twoD) {
                port = BufMgr_NewFrameRecord(c.format, W, H, W, 32);
                ASSERT_NE(port, nullptr);
                port->b2D = 1;
                port->nValidWidth = W, port->nValidHeight = H;
                port->nStride = W * bpp;
                // A packed CbYCrY picture goes to the container of 16-bit elements, which is also
                // where NV12 keeps its chroma; only 8-bit luma uses the other one.
                y0 = reinterpret_cast<uint8_t*>(uintptr_t(c.format == 2 ? kLuma : kChroma));
                port->pPlane[0] = y0;
                lumaStride = c.format == 2 ? 16384 : 32768;
                // For a packed picture uv0 stays null, and the clearing and copying of chroma
                // below are skipped.
                if (c.format == 2) port->pPlane[1] = uv0 = reinterpret_cast<uint8_t*>(uintptr_t(kChroma));
                chromaStride = 32768;
            } else {
                port = BufMgr_NewFrame(&rig.region.tAlloc, c.format, W, H, W, 32);
                ASSERT_NE(port, nullptr);
                y0 = port->pPlane[0], uv0 = port->pPlane[1];
            }
            for (uint32_t y = 0; y < H; ++y) memset(y0 + size_t(y) * lumaStride, 0, W * bpp);
            if (uv0)
                for (uint32_t y = 0; y < H / 2; ++y) memset(uv0 + size_t(y) * chromaStride, 0, W);
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
            at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_OMX_FRAME, in};
            at(set, MSP_NODE_MEM_IN_SLOT_OWNED) = {UCWP_ENTRY_OMX_FRAME, port};
            // Config succeeds in the failing rows as well. The missing provider or context is
            // noticed in process, where the mapping is made.
            ASSERT_EQ(comp->config(h, 0, &set), 0u);
            auto* p = static_cast<MSP_NODE_MEM_IN_PRIVATE*>(comp->pCompPrivate);
            c.st = comp->process(h, &set, 0);
            c.events = rig.events;
            c.done = p->tMap.nDone;
            // Lines are gathered without their stride, luma first and then chroma, so a 2-D and a
            // 1-D NV12 picture both become 320 * 32 + 320 * 16 = 15360 bytes and can be compared
            // directly.
            for (uint32_t y = 0; y < H; ++y) c.picture.insert(c.picture.end(), y0 + size_t(y) * lumaStride, y0 + size_t(y) * lumaStride + W * bpp);
            if (uv0)
                for (uint32_t y = 0; y < H / 2; ++y)
                    c.picture.insert(c.picture.end(), uv0 + size_t(y) * chromaStride, uv0 + size_t(y) * chromaStride + W);
            // The other user's contexts go back first, so the count below falls short only if the
            // node kept one.
            for (uint32_t k = 0; k < c.othersHeld; ++k) MSP_control(rig.region.hBte, MSP_BTE_RELEASE, &held[k]);
            if (c.provider)
                for (uint8_t k = 0; k < BTE_NUM_CONTEXTS; ++k) {
                    BTE_CONTEXT q{};
                    q.id = k;
                    ASSERT_EQ(MSP_query(rig.region.hBte, 0, &q), 0u);
                    c.freeAfter += q.free;
                    // A context keeps the client address of its last band.
                    if (q.clientAddress) ++c.clients;
                }
            if (c.twoD) VKMM_OSAL_Free(port);
            else {
                BufMgr_ReleaseFrame(port, &rig.region.tAlloc);
                VKMM_OSAL_Free(port);
            }
            BufMgr_ReleaseFrame(in, &rig.region.tAlloc);
            VKMM_OSAL_Free(in);
            MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
            MSP_deInit(h);
            // The provider goes last, since the node works through region.hBte until its deInit.
            if (rig.region.hBte) {
                static_cast<MSP_COMPONENT_TYPE*>(rig.region.hBte)->close(rig.region.hBte);
                MSP_deInit(rig.region.hBte);
            }
        });
        ASSERT_EQ(c.st, c.want) << b.console();
        EXPECT_EQ(c.events, 1) << "one data event, the pass's or its refusal's";
        if (c.provider) {
            EXPECT_EQ(c.freeAfter, BTE_NUM_CONTEXTS) << "every context free again";
        }
        // The client address outlives the release, so this counts contexts that had a band placed.
        // Contexts merely reserved by the other user have none and do not count, which is why the
        // row with 3 held expects 1.
        EXPECT_EQ(c.clients, c.contexts) << "the contexts the pass took";
        if (c.want == MSP_ERROR_NONE) {
            EXPECT_EQ(c.done, c.contexts ? ISS_TILED_STOPPED | ISS_TILED_FLUSHED | ISS_TILED_RELEASED : 0u);
            EXPECT_GT(*std::max_element(c.picture.begin(), c.picture.end()), 0) << "a picture";
        } else {
            EXPECT_EQ(*std::max_element(c.picture.begin(), c.picture.end()), 0) << "nothing written";
        }
    }
    // The tiled frames hold the pictures the 1-D frame got.
    EXPECT_TRUE(cases[1].picture == cases[0].picture);
}

// Alternate configurations register the node once, only in a free slot
// below 160; an ISP data event other than the pass's end (code 3) neither
// ends the pass nor releases it; deInit leaves the ISP to the next user.
TEST(MemIn, RegistrationEventsAndDeInit) {
    i2c_test::FwBoard b;
    // A free slot, a slot held by someone else, and the first slot past the table, whose valid
    // range is 0 to 159. The three rounds share one board, so each node starts on the ISP that the
    // one before it left.
    struct Case {
        uint32_t slot, before;
        bool written;
    } cases[] = {{7, 0, true}, {7, 0x4321, false}, {160, 0, false}};
    std::vector<uint32_t> after(3, 0);
    std::vector<uintptr_t> self(3, 0);
    std::vector<uint32_t> marks(3, 9), headMarks(3, 9);
    int countAfter3 = -1, countAfter0 = -1, countAfterSecond0 = -1;
    // Each start value is one that its check rejects: 99 where 0 is expected, 0 where 2 is
    // expected.
    MSP_ERROR_TYPE closeFirst = 99, closeNull = 0;
    uint32_t passAfter3 = 9;
    MSP_ERROR_TYPE nextUser = 99;
    b.run([&] {
        for (size_t k = 0; k < 3; ++k) {
            Rig rig;
            rig.slots[MSP_NODE_MEM_IN_SLOT_OWNED] = cases[k].slot;
            MSP_HANDLE h = nullptr;
            if (k == 0) {
                // Close before open: the node's block exists, so 0; a null handle: 2.
                EXPECT_EQ(MSP_init(&h, "MSP.NODE.VID_MEM_IN_ISS", MSP_PROFILE_REMOTE, &rig.cb), 0u);
                auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
                closeFirst = c->close(h);
                closeNull = c->close(nullptr);
                MSP_deInit(h);
            }
            h = rig.up(2);
            self[k] = uintptr_t(h);
            // A fresh settings tree for each round, separate from rig.sys, which the node was
            // started with. The ownership table the node writes to is the one inside this tree.
            std::vector<uint8_t> tree = settings_tree::make();
            uint8_t* sys = tree.data() + SYS_CONFIG_OFFSET;
            // Slot 160 would lie 640 bytes in, past the last entry, so the test neither sets nor
            // reads it.
            if (cases[k].slot < 160) memcpy(sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * cases[k].slot, &cases[k].before, 4);
            CONF_VALIDATE_MSG m{3, reinterpret_cast<CONF_NODE_HEADER*>(tree.data())};
            EXPECT_EQ(MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m), 0u);
            // Taking an item marks the settings node that holds the table, and its ancestors.
            marks[k] = settings_tree::counter(tree, SYS_CONFIG_NODE_SYSTEM_SETTINGS) - 1;
            headMarks[k] = settings_tree::counter(tree, SYS_CONFIG_NODE_HEAD) - 1;
            if (cases[k].slot < 160) {
                // A second configuration of the same identity after the slot was freed again.
                memcpy(&after[k], sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * cases[k].slot, 4);
                // Puts back the value from before, which is 0x4321 in the second round despite the
                // variable's name. The repeated command must leave the entry like that.
                uint32_t zero = cases[k].before;
                memcpy(sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * cases[k].slot, &zero, 4);
                EXPECT_EQ(MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m), 0u);
                uint32_t again = 0;
                memcpy(&again, sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * cases[k].slot, 4);
                EXPECT_EQ(again, cases[k].before) << "the same identity registers nothing";
            }
            if (k == 0) {
                auto* p = static_cast<MSP_NODE_MEM_IN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
                // Sets the pass bit by hand so that the callback can be tested without a running
                // pass. The event code travels in the pointer argument: 3 must leave the bit set
                // and the semaphore at 0, and a null pointer, code 0, clears the bit and raises
                // the semaphore to 1.
                p->nPass = 1;
                MSP_NODE_MEM_IN_IspCallback(p->hIsp, h, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(3)), nullptr);
                passAfter3 = p->nPass;
                countAfter3 = VKMM_OSAL_GetSemaphoreCount(p->hDone);
                MSP_NODE_MEM_IN_IspCallback(p->hIsp, h, MSP_DATA_EVENT, nullptr, nullptr);
                countAfter0 = VKMM_OSAL_GetSemaphoreCount(p->hDone);
                // The pass bit is clear already: a second end releases nothing.
                MSP_NODE_MEM_IN_IspCallback(p->hIsp, h, MSP_DATA_EVENT, nullptr, nullptr);
                countAfterSecond0 = VKMM_OSAL_GetSemaphoreCount(p->hDone);
            }
            // DeInit while started: the ISP goes back.
            MSP_deInit(h);
        }
        // Acts as the next user on the same board: the config call gives 0 only if the started
        // nodes above gave the ISP back at deInit.
        MSP_HANDLE isp = nullptr;
        MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr);
        MSP_control(isp, 0, nullptr);
        ISP_CFG_EVENT ev{0, 0};
        nextUser = MSP_config(isp, 0, &ev);
        MSP_control(isp, 4, nullptr);
        MSP_deInit(isp);
    });
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        if (cases[k].slot >= 160) continue;
        EXPECT_EQ(after[k], cases[k].written ? uint32_t(self[k]) : cases[k].before);
    }
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(marks[k], cases[k].written ? 1u : 0u);
        EXPECT_EQ(headMarks[k], marks[k]);
    }
    EXPECT_EQ(passAfter3, 1u);
    EXPECT_EQ(countAfter3, 0);
    EXPECT_EQ(countAfter0, 1);
    EXPECT_EQ(countAfterSecond0, 1) << "a second code-0 event after the pass ended";
    EXPECT_EQ(closeFirst, 0u);
    EXPECT_EQ(closeNull, 2u);
    EXPECT_EQ(nextUser, 0u) << b.console();
}

// A pass whose end never comes (an input the ISP cannot read) is given up
// after 1000 ms of board time: the pass fails, its own output goes back,
// the set still gets its data event, and the next frame is served.
TEST(MemIn, APassThatNeverEndsIsGivenUpAndTheNextIsServed) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    i2c_test::FwBoard b;
    Rig rig;
    // The first pass must fail, so its status starts as success, and the second must succeed, so
    // it starts at 99.
    MSP_ERROR_TYPE stuck = 0, next = 99;
    uint64_t waitedMs = 0;
    int eventsStuck = -1, eventsNext = -1;
    int64_t heapLeft = -1;
    uint32_t nextKind = 0;
    b.run([&] {
        rig.nv12_output(W, H);
        MSP_HANDLE h = rig.up(2);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        BUFMGR_FRAME* in = rig.raw_input(picture);
        ASSERT_NE(in, nullptr);
        static UCWP_BUFFER_SET set;
        // Rebuilds the set for each process call, because the first one may have changed its
        // entries. Config is not repeated: the second frame runs on the settings from the first,
        // which also shows that they survive a given-up pass.
        auto fill = [&] {
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_MEM_IN_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &rig.owner};
            at(set, MSP_NODE_MEM_IN_SLOT_INPUT) = {UCWP_ENTRY_FRAME, in};
        };
        fill();
        ASSERT_EQ(c->config(h, 0, &set), 0u);
        // Taken after config, so only what process allocates and keeps can show up in the
        // difference.
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        uint8_t* plane = in->pPlane[0];
        // The address is swapped after config, so the fault meets the pass itself. The real plane
        // must be put back before the second process call and before the release, which would
        // otherwise get an address the heap never gave out.
        in->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x9FF00000u));
        // With 1000 units a second the times are in milliseconds, so the limits below allow the
        // 1000 ms wait and less than 100 ms on top.
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        stuck = c->process(h, &set, 0);
        waitedMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        in->pPlane[0] = plane;
        eventsStuck = rig.events;
        // Measured before the second frame, whose output would count as kept memory. The signed
        // difference also shows it if too much was freed.
        heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        fill();
        next = c->process(h, &set, 0);
        eventsNext = rig.events;
        nextKind = at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).eKind;
        if (auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_MEM_IN_SLOT_OUTPUT).pData)) {
            BufMgr_ReleaseFrame(out, &rig.region.tAlloc);
            VKMM_OSAL_Free(out);
        }
        BufMgr_ReleaseFrame(in, &rig.region.tAlloc);
        VKMM_OSAL_Free(in);
        MSP_control(h, MSP_INC_CMD_STOP, &rig.ctx);
        MSP_deInit(h);
    });
    EXPECT_NE(stuck, 0u);
    EXPECT_GE(waitedMs, 1000u);
    EXPECT_LT(waitedMs, 1100u);
    EXPECT_EQ(eventsStuck, 1) << "the set goes on with its data event";
    EXPECT_EQ(heapLeft, 0) << "bytes the given-up pass kept";
    EXPECT_NE(b.console().find("Memory-input pass not completed in time"), std::string::npos) << b.console();
    EXPECT_EQ(next, 0u) << b.console();
    // One event from the failed set and one from the served set; the count is not reset in
    // between.
    EXPECT_EQ(eventsNext, 2);
    EXPECT_EQ(nextKind, uint32_t(UCWP_ENTRY_FRAME));
}

}  // namespace

