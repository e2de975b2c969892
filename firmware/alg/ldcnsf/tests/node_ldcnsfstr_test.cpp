// The two-camera lens-distortion and noise-filter nodes on the board: what
// configuration updates and config choose, the tuning requests by the NSF
// byte, both views of a frame set through the provider on the coprocessor
// model (judged against each view's input), the hand-on of a capture set.
#include <gtest/gtest.h>

#include "node_ldcnsf_rig.h"

namespace {

using namespace ldcnode;

// Byte offsets into the message of the second view's input and output slots, and of one more slot
// that stays zero. A slot's first byte holds its presence number. The last offset, 0x38, is eight
// bytes short of the 64-byte message's end.
constexpr uint32_t kIn2 = 0x28, kOut2 = 0x30, kStrUnused = 0x38;

// One node taken from creation to started by the constructor and back down by the destructor. The
// address of ev goes to MSP_init as the callback's data and that of desc to open, so an instance
// has to stay where it was built.
struct StrNode {
    MSP_HANDLE h = nullptr;
    Events ev;
    LDCNSFSTR_NODE_DESC desc{};
    uint8_t msg[64] = {};
    Start st;
    AIBH_BUFFER_ALLOC& alloc = st.alloc;
    uint32_t generation = 0;
    StrNode(const char* name, uint8_t variant) {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        EXPECT_EQ(MSP_init(&h, name, MSP_PROFILE_DEFAULT, &cb), 0u) << name;
        desc.eVariant = variant;
        // The order is fixed by position: tuning, camera, then input and output of the first view,
        // input and output of the second, and the unused one.
        const uint32_t slots[7] = {kTuning, kCamera, kInput, kOutput, kIn2, kOut2, kStrUnused};
        memcpy(desc.aulSlots, slots, sizeof slots);
        MSP_NODE_CONTEXT nc{};
        nc.pNodeParam = &desc;
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &nc), 0u);
        EXPECT_EQ(st.start(h), 0u);
    }
    ~StrNode() {
        // Teardown mirrors the constructor: control command 4 first, then close, then deInit,
        // which has to come last because close still needs the handle.
        MSP_control(h, 4, nullptr);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
    }
    LDCNSFSTR_NODE_PRIVATE* priv() {
        return static_cast<LDCNSFSTR_NODE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
    }
    // Sends command 5 with a tagged record that carries only a pointer to the camera root, so the
    // capture flag must be written there before the call. The generation is raised first, giving
    // 1, 2, 3 for successive updates of one node.
    MSP_ERROR_TYPE update(Camera& cam, uint32_t capture = 0) {
        cam.root.ulCapture = capture;
        LDCNSF_UPDATE_PARAM u{LDCNSF_UPDATE_TAG, ++generation, &cam.root};
        return MSP_control(h, 5, &u);
    }
    // Rebuilds the message from zero, so a frame passed as null leaves its slot empty instead of
    // keeping the one from an earlier call. Frames go in with presence 3, the number for a frame a
    // node allocated.
    void place(Camera& cam, BUFMGR_FRAME* i1, BUFMGR_FRAME* o1, BUFMGR_FRAME* i2, BUFMGR_FRAME* o2) {
        memset(msg, 0, sizeof msg);
        set_context(msg, kTuning, cam);
        set_context(msg, kCamera, cam);
        if (i1) CamAlg_SetSlot(msg, kInput, 3, i1);
        if (o1) CamAlg_SetSlot(msg, kOutput, 3, o1);
        if (i2) CamAlg_SetSlot(msg, kIn2, 3, i2);
        if (o2) CamAlg_SetSlot(msg, kOut2, 3, o2);
    }
    // Reads the slot as it is now; after a process call this may be another frame than the one
    // placed.
    BUFMGR_FRAME* slot(uint32_t o) { return static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, o)); }
};

