// The lens nodes of the high-quality and the two-camera still use cases
// driven with those use cases' own node descriptions, as its pipes drive them: opened with the
// description behind the task's parameter cell, started with the pipe's
// start record (owner data, frame region, small heap) and run on a buffer
// set that holds the owner data in entry 0 and its copy in entry 1.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "node_ldcnsf_rig.h"
#include "omx_iss_cam_usecase.h"

namespace {

using namespace ldcnode;

PIPE_MNG_NODE_DESC* find_node(PIPE_MNG_NODE_DESC* n, const std::string& name, std::vector<PIPE_MNG_NODE_DESC*>& seen) {
    if (!n) return nullptr;
    for (PIPE_MNG_NODE_DESC* s : seen)
        if (s == n) return nullptr;
    seen.push_back(n);
    if (name == n->pInstanceName) return n;
    for (PIPE_MNG_NODE_DESC** s = n->pSuccessors; s && *s; ++s)
        if (PIPE_MNG_NODE_DESC* f = find_node(*s, name, seen)) return f;
    return nullptr;
}
PIPE_MNG_NODE_DESC* use_case_node(const char* name, UC_PIPE_DESC* pipes = UC_IMAGE_PROFILE_BASE_PIPES) {
    for (UC_PIPE_DESC* p = pipes; !p->bEnd; ++p) {
        std::vector<PIPE_MNG_NODE_DESC*> seen;
        if (PIPE_MNG_NODE_DESC* f = find_node(p->pRoot, name, seen)) return f;
    }
    return nullptr;
}

UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t offset) { return set.aEntries[offset / sizeof(UCWP_SET_ENTRY)]; }

// A use-case node made by its registry name and opened as the pipe opens it.
struct PipeNode {
    MSP_HANDLE h = nullptr;
    Events ev;
    const uint32_t* desc = nullptr;
    explicit PipeNode(PIPE_MNG_NODE_DESC* d) {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        EXPECT_EQ(MSP_init(&h, d->pInnerName, MSP_PROFILE_DEFAULT, &cb), 0u) << d->pInnerName;
        desc = static_cast<const uint32_t*>(*d->pTaskParams->pNodeParam);
        MSP_NODE_CONTEXT nc{};
        nc.pNodeParam = const_cast<uint32_t*>(desc);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &nc), 0u);
    }
    ~PipeNode() {
        MSP_control(h, 4, nullptr);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
    }
};

// The owner data and its copy as a buffer set holds them.
struct OwnerSet {
    Camera cam;
    OWNER_DATA copy{};
    UCWP_BUFFER_SET set{};
    OwnerSet(uint32_t W, uint32_t H) : cam(W, H) {}
    void fill() {
        memset(&set, 0, sizeof set);
        copy = *cam.od;
        at(set, 0) = {UCWP_ENTRY_OWNER, cam.od.get()};
        at(set, 8) = {UCWP_ENTRY_OWNER, &copy};
    }
};

bool same_window(const BUFMGR_FRAME* a, const BUFMGR_FRAME* b, uint32_t plane, uint32_t wBytes, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y)
        if (memcmp(a->pPlane[plane] + size_t(y) * a->nStride, b->pPlane[plane] + size_t(y) * b->nStride, wBytes) != 0)
            return false;
    return true;
}

