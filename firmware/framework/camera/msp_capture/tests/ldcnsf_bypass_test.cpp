// The capture pipes' lens-distortion nodes in bypass, made by their
// registry names as the pipes make them: the input frame's picture lands in
// the pipe's output frame (each with its own stride and window), with its
// time stamp and metadata words; what cannot be handed on is left alone,
// and every set goes on with one data event on output 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"

namespace {

// A frame over plain memory: planes filled with a pattern of `seed` (or
// `fill`), stride and window as given.
struct Pic {
    // The record only points into the two vectors below, which own the bytes. A copied Pic would
    // still point at the original's storage, so build one in place and don't resize its vectors.
    BUFMGR_FRAME f{};
    std::vector<uint8_t> y, uv;
    // Offsets and sizes are in pixels, the stride in bytes. A negative `seed` leaves the planes at
    // `fill`, as the output frames need so that writes show up; otherwise `fill` is overwritten by
    // the pattern.
    Pic(uint8_t fmt, uint32_t w, uint32_t h, uint32_t stride, uint32_t x0, uint32_t y0, int seed, uint8_t fill = 0) {
        for (int k = 0; k < 4; ++k) f.pPlane[k] = BUFMGR_NO_PLANE, f.h2D[k] = BUFMGR_NO_2D_HANDLE;
        f.eFormat = fmt;
        // The frame is just large enough for offset plus window: a 96 x 64 window at (8, 4) gives
        // a 104 x 68 frame.
        f.nWidth = f.nAllocWidth = x0 + w;
        f.nHeight = y0 + h;
        f.nStride = stride;
        f.nXOffset = x0, f.nYOffset = y0;
        f.nValidWidth = w, f.nValidHeight = h;
        y.assign(size_t(stride) * (y0 + h), fill);
        // Seven is odd, so 256 neighbouring bytes all differ, and with a stride of 224 each line
        // starts 32 higher than the one before. A copy shifted by a byte or a line therefore
        // doesn't match.
        if (seed >= 0)
            for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7 + seed);
        f.pPlane[0] = y.data();
        if (fmt == AIBH_FORMAT_NV12) {
            // Chroma has the luma stride but half the lines, so the offset and height should add
            // up to an even number.
            uv.assign(size_t(stride) * (y0 + h) / 2, fill);
            // Another step and start than luma's, so that planes mixed up in a copy are noticed.
            if (seed >= 0)
                for (size_t i = 0; i < uv.size(); ++i) uv[i] = uint8_t(i * 13 + seed + 1);
            f.pPlane[1] = uv.data();
        }
    }
    // Bytes a pixel takes in plane 0; horizontal offsets and widths are multiplied by it.
    uint32_t bpp() const { return f.eFormat == AIBH_FORMAT_UYVY ? 2u : 1u; }
    // The window's bytes of plane 0 (and plane 1 for NV12), w x h pixels.
    std::vector<uint8_t> window(uint32_t w, uint32_t h) const {
        // Lines are packed without their stride or offset, so windows of frames laid out
        // differently compare equal when the pictures do. The size asked for must lie within the
        // frame.
        std::vector<uint8_t> out;
        for (uint32_t l = 0; l < h; ++l) {
            const uint8_t* r = y.data() + size_t(f.nYOffset + l) * f.nStride + bpp() * f.nXOffset;
            out.insert(out.end(), r, r + bpp() * w);
        }
        if (f.eFormat == AIBH_FORMAT_NV12)
            for (uint32_t l = 0; l < h / 2; ++l) {
                const uint8_t* r = uv.data() + size_t(f.nYOffset / 2 + l) * f.nStride + f.nXOffset;
                out.insert(out.end(), r, r + w);
            }
        return out;
    }
};

struct Events {
    int data = 0;
    std::vector<void*> outputs, items;
};
// `app` is the Events given in the callback parameter at init. Other events are accepted but not
// counted.
MSP_ERROR_TYPE on_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto* e = static_cast<Events*>(app);
    if (ev == MSP_DATA_EVENT) ++e->data, e->outputs.push_back(p1), e->items.push_back(p2);
    return MSP_ERROR_NONE;
}

// `offset` is in bytes from the start of the set, as in the node descriptions.
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t offset) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + offset);
}

