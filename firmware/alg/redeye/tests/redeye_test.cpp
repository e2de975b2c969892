// The red-eye stage nodes on the board, created from the registry: the
// label's pixels against the glyph rows given for each character, row
// steps of ordinary and tiled frames, frames of another format, the
// disabled stage, frames too small for the label, and the font.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cam_alg_context.h"
#include "fw_test.h"
#include "msp.h"
#include "msp_node_redeye.h"
#include "vkmm_osal.h"

namespace {

// The glyph rows of the label characters as the stages' description gives them.
const std::map<char, std::array<uint8_t, 8>> kGlyphs = {
    {'+', {0x00, 0x18, 0x18, 0x7E, 0x18, 0x18, 0x00, 0x00}}, {'R', {0xFC, 0x66, 0x66, 0x7C, 0x6C, 0x66, 0xE6, 0x00}},
    {'E', {0xFE, 0x62, 0x68, 0x78, 0x68, 0x62, 0xFE, 0x00}}, {'D', {0xF8, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0xF8, 0x00}},
    {'e', {0x00, 0x00, 0x7C, 0xC6, 0xFE, 0xC0, 0x7C, 0x00}}, {'t', {0x30, 0x30, 0xFC, 0x30, 0x30, 0x36, 0x1C, 0x00}},
    {'c', {0x00, 0x00, 0x7C, 0xC6, 0xC0, 0xC6, 0x7C, 0x00}},
};

constexpr uint32_t kOffsets[4] = {0, 8, 16, 24};
constexpr uint16_t kFill = 0x5555;

struct Events {
    std::vector<void*> data;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void* p) {
        if (e == MSP_DATA_EVENT) static_cast<Events*>(app)->data.push_back(p);
        return MSP_ERROR_NONE;
    }
};

struct Stage {
    MSP_HANDLE h = nullptr;
    Events ev;
    CAM_ALG_CONFIG cfg{};
    OWNER_DATA copy{};  // the set's copy of the owner data: the camera context
    FRAME_MEMORY_REGION region{};
    AIBH_BUFFER_ALLOC& alloc = region.tAlloc;
    uint8_t msg[32] = {};
    // Started with the pipe's start record (owner data, frame region, small heap).
    explicit Stage(const char* name, bool enabled) {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        EXPECT_EQ(MSP_init(&h, name, MSP_PROFILE_DEFAULT, &cb), 0u);
        MSP_NODE_CONTEXT nc{};
        nc.pNodeParam = const_cast<uint32_t*>(kOffsets);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &nc), 0u);
        alloc.bReady = alloc.bReady2 = 1;
        CAM_ALG_START_RECORD rec{&copy, &region, nullptr};
        nc.pArg = &rec;
        EXPECT_EQ(MSP_control(h, 0, &nc), 0u);
        cfg.bRedEye = enabled;
        copy.tCamera.pConfig = &cfg;
        CamAlg_SetSlot(msg, 8, 7, &copy);
        EXPECT_EQ(MSP_config(h, 0, msg), 0u);
    }
    ~Stage() {
        MSP_control(h, 4, nullptr);
        MSP_deInit(h);
    }
    // presence: 3 a frame a node allocated for the stage, 1 a frame of the pipe.
    MSP_ERROR_TYPE run(BUFMGR_FRAME* f, uint8_t presence = 3) {
        CamAlg_SetSlot(msg, 16, presence, f);
        return MSP_process(h, msg, 0);
    }
    BUFMGR_FRAME* slot_frame() { return static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, 16)); }
};

BUFMGR_FRAME* make_frame(AIBH_BUFFER_ALLOC* a, uint32_t w, uint32_t h, uint8_t format = AIBH_FORMAT_UYVY) {
    auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
    memset(f, 0, sizeof *f);
    f->eFormat = format, f->nWidth = f->nAllocWidth = w, f->nHeight = h, f->nAlign = 32;
    f->nValidWidth = w, f->nValidHeight = h;
    EXPECT_EQ(BufMgr_AllocFrame(f, a), 0u);
    // Every byte of the block, past the last line included, to the fill.
    auto* p = reinterpret_cast<uint16_t*>(f->pPlane[0]);
    for (uint32_t i = 0; i < f->nStride / 2 * h; ++i) p[i] = kFill;
    return f;
}

