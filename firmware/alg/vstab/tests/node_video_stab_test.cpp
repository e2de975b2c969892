// "MSP.NODE.VIDEO_STAB" with "MSP.TVS_MTIS_EST" and the tuning-database
// server on the board, driven as its pipe drives it: the first frame's crop,
// standby, clamped results, bypass, motion-triggered mode, the damping of
// the tuning database, frames without a provider; and what it does to a
// shaking, panning scene.
#include <gtest/gtest.h>

#include <cmath>

#include "cam_alg_context.h"
#include "msp.h"
#include "msp_node_video_stab.h"
#include "msp_tools.h"
#include "msp_tvs_mtis_est.h"
#include "dcc_layouts.h"
#include "dcc_server.h"
#include "refbuf.h"
#include "vidstab_test_util.h"

using vstest::on_board;
using vstest::sums_of_view;
using vstest::Texture;

namespace {

constexpr int W = 1920, H = 1080, kMargin = 16;
constexpr uint32_t kOffsets[VIDSTAB_SLOTS] = {0, 8, 16, 24, 32};
constexpr uint32_t kWinW = 1536, kWinH = 864;  // the frame less twice a tenth

const Texture& texture() {
    static const Texture t(W + 500 + 2 * kMargin, H + 100 + 2 * kMargin, 21);
    return t;
}

struct Events {
    uint32_t data = 0;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void*) {
        if (e == MSP_DATA_EVENT) ++static_cast<Events*>(app)->data;
        return MSP_ERROR_NONE;
    }
};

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

// A tuning server whose component 43 holds the given dampings (decoded by
// the node's own parser).
struct DampingServer {
    MSP_COMPONENT_TYPE h{};
    uint16_t words[4];
    static MSP_ERROR_TYPE query(MSP_HANDLE hh, uint32_t i, void* rec) {
        auto* s = reinterpret_cast<DampingServer*>(hh);
        if (i != DCC_QUERY_GET_ALG_DATA) return MSP_ERROR_NONE;
        auto* req = static_cast<DccAlgDataRequest*>(rec);
        if (req->algId != 43) return MSP_ERROR_FAIL;
        return req->parser(reinterpret_cast<const uint8_t*>(s->words), nullptr, nullptr, req->context[0], req->context[1],
                           req->context[2], DCC_CHECKSUM_VSTAB) == 0
                   ? MSP_ERROR_NONE
                   : MSP_ERROR_FAIL;
    }
    DampingServer(uint16_t border, uint16_t centre) : words{border, centre, border, centre} { h.query = query; }
};

struct Node {
    MSP_HANDLE h = nullptr, dcc = nullptr;
    Events ev;
    CAM_ALG_CONFIG cfg{};
    CAM_ALG_CONTEXT ctx{};
    uint8_t msg[40] = {};
    BUFMGR_FRAME frame{};
    explicit Node(uint8_t stab, uint8_t mtis = 0) {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.VIDEO_STAB", MSP_PROFILE_DEFAULT, &cb), 0u);
        EXPECT_EQ(MSP_init(&dcc, "MSP.DCC_SERVER", MSP_PROFILE_DEFAULT, nullptr), 0u);
        MSP_NODE_CONTEXT nc{};
        nc.pNodeParam = const_cast<uint32_t*>(kOffsets);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &nc), 0u);
        cfg.bVidStab = stab, cfg.bMtis = mtis;
        cfg.nStabInWidth = W, cfg.nStabInHeight = H, cfg.nStabOutWidth = W, cfg.nStabOutHeight = H;
        ctx.pConfig = &cfg, ctx.hDccServer = dcc, ctx.nSumsWidth = W, ctx.nSumsHeight = H;
        ctx.sScaleV = ctx.sScaleH = 1;
        CamAlg_SetSlot(msg, 8, 2, &ctx);
    }
    ~Node() {
        MSP_control(h, 4, nullptr);
        MSP_deInit(h);
        MSP_deInit(dcc);
    }
    VIDEO_STAB_PRIVATE* priv() { return static_cast<VIDEO_STAB_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }
    MSP_ERROR_TYPE start() {
        CAM_ALG_START_ARG arg{CAM_ALG_START_TAG, &ctx, nullptr, nullptr};
        MSP_NODE_CONTEXT nc{};
        nc.pArg = &arg;
        return MSP_control(h, 0, &nc);
    }
    MSP_ERROR_TYPE update(uint32_t generation) {
        CAM_ALG_STAB_UPDATE u{};
        u.bVidStab = cfg.bVidStab, u.bMtis = cfg.bMtis, u.nWinWidth = kWinW, u.nWinHeight = kWinH;
        CAM_ALG_UPDATE_PARAM prm{CAM_ALG_UPDATE_TAG, generation, &u};
        return MSP_control(h, 5, &prm);
    }
    MSP_ERROR_TYPE configure() { return MSP_config(h, 0, msg); }
    // One frame of the scene seen from (ox, oy); the crop the node set stays in `frame`.
    MSP_ERROR_TYPE run(int ox, int oy) {
        const VS_SUMS_CONFIG* c = reinterpret_cast<const VS_SUMS_CONFIG*>(ctx.aSumsSettings[0]);
        const auto s = sums_of_view(texture(), kMargin + ox, kMargin + oy, *c);
        void* buf = RefBuf_Alloc(uint32_t(2 * s.size()), 4, 0, nullptr);
        if (!s.empty()) memcpy(buf, s.data(), 2 * s.size());
        frame = BUFMGR_FRAME{};
        frame.eFormat = AIBH_FORMAT_NV12, frame.nWidth = W, frame.nHeight = H;
        frame.nValidWidth = W, frame.nValidHeight = H;
        CamAlg_SetSlot(msg, 16, 3, &frame);
        CamAlg_SetSlot(msg, 24, 6, buf);
        const MSP_ERROR_TYPE r = MSP_process(h, msg, 0);
        RefBuf_Release(buf);  // the pipe's own reference
        return r;
    }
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