// The capture pipe's descriptions: CapLDCNSF (main, input 0x30, output
// 0x38), CapThumbLDC (0x40, 0x48), CapPostLDC (0x20, 0x28); the two-camera
// node's {.., 0x30, 0x38, 0x50, 0x58, ..}.
const uint32_t kMain[] = {0x102, 0, 0x8, 0x30, 0x38, 0x88};
const uint32_t kSnap[] = {0x300, 0, 0x8, 0x20, 0x28, 0x88};
const uint32_t kStereo[] = {0x102, 0, 0x8, 0x30, 0x38, 0x50, 0x58, 0x88};

struct Case {
    const char* name;
    const char* node;
    const uint32_t* desc;
    // These must repeat the fourth and fifth words of `desc`, from which the node is told its
    // slots; the thumbnail case runs on kMain's.
    uint32_t in, out;       // slots
    uint8_t inFmt, outFmt;
    uint32_t inW, inH, outW, outH;
    uint32_t outKind;       // 0: no output frame in the set
    // When false, the output must stay as it was, yet process still returns 0 and raises its
    // event.
    bool handedOn;
};

const Case kCases[] = {
    {"main NV12, other stride and window", "MSP.NODE.LDCNSF.CAPMAIN", kMain, 0x30, 0x38, 2, 2, 96, 64, 96, 64,
     UCWP_ENTRY_OMX_FRAME, true},
    {"snapshot NV12 into a frame of the set", "MSP.NODE.LDCNSF.CAPSNAP", kSnap, 0x20, 0x28, 2, 2, 64, 48, 64, 48,
     UCWP_ENTRY_NOTHING, true},
    {"thumbnail 4:2:2", "MSP.NODE.LDCNSF.CAPTHUMB", kMain, 0x30, 0x38, 13, 13, 64, 64, 64, 64,
     UCWP_ENTRY_OMX_FRAME, true},
    {"input smaller than the output", "MSP.NODE.LDCNSF.CAPMAIN", kMain, 0x30, 0x38, 2, 2, 48, 32, 96, 64,
     UCWP_ENTRY_OMX_FRAME, true},
    {"input larger than the output", "MSP.NODE.LDCNSF.CAPMAIN", kMain, 0x30, 0x38, 2, 2, 128, 80, 96, 64,
     UCWP_ENTRY_OMX_FRAME, true},
    {"formats differ", "MSP.NODE.LDCNSF.CAPMAIN", kMain, 0x30, 0x38, 13, 2, 64, 48, 64, 48, UCWP_ENTRY_OMX_FRAME,
     false},
    {"no output frame", "MSP.NODE.LDCNSF.CAPMAIN", kMain, 0x30, 0x38, 2, 2, 64, 48, 64, 48, 0, false},
};