// The pixels the label must leave: the label at `row`, the fill elsewhere.
void expect_label(const uint16_t* p, uint32_t step, uint32_t w, uint32_t h, const std::string& label, uint32_t row) {
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t want = kFill;
            if (y >= row && y < row + 8 && x < 8 * label.size()) {
                const uint8_t bits = kGlyphs.at(label[x / 8])[y - row];
                want = (bits >> (7 - x % 8)) & 1 ? 0xE080 : 0x1080;
            }
            ASSERT_EQ(p[size_t(y) * step + x], want) << label << " at " << x << "," << y;
        }
}

TEST(RedEyeStages, LabelsOfBothStages) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        {
            Stage s("MSP.NODE.REDETECT", true);
            BUFMGR_FRAME* f = make_frame(&s.alloc, 96, 40);
            // The record and its planes go with the frame: read the pixels
            // through a second reference first.
            f->nRefCount++;
            const uint32_t blocks = VKMM_OSAL_GetMemCounter();
            EXPECT_EQ(s.run(f), 0u);
            EXPECT_EQ(s.slot_frame(), nullptr);  // released, its slot cleared
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks - 1);  // the record freed
            ASSERT_EQ(s.ev.data.size(), 1u);
            EXPECT_EQ(s.ev.data[0], s.msg);
        }
        {
            Stage s("MSP.NODE.REDETECT", true);
            BUFMGR_FRAME* f = make_frame(&s.alloc, 96, 40);
            BUFMGR_FRAME copy = *f;
            copy.nRefCount = 2, f->nRefCount = 2;  // keep the planes alive past the release
            EXPECT_EQ(s.run(f), 0u);
            expect_label(reinterpret_cast<uint16_t*>(copy.pPlane[0]), 96, 96, 40, "+REDetect", 16);
        }
        {
            Stage s("MSP.NODE.RER", true);
            BUFMGR_FRAME* f = make_frame(&s.alloc, 40, 40);
            EXPECT_EQ(s.run(f), 0u);
            EXPECT_EQ(s.slot_frame(), f);  // passed on
            expect_label(reinterpret_cast<uint16_t*>(f->pPlane[0]), 40, 40, 40, "+RER", 24);
            BufMgr_ReleaseFrame(f, &s.alloc);
            VKMM_OSAL_Free(f);
        }
        {
            // A tiled frame: consecutive glyph rows 16384 pixels apart.
            Stage s("MSP.NODE.RER", true);
            std::vector<uint16_t> tiled(size_t(16384) * 33, kFill);
            BUFMGR_FRAME f{};
            f.eFormat = AIBH_FORMAT_UYVY, f.b2D = 1, f.nWidth = f.nAllocWidth = 320, f.nHeight = 33;
            f.pPlane[0] = reinterpret_cast<uint8_t*>(tiled.data());
            EXPECT_EQ(s.run(&f), 0u);
            expect_label(tiled.data(), 16384, 320, 33, "+RER", 24);
        }
    }));
}

