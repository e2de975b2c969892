// "MSP.NODE.VIDEO_STAB" with "MSP.TVS_MTIS_EST" and the tuning-database
// server on the board, driven as its pipe drives it: the node with its
// offsets, the pipe's start record and the camera context of its owner
// data, a tuning server of chosen dampings, and
// frames of a textured scene whose row and column sums the board's ISP
// model writes with the sums settings the node put into the context.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "cam_alg_context.h"
#include "msp.h"
#include "msp_node_video_stab.h"
#include "msp_tools.h"
#include "msp_tvs_mtis_est.h"
#include "dcc_layouts.h"
#include "dcc_server.h"
#include "refbuf.h"
#include "vidstab_test_util.h"

namespace vsnode {

using vstest::Texture;


constexpr int W = 1920, H = 1080, kMargin = 16;
constexpr uint32_t kOffsets[VIDSTAB_SLOTS] = {0, 8, 16, 24, 32};
constexpr uint32_t kWinW = 1536, kWinH = 864;  // the frame less twice a tenth

inline const Texture& texture() {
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
    OWNER_DATA od{};                    // the pipe's owner data (its copy in the set alike)
    CAM_ALG_CONTEXT& ctx = od.tCamera;  // the camera context
    uint8_t msg[40] = {};
    BUFMGR_FRAME frame{};
    uint32_t refWindow[4] = {};  // the reference window each frame comes with
    void* sumsBuffer = nullptr;  // the last frame's sums buffer and its column part
    uint32_t sumsColumns = 0;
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
        CamAlg_SetSlot(msg, 8, 7, &od);
    }
    ~Node() {
        MSP_control(h, 4, nullptr);
        MSP_deInit(h);
        MSP_deInit(dcc);
    }
    VIDEO_STAB_PRIVATE* priv() { return static_cast<VIDEO_STAB_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }
    MSP_ERROR_TYPE start() {
        CAM_ALG_START_RECORD rec{&od, nullptr, nullptr};
        MSP_NODE_CONTEXT nc{};
        nc.pArg = &rec;
        return MSP_control(h, 0, &nc);
    }
    MSP_ERROR_TYPE update(uint32_t generation) {
        CAM_ALG_STAB_UPDATE u{};
        u.bVidStab = cfg.bVidStab, u.bMtis = cfg.bMtis, u.nWinWidth = kWinW, u.nWinHeight = kWinH;
        CAM_ALG_UPDATE_PARAM prm{CAM_ALG_UPDATE_TAG, generation, &u};
        return MSP_control(h, 5, &prm);
    }
    MSP_ERROR_TYPE configure() { return MSP_config(h, 0, msg); }
    // One frame of the scene seen from (ox, oy), its sums from the ISP with
    // the context's settings; the crop the node set stays in `frame`.
    MSP_ERROR_TYPE run(int ox, int oy) {
        const VS_SUMS_CONFIG* c = reinterpret_cast<const VS_SUMS_CONFIG*>(ctx.aSumsSettings[0]);
        const auto s = vstest::isp_sums_of_view(texture(), W, H, kMargin + ox, kMargin + oy, *c);
        void* buf = RefBuf_Alloc(uint32_t(2 * s.size()), 4, 0, nullptr);
        if (!s.empty()) memcpy(buf, s.data(), 2 * s.size());
        frame = BUFMGR_FRAME{};
        frame.eFormat = AIBH_FORMAT_NV12, frame.nWidth = W, frame.nHeight = H;
        frame.nValidWidth = W, frame.nValidHeight = H;
        memcpy(frame.tRefWindow, refWindow, sizeof refWindow);
        CamAlg_SetSlot(msg, 16, 3, &frame);
        // The image pipe's sums cell: the buffer and its column part.
        uint32_t cell[2] = {uint32_t(uintptr_t(buf)), uint32_t(uintptr_t(buf)) + (c ? 2 * c->aRow[0] * c->aRow[2] : 0)};
        sumsBuffer = buf, sumsColumns = cell[1];
        CamAlg_SetSlot(msg, 24, 6, cell);
        const MSP_ERROR_TYPE r = MSP_process(h, msg, 0);
        CamAlg_ClearSlot(msg, 24);
        RefBuf_Release(buf);  // the pipe's own reference
        return r;
    }
};

}  // namespace vsnode