TEST(LdcNsfStrNode, UpdatesAndConfig) {
    struct Case {
        const char* name;
        uint32_t W, H;
        uint8_t ldc, nsf;
        bool allFour;
        uint32_t newWidth, newHeight;  // the preview frame properties after the update
        uint8_t bypass;
        uint32_t computeW, computeH;
        uint8_t mode;
    };
    // With NSF on, the update grows the preview by 32 each way (1280 x 768 becomes 1312 x 800) and
    // the compute size is 32 smaller than the frame (1248 x 736). With LDC alone both stay at 1000
    // x 770. The zeros in the bypass rows are placeholders that the test does not compare.
    const Case cases[] = {
        {"NSF on 1280 x 768", 1280, 768, 1, 1, true, 1312, 800, 0, 1248, 736, MODE_LDC_NSF},
        {"only LDC, rectangle kept", 1000, 770, 1, 0, true, 1000, 770, 0, 1000, 770, MODE_LDC},
        {"neither", 1000, 770, 0, 0, true, 1000, 770, 1, 0, 0, 0},
        {"a frame missing", 1000, 770, 1, 0, false, 1000, 770, 1, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(k.W, k.H);
            cam.g.ucLdcEnable = k.ldc, cam.g.ucNsfEnable = k.nsf;
            StrNode n("MSP.NODE.LDCNSFSTR.PRV", 0);
            ASSERT_EQ(n.update(cam), 0u);
            EXPECT_EQ(cam.g.tPreview.nWidth, k.newWidth);
            EXPECT_EQ(cam.g.tPreview.nHeight, k.newHeight);
            // Ownership of the two output slots follows the enable bytes alone. The row with a
            // missing frame therefore still expects the node as owner, because the update comes
            // before any frame is placed.
            const bool runs = k.ldc || k.nsf;
            EXPECT_EQ(cam.owners.ahOwner[kOutput] == n.h, runs);
            EXPECT_EQ(cam.owners.ahOwner[kOut2] == n.h, runs);
            BUFMGR_FRAME f{};
            // These records have no pixel planes. That is enough here, since the test stops at
            // config and never calls process.
            f.eFormat = 2, f.nWidth = f.nValidWidth = k.W, f.nHeight = f.nValidHeight = k.H, f.nStride = k.W;
            BUFMGR_FRAME i1 = f, o1 = f, i2 = f, o2 = f;
            n.place(cam, &i1, &o1, &i2, k.allFour ? &o2 : nullptr);
            ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
            LDCNSFSTR_NODE_PRIVATE* p = n.priv();
            // Two flags can each cause a bypass, and the table only tells whether at least one of
            // them is set.
            EXPECT_EQ(p->bBypass || p->bConfigBypass, k.bypass);
            if (!k.allFour) {
                // The next config that finds all four runs again.
                n.place(cam, &i1, &o1, &i2, &o2);
                ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
                EXPECT_EQ(p->bBypass || p->bConfigBypass, 0);
                EXPECT_EQ(p->tCreateParams.ulComputeWidth, k.W);
                // Leaves the lambda, not the loop, so the board run still ends normally and the
                // next case follows.
                return;
            }
            if (k.bypass) return;
            EXPECT_EQ(p->tCreateParams.ulComputeWidth, k.computeW);
            EXPECT_EQ(p->tCreateParams.ulComputeHeight, k.computeH);
            EXPECT_EQ(p->tCreateParams.eOperateMode, k.mode);
            EXPECT_EQ(p->bOwnOutput, 0);
            EXPECT_EQ(p->bOwnOutput2, 0);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// Bytes of plane k of `out` from pixel (x, y) that differ from `in`.
size_t differ(const BUFMGR_FRAME* in, const BUFMGR_FRAME* out, uint32_t k, uint32_t x, uint32_t y, uint32_t w,
              uint32_t rows) {
    // The offset (x, y) applies to `out` only; `in` is read from its own origin. Each side steps
    // by its own stride, so row padding and the border around the rectangle are not compared.
    size_t n = 0;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < w; ++c)
            if (out->pPlane[k][size_t(y + r) * out->nStride + x + c] != in->pPlane[k][size_t(r) * in->nStride + c]) ++n;
    return n;
}

// Runs both views through process and expects each picture to come out byte for byte as it went
// in, only moved to the place the variant writes to.
TEST(LdcNsfStrNode, BothViewsOnTheModel) {
    struct Case {
        const char* name;
        const char* node;
        uint8_t variant;
        uint32_t capture;
        bool pipeOutputs;  // the outputs are the pipe's (claimed) frames
    };
    const Case cases[] = {
        {"preview into the pipe's frames", "MSP.NODE.LDCNSFSTR.PRV", 0, 0, true},
        {"thumbnail into frames of its own", "MSP.NODE.LDCNSFSTR.CAPTHUMB", 2, 1, false},
        {"snapshot into the pipe's frames", "MSP.NODE.LDCNSFSTR.CAPSNAP", 3, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            // The output leaves a border around the picture: 32 + 320 + 32 = 384 wide and 16 + 64
            // + 16 = 96 high.
            constexpr uint32_t W = 320, H = 64, OW = 384, OH = 96, X0 = 32, Y0 = 16;
            Camera cam(OW, OH);
            cam.g.ucLdcEnable = 1;
            cam.g.ulOutX = X0, cam.g.ulOutY = Y0, cam.g.ulOutWidth = W, cam.g.ulOutHeight = H;
            StrNode n(k.node, k.variant);
            ASSERT_EQ(n.update(cam, k.capture), 0u);
            BUFMGR_FRAME* in[2] = {picture_frame(&n.alloc, 2, W, H, 1), picture_frame(&n.alloc, 2, W, H, 2)};
            BUFMGR_FRAME* out[2] = {BufMgr_NewFrame(&n.alloc, 2, OW, OH, 0, 32), BufMgr_NewFrame(&n.alloc, 2, OW, OH, 0, 32)};
            // The inputs' pictures, kept to judge the outputs (a capture frees its inputs).
            std::vector<uint8_t> keep[2][2];
            BUFMGR_FRAME ref[2];
            for (int v = 0; v < 2; ++v) {
                keep[v][0].assign(in[v]->pPlane[0], in[v]->pPlane[0] + size_t(in[v]->nStride) * H);
                keep[v][1].assign(in[v]->pPlane[1], in[v]->pPlane[1] + size_t(in[v]->nStride) * H / 2);
                ref[v] = *in[v];
                // The copied record still points at the input's planes, so they are turned to the
                // kept bytes. The vectors must not be resized after this, or the pointers would
                // dangle.
                ref[v].pPlane[0] = keep[v][0].data(), ref[v].pPlane[1] = keep[v][1].data();
            }
            n.place(cam, in[0], out[0], in[1], out[1]);
            ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
            ASSERT_EQ(n.priv()->bOwnOutput, k.pipeOutputs ? 0 : 1);
            ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
            // One data event stands for the whole message, not one for each view.
            EXPECT_EQ(n.ev.data, 1u);
            const uint32_t inSlot[2] = {kInput, kIn2};
            for (int v = 0; v < 2; ++v) {
                SCOPED_TRACE(v);
                // The preview leaves its result in the output frames, while the capture variants
                // put the corrected frame into the slot that held the input.
                BUFMGR_FRAME* o = k.variant == 0 ? out[v] : n.slot(inSlot[v]);
                ASSERT_NE(o, nullptr);
                // Presence 1 marks a frame of the pipe, 3 one the node allocated itself and the
                // receiver has to free.
                if (k.variant != 0) { EXPECT_EQ(n.msg[inSlot[v]], k.pipeOutputs ? 1 : 3) << "the corrected frame handed on"; }
                if (k.pipeOutputs) { EXPECT_EQ(o, out[v]); }
                // The thumbnail's own frames hold the picture from the origin; the other two
                // variants write it at (32, 16).
                const uint32_t x = k.variant == 2 ? 0 : X0, y = k.variant == 2 ? 0 : Y0;
                EXPECT_EQ(differ(&ref[v], o, 0, x, y, W, H), 0u);
                // Chroma has half the rows but as many bytes a row as luma, so y and the height
                // are halved (row 8, 32 rows) while x and W stay.
                EXPECT_EQ(differ(&ref[v], o, 1, x, y / 2, W, H / 2), 0u);
                EXPECT_EQ(o->nValidWidth, W);
            }
            for (int v = 0; v < 2; ++v) {
                // Each frame is dropped exactly once: a capture has already freed its inputs, and
                // with the pipe's outputs the slot holds out[v] itself, so dropping the slot as
                // well would free it twice.
                if (k.variant == 0) drop(&n.alloc, in[v]);
                if (!k.pipeOutputs) drop(&n.alloc, n.slot(inSlot[v]));
                drop(&n.alloc, out[v]);
            }
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_FALSE(has(r.console, "model")) << r.console;
    }
}

// The NSF byte also steers the tuning requests: 2 suppresses the noise filter's request, while 1
// and 0 both make it, even though the frame runs LDC only.
TEST(LdcNsfStrNode, NsfByteTwoAsksNoNoiseFilterTuning) {
    struct Case {
        uint8_t nsf;
        bool asksNsf;
    };
    for (const Case k : {Case{2, false}, Case{1, true}, Case{0, true}}) {
        SCOPED_TRACE(int(k.nsf));
        const BoardRun r = on_board([&] {
            constexpr uint32_t W = 128, H = 32;
            Camera cam(W, H);
            cam.g.ucLdcEnable = 1, cam.g.ucNsfEnable = k.nsf;
            StrNode n("MSP.NODE.LDCNSFSTR.PRV", 0);
            n.priv()->bPadded = 0;
            BUFMGR_FRAME* f[4];
            for (auto& x : f) x = picture_frame(&n.alloc, 2, W, H, 4);
            n.place(cam, f[0], f[1], f[2], f[3]);
            // The configuration without an update: the frame runs LDC only,
            // the NSF byte choosing the tuning.
            cam.g.ucNsfEnable = 0;
            ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
            // Restored between config and process. Config saw 0 in each case and so settled on
            // MODE_LDC; a difference in the requests can then only come from what process reads.
            cam.g.ucNsfEnable = k.nsf;
            ASSERT_EQ(n.priv()->tCreateParams.eOperateMode, MODE_LDC);
            ASSERT_EQ(MSP_process(n.h, n.msg, 0), 0u);
            bool nsf = false;
            // Algorithm 21 is the noise filter's request; one such entry anywhere in the list is
            // enough.
            for (const Asked& a : cam.tuning.asked) nsf |= a.algId == 21;
            EXPECT_EQ(nsf, k.asksNsf);
            // The guard matters because back() on an empty vector is undefined, and the case with
            // byte 2 may leave the list empty.
            if (!cam.tuning.asked.empty()) { EXPECT_EQ(cam.tuning.asked.back().cond.useCase, 2); }
            // The built-in record: luma only.
            EXPECT_EQ(n.priv()->tCreateParams.tNsfParams.bLumaEnable, 1);
            EXPECT_EQ(n.priv()->tCreateParams.tNsfParams.bChromaEnable, 0);
            for (auto& x : f) drop(&n.alloc, x);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

}  // namespace

namespace {

// On the board no update of this build's record comes: the lens part's
// enable bytes as the frame set finds them decide. Both off, every variant
// passes its views; the thumbnail runs on the LDC byte alone, the others on
// either.
TEST(LdcNsfStrNode, WithoutAnUpdateTheFramesPartDecides) {
    struct Case {
        const char* node;
        uint8_t variant, nsf, ldc;
        bool runs;
    };
    const Case cases[] = {
        {"MSP.NODE.LDCNSFSTR.CAPSNAP", 3, 0, 0, false}, {"MSP.NODE.LDCNSFSTR.CAPSNAP", 3, 0, 1, true},
        {"MSP.NODE.LDCNSFSTR.CAPMAIN", 1, 0, 0, false}, {"MSP.NODE.LDCNSFSTR.CAPMAIN", 1, 1, 0, true},
        {"MSP.NODE.LDCNSFSTR.CAPTHUMB", 2, 1, 0, false}, {"MSP.NODE.LDCNSFSTR.CAPTHUMB", 2, 0, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.node) + " nsf " + std::to_string(k.nsf) + " ldc " + std::to_string(k.ldc));
        const BoardRun r = on_board([&] {
            constexpr uint32_t W = 320, H = 64;
            Camera cam(W, H);
            cam.g.ucNsfEnable = k.nsf, cam.g.ucLdcEnable = k.ldc;
            StrNode n(k.node, k.variant);
            BUFMGR_FRAME* f[4] = {picture_frame(&n.alloc, 2, W, H, 1), BufMgr_NewFrame(&n.alloc, 2, W, H, 0, 32),
                                  picture_frame(&n.alloc, 2, W, H, 2), BufMgr_NewFrame(&n.alloc, 2, W, H, 0, 32)};
            n.place(cam, f[0], f[1], f[2], f[3]);
            // No update was sent before this, so config has to take its decision from the enable
            // bytes in the camera data.
            ASSERT_EQ(MSP_config(n.h, 0, n.msg), 0u);
            EXPECT_EQ(n.priv()->bConfigBypass, k.runs ? 0 : 1);
            // Config alone takes no frame over, so the four are still the test's to drop, for the
            // capture variants too.
            for (BUFMGR_FRAME* x : f) drop(&n.alloc, x);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

}  // namespace