TEST(LdcNsfPipe, TheStillUseCasesLensNodesStartAndPassFramesWithoutAConfiguration) {
    // The camera hands its nodes no configuration record yet: every lens
    // node of the use case starts with the pipe's record (the preview node
    // makes its provider there) and passes each set on; a capture node
    // copies its input into the pipe's output frame, the others leave both
    // frames as they were. The main image's node then hands the pipe's
    // frame on in its input slot (presence 1) and gives its input back; the
    // others leave the input in its slot.
    struct Case {
        UC_PIPE_DESC* pipes;
        const char* instance;
        // Description words of the input and output slots of each view
        // (0: none).
        uint32_t inWord[2], outWord[2];
        uint8_t format;
        bool handsOn;
        bool handsPipeFrameOn;
    };
    UC_PIPE_DESC* const hq = UC_IMAGE_PROFILE_BASE_PIPES;
    UC_PIPE_DESC* const two = UC_STEREO_IMAGE_CAPTURE_PIPES;
    const Case cases[] = {
        {hq, "PrvLDC", {3, 0}, {4, 0}, 2, false, false},
        {hq, "CapLDCNSF", {3, 0}, {4, 0}, 2, true, true},
        {hq, "CapThumbLDC", {3, 0}, {4, 0}, 2, true, false},
        {hq, "CapPostLDC", {3, 0}, {4, 0}, 2, true, false},
        {hq, "CapLdcCA", {2, 0}, {0, 0}, 18, false, false},
        {two, "StrCapLDC", {3, 5}, {4, 6}, 2, true, false},
        {two, "StrCapThumbLDC", {3, 5}, {4, 6}, 2, true, false},
        {two, "StrCapPostLDC", {3, 5}, {4, 6}, 2, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.instance);
        PIPE_MNG_NODE_DESC* d = use_case_node(k.instance, k.pipes);
        ASSERT_NE(d, nullptr);
        const BoardRun r = on_board([&] {
            static OwnerSet* os;
            os = new OwnerSet(64, 16);
            os->cam.ctx.pConfig = nullptr;
            {
                PipeNode n(d);
                Start st;
                ASSERT_EQ(st.start(n.h, os->cam.od.get()), 0u);
                if (k.instance == std::string("PrvLDC")) {
                    auto* p = static_cast<LDCNSF_NODE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n.h)->pCompPrivate);
                    EXPECT_NE(p->hLdcNsf, nullptr) << "the preview node's provider is made at start";
                }
                const uint32_t views = k.inWord[1] ? 2 : 1;
                BUFMGR_FRAME* in[2] = {};
                BUFMGR_FRAME* out[2] = {};
                std::vector<uint8_t> before[2], beforeChroma[2];
                os->fill();
                const uint32_t blocks = VKMM_OSAL_GetMemCounter();
                for (uint32_t v = 0; v < views; ++v) {
                    in[v] = picture_frame(&st.alloc, k.format, 64, 16, 3 + v);
                    out[v] = BufMgr_NewFrame(&st.alloc, k.format, 64, 16, 0, 32);
                    ASSERT_TRUE(in[v] && out[v]);
                    memset(out[v]->pPlane[0], 0x5A, size_t(out[v]->nStride) * 16);
                    before[v].assign(in[v]->pPlane[0], in[v]->pPlane[0] + size_t(in[v]->nStride) * 16);
                    if (k.format == 2)
                        beforeChroma[v].assign(in[v]->pPlane[1], in[v]->pPlane[1] + size_t(in[v]->nStride) * 8);
                    at(os->set, n.desc[k.inWord[v]]) = {UCWP_ENTRY_FRAME, in[v]};
                    if (k.outWord[v]) at(os->set, n.desc[k.outWord[v]]) = {UCWP_ENTRY_OMX_FRAME, out[v]};
                }
                EXPECT_EQ(MSP_config(n.h, 0, &os->set), 0u);
                EXPECT_EQ(MSP_process(n.h, &os->set, 0), 0u);
                EXPECT_EQ(n.ev.data, 1u);
                EXPECT_EQ(n.ev.last, &os->set);
                for (uint32_t v = 0; v < views; ++v) {
                    SCOPED_TRACE(v);
                    // The input's picture as it came, to judge the pipe's frame by.
                    BUFMGR_FRAME was = *out[v];
                    was.nStride = in[v]->nStride;
                    was.pPlane[0] = before[v].data();
                    was.pPlane[1] = k.format == 2 ? beforeChroma[v].data() : nullptr;
                    const bool copied = same_window(&was, out[v], 0, 64, 16) &&
                                        (k.format != 2 || same_window(&was, out[v], 1, 64, 8));
                    EXPECT_EQ(copied, k.handsOn);
                    if (!k.handsOn) { EXPECT_EQ(out[v]->pPlane[0][0], 0x5A); }
                    const UCWP_SET_ENTRY& e = at(os->set, n.desc[k.inWord[v]]);
                    if (k.handsPipeFrameOn) {
                        EXPECT_EQ(e.pData, out[v]) << "the pipe's frame goes on in the input slot";
                        EXPECT_EQ(e.eKind & 0xFF, uint32_t(UCWP_ENTRY_NOTHING));
                    } else {
                        EXPECT_EQ(e.pData, in[v]) << "the input stays in its slot";
                        EXPECT_EQ(e.eKind & 0xFF, uint32_t(UCWP_ENTRY_FRAME));
                        EXPECT_TRUE(std::equal(before[v].begin(), before[v].end(), in[v]->pPlane[0]));
                        drop(&st.alloc, in[v]);
                    }
                    drop(&st.alloc, out[v]);
                }
                EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "every frame given back once";
            }
            delete os;
            EXPECT_EQ(ulLdcVnfNodeCount, 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_FALSE(has(r.console, "Error in")) << r.console;
    }
}

TEST(LdcNsfPipe, ThePreviewNodeCorrectsThePipesFrameWithTheCamerasLensConfiguration) {
    // With a configuration record whose lens part enables the correction,
    // the preview node of the use case runs on the coprocessor model:
    // geometry from the copy's context (entry 1), the status cleared in the
    // owner data's (entry 0, the tuning context); the identity built-in
    // tuning gives the input back in the pipe's output frame.
    PIPE_MNG_NODE_DESC* d = use_case_node("PrvLDC");
    ASSERT_NE(d, nullptr);
    constexpr uint32_t W = 128, H = 32;
    const BoardRun r = on_board([&] {
        static OwnerSet* os;
        os = new OwnerSet(W, H);
        os->cam.g.ucLdcEnable = 1;
        os->cam.ctx.hDccServer = nullptr;  // no tuning database: the built-in records
        os->cam.ctx.ucStatus = 0xEE;
        {
            PipeNode n(d);
            Start st;
            ASSERT_EQ(st.start(n.h, os->cam.od.get()), 0u);
            LDCNSF_UPDATE_PARAM u{LDCNSF_UPDATE_TAG, 1, &os->cam.root};
            ASSERT_EQ(MSP_control(n.h, 5, &u), 0u);
            EXPECT_EQ(os->cam.owners.ahOwner[n.desc[4]], n.h) << "the node claims the pipe's output frame";
            BUFMGR_FRAME* in = picture_frame(&st.alloc, 2, W, H, 9);
            BUFMGR_FRAME* out = BufMgr_NewFrame(&st.alloc, 2, W, H, 0, 32);
            ASSERT_TRUE(in && out);
            memset(out->pPlane[0], 0xA5, size_t(out->nStride) * H);
            memset(out->pPlane[1], 0xA5, size_t(out->nStride) * H / 2);
            os->fill();
            at(os->set, n.desc[3]) = {UCWP_ENTRY_FRAME, in};
            at(os->set, n.desc[4]) = {UCWP_ENTRY_OMX_FRAME, out};
            ASSERT_EQ(MSP_config(n.h, 0, &os->set), 0u);
            auto* p = static_cast<LDCNSF_NODE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n.h)->pCompPrivate);
            EXPECT_EQ(p->bBypass, 0);
            EXPECT_EQ(p->tCreateParams.eOperateMode, MODE_LDC);
            ASSERT_EQ(MSP_process(n.h, &os->set, 0), 0u);
            EXPECT_EQ(n.ev.data, 1u);
            EXPECT_EQ(os->cam.ctx.ucStatus, 0) << "the owner data's status is cleared";
            EXPECT_EQ(os->copy.tCamera.ucStatus, 0xEE) << "the copy's is not the tuning context";
            EXPECT_EQ(at(os->set, n.desc[3]).pData, in);
            EXPECT_TRUE(same_window(in, out, 0, W, H)) << "luma";
            EXPECT_TRUE(same_window(in, out, 1, W, H / 2)) << "chroma";
            drop(&st.alloc, in);
            drop(&st.alloc, out);
        }
        delete os;
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_FALSE(has(r.console, "model fault")) << r.console;
    EXPECT_FALSE(has(r.console, "model error")) << r.console;
}

// The glyph rows of the removal stage's label characters (most significant
// bit leftmost).
const std::map<char, std::array<uint8_t, 8>> kRerGlyphs = {
    {'+', {0x00, 0x18, 0x18, 0x7E, 0x18, 0x18, 0x00, 0x00}},
    {'R', {0xFC, 0x66, 0x66, 0x7C, 0x6C, 0x66, 0xE6, 0x00}},
    {'E', {0xFE, 0x62, 0x68, 0x78, 0x68, 0x62, 0xFE, 0x00}},
};

// A 4:2:2 picture with "+RER" drawn from image row 24: white (luma 0xE0,
// chroma 0x80) on black (0x10, 0x80), 8 x 8 characters from column 0.
void draw_rer(std::vector<uint8_t>& luma, uint32_t stride) {
    const char* text = "+RER";
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t x = 0; x < 32; ++x) {
            const bool set = (kRerGlyphs.at(text[x / 8])[r] >> (7 - x % 8)) & 1;
            uint8_t* px = luma.data() + size_t(24 + r) * stride + 2 * x;
            px[0] = 0x80, px[1] = set ? 0xE0 : 0x10;
        }
}

