// "MSP.NODE.LDC_CA" on the board: formats and tables by the raw frame's
// format, raw Bayer frames corrected on the coprocessor model in place in
// the frame message (the colour pattern kept under a 0.9 zoom), the CA
// switch, the tuning use case by mode, the buffer events in either order.
#include <gtest/gtest.h>

#include <cmath>

#include "node_ldcnsf_rig.h"

namespace {

using namespace ldcnode;

constexpr uint32_t kCaOffsets[4] = {0, kCamera, kInput, kUnused};

struct CaNode {
    MSP_HANDLE h = nullptr;
    Events ev;
    uint8_t msg[48] = {};
    Start st;
    AIBH_BUFFER_ALLOC& alloc = st.alloc;
    uint32_t generation = 0;
    CaNode() {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.LDC_CA", MSP_PROFILE_DEFAULT, &cb), 0u);
        MSP_NODE_CONTEXT nc{};
        nc.pNodeParam = const_cast<uint32_t*>(kCaOffsets);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &nc), 0u);
        EXPECT_EQ(st.start(h), 0u);
    }
    ~CaNode() {
        MSP_control(h, 4, nullptr);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
    }
    LDC_CA_NODE_PRIVATE* priv() {
        return static_cast<LDC_CA_NODE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
    }
    MSP_ERROR_TYPE update(Camera& cam) {
        LDCNSF_UPDATE_PARAM u{LDCNSF_UPDATE_TAG, ++generation, &cam.root};
        return MSP_control(h, 5, &u);
    }
    void place(Camera& cam, BUFMGR_FRAME* f) {
        memset(msg, 0, sizeof msg);
        set_context(msg, kCamera, cam);
        CamAlg_SetSlot(msg, kInput, 3, f);
    }
    BUFMGR_FRAME* frame() { return static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, kInput)); }
};