// 30 frames shaken by alternating +-6 pixels horizontally and +-3 vertically
// about a pan of 3 pixels a frame: the motion between consecutive outputs,
// measured by a search over a patch of them, with the pan removed. Before
// them the camera only shakes for 34 frames, so that the compensation has
// risen to its full weight (it starts at 0 and gains 500 of 16384 a frame).
struct Jitter {
    double input = 0, output = 0;
    int lastCropX = 0, cropBeforePan = 0;
};
constexpr int kWarm = 34;

Jitter shake_and_pan(uint16_t dampBorder, uint16_t dampCentre, bool fromDatabase) {
    Jitter j;
    auto r = on_board([&] {
        Node n(1);
        DampingServer server(dampBorder, dampCentre);
        if (!fromDatabase) n.ctx.hDccServer = &server.h;
        ASSERT_EQ(n.update(1), 0u);
        ASSERT_EQ(n.start(), 0u);
        ASSERT_EQ(n.configure(), 0u);
        std::vector<int> ox, oy, cx, cy;
        for (int k = 0; k < kWarm + 30; ++k) {
            ox.push_back(3 * std::max(0, k - kWarm + 1) + (k % 2 ? -6 : 6) + 6);
            oy.push_back(k % 2 ? -3 : 3);
            ASSERT_EQ(n.run(ox.back(), oy.back()), 0u);
            cx.push_back(int(n.frame.nXOffset)), cy.push_back(int(n.frame.nYOffset));
        }
        // Output k's pixel (x, y) is the texture's (ox + cx + x, oy + cy + y):
        // find each step by a search over a 48 x 48 patch of the outputs.
        const Texture& t = texture();
        auto out = [&](int k, int x, int y) { return t.at(kMargin + ox[size_t(k)] + cx[size_t(k)] + x, kMargin + oy[size_t(k)] + cy[size_t(k)] + y); };
        double sumIn = 0, sumOut = 0;
        std::vector<std::pair<int, int>> steps;
        EXPECT_EQ(static_cast<TVS_MTIS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n.priv()->hTvs)->pCompPrivate)->tState.usWeightH,
                  16384);
        for (int k = kWarm + 1; k < kWarm + 30; ++k) {
            int best = INT32_MAX, bx = 0, by = 0;
            for (int dy = -16; dy <= 16; ++dy)
                for (int dx = -16; dx <= 16; ++dx) {
                    int sad = 0;
                    for (int y = 0; y < 48 && sad < best; y += 2)
                        for (int x = 0; x < 48; x += 2) sad += std::abs(out(k, 700 + x + dx, 400 + y + dy) - out(k - 1, 700 + x, 400 + y));
                    if (sad < best) best = sad, bx = dx, by = dy;
                }
            // The content moved by -(step): the search finds it exactly.
            EXPECT_EQ(bx, -((ox[size_t(k)] + cx[size_t(k)]) - (ox[size_t(k - 1)] + cx[size_t(k - 1)]))) << k;
            steps.push_back({-bx, -by});
            const double ix = ox[size_t(k)] - ox[size_t(k - 1)] - 3, iy = oy[size_t(k)] - oy[size_t(k - 1)];
            sumIn += ix * ix + iy * iy;
        }
        double mx = 0, my = 0;
        for (auto [x, y] : steps) mx += x, my += y;
        mx /= double(steps.size()), my /= double(steps.size());
        for (auto [x, y] : steps) sumOut += (x - mx) * (x - mx) + (y - my) * (y - my);
        j.input = std::sqrt(sumIn / double(steps.size()));
        j.output = std::sqrt(sumOut / double(steps.size()));
        j.lastCropX = cx.back();
        j.cropBeforePan = cx[size_t(kWarm - 1)];
    });
    EXPECT_TRUE(r.ok) << r.console;
    return j;
}

TEST(NodeVideoStab, ShakeIsRemovedAndThePanFollowed) {
    const Jitter full = shake_and_pan(32768, 32768, false);
    printf("input jitter %.2f px RMS; output without damping %.2f px RMS, last crop x %d\n", full.input, full.output,
           full.lastCropX);
    EXPECT_NEAR(full.input, 13.4, 0.1);
    EXPECT_LE(full.output, 1.0);
    EXPECT_LT(full.lastCropX, full.cropBeforePan - 60);  // the window follows the pan
    EXPECT_GT(full.lastCropX, 0);
    EXPECT_LT(full.lastCropX, int(W - kWinW));
    const Jitter tuned = shake_and_pan(0, 0, true);
    printf("output with the tuning database's damping %.2f px RMS (%.0f %% of the input), last crop x %d\n",
           tuned.output, 100 * tuned.output / tuned.input, tuned.lastCropX);
    EXPECT_LE(tuned.output, 0.4 * tuned.input);
    EXPECT_GT(tuned.lastCropX, 0);
    EXPECT_LT(tuned.lastCropX, int(W - kWinW));
}

}  // namespace