TEST(LdcNsfPipe, TheRemovalStageDrawsOnTheMainPictureThatLeavesThePipe) {
    // The capture's main lens node and the main picture's red-eye removal
    // stage after it, with the use case's descriptions, on one set: the raw
    // to YUV pass's own frame in the main slot, port 5's frame beside it, the
    // camera's configuration in the copy of the owner data. The lens stage is
    // bypassed (a YUV capture): the picture is copied into port 5's frame,
    // which goes on in the main slot, so the removal stage labels the picture
    // the host receives. Without red-eye reduction, and on an NV12 picture
    // (the stage draws on 4:2:2 only), the host gets the picture unlabelled.
    // A port-5 frame the picture cannot be copied into leaves the main slot
    // as it was.
    struct Case {
        const char* name;
        uint8_t format, port5Format;
        bool redEye;
        bool handsOn;  // port 5's frame goes on in the main slot
        bool label;    // the frame there carries "+RER"
    };
    const Case cases[] = {
        {"4:2:2 with red-eye reduction", 13, 13, true, true, true},
        {"4:2:2 without", 13, 13, false, true, false},
        {"NV12 with red-eye reduction", 2, 2, true, true, false},
        {"a port-5 frame of another format", 13, 2, true, false, true},
    };
    PIPE_MNG_NODE_DESC* lens = use_case_node("CapLDCNSF");
    PIPE_MNG_NODE_DESC* rer = use_case_node("CapRER");
    ASSERT_TRUE(lens && rer);
    constexpr uint32_t W = 64, H = 32;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            static OwnerSet* os;
            os = new OwnerSet(W, H);
            os->cam.g.tCapMain.eFormat = k.format;
            os->cam.g.ucLdcEnable = 1;
            os->cam.cfg.bRedEye = k.redEye;
            {
                PipeNode ln(lens), rn(rer);
                const uint32_t mainSlot = ln.desc[3], port5Slot = ln.desc[4];
                ASSERT_EQ(rn.desc[2], mainSlot) << "the removal stage works on the lens node's input slot";
                Start st;
                ASSERT_EQ(st.start(ln.h, os->cam.od.get()), 0u);
                os->fill();
                const uint32_t blocks = VKMM_OSAL_GetMemCounter();
                BUFMGR_FRAME* in = picture_frame(&st.alloc, k.format, W, H, 11);
                BUFMGR_FRAME* out = BufMgr_NewFrame(&st.alloc, k.port5Format, W, H, 0, 32);
                ASSERT_TRUE(in && out);
                memset(out->pPlane[0], 0x5A, size_t(out->nStride) * H);
                if (k.port5Format == 2) memset(out->pPlane[1], 0x5A, size_t(out->nStride) * H / 2);
                std::vector<uint8_t> want(in->pPlane[0], in->pPlane[0] + size_t(in->nStride) * H);
                if (k.label) draw_rer(want, in->nStride);
                at(os->set, mainSlot) = {UCWP_ENTRY_FRAME, in};
                at(os->set, port5Slot) = {UCWP_ENTRY_OMX_FRAME, out};
                ASSERT_EQ(MSP_config(ln.h, 0, &os->set), 0u);
                EXPECT_EQ(static_cast<LDCNSF_NODE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(ln.h)->pCompPrivate)->bBypass,
                          1);
                ASSERT_EQ(MSP_process(ln.h, &os->set, 0), 0u);
                ASSERT_EQ(MSP_config(rn.h, 0, &os->set), 0u);
                EXPECT_EQ(MSP_process(rn.h, &os->set, 0), k.redEye && k.format != 13 ? 2u : 0u);
                EXPECT_EQ(ln.ev.data, 1u);
                EXPECT_EQ(rn.ev.data, 1u);
                const UCWP_SET_ENTRY& e = at(os->set, mainSlot);
                BUFMGR_FRAME* f = static_cast<BUFMGR_FRAME*>(e.pData);
                ASSERT_EQ(f, k.handsOn ? out : in);
                EXPECT_EQ(e.eKind & 0xFF, uint32_t(k.handsOn ? UCWP_ENTRY_NOTHING : UCWP_ENTRY_FRAME));
                size_t wrong = 0;
                for (uint32_t y = 0; y < H; ++y)
                    wrong += memcmp(f->pPlane[0] + size_t(y) * f->nStride, want.data() + size_t(y) * in->nStride,
                                    (k.format == 13 ? 2 : 1) * W) != 0;
                EXPECT_EQ(wrong, 0u) << "lines of the main picture that are not the input's (labelled when asked)";
                if (!k.handsOn) {
                    EXPECT_EQ(out->pPlane[0][0], 0x5A) << "port 5's frame is left as it was";
                    drop(&st.alloc, in);
                }
                drop(&st.alloc, out);
                EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "every frame given back once";
            }
            delete os;
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(has(r.console, "src/redeye_alg_integration_module:"), k.redEye && k.format != 13) << r.console;
    }
}

}  // namespace