TEST(LdcNsfBypass, TheInputsPictureReachesTheOutputFrame) {
    i2c_test::FwBoard b;
    b.run([&] {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            Events ev;
            MSP_APPCBPARAM_TYPE cb{&ev, on_event};
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, c.node, MSP_PROFILE_REMOTE, &cb), 0u);
            MSP_NODE_CONTEXT ctx{};
            // The cast is only there because the field isn't const. The arrays are, so a write
            // through this pointer would be undefined behaviour.
            ctx.pNodeParam = const_cast<uint32_t*>(c.desc);
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
            // Twice the width leaves room for 4:2:2, and the extra bytes for the offset. The
            // output differs in both: for 96 pixels the strides are 224 and 256.
            Pic in(c.inFmt, c.inW, c.inH, 2 * c.inW + 32, 4, 2, 11);
            in.f.nTimeStamp[0] = 0x1234, in.f.nTimeStamp[1] = 7, in.f.nMetaData[0] = 0xA1, in.f.nMetaData[1] = 0xB2;
            Pic out(c.outFmt, c.outW, c.outH, 2 * c.outW + 64, 8, 4, -1, 0x5A);
            const std::vector<uint8_t> inBefore = in.y, outBefore = out.y, outUvBefore = out.uv;
            static UCWP_BUFFER_SET set;
            // The set is static and reused by every case, so entries of the previous one must be
            // cleared.
            memset(&set, 0, sizeof set);
            at(set, c.in) = {UCWP_ENTRY_FRAME, &in.f};
            if (c.outKind) at(set, c.out) = {c.outKind, &out.f};
            EXPECT_EQ(MSP_process(h, &set, 0), 0u);
            EXPECT_EQ(ev.data, 1);
            // Guards the indexing below: the check above doesn't stop the test, and the lists may
            // be empty.
            if (ev.data == 1) {
                EXPECT_EQ(ev.outputs[0], nullptr);
                EXPECT_EQ(ev.items[0], &set);
            }
            // The input is left as it was, in its slot.
            EXPECT_EQ(in.y, inBefore);
            EXPECT_EQ(at(set, c.in).pData, &in.f);
            EXPECT_EQ(at(set, c.in).eKind, uint32_t(UCWP_ENTRY_FRAME));
            if (c.handedOn) {
                // The common part is what gets copied: 48 x 32 into 96 x 64 covers 48 x 32, while
                // 128 x 80 is cropped to 96 x 64.
                const uint32_t w = std::min(c.inW, c.outW), hgt = std::min(c.inH, c.outH);
                EXPECT_EQ(out.window(w, hgt), in.window(w, hgt));
                EXPECT_EQ(out.f.nTimeStamp[0], 0x1234u);
                EXPECT_EQ(out.f.nTimeStamp[1], 7u);
                EXPECT_EQ(out.f.nMetaData[0], 0xA1u);
                EXPECT_EQ(out.f.nMetaData[1], 0xB2u);
                // The window keeps its own size even where the input covers only part of it.
                EXPECT_EQ(out.f.nValidWidth, c.outW);
                EXPECT_EQ(out.f.nValidHeight, c.outH);
                // Past the covered part and outside the window nothing is
                // written.
                size_t untouched = 0, outside = 0;
                for (uint32_t l = 0; l < out.f.nHeight; ++l)
                    for (uint32_t x = 0; x < out.f.nStride; ++x) {
                        const bool covered = l >= out.f.nYOffset && l < out.f.nYOffset + hgt &&
                                             x >= out.bpp() * out.f.nXOffset &&
                                             x < out.bpp() * (out.f.nXOffset + w);
                        if (!covered) ++outside, untouched += out.y[size_t(l) * out.f.nStride + x] == 0x5A;
                    }
                EXPECT_EQ(untouched, outside);
            } else {
                EXPECT_EQ(out.y, outBefore);
                EXPECT_EQ(out.uv, outUvBefore);
                EXPECT_EQ(out.f.nTimeStamp[0], 0u);
            }
            static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
        }
    });
}

// The two-camera node hands each view on into its own output frame.
TEST(LdcNsfBypass, TheTwoCameraNodeHandsOnBothViews) {
    i2c_test::FwBoard b;
    b.run([&] {
        for (const char* node : {"MSP.NODE.LDCNSFSTR.CAPMAIN", "MSP.NODE.LDCNSFSTR.CAPTHUMB",
                                 "MSP.NODE.LDCNSFSTR.CAPSNAP"}) {
            SCOPED_TRACE(node);
            Events ev;
            MSP_APPCBPARAM_TYPE cb{&ev, on_event};
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, node, MSP_PROFILE_REMOTE, &cb), 0u);
            MSP_NODE_CONTEXT ctx{};
            ctx.pNodeParam = const_cast<uint32_t*>(kStereo);
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
            // Different seeds make the views differ, so a swap of the two would fail.
            Pic left(2, 64, 32, 160, 0, 0, 3), right(2, 64, 32, 160, 0, 0, 77);
            // The outputs differ in stride and window, so one geometry used for both would
            // misplace a view.
            Pic outL(2, 64, 32, 128, 0, 0, -1, 0x5A), outR(2, 64, 32, 192, 16, 2, -1, 0x5A);
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, 0x30) = {UCWP_ENTRY_FRAME, &left.f};
            at(set, 0x38) = {UCWP_ENTRY_OMX_FRAME, &outL.f};
            at(set, 0x50) = {UCWP_ENTRY_FRAME, &right.f};
            at(set, 0x58) = {UCWP_ENTRY_OMX_FRAME, &outR.f};
            EXPECT_EQ(MSP_process(h, &set, 0), 0u);
            // One event for the whole set, not one per view.
            EXPECT_EQ(ev.data, 1);
            EXPECT_EQ(outL.window(64, 32), left.window(64, 32));
            EXPECT_EQ(outR.window(64, 32), right.window(64, 32));
            EXPECT_NE(outL.window(64, 32), outR.window(64, 32));
            static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
        }
    });
}

}  // namespace
