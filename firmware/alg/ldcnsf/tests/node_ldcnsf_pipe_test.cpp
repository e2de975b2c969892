// The lens nodes of the high-quality and the two-camera still use cases
// driven with those use cases' own node descriptions, as its pipes drive them: opened with the
// description behind the task's parameter cell, started with the pipe's
// start record (owner data, frame region, small heap) and run on a buffer
// set that holds the owner data in entry 0 and its copy in entry 1.
#include <gtest/gtest.h>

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
    // frames as they were.
    struct Case {
        UC_PIPE_DESC* pipes;
        const char* instance;
        // Description words of the input and output slots of each view
        // (0: none).
        uint32_t inWord[2], outWord[2];
        uint8_t format;
        bool handsOn;
    };
    UC_PIPE_DESC* const hq = UC_IMAGE_PROFILE_BASE_PIPES;
    UC_PIPE_DESC* const two = UC_STEREO_IMAGE_CAPTURE_PIPES;
    const Case cases[] = {
        {hq, "PrvLDC", {3, 0}, {4, 0}, 2, false},
        {hq, "CapLDCNSF", {3, 0}, {4, 0}, 2, true},
        {hq, "CapThumbLDC", {3, 0}, {4, 0}, 2, true},
        {hq, "CapPostLDC", {3, 0}, {4, 0}, 2, true},
        {hq, "CapLdcCA", {2, 0}, {0, 0}, 18, false},
        {two, "StrCapLDC", {3, 5}, {4, 6}, 2, true},
        {two, "StrCapThumbLDC", {3, 5}, {4, 6}, 2, true},
        {two, "StrCapPostLDC", {3, 5}, {4, 6}, 2, true},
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
                std::vector<uint8_t> before[2];
                os->fill();
                for (uint32_t v = 0; v < views; ++v) {
                    in[v] = picture_frame(&st.alloc, k.format, 64, 16, 3 + v);
                    out[v] = BufMgr_NewFrame(&st.alloc, k.format, 64, 16, 0, 32);
                    ASSERT_TRUE(in[v] && out[v]);
                    memset(out[v]->pPlane[0], 0x5A, size_t(out[v]->nStride) * 16);
                    before[v].assign(in[v]->pPlane[0], in[v]->pPlane[0] + size_t(in[v]->nStride) * 16);
                    at(os->set, n.desc[k.inWord[v]]) = {UCWP_ENTRY_FRAME, in[v]};
                    if (k.outWord[v]) at(os->set, n.desc[k.outWord[v]]) = {UCWP_ENTRY_OMX_FRAME, out[v]};
                }
                EXPECT_EQ(MSP_config(n.h, 0, &os->set), 0u);
                EXPECT_EQ(MSP_process(n.h, &os->set, 0), 0u);
                EXPECT_EQ(n.ev.data, 1u);
                EXPECT_EQ(n.ev.last, &os->set);
                for (uint32_t v = 0; v < views; ++v) {
                    SCOPED_TRACE(v);
                    EXPECT_EQ(at(os->set, n.desc[k.inWord[v]]).pData, in[v]) << "the input stays in its slot";
                    EXPECT_TRUE(std::equal(before[v].begin(), before[v].end(), in[v]->pPlane[0]));
                    const bool copied = same_window(in[v], out[v], 0, 64, 16) &&
                                        (k.format != 2 || same_window(in[v], out[v], 1, 64, 8));
                    EXPECT_EQ(copied, k.handsOn);
                    if (!k.handsOn) { EXPECT_EQ(out[v]->pPlane[0][0], 0x5A); }
                    drop(&st.alloc, in[v]);
                    drop(&st.alloc, out[v]);
                }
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

}  // namespace