TEST(RedEyeStages, OtherFormatsDisabledStagesAndSmallFrames) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_CAMPIPE);
        VKMM_OSAL_TraceSetHostLevel(1);
        for (const char* name : {"MSP.NODE.REDETECT", "MSP.NODE.RER"}) {
            const bool redetect = name[9] == 'R' && name[10] == 'E' && name[11] == 'D';
            {
                // Another format: traced, untouched, passed on with 2 (not released).
                Stage s(name, true);
                BUFMGR_FRAME* f = make_frame(&s.alloc, 96, 40, AIBH_FORMAT_NV12);
                std::vector<uint8_t> before(f->pPlane[0], f->pPlane[0] + 96 * 40);
                EXPECT_EQ(s.run(f), 2u) << name;
                EXPECT_EQ(s.slot_frame(), f) << name;
                EXPECT_EQ(0, memcmp(before.data(), f->pPlane[0], before.size())) << name;
                EXPECT_EQ(s.ev.data.size(), 1u) << name;
                BufMgr_ReleaseFrame(f, &s.alloc);
                VKMM_OSAL_Free(f);
                EXPECT_EQ(s.run(nullptr), 2u) << name;  // no frame
            }
            {
                // Disabled: REDETECT still consumes its frame, RER passes it untouched.
                Stage s(name, false);
                BUFMGR_FRAME* f = make_frame(&s.alloc, 96, 40);
                f->nRefCount = 2;
                BUFMGR_FRAME copy = *f;
                EXPECT_EQ(s.run(f), 0u) << name;
                EXPECT_EQ(s.slot_frame(), redetect ? nullptr : f) << name;
                expect_label(reinterpret_cast<uint16_t*>(copy.pPlane[0]), 96, 96, 40, "", 0);
                if (!redetect) {
                    BufMgr_ReleaseFrame(f, &s.alloc);
                    VKMM_OSAL_Free(f);
                }
                copy.nRefCount = 1;
                BufMgr_ReleaseFrame(&copy, &s.alloc);
            }
            // Frames a pixel or a line too small for the label: nothing
            // written anywhere (the fill covers the whole block).
            const uint32_t w = redetect ? 72 : 32, h = redetect ? 24 : 32;
            for (auto [fw, fh] : {std::pair{w - 1, h}, std::pair{w, h - 1}, std::pair{w, h}}) {
                Stage s(name, true);
                BUFMGR_FRAME* f = make_frame(&s.alloc, fw, fh);
                f->nRefCount = 2;
                BUFMGR_FRAME copy = *f;
                EXPECT_EQ(s.run(f), 0u) << name;
                EXPECT_EQ(s.slot_frame(), redetect ? nullptr : f) << name;
                const bool fits = fw == w && fh == h;
                expect_label(reinterpret_cast<uint16_t*>(copy.pPlane[0]), copy.nStride / 2, copy.nStride / 2, fh,
                             fits ? (redetect ? "+REDetect" : "+RER") : "", redetect ? 16 : 24);
                if (!redetect) {
                    BufMgr_ReleaseFrame(f, &s.alloc);
                    VKMM_OSAL_Free(f);
                }
                copy.nRefCount = 1;
                BufMgr_ReleaseFrame(&copy, &s.alloc);
            }
        }
    }));
    EXPECT_NE(b.console().find("Error in process"), std::string::npos);
}

// A frame of the pipe (presence 1: an OpenMAX buffer's frame, a node's own
// record) is not the detection stage's to give back: labelled or not, it
// stays in its slot with its references, and the message goes on.
TEST(RedEyeStages, DetectionLeavesAFrameOfThePipeInItsSlot) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        for (bool enabled : {false, true}) {
            SCOPED_TRACE(enabled);
            Stage s("MSP.NODE.REDETECT", enabled);
            BUFMGR_FRAME* f = make_frame(&s.alloc, 96, 40);
            const uint32_t refs = f->nRefCount;
            EXPECT_EQ(s.run(f, 1), 0u);
            EXPECT_EQ(s.slot_frame(), f);
            EXPECT_EQ(f->nRefCount, refs);
            if (enabled) expect_label(reinterpret_cast<const uint16_t*>(f->pPlane[0]), f->nStride / 2, 96, 40, "+REDetect", 16);
            ASSERT_EQ(s.ev.data.size(), 1u);
            EXPECT_EQ(s.ev.data[0], s.msg);
            BufMgr_ReleaseFrame(f, &s.alloc);
            VKMM_OSAL_Free(f);
        }
    }));
}

TEST(RedEyeStages, FontBlankCodesAndDistinctGlyphs) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        std::set<std::array<uint8_t, 8>> seen;
        for (int c = 0; c < 256; ++c) {
            std::array<uint8_t, 8> g;
            memcpy(g.data(), REDETECT_Glyph(uint8_t(c)), 8);
            const bool blank = g == std::array<uint8_t, 8>{};
            EXPECT_EQ(blank, c == 0 || c == 32 || c == 255) << c;
            if (!blank) {
                EXPECT_TRUE(seen.insert(g).second) << "code " << c << " repeats a glyph";
            }
            if (kGlyphs.count(char(c))) {
                EXPECT_EQ(g, kGlyphs.at(char(c))) << char(c);
            }
        }
    }));
}

}  // namespace