TEST(LdcCaNode, FormatsAndTables) {
    struct Case {
        uint8_t format;
        MSP_ERROR_TYPE result;
        uint8_t dataFormat;
        uint16_t table;  // every entry
    };
    const Case cases[] = {
        {18, 0, MSP_LDCNSF_BAYER_FORMAT_16BIT, 8192},
        {19, 0, MSP_LDCNSF_BAYER_FORMAT_16BIT, 8192},
        {20, 0, MSP_LDCNSF_BAYER_FORMAT_12BIT_PACKED, 7373},
        {22, 0, MSP_LDCNSF_BAYER_FORMAT_8BIT_A, 7373},
        {23, 0, MSP_LDCNSF_BAYER_FORMAT_8BIT_B, 7373},
        {21, 1282, 0, 0},
        {2, 1282, 0, 0},
        {13, 1282, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.format));
        const BoardRun r = on_board([&] {
            Camera cam(640, 480);
            CaNode n;
            BUFMGR_FRAME f{};
            f.eFormat = k.format, f.nWidth = 640, f.nHeight = 480, f.nStride = 1280;
            n.place(cam, &f);
            EXPECT_EQ(MSP_config(n.h, 0, n.msg), k.result);
            if (k.result) return;
            const MSP_LDCNSF_CREATE_PARAM& cp = n.priv()->tCreateParams;
            EXPECT_EQ(cp.eOperateMode, MODE_LDC);
            EXPECT_EQ(cp.eInputFormat, k.dataFormat);
            EXPECT_EQ(cp.eOutputFormat, k.dataFormat);
            EXPECT_EQ(cp.ulComputeWidth, 640u);
            EXPECT_EQ(cp.ulComputeHeight, 480u);
            EXPECT_EQ(cp.ulInputStride, 1280u);
            EXPECT_EQ(cp.ulOutputStride, 1280u);
            const MSP_LDCNSF_LENS_COEFFS* c = cp.ptLdcLensParams->ptLensCoeffs;
            for (int i = 0; i < 256; ++i) ASSERT_EQ(c->pusLut[i], k.table) << "entry " << i;
            EXPECT_EQ(c->ucShift, 11);
            EXPECT_EQ(cp.ptLdcLensParams->usLensCentreX, 320);
            EXPECT_EQ(cp.ptLdcLensParams->usLensCentreY, 240);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// A uniform colour field: each of the four Bayer positions its own value.
BUFMGR_FRAME* field(AIBH_BUFFER_ALLOC* a, uint8_t fmt, uint32_t W, uint32_t H, const uint16_t v[4]) {
    BUFMGR_FRAME* f = BufMgr_NewFrame(a, fmt, W, H, 0, 32);
    if (!f) return nullptr;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint16_t s = v[(y & 1) * 2 + (x & 1)];
            if (fmt == 22) f->pPlane[0][size_t(y) * f->nStride + x] = uint8_t(s);
            else memcpy(f->pPlane[0] + size_t(y) * f->nStride + 2 * x, &s, 2);
        }
    f->nTimeStamp[0] = 77;
    f->tRefWindow[2] = W, f->tRefWindow[3] = H;
    return f;
}

// Samples that are not their position's value.
size_t off_pattern(const BUFMGR_FRAME* f, uint32_t W, uint32_t H, const uint16_t v[4]) {
    size_t n = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint16_t s;
            if (f->eFormat == 22) s = f->pPlane[0][size_t(y) * f->nStride + x];
            else memcpy(&s, f->pPlane[0] + size_t(y) * f->nStride + 2 * x, 2);
            if (s != v[(y & 1) * 2 + (x & 1)]) ++n;
        }
    return n;
}

TEST(LdcCaNode, RawFramesKeepTheirColourPattern) {
    // A 0.9 zoom about the frame centre (a tuned table of 7373 everywhere)
    // resamples within each colour plane: a uniform colour field stays
    // uniform in every plane. The corrected frame replaces the input in
    // the message.
    struct Case {
        const char* name;
        uint8_t format;
        uint16_t v[4];
    };
    const Case cases[] = {
        {"16-bit", 18, {1000, 2000, 3000, 4000}},
        {"8-bit", 22, {40, 90, 160, 230}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            constexpr uint32_t W = 320, H = 64;
            Camera cam(W, H);
            cam.g.ucCaEnable = 1;
            cam.tuning.haveCa = true;
            cam.tuning.ca = LDC_CA_LDC_DCC_DEFAULT;
            cam.tuning.ca.usLensCenterH = W / 2, cam.tuning.ca.usLensCenterV = H / 2;
            for (uint16_t& e : cam.tuning.ca.ausLut) e = 7373;
            CaNode n;
            ASSERT_EQ(n.update(cam), 0u);
            BUFMGR_FRAME* in = field(&n.alloc, k.format, W, H, k.v);
            ASSERT_NE(in, nullptr);
            uint8_t* const inPlane = in->pPlane[0];
            n.place(cam, in);
            ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
            ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
            EXPECT_EQ(n.ev.data, 1u);
            BUFMGR_FRAME* out = n.frame();
            ASSERT_EQ(out, in) << "the same record, rewritten";
            EXPECT_NE(out->pPlane[0], inPlane) << "with the corrected planes";
            EXPECT_EQ(off_pattern(out, W, H, k.v), 0u);
            EXPECT_EQ(out->nTimeStamp[0], 77u);
            EXPECT_EQ(n.priv()->hLdcNsf, nullptr) << "the provider lives within the frame";
            ASSERT_FALSE(cam.tuning.asked.empty());
            EXPECT_EQ(cam.tuning.asked.back().algId, 23);
            EXPECT_EQ(cam.tuning.asked.back().cond.useCase, 0);
            drop(&n.alloc, out);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_FALSE(has(r.console, "model")) << r.console;
    }
}

// On the board no update of this build's record comes (the camera's pipe
// sends its own configuration update): the lens part's CA byte as the frame
// finds it decides. Byte 0: the raw frame passes as it is, nothing asked;
// byte 1: the frame is corrected.
TEST(LdcCaNode, WithoutAnUpdateTheCaByteOfTheFramesPartDecides) {
    const BoardRun r = on_board([&] {
        Camera cam(64, 16);
        CaNode n;
        const uint16_t v[4] = {1, 2, 3, 4};
        BUFMGR_FRAME* in = field(&n.alloc, 18, 64, 16, v);
        uint8_t* const plane = in->pPlane[0];
        n.place(cam, in);
        ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
        ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
        EXPECT_EQ(n.ev.data, 1u);
        EXPECT_EQ(n.frame()->pPlane[0], plane) << "CA byte 0: passed as it is";
        EXPECT_TRUE(cam.tuning.asked.empty());
        cam.g.ucCaEnable = 1;
        ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
        EXPECT_EQ(n.ev.data, 2u);
        EXPECT_FALSE(cam.tuning.asked.empty()) << "CA byte 1: the frame is corrected";
        EXPECT_NE(n.frame()->pPlane[0], plane);
        EXPECT_EQ(off_pattern(n.frame(), 64, 16, v), 0u);
        drop(&n.alloc, n.frame());
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(LdcCaNode, SwitchUseCaseAndEventOrder) {
    const BoardRun r = on_board([&] {
        Camera cam(64, 16);
        CaNode n;
        const uint16_t v[4] = {1, 2, 3, 4};
        BUFMGR_FRAME* in = field(&n.alloc, 18, 64, 16, v);
        uint8_t* const plane = in->pPlane[0];
        // CA byte 0: frames pass as they are, no tuning asked.
        ASSERT_EQ(n.update(cam), 0u);
        n.place(cam, in);
        ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
        ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
        EXPECT_EQ(n.ev.data, 1u);
        EXPECT_EQ(n.frame()->pPlane[0], plane);
        EXPECT_TRUE(cam.tuning.asked.empty());
        // Mode byte 2 asks for use case 8.
        cam.g.ucCaEnable = 1, cam.g.ucMode = 2;
        ASSERT_EQ(n.update(cam), 0u);
        ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
        ASSERT_FALSE(cam.tuning.asked.empty());
        EXPECT_EQ(cam.tuning.asked.back().cond.useCase, 8);
        EXPECT_EQ(cam.tuning.asked.back().cond.condition1, 33000u);
        EXPECT_EQ(off_pattern(n.frame(), 64, 16, v), 0u);
        // The buffer events in either order: the output's event rewrites
        // the message's frame, the second one ends the frame.
        LDC_CA_NODE_PRIVATE* p = n.priv();
        BUFMGR_FRAME* f = n.frame();
        BUFMGR_FRAME* own = BufMgr_NewFrame(&n.alloc, 18, 64, 16, 0, 32);
        p->tOutFrame = *own;
        MSP_BUFFER_TYPE b{};
        b.pAppPrivate = n.msg;
        int provider = 0;
        p->eState = 2;
        EXPECT_EQ(MSP_NODE_LDC_CA_callback(&provider, n.h, MSP_DATA_EVENT, reinterpret_cast<void*>(1), &b), 0u);
        EXPECT_EQ(p->eState, 3);
        EXPECT_EQ(f->pPlane[0], own->pPlane[0]);
        EXPECT_EQ(p->pDoneMessage, static_cast<void*>(n.msg));
        EXPECT_EQ(MSP_NODE_LDC_CA_callback(&provider, n.h, MSP_DATA_EVENT, reinterpret_cast<void*>(0), &b), 0u);
        EXPECT_EQ(p->eState, 1);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(p->hDoneSem, 0), VKMM_OSAL_ERR_NONE) << "the frame is done";
        EXPECT_EQ(MSP_NODE_LDC_CA_callback(&provider, n.h, MSP_DATA_EVENT, reinterpret_cast<void*>(0), &b), 2u)
            << "no frame in flight";
        VKMM_OSAL_Free(own);  // its planes went with the message's frame
        drop(&n.alloc, f);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

}  // namespace

namespace {

TEST(LdcCaNode, RawZoomFollowsTheTable) {
    // A 16-bit frame whose samples are their colour's level plus the column:
    // the 0.9 zoom about the centre column c gives, at column x, the level
    // plus c + 0.9 (x - c), within a sample (each colour resampled on its own
    // grid, bilinear on a ramp).
    const BoardRun r = on_board([&] {
        constexpr uint32_t W = 320, H = 32;
        Camera cam(W, H);
        cam.g.ucCaEnable = 1;
        cam.tuning.haveCa = true;
        cam.tuning.ca = LDC_CA_LDC_DCC_DEFAULT;
        cam.tuning.ca.ucYInterpolation = 1;
        cam.tuning.ca.usLensCenterH = W / 2, cam.tuning.ca.usLensCenterV = H / 2;
        for (uint16_t& e : cam.tuning.ca.ausLut) e = 7373;
        CaNode n;
        ASSERT_EQ(n.update(cam), 0u);
        const uint16_t level[4] = {1000, 2000, 3000, 4000};
        BUFMGR_FRAME* in = field(&n.alloc, 18, W, H, level);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const uint16_t s = uint16_t(level[(y & 1) * 2 + (x & 1)] + x);
                memcpy(in->pPlane[0] + size_t(y) * in->nStride + 2 * x, &s, 2);
            }
        n.place(cam, in);
        ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
        ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
        const BUFMGR_FRAME* out = n.frame();
        size_t wrong = 0, moved = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                uint16_t s;
                memcpy(&s, out->pPlane[0] + size_t(y) * out->nStride + 2 * x, 2);
                const double want = level[(y & 1) * 2 + (x & 1)] + W / 2.0 + 0.9 * (double(x) - W / 2.0);
                if (std::fabs(s - want) > 1.0) ++wrong;
                if (s != uint16_t(level[(y & 1) * 2 + (x & 1)] + x)) ++moved;
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(moved, size_t(W) * H / 2) << "the zoom moved the picture";
        drop(&n.alloc, const_cast<BUFMGR_FRAME*>(out));
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_FALSE(has(r.console, "model")) << r.console;
}

}  // namespace
