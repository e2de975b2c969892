// "MSP.NODE.VIDEO_STAB" with "MSP.TVS_MTIS_EST" and the tuning-database
// server on the board, driven as its pipe drives it: the first frame's crop,
// standby, clamped results, bypass, motion-triggered mode, the damping of
// the tuning database, frames without a provider.
#include "node_video_stab_rig.h"

#include <vector>

#include "conf_mng.h"
#include "sys_config.h"

using vstest::on_board;
using namespace vsnode;

namespace {

// A failing tuning server: connect works, the component lookup fails.
struct FakeServer {
    MSP_COMPONENT_TYPE h{};
    std::vector<uint32_t> queries;
    static MSP_ERROR_TYPE query(MSP_HANDLE hh, uint32_t i, void*) {
        auto* s = reinterpret_cast<FakeServer*>(hh);
        s->queries.push_back(i);
        return i == 2 ? MSP_ERROR_FAIL : MSP_ERROR_NONE;
    }
    FakeServer() { h.query = query; }
};

TEST(NodeVideoStab, CropsOfTheModes) {
    auto r = on_board([&] {
        {
            // ON mode: the first frame at the bottom-right end of the margin,
            // later frames where the provider puts them.
            Node n(1);
            ASSERT_EQ(n.update(1), 0u);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_NE(n.priv()->hTvs, nullptr);
            EXPECT_EQ(n.ctx.aSumsSettings[0][13], 636u);  // the sums settings for the image pipe
            EXPECT_EQ(n.priv()->ulRowSumBytes, 2124u);
            EXPECT_EQ(n.priv()->ulColSumBytes, 3816u);
            // The damping of the tuning database's component 43.
            EXPECT_EQ(n.priv()->tOpenParams.usDampBorderH, 30000);
            EXPECT_EQ(n.priv()->tOpenParams.usDampCentreV, 32500);
            ASSERT_EQ(n.configure(), 0u);
            ASSERT_EQ(n.run(0, 0), 0u);
            // The image pipe's sums cell: the node keeps its buffer (with a
            // reference of its own) and the column part's address.
            EXPECT_EQ(n.priv()->pPrevSums, n.sumsBuffer);
            EXPECT_EQ(n.priv()->ulPrevSumsInfo, n.sumsColumns);
            EXPECT_EQ(n.frame.nXOffset, W - kWinW);
            EXPECT_EQ(n.frame.nYOffset, H - kWinH);
            EXPECT_EQ(n.frame.nValidWidth, kWinW);
            EXPECT_EQ(n.frame.nValidHeight, kWinH);
            ASSERT_EQ(n.run(0, 0), 0u);  // still: the centre of the margin
            EXPECT_EQ(n.frame.nXOffset, (W - kWinW) / 2);
            EXPECT_EQ(n.frame.nYOffset, (H - kWinH) / 2);
            EXPECT_EQ(n.frame.nValidWidth, kWinW);
            EXPECT_EQ(n.ev.data, 2u);
        }
        {
            // Standby: centred from the first frame on.
            Node n(1);
            n.cfg.bVidStabStandby = 1;
            ASSERT_EQ(n.update(1), 0u);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_EQ(n.configure(), 0u);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(n.run(6 * k, 0), 0u);
                EXPECT_EQ(n.frame.nXOffset, (W - kWinW) / 2);
                EXPECT_EQ(n.frame.nYOffset, (H - kWinH) / 2);
            }
        }
        {
            // Stabilisation on, but no configuration update gave the
            // window: the frames go on whole (a crop to a 0 x 0 window
            // left nothing of them), in ON mode and standby, the sums
            // still kept.
            for (uint8_t standby : {0, 1}) {
                SCOPED_TRACE(standby ? "standby" : "ON");
                Node n(1);
                n.cfg.bVidStabStandby = standby;
                ASSERT_EQ(n.start(), 0u);
                ASSERT_NE(n.priv()->hTvs, nullptr);
                ASSERT_EQ(n.configure(), 0u);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(n.run(6 * k, 3 * k), 0u);
                    EXPECT_EQ(n.frame.nXOffset, 0u);
                    EXPECT_EQ(n.frame.nYOffset, 0u);
                    EXPECT_EQ(n.frame.nValidWidth, uint32_t(W));
                    EXPECT_EQ(n.frame.nValidHeight, uint32_t(H));
                    EXPECT_EQ(n.priv()->pPrevSums, n.sumsBuffer);
                }
                EXPECT_EQ(n.ev.data, 3u);
            }
        }
        {
            // Both flags clear: untouched frames, no provider ever.
            Node n(0);
            ASSERT_EQ(n.start(), 0u);
            EXPECT_EQ(n.priv()->hTvs, nullptr);
            ASSERT_EQ(n.configure(), 0u);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(n.run(6 * k, 0), 0u);
                EXPECT_EQ(n.frame.nXOffset, 0u);
                EXPECT_EQ(n.frame.nValidWidth, uint32_t(W));
            }
            EXPECT_EQ(n.priv()->pPrevSums, nullptr);
            EXPECT_EQ(n.ev.data, 3u);
            // Enabled later by a configuration: still no provider, frames go on.
            n.cfg.bVidStab = 1;
            ASSERT_EQ(n.configure(), 0u);
            ASSERT_EQ(n.run(0, 0), 0u);
            ASSERT_EQ(n.run(3, 0), 0u);
            EXPECT_EQ(n.frame.nXOffset, 0u);
            EXPECT_EQ(n.ev.data, 5u);
        }
        {
            // Motion-triggered: crop at 0, 0, the window left as it is, the proposal traced.
            Node n(0, 1);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_EQ(n.configure(), 0u);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(n.run(9 * k, 0), 0u);
                EXPECT_EQ(n.frame.nXOffset, 0u);
                EXPECT_EQ(n.frame.nYOffset, 0u);
                EXPECT_EQ(n.frame.nValidWidth, uint32_t(W));
            }
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    size_t n = 0;
    for (size_t p = r.console.find("Mtis res: Status:"); p != std::string::npos; p = r.console.find("Mtis res: Status:", p + 1)) ++n;
    EXPECT_EQ(n, 3u);  // every frame after the first
    EXPECT_NE(r.console.find("VidStab in \"STANDBY\" mode."), std::string::npos);
}

