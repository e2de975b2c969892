// The stereo video-noise-filter node on the board: per frame message both
// views through one provider, each with the affine transform the
// stabilisation attached for it (or the one in force), their outputs in the
// input slots, the input frames a node made released, the transform
// records freed, and the two references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "node_ldcvnf_rig.h"

namespace {

using namespace vnfnode;

constexpr uint32_t kW = 320, kH = 136;

// The transform record of a slot: one word, the address of six values (or 0).
void set_transform(uint8_t* msg, uint32_t slot, const int16_t* affine) {
    auto* rec = static_cast<const int16_t**>(VKMM_OSAL_Malloc(sizeof(void*), 1, 4, 0, nullptr));
    *rec = affine;
    CamAlg_SetSlot(msg, slot, 1, rec);
}

struct Views {
    BUFMGR_FRAME* in[2];
    BUFMGR_FRAME* out[2];
};

// Both views' frames (the same picture unless `seed2` differs) in the
// message, with the two transforms.
Views place(Node& n, Camera& cam, uint32_t seed1, uint32_t seed2, const int16_t* t1, const int16_t* t2,
            uint8_t presence = 1, uint32_t w = kW, uint32_t h = kH, uint32_t x = 0, uint32_t y = 0) {
    Views v{};
    const uint32_t seeds[2] = {seed1, seed2};
    for (int i = 0; i < 2; ++i) {
        v.in[i] = input_frame(&n.alloc, (w + x + 31) & ~31u, h + y, seeds[i]);
        v.in[i]->nXOffset = x, v.in[i]->nYOffset = y, v.in[i]->nValidWidth = w, v.in[i]->nValidHeight = h;
        v.out[i] = BufMgr_NewFrame(&n.alloc, 2, (w + x + 31) & ~31u, h + y, 0, 32);
        memset(v.out[i]->pPlane[0], 0xA5, size_t(v.out[i]->nStride) * (h + y));
    }
    memset(n.msg, 0, sizeof n.msg);
    CamAlg_SetSlot(n.msg, Node::kCamera, UCWP_ENTRY_OWNER, cam.od.get());
    CamAlg_SetSlot(n.msg, Node::kInput, presence, v.in[0]);
    CamAlg_SetSlot(n.msg, Node::kInput2, presence, v.in[1]);
    CamAlg_SetSlot(n.msg, Node::kOutput, 1, v.out[0]);
    CamAlg_SetSlot(n.msg, Node::kOutput2, 1, v.out[1]);
    set_transform(n.msg, Node::kT1, t1);
    set_transform(n.msg, Node::kT2, t2);
    return v;
}

const int16_t kShift8[6] = {4096, 0, 64, 0, 4096, 0};

TEST(LdcVnfStereoNode, TransformsOfTheViews) {
    struct Case {
        const char* name;
        const int16_t* t1;
        const int16_t* t2;
        const int16_t* view1;  // the affine view 1 runs with
        const int16_t* view2;
    };
    static const int16_t kIdentity[6] = {4096, 0, 0, 0, 4096, 0};
    static const int16_t kOther[6] = {4096, 0, -24, 0, 4096, 16};
    const Case cases[] = {
        {"both words 0: the identity", nullptr, nullptr, kIdentity, kIdentity},
        {"view 2's transform, view 1's word 0", nullptr, kShift8, kShift8, kShift8},
        {"a transform each", kOther, kShift8, kOther, kShift8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(kW, kH);
            Node n(true);
            ASSERT_EQ(n.start(cam), 0u);
            ASSERT_EQ(n.update(cam), 0u);
            // The same picture in both views: equal affines give equal outputs.
            Views v = place(n, cam, 21, 21, k.t1, k.t2);
            ASSERT_EQ(n.config(), 0u);
            ASSERT_EQ(n.process(), 0u);
            EXPECT_EQ(n.ev.data, 1u);
            EXPECT_EQ(CamAlg_Slot(n.msg, Node::kT1), nullptr) << "the transform records are freed";
            EXPECT_EQ(memcmp(n.spriv()->tCreateParams.ptLdcParams->psAffine, k.view1, 12), 0) << "view 1's affine";
            // Over the outputs' windows below their first three block rows
            // (lines there may come from the engines' line stores).
            const bool same = memcmp(k.view1, k.view2, 12) == 0;
            size_t differ = 0;
            const uint32_t S = v.out[0]->nStride, y0 = v.out[0]->nYOffset + 24;
            for (uint32_t y = y0; y < v.out[0]->nYOffset + kH - 32; ++y)
                differ += memcmp(v.out[0]->pPlane[0] + y * S, v.out[1]->pPlane[0] + y * S, kW - 32) != 0;
            EXPECT_EQ(differ == 0, same) << differ << " lines differ";
            for (int i = 0; i < 2; ++i) EXPECT_EQ(n.slot(i ? Node::kInput2 : Node::kInput), v.out[i]);
            n.stop();
            for (int i = 0; i < 2; ++i) ldcnode::drop(&n.alloc, v.in[i]), ldcnode::drop(&n.alloc, v.out[i]);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

TEST(LdcVnfStereoNode, AnEightPixelTranslation) {
    // View 2 with TX 64 against the same view with the identity: the same
    // picture, 8 pixels to the left: the luma exactly, the chroma (which
    // the noise filter filters with a shading that depends on the place in
    // the frame) within 2 levels.
    std::vector<uint8_t> shifted[2], plain[2];
    uint32_t stride = 0, y0 = 0;
    const BoardRun r = on_board([&] {
        Camera cam(kW, kH);
        Node n(true);
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(n.start(cam), 0u);
            ASSERT_EQ(n.update(cam), 0u);
            Views v = place(n, cam, 31, 37, nullptr, run == 0 ? kShift8 : nullptr);
            ASSERT_EQ(n.config(), 0u);
            ASSERT_EQ(n.process(), 0u);
            BUFMGR_FRAME* o = v.out[1];
            stride = o->nStride, y0 = o->nYOffset;
            auto& dst = run == 0 ? shifted : plain;
            dst[0].assign(o->pPlane[0], o->pPlane[0] + size_t(stride) * kH);
            dst[1].assign(o->pPlane[1], o->pPlane[1] + size_t(stride) * kH / 2);
            ASSERT_EQ(n.stop(), 0u);
            for (int i = 0; i < 2; ++i) ldcnode::drop(&n.alloc, v.in[i]), ldcnode::drop(&n.alloc, v.out[i]);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    // The window's first three block rows are left out: lines there may
    // come from the engines' line stores, which the two runs begin with
    // different contents in.
    auto rows_of = [&](int pl, uint32_t* top) {
        *top = pl ? y0 / 2 + 12 : y0 + 24;
        return pl ? (kH - 32) / 2 - 12 : kH - 32 - 24;
    };
    // The luma exactly 8 pixels over.
    size_t bad = 0, compared = 0;
    uint32_t top = 0;
    const uint32_t rows = rows_of(0, &top);
    for (uint32_t y = top; y < top + rows; ++y)
        for (uint32_t x = 16; x + 8 < kW - 32 - 16; ++x, ++compared)
            bad += shifted[0][y * stride + x] != plain[0][y * stride + x + 8];
    EXPECT_GT(compared, 15000u);
    EXPECT_EQ(bad, 0u) << "luma samples not 8 pixels over";
    // The chroma best matches 8 pixels over (its Cb, Cr pairs 8 bytes), among
    // shifts of 0 to 16 pixels.
    const uint32_t crows = rows_of(1, &top);
    auto mad = [&](uint32_t s) {
        double sum = 0;
        size_t n = 0;
        for (uint32_t y = top; y < top + crows; ++y)
            for (uint32_t x = 16; x + 16 < kW - 32 - 16; ++x, ++n)
                sum += std::abs(int(shifted[1][y * stride + x]) - int(plain[1][y * stride + x + s]));
        return sum / double(n);
    };
    const double at8 = mad(8);
    for (uint32_t s = 0; s <= 16; s += 2)
        if (s != 8) { EXPECT_GT(mad(s), 4 * at8 + 1.0) << "chroma shift " << s << " against 8 (" << at8 << ")"; }
    EXPECT_LT(at8, 0.25);
}

TEST(LdcVnfStereoNode, CropsAndSlots) {
    struct Case {
        const char* name;
        uint32_t x, y, w, h;
        uint8_t presence;  // of the input slots
        bool own;          // the node does not own the outputs
        uint32_t initX, initY, computeH;
    };
    const Case cases[] = {
        {"crop at (33, 17)", 33, 17, kW, kH, 1, false, 32, 16, 104},
        {"crop 1952 x 1090", 0, 0, 1952, 1090, 1, false, 0, 0, 1056},
        {"inputs of presence 3: released and freed", 0, 0, kW, kH, 3, false, 0, 0, 104},
        {"own output: presence 3 and new frames", 0, 0, kW, kH, 1, true, 0, 0, 104},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        size_t before = 0, after = 0;
        const BoardRun r = on_board([&] {
            Camera cam(k.w, k.h);
            Node n(true);
            before = heap_free();
            ASSERT_EQ(n.start(cam), 0u);
            if (!k.own) { ASSERT_EQ(n.update(cam), 0u); }
            Views v = place(n, cam, 41, 43, nullptr, nullptr, k.presence, k.w, k.h, k.x, k.y);
            ASSERT_EQ(n.config(), 0u);
            EXPECT_EQ(n.spriv()->bOwnOutput, k.own ? 1 : 0);
            EXPECT_EQ(n.spriv()->tCreateParams.ulComputeHeight, k.computeH);
            EXPECT_EQ(n.spriv()->tCreateParams.ulComputeWidth, k.w - 32);
            ASSERT_EQ(n.process(), 0u);
            const auto* pv = static_cast<VNF_PRIVATE*>(comp(n.spriv()->hVnf)->pCompPrivate);
            EXPECT_EQ(pv->ptLdc->usInitX, k.initX);
            EXPECT_EQ(pv->ptLdc->usInitY, k.initY);
            BUFMGR_FRAME* got[2] = {n.slot(Node::kInput), n.slot(Node::kInput2)};
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(n.msg[i ? Node::kInput2 : Node::kInput], k.own ? 3 : 1);
                ASSERT_NE(got[i], nullptr);
                EXPECT_EQ(got[i] == v.out[i], !k.own);
                EXPECT_EQ(got[i]->nValidWidth, k.w - 32);
                EXPECT_EQ(got[i]->nValidHeight, k.h - 32);
                EXPECT_EQ(got[i]->eFormat, 2);
            }
            ASSERT_EQ(n.stop(), 0u);
            // What the pipe still holds goes now.
            for (int i = 0; i < 2; ++i) {
                if (k.presence == 1) ldcnode::drop(&n.alloc, v.in[i]);
                if (k.own) ldcnode::drop(&n.alloc, got[i]);
                ldcnode::drop(&n.alloc, v.out[i]);
            }
            after = heap_free();
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(after, before) << "every frame and record released once";
    }
}

// The pipe's own update {generation, candidate tree}: with the filter's
// stage on and 4:2:0 output the port-2 frame properties take the filter's
// margins and both output slots are claimed where free; with the stage off
// nothing is padded and the node's own claims go back; another format
// switches the stage off and refuses the update.
TEST(LdcVnfStereoNode, ThePipesUpdatesPadTheFrameAndClaimBothOutputs) {
    struct Case {
        const char* name;
        uint8_t fmt, stage;
        bool taken1;     // output slot 1 already has another owner
        bool heldBefore;  // both entries already hold the node
        MSP_ERROR_TYPE result;
        uint32_t width;  // of the port-2 node after the update
        uint8_t stageAfter;
        bool claims1, claims2;
    };
    const Case cases[] = {
        {"4:2:0, stage on", 2, 1, false, false, MSP_ERROR_NONE, 1952, 1, true, true},
        {"4:2:0, stage on, slot 1 taken", 2, 1, true, false, MSP_ERROR_NONE, 1952, 1, false, true},
        {"4:2:0, stage off: the claims go back", 2, 0, false, true, MSP_ERROR_NONE, 1920, 0, false, false},
        {"4:2:2, stage on: switched off and refused", 13, 1, false, true, MSP_ERROR_FAIL, 1920, 0, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(1920, 1080, k.fmt, k.stage);
            Tree& t = cam.tree;
            Node n(true);
            ASSERT_EQ(n.start(cam), 0u);
            const uint32_t me = uint32_t(uintptr_t(n.h));
            const uint32_t other = 0x1234;
            t.set_entry(Node::kOutput, k.taken1 ? other : k.heldBefore ? me : 0);
            t.set_entry(Node::kOutput2, k.heldBefore ? me : 0);
            const uint32_t tableBefore = t.node(SYS_CONFIG_NODE_SYSTEM_SETTINGS)->nChangeCounter;
            const uint32_t stagesBefore = t.node(SYS_CONFIG_NODE_PIPE_A_MAIN)->nChangeCounter;
            EXPECT_EQ(n.update(cam), k.result);
            EXPECT_EQ(t.port2()->nWidth, k.width);
            EXPECT_EQ(t.port2()->nHeight, k.width == 1920 ? 1080u : 1112u);
            EXPECT_EQ(t.port2()->eFormat, k.fmt);
            EXPECT_EQ(t.sys()[SYS_CONFIG_STAGE_VNF], k.stageAfter);
            EXPECT_EQ(t.node(SYS_CONFIG_NODE_PIPE_A_MAIN)->nChangeCounter > stagesBefore, k.stage && k.fmt != 2);
            EXPECT_EQ(t.entry(Node::kOutput), k.claims1 ? me : k.taken1 ? other : 0u);
            EXPECT_EQ(t.entry(Node::kOutput2), k.claims2 ? me : 0u);
            const bool tableChanged = k.claims1 || k.claims2 || k.heldBefore;
            EXPECT_EQ(t.node(SYS_CONFIG_NODE_SYSTEM_SETTINGS)->nChangeCounter > tableBefore, tableChanged);
            // The same generation again does nothing.
            t.set_entry(Node::kOutput, 0), t.set_entry(Node::kOutput2, 0);
            CONF_VALIDATE_MSG again{n.generation, t.root()};
            EXPECT_EQ(MSP_control(n.h, 5, &again), 0u);
            EXPECT_EQ(t.entry(Node::kOutput), 0u);
            EXPECT_EQ(t.entry(Node::kOutput2), 0u);
            EXPECT_EQ(t.port2()->nWidth, k.width);
            // An update without a tree is refused.
            CONF_VALIDATE_MSG none{n.generation + 1, nullptr};
            EXPECT_NE(MSP_control(n.h, 5, &none), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(has(r.console, "Error in MSP_VNF_STEREO in doAlternate."), k.result != MSP_ERROR_NONE) << r.console;
    }
}

// Through the tree's claim the node writes the pipe's output frames: a
// config after the update owns both outputs, and the filtered views go out
// in the pipe's frames.
TEST(LdcVnfStereoNode, TheClaimInTheTreeMakesTheNodeWriteThePipesOutputs) {
    for (const bool claimed : {true, false}) {
        SCOPED_TRACE(claimed ? "claimed by the update" : "no update");
        const BoardRun r = on_board([&] {
            Camera cam(kW, kH);
            Node n(true);
            ASSERT_EQ(n.start(cam), 0u);
            if (claimed) {
                ASSERT_EQ(n.update(cam), 0u);
            }
            Views v = place(n, cam, 5, 6, nullptr, nullptr);
            ASSERT_EQ(n.config(), 0u);
            EXPECT_EQ(n.spriv()->bOwnOutput, claimed ? 0 : 1);
            ASSERT_EQ(n.process(), 0u);
            BUFMGR_FRAME* got[2] = {n.slot(Node::kInput), n.slot(Node::kInput2)};
            for (int i = 0; i < 2; ++i) EXPECT_EQ(got[i] == v.out[i], claimed) << "view " << i + 1;
            ASSERT_EQ(n.stop(), 0u);
            for (int i = 0; i < 2; ++i) {
                ldcnode::drop(&n.alloc, v.in[i]);
                if (!claimed) ldcnode::drop(&n.alloc, got[i]);
                ldcnode::drop(&n.alloc, v.out[i]);
            }
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

TEST(LdcVnfStereoNode, MissingTransformRecord) {
    const BoardRun r = on_board([&] {
        Camera cam(kW, kH);
        Node n(true);
        ASSERT_EQ(n.start(cam), 0u);
        ASSERT_EQ(n.update(cam), 0u);
        Views v = place(n, cam, 1, 2, nullptr, nullptr);
        ASSERT_EQ(n.config(), 0u);
        VKMM_OSAL_Free(CamAlg_Slot(n.msg, Node::kT2));
        CamAlg_ClearSlot(n.msg, Node::kT2);
        EXPECT_EQ(n.process(), 2u);
        EXPECT_EQ(n.ev.data, 0u) << "no node callback";
        VKMM_OSAL_Free(CamAlg_Slot(n.msg, Node::kT1));
        n.stop();
        for (int i = 0; i < 2; ++i) ldcnode::drop(&n.alloc, v.in[i]), ldcnode::drop(&n.alloc, v.out[i]);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_TRUE(has(r.console, "Error in MSP_VNF_STEREO_INC_process")) << r.console;
}

}  // namespace