// Whatever places the window (the first frame after a start at the
// margin's end, standby in the centre, the stabiliser's result), the frame
// goes on with the reference window of what the window shows: the face
// list and the 3A's regions are mapped through it into the frame that goes
// on. A frame the node leaves whole keeps its reference window.
TEST(NodeVideoStab, TheFrameGoesOnWithTheReferenceWindowOfItsWindow) {
    constexpr uint32_t kX = 1000, kY = 2000, kUnit = 10;  // ten reference units a frame pixel
    auto r = on_board([&] {
        auto shows = [&](const Node& n, uint32_t x, uint32_t y, const char* what) {
            SCOPED_TRACE(what);
            EXPECT_EQ(n.frame.nXOffset, x);
            EXPECT_EQ(n.frame.nYOffset, y);
            EXPECT_EQ(n.frame.tRefWindow[0], kX + kUnit * x);
            EXPECT_EQ(n.frame.tRefWindow[1], kY + kUnit * y);
            EXPECT_EQ(n.frame.tRefWindow[2], kUnit * kWinW);
            EXPECT_EQ(n.frame.tRefWindow[3], kUnit * kWinH);
        };
        auto whole = [&](const Node& n, const char* what) {
            SCOPED_TRACE(what);
            EXPECT_EQ(n.frame.nValidWidth, uint32_t(W));
            EXPECT_EQ(n.frame.tRefWindow[0], kX);
            EXPECT_EQ(n.frame.tRefWindow[1], kY);
            EXPECT_EQ(n.frame.tRefWindow[2], kUnit * W);
            EXPECT_EQ(n.frame.tRefWindow[3], kUnit * H);
        };
        const uint32_t ref[4] = {kX, kY, kUnit * W, kUnit * H};
        {
            Node n(1);
            memcpy(n.refWindow, ref, sizeof ref);
            ASSERT_EQ(n.update(1), 0u);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_EQ(n.configure(), 0u);
            ASSERT_EQ(n.run(0, 0), 0u);
            shows(n, W - kWinW, H - kWinH, "the first frame after the start");
            for (int k = 1; k < 4; ++k) {
                ASSERT_EQ(n.run(6 * k, 4 * k), 0u);
                shows(n, n.frame.nXOffset, n.frame.nYOffset, "a frame the stabiliser placed");
            }
        }
        {
            Node n(1);
            n.cfg.bVidStabStandby = 1;
            memcpy(n.refWindow, ref, sizeof ref);
            ASSERT_EQ(n.update(1), 0u);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_EQ(n.configure(), 0u);
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(n.run(6 * k, 0), 0u);
                shows(n, (W - kWinW) / 2, (H - kWinH) / 2, "standby");
            }
        }
        {
            // Bypassed, motion-triggered and without a window: the frame whole.
            Node bypassed(0), mtis(0, 1), noWindow(1);
            for (Node* n : {&bypassed, &mtis, &noWindow}) {
                memcpy(n->refWindow, ref, sizeof ref);
                ASSERT_EQ(n->start(), 0u);
                ASSERT_EQ(n->configure(), 0u);
                for (int k = 0; k < 2; ++k) {
                    ASSERT_EQ(n->run(6 * k, 0), 0u);
                    whole(*n, n == &bypassed ? "bypassed" : n == &mtis ? "motion-triggered" : "no window");
                }
            }
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(NodeVideoStab, ClampedResultsTuningFailureAndALostProvider) {
    auto r = on_board([&] {
        {
            // A window nearly as wide as the frame: the provider's position
            // does not fit and is clamped, traced once per frame.
            Node n(1);
            CAM_ALG_STAB_UPDATE u{};
            u.bVidStab = 1, u.nWinWidth = W - 20, u.nWinHeight = kWinH;
            CAM_ALG_UPDATE_PARAM prm{CAM_ALG_UPDATE_TAG, 1, &u};
            ASSERT_EQ(MSP_control(n.h, 5, &prm), 0u);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_EQ(n.configure(), 0u);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(n.run(0, 0), 0u);
                EXPECT_EQ(n.frame.nXOffset, 20u);
            }
        }
        {
            Node n(1);
            FakeServer bad;
            n.ctx.hDccServer = &bad.h;
            EXPECT_EQ(n.start(), 0x80001005u);
            EXPECT_EQ(n.priv()->hTvs, nullptr);
            EXPECT_EQ(bad.queries, (std::vector<uint32_t>{0, 2, 4}));  // disconnected after the failed get
        }
        {
            // The provider refuses a frame: the node closes it, fails that
            // frame, and later frames pass until the next start.
            Node n(1);
            ASSERT_EQ(n.update(1), 0u);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_EQ(n.configure(), 0u);
            ASSERT_EQ(n.run(0, 0), 0u);
            MSP_HANDLE t = n.priv()->hTvs;
            static_cast<MSP_COMPONENT_TYPE*>(t)->close(t);
            EXPECT_EQ(n.run(3, 0), 2u);
            EXPECT_EQ(n.priv()->hTvs, nullptr);
            ASSERT_EQ(n.run(6, 0), 0u);
            ASSERT_EQ(n.run(9, 0), 0u);
            ASSERT_EQ(MSP_control(n.h, 4, nullptr), 0u);
            ASSERT_EQ(n.start(), 0u);
            EXPECT_NE(n.priv()->hTvs, nullptr);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    size_t n = 0;
    for (size_t p = r.console.find("returned value out of range"); p != std::string::npos;
         p = r.console.find("returned value out of range", p + 1))
        ++n;
    EXPECT_EQ(n, 3u);
}

// The image pipe's candidate configuration tree (the link word, then the
// tree) with what the node reads of
// it: the port-2 output node (its output size and the picture size), the
// stabilisation switch of the derived region and the crop result that the
// video node writes before this node is asked (the sensor crop the sums are
// made of).
struct PipeTree {
    std::vector<uint32_t> words = std::vector<uint32_t>(CAM_CONFIG_TREE_SIZE / 4 + 2, 0);
    CONF_NODE_HEADER* root() { return reinterpret_cast<CONF_NODE_HEADER*>(words.data() + 1); }  // after the link word
    uint8_t* sys() { return reinterpret_cast<uint8_t*>(root()) + SYS_CONFIG_OFFSET; }
    TOOLS_VPROP* port2() { return reinterpret_cast<TOOLS_VPROP*>(sys() + SYS_CONFIG_NODE_PORT2_OUTPUT); }
    void put(uint32_t at, uint32_t v) { memcpy(sys() + at, &v, 4); }
    PipeTree(uint32_t w, uint32_t h, uint32_t sumsW, uint32_t sumsH) {
        root()->nParentOffset = CONF_NODE_ROOT_PARENT;
        for (uint32_t at : {uint32_t(SYS_CONFIG_NODE_PORT2_OUTPUT), uint32_t(SYS_CONFIG_NODE_SYSTEM_LEAF_B)})
            reinterpret_cast<CONF_NODE_HEADER*>(sys() + at)->nParentOffset = SYS_CONFIG_OFFSET + at;
        port2()->eFormat = AIBH_FORMAT_NV12;
        put(SYS_CONFIG_PORT2_OUTPUT_WIDTH, w), put(SYS_CONFIG_PORT2_OUTPUT_HEIGHT, h);
        put(SYS_CONFIG_PORT2_OUTPUT_WIDTH2, w), put(SYS_CONFIG_PORT2_OUTPUT_HEIGHT2, h);
        put(SYS_CONFIG_NODE_SYSTEM_LEAF_B + 16, sumsW), put(SYS_CONFIG_NODE_SYSTEM_LEAF_B + 20, sumsH);
    }
};

// The pipe's own update {generation, tree}: the window is the port-2
// picture, the port-2 frame gets its margins (a fifth of the window) once a
// generation, the stabiliser's input is the sensor crop the sums cover and
// its offsets are in the window's pixels; the window then reaches the
// frames' crop. With stabilisation switched off in the tree nothing is
// taken.
TEST(NodeVideoStab, ThePipesUpdateGivesTheWindowTheMarginsAndTheSumsFrame) {
    auto r = on_board([&] {
        {
            Node n(1);
            PipeTree t(kWinW, kWinH, W, H);
            CONF_VALIDATE_MSG m{7, t.root()};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            EXPECT_EQ(n.priv()->ulWinWidth, kWinW);
            EXPECT_EQ(n.priv()->ulWinHeight, kWinH);
            const uint32_t padW = (kWinW + kWinW / 5 + 31) / 32 * 32, padH = (kWinH + kWinH / 5 + 1) / 2 * 2;
            EXPECT_EQ(t.port2()->nWidth, padW);
            EXPECT_EQ(t.port2()->nHeight, padH);
            EXPECT_EQ(n.priv()->ulSumsWidth, uint32_t(W));
            EXPECT_EQ(n.priv()->ulSumsHeight, uint32_t(H));
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);  // the same generation: not padded again
            EXPECT_EQ(t.port2()->nWidth, padW);
            // The context's own sums frame is another's: the update's counts.
            n.ctx.nSumsWidth = kWinW, n.ctx.nSumsHeight = kWinH;
            ASSERT_EQ(n.start(), 0u);
            const VIDSTAB_OPEN_PARAMS& o = n.priv()->tOpenParams;
            EXPECT_EQ(o.sWidth, W);
            EXPECT_EQ(o.sHeight, H);
            EXPECT_EQ(o.sBoundPels, 2 * W / 20);
            EXPECT_EQ(o.sBoundLines, 2 * H / 20);
            EXPECT_EQ(o.sOutWidth, int(kWinW));
            EXPECT_EQ(o.sOutHeight, int(kWinH));
            EXPECT_EQ(n.ctx.aSumsSettings[0][13], 636u);
            ASSERT_EQ(n.configure(), 0u);
            ASSERT_EQ(n.run(0, 0), 0u);
            EXPECT_EQ(n.frame.nXOffset, W - kWinW);
            EXPECT_EQ(n.frame.nYOffset, H - kWinH);
            EXPECT_EQ(n.frame.nValidWidth, kWinW);
            EXPECT_EQ(n.frame.nValidHeight, kWinH);
            ASSERT_EQ(n.run(0, 0), 0u);  // still: the boundaries in window pixels
            EXPECT_EQ(n.frame.nXOffset, uint32_t((4 * (2 * W / 20) * int(kWinW) / W) >> 2) & ~1u);
            EXPECT_EQ(n.frame.nYOffset, uint32_t((4 * (2 * H / 20) * int(kWinH) / H) >> 2) & ~1u);
            EXPECT_EQ(n.frame.nValidWidth, kWinW);
        }
        {
            Node n(1);
            PipeTree t(kWinW, kWinH, W, H);
            t.sys()[SYS_CONFIG_STABILISATION_OFF] = 1;
            CONF_VALIDATE_MSG m{3, t.root()};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            EXPECT_EQ(n.priv()->ulWinWidth, 0u);
            EXPECT_EQ(t.port2()->nWidth, kWinW);
            EXPECT_EQ(t.port2()->nHeight, kWinH);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// On the board the pipe validates before the camera is set up, so its
// update names no sums frame (the crop result is 0 x 0); the video node then
// names its crop, the frame the sums are of, in the camera context when it
// starts, with the picture the resizer makes of it, while the camera's
// stabilisation input and output are the padded port-2 frame. The
// stabiliser works in that crop (margin, geometry, sums settings) with its
// offsets in the picture's pixels, also when a capture left the update a
// crop result of another sensor mode; a context without a picture named
// keeps the camera's output size.
TEST(NodeVideoStab, TheVideoNodesCropInTheContextIsTheStabilisersInput) {
    auto r = on_board([&] {
        constexpr uint32_t kPicW = 640, kPicH = 480;
        const uint32_t frameW = (kPicW + kPicW / 5 + 31) / 32 * 32, frameH = (kPicH + kPicH / 5 + 1) / 2 * 2;
        {
            Node n(1);
            n.cfg.nStabInWidth = n.cfg.nStabOutWidth = frameW, n.cfg.nStabInHeight = n.cfg.nStabOutHeight = frameH;
            PipeTree t(kPicW, kPicH, 0, 0);
            CONF_VALIDATE_MSG m{4, t.root()};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            EXPECT_EQ(n.priv()->ulSumsWidth, 0u);
            n.ctx.nSumsWidth = W, n.ctx.nSumsHeight = H, n.ctx.nSumsOutWidth = kPicW, n.ctx.nSumsOutHeight = kPicH;
            ASSERT_EQ(n.start(), 0u);
            const VIDSTAB_OPEN_PARAMS& o = n.priv()->tOpenParams;
            EXPECT_EQ(o.sWidth, W);
            EXPECT_EQ(o.sHeight, H);
            EXPECT_EQ(o.sBoundPels, 2 * W / 20);
            EXPECT_EQ(o.sBoundLines, 2 * H / 20);
            EXPECT_EQ(o.sOutWidth, int(kPicW));
            EXPECT_EQ(o.sOutHeight, int(kPicH));
            const uint32_t k1080[16] = {3, 0, 354, 3, 0, 212, 3, 0, 3, 0, 118, 3, 0, 636, 3, 0};
            EXPECT_EQ(std::vector<uint32_t>(n.ctx.aSumsSettings[0], n.ctx.aSumsSettings[0] + 16),
                      std::vector<uint32_t>(k1080, k1080 + 16));
            EXPECT_EQ(n.priv()->ulRowSumBytes, 2124u);
            EXPECT_EQ(n.priv()->ulColSumBytes, 3816u);
        }
        {
            // After a capture the update's crop result is of the capture's
            // sensor mode; the crop the video node named at its start, for
            // the mode the preview runs, is the input.
            Node n(1);
            n.cfg.nStabInWidth = n.cfg.nStabOutWidth = frameW, n.cfg.nStabInHeight = n.cfg.nStabOutHeight = frameH;
            PipeTree t(kPicW, kPicH, 2 * W, 2 * H);
            CONF_VALIDATE_MSG m{5, t.root()};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            EXPECT_EQ(n.priv()->ulSumsWidth, uint32_t(2 * W));
            n.ctx.nSumsWidth = W, n.ctx.nSumsHeight = H, n.ctx.nSumsOutWidth = kPicW, n.ctx.nSumsOutHeight = kPicH;
            ASSERT_EQ(n.start(), 0u);
            const VIDSTAB_OPEN_PARAMS& o = n.priv()->tOpenParams;
            EXPECT_EQ(o.sWidth, W);
            EXPECT_EQ(o.sHeight, H);
            EXPECT_EQ(o.sBoundPels, 2 * W / 20);
            EXPECT_EQ(o.sOutWidth, int(kPicW));
            EXPECT_EQ(n.ctx.aSumsSettings[0][13], 636u);
        }
        {
            // The video node made the whole padded frame of the scene: the
            // sums show the frame, the margin is a tenth of the window's
            // share of the input, so that at the centre the window lies in
            // the middle of the frame.
            Node n(1);
            n.cfg.nStabInWidth = n.cfg.nStabOutWidth = frameW, n.cfg.nStabInHeight = n.cfg.nStabOutHeight = frameH;
            PipeTree t(kPicW, kPicH, 0, 0);
            CONF_VALIDATE_MSG m{4, t.root()};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            n.ctx.nSumsWidth = W, n.ctx.nSumsHeight = H, n.ctx.nSumsOutWidth = frameW, n.ctx.nSumsOutHeight = frameH;
            ASSERT_EQ(n.start(), 0u);
            const VIDSTAB_OPEN_PARAMS& o = n.priv()->tOpenParams;
            EXPECT_EQ(o.sWidth, W);
            EXPECT_EQ(o.sOutWidth, int(frameW));
            EXPECT_EQ(o.sOutHeight, int(frameH));
            EXPECT_EQ(o.sBoundPels, int(2 * (uint32_t(W) * kPicW / frameW) / 20));
            EXPECT_EQ(o.sBoundLines, int(2 * (uint32_t(H) * kPicH / frameH) / 20));
            EXPECT_NEAR(double(o.sBoundPels) * frameW / W, (frameW - kPicW) / 2.0, 1.0);
            EXPECT_NEAR(double(o.sBoundLines) * frameH / H, (frameH - kPicH) / 2.0, 1.0);
        }
        {
            Node n(1);
            n.cfg.nStabInWidth = n.cfg.nStabOutWidth = frameW, n.cfg.nStabInHeight = n.cfg.nStabOutHeight = frameH;
            PipeTree t(kPicW, kPicH, 0, 0);
            CONF_VALIDATE_MSG m{4, t.root()};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            n.ctx.nSumsWidth = W, n.ctx.nSumsHeight = H;
            ASSERT_EQ(n.start(), 0u);
            EXPECT_EQ(n.priv()->tOpenParams.sWidth, W);
            EXPECT_EQ(n.priv()->tOpenParams.sBoundPels, 2 * W / 20);
            EXPECT_EQ(n.priv()->tOpenParams.sOutWidth, int(frameW));
            EXPECT_EQ(n.priv()->tOpenParams.sOutHeight, int(frameH));
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

}  // namespace
