// "MSP.NODE.VIDEO_STAB" (see msp_node_video_stab.h).
#define VKMM_OSAL_TRACE_FILE "src/video_stab_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "conf_mng.h"
#include "dcc_server.h"
#include "iss_profile.h"
#include "msp_buffer.h"
#include "msp_node_video_stab.h"
#include "msp_tools.h"
#include "msp_tvs_mtis_est.h"
#include "refbuf.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"
#include "vstab_dcc.h"

#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

VIDEO_STAB_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<VIDEO_STAB_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The four dampings of algorithm 43: horizontal border and centre, vertical
// border and centre.
MSP_ERROR_TYPE read_damping(MSP_HANDLE server, uint16_t (&out)[4]) {
    if (!server) return VIDSTAB_ERROR_TUNING;
    uint32_t connect[4] = {0, 0, 0, 43};
    if (MSP_query(server, DCC_QUERY_CONNECT, connect) != MSP_ERROR_NONE) return VIDSTAB_ERROR_TUNING;
    VstabDccParams params{};
    void* context[3] = {&params, nullptr, nullptr};
    DccAlgDataRequest req{0, 43, 1, nullptr, context, vstab_dcc_parse};
    uint32_t word = 0;
    if (MSP_query(server, DCC_QUERY_GET_ALG_DATA, &req) != MSP_ERROR_NONE) {
        MSP_query(server, DCC_QUERY_DISCONNECT, &word);
        return VIDSTAB_ERROR_TUNING;
    }
    if (MSP_query(server, DCC_QUERY_DISCONNECT, &word) != MSP_ERROR_NONE) return VIDSTAB_ERROR_TUNING;
    memcpy(out, params.words, sizeof out);
    return MSP_ERROR_NONE;
}

void release_prev(VIDEO_STAB_PRIVATE* p) {
    if (p->pPrevSums) RefBuf_Release(p->pPrevSums);
    p->pPrevSums = nullptr, p->ulPrevSumsInfo = 0;
}

void drop_provider(VIDEO_STAB_PRIVATE* p) {
    if (!p->hTvs) return;
    MSP_control(p->hTvs, 4, nullptr);
    static_cast<MSP_COMPONENT_TYPE*>(p->hTvs)->close(p->hTvs);
    MSP_deInit(p->hTvs);
    p->hTvs = nullptr;
}

MSP_ERROR_TYPE start(MSP_HANDLE h, VIDEO_STAB_PRIVATE* p, void* param) {
    CAM_ALG_CONTEXT* c = CamAlg_StartContext(CamAlg_StartRecord(param));
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // A camera without a configuration record has neither flag set.
    static const CAM_ALG_CONFIG kNone{};
    const CAM_ALG_CONFIG& cfg = c->pConfig ? *c->pConfig : kNone;
    p->pContext = c, p->bNoProviderTraced = 0, p->bNoWindowTraced = 0;
    if (cfg.bMtis || cfg.bVidStab) {
        MSP_APPCBPARAM_TYPE cb{p, VidStab_NodeCallback};
        if (MSP_init(&p->hTvs, "MSP.TVS_MTIS_EST", MSP_PROFILE_HOST, &cb) != MSP_ERROR_NONE) {
            NODE_ERR();
            p->hTvs = nullptr;
            return MSP_ERROR_FAIL;
        }
        VIDSTAB_OPEN_PARAMS& o = p->tOpenParams;
        memset(&o, 0, sizeof o);
        // The stabiliser's input is the frame the sums are made of: the
        // video node's crop when that node named it in the camera context
        // (at its start, just before, for the sensor mode the pipe runs),
        // else the one the last configuration update named (its crop result
        // is of the raw size at the validation, which a capture may have
        // left in another sensor mode), else the context's, else the
        // stabilisation input. Its margin, its geometry and the sums
        // settings are all of that frame: in any other frame's pixels the
        // sums' motion would be read at that frame's scale, and settings
        // made for another width sample only part of the frame.
        const bool named = c->nSumsWidth != 0 && c->nSumsHeight != 0 && c->nSumsOutWidth != 0 && c->nSumsOutHeight != 0;
        const bool sumsGiven = !named && p->ulSumsWidth != 0 && p->ulSumsHeight != 0;
        const bool contextSums = !sumsGiven && c->nSumsWidth != 0 && c->nSumsHeight != 0;
        const uint32_t inW = sumsGiven ? p->ulSumsWidth : contextSums ? c->nSumsWidth : cfg.nStabInWidth;
        const uint32_t inH = sumsGiven ? p->ulSumsHeight : contextSums ? c->nSumsHeight : cfg.nStabInHeight;
        // The margin is a tenth of the input that the window shows: when the
        // named sums frame shows the whole padded frame (its margins hold
        // scene), that is the window's share of it.
        uint32_t baseW = inW, baseH = inH;
        if (named && !sumsGiven && p->ulWinWidth && p->ulWinHeight && c->nSumsOutWidth > p->ulWinWidth &&
            c->nSumsOutHeight > p->ulWinHeight) {
            baseW = uint32_t(uint64_t(inW) * p->ulWinWidth / c->nSumsOutWidth);
            baseH = uint32_t(uint64_t(inH) * p->ulWinHeight / c->nSumsOutHeight);
        }
        if (!cfg.bMtis) {
            uint32_t pels = 2 * baseW / 20, lines = 2 * baseH / 20;
            if (cfg.bReducedMargin) pels = pels * 8 / 10, lines = lines * 8 / 10;
            o.sBoundPels = int16_t(pels), o.sBoundLines = int16_t(lines);
        } else {
            const uint32_t ow = cfg.nStabOutWidth ? cfg.nStabOutWidth : 1, oh = cfg.nStabOutHeight ? cfg.nStabOutHeight : 1;
            o.sBoundPels = int16_t(inW * (cfg.nStabOutWidth - p->ulWinWidth) / ow / 2);
            o.sBoundLines = int16_t(inH * (cfg.nStabOutHeight - p->ulWinHeight) / oh / 2);
        }
        o.sOutWidth = int16_t(cfg.nStabOutWidth), o.sOutHeight = int16_t(cfg.nStabOutHeight);
        // The offsets place the window in its frame, in the output pixels
        // the sums frame shows: an update's sums frame is the crop of the
        // window it gave (its frame is that window with the margins round
        // it), the context's is shown where its namer says, whatever
        // padding the camera's output size already holds.
        if (!cfg.bMtis && sumsGiven && p->ulWinWidth && p->ulWinHeight)
            o.sOutWidth = int16_t(p->ulWinWidth), o.sOutHeight = int16_t(p->ulWinHeight);
        else if (!cfg.bMtis && contextSums && c->nSumsOutWidth && c->nSumsOutHeight)
            o.sOutWidth = int16_t(c->nSumsOutWidth), o.sOutHeight = int16_t(c->nSumsOutHeight);
        uint16_t d[4];
        if (read_damping(c->hDccServer, d) != MSP_ERROR_NONE) {
            NODE_ERR();
            MSP_deInit(p->hTvs);
            p->hTvs = nullptr;
            return VIDSTAB_ERROR_TUNING;
        }
        o.usDampBorderH = d[0], o.usDampCentreH = d[1], o.usDampBorderV = d[2], o.usDampCentreV = d[3];
        o.sSearchV = o.sSearchH = -1;
        o.sScaleV = c->sScaleV, o.sScaleH = c->sScaleH;
        o.sHeight = int16_t(inH), o.sWidth = int16_t(inW);
        o.lBlurLimit = 3, o.lMaxAnalogGain = 12800, o.lMaxDigitalGain = 256, o.lMinExposure = 2560;
        auto* t = static_cast<MSP_COMPONENT_TYPE*>(p->hTvs);
        if (t->open(p->hTvs, &o) != MSP_ERROR_NONE || MSP_control(p->hTvs, 0, nullptr) != MSP_ERROR_NONE) {
            NODE_ERR();
            MSP_deInit(p->hTvs);
            p->hTvs = nullptr;
            return MSP_ERROR_FAIL;
        }
        VS_SUMS_QUERY q{};
        q.sHeight = int16_t(inH), q.sWidth = int16_t(inW);
        q.sScaleV = c->sScaleV, q.sScaleH = c->sScaleH, q.bCompute = 1;
        if (MSP_query(p->hTvs, 0, &q) != MSP_ERROR_NONE) {
            NODE_ERR();
            drop_provider(p);
            return MSP_ERROR_FAIL;
        }
        memcpy(c->aSumsSettings[0], &q.tConfig, sizeof q.tConfig);
        p->ulRowSumBytes = q.tConfig.aRow[2] * q.tConfig.aRow[0] * 2;
        p->ulColSumBytes = q.tConfig.aCol[5] * q.tConfig.aCol[0] * 2;
    }
    p->bStarted = 1, p->bBypass = 1, p->bStandby = 0;
    (void)h;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE update_from_tree(VIDEO_STAB_PRIVATE* p, const CONF_VALIDATE_MSG* m);

MSP_ERROR_TYPE update(VIDEO_STAB_PRIVATE* p, void* param) {
    auto* u = static_cast<CAM_ALG_UPDATE_PARAM*>(param);
    // The image pipe's own update: {generation, candidate configuration tree}.
    if (u && u->nTag != CAM_ALG_UPDATE_TAG) return update_from_tree(p, static_cast<const CONF_VALIDATE_MSG*>(param));
    CAM_ALG_STAB_UPDATE* r = u ? u->pConfig : nullptr;
    if (!r) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (r->bVidStab && u->nGeneration != p->ulLastConfigGeneration) {
        p->ulLastConfigGeneration = u->nGeneration;
        r->bSumsValid = 0;
        p->ulWinWidth = r->nWinWidth, p->ulWinHeight = r->nWinHeight;
        uint32_t pw = r->nWinWidth / 5, ph = r->nWinHeight / 5;
        if (r->bReducedMargin) pw = pw * 8 / 10, ph = ph * 8 / 10;
        TOOLS_VPROP_UPDATE up{pw, 32, ph, 2, 32};
        if (r->pFrameProps) Tools_UpdateVProp(static_cast<TOOLS_VPROP*>(r->pFrameProps), &up);
        p->pFrameVProp = r->pFrameProps;
    }
    if (r->bVidStab || r->bMtis) {
        p->ulSumsWidth = r->nSumsWidth, p->ulSumsHeight = r->nSumsHeight;
        if (p->hTvs && r->nSumsGeneration != p->ulLastSumsGeneration && r->nSumsWidth != 0) {
            p->ulLastSumsGeneration = r->nSumsGeneration;
            VS_SUMS_QUERY q{};
            q.sHeight = int16_t(r->nSumsHeight), q.sWidth = int16_t(r->nSumsWidth);
            q.sScaleV = r->sScaleV, q.sScaleH = r->sScaleH, q.bCompute = 1;
            if (MSP_query(p->hTvs, 0, &q) == MSP_ERROR_NONE) {
                memcpy(r->aSumsSettings, &q.tConfig, sizeof q.tConfig);
                r->bSumsValid = 1;
                if (r->pSumsNode) CONF_MNG_MarkNodeChanged(static_cast<CONF_NODE_HEADER*>(r->pSumsNode));
            }
        }
    }
    return MSP_ERROR_NONE;
}

uint32_t tree_word(const uint8_t* sys, uint32_t at) {
    uint32_t v;
    memcpy(&v, sys + at, 4);
    return v;
}

// The record of an update, read from the candidate configuration tree the
// image pipe validates: stabilisation on unless the derived region switches
// it off; the window is the port-2 picture (the output size before any
// padding); the frame properties are the port-2 output node's; the sums
// cover the crop the video node cut from the sensor frame (its crop result,
// written before this node is asked), and that node's change counter is
// their generation. The sixteen words go to the camera context, where the
// video node takes them.
MSP_ERROR_TYPE update_from_tree(VIDEO_STAB_PRIVATE* p, const CONF_VALIDATE_MSG* m) {
    if (!m->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* sys = reinterpret_cast<uint8_t*>(m->pConfig) + SYS_CONFIG_OFFSET;
    auto* frame = reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT2_OUTPUT);
    const auto* c = static_cast<CAM_ALG_CONTEXT*>(p->pContext);
    CAM_ALG_STAB_UPDATE r{};
    r.bVidStab = sys[SYS_CONFIG_STABILISATION_OFF] == 0 ? 1 : 0;
    r.bMtis = c && c->pConfig ? c->pConfig->bMtis : 0;
    r.bReducedMargin = c && c->pConfig ? c->pConfig->bReducedMargin : 0;
    const uint32_t w = tree_word(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH2), h = tree_word(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT2);
    const bool picture = w && h && w <= frame->nWidth && h <= frame->nHeight;
    r.nWinWidth = picture ? w : frame->nWidth, r.nWinHeight = picture ? h : frame->nHeight;
    r.pFrameProps = frame;
    const uint32_t crop = SYS_CONFIG_NODE_SYSTEM_LEAF_B + 8;  // x, y, width, height
    r.nSumsWidth = tree_word(sys, crop + 8), r.nSumsHeight = tree_word(sys, crop + 12);
    r.nSumsGeneration = reinterpret_cast<const CONF_NODE_HEADER*>(sys + SYS_CONFIG_NODE_SYSTEM_LEAF_B)->nChangeCounter;
    r.sScaleV = c ? c->sScaleV : 1, r.sScaleH = c ? c->sScaleH : 1;
    if (r.sScaleV <= 0) r.sScaleV = 1;
    if (r.sScaleH <= 0) r.sScaleH = 1;
    CAM_ALG_UPDATE_PARAM u{CAM_ALG_UPDATE_TAG, m->nGeneration, &r};
    const MSP_ERROR_TYPE st = update(p, &u);
    if (r.bSumsValid && c) memcpy(const_cast<CAM_ALG_CONTEXT*>(c)->aSumsSettings[0], r.aSumsSettings, sizeof r.aSumsSettings);
    return st;
}

MSP_ERROR_TYPE open(MSP_HANDLE h, void* param) {
    VIDEO_STAB_PRIVATE* p = priv(h);
    const uint32_t* off = CamAlg_OpenOffsets(param);
    if (!p || !off) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aOffsets, off, sizeof p->aOffsets);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE control(MSP_HANDLE h, uint32_t cmd, void* param) {
    VIDEO_STAB_PRIVATE* p = priv(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: return start(h, p, param);
    case 4:
        release_prev(p);
        drop_provider(p);
        p->bStarted = 0;
        return MSP_ERROR_NONE;
    case 5: return update(p, param);
    default: NODE_ERR(); return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t, void* msg) {
    VIDEO_STAB_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_FAIL;
    const CAM_ALG_CONTEXT* c = CamAlg_ContextAt(msg, p->aOffsets[VIDSTAB_SLOT_CONTEXT]);
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    static const CAM_ALG_CONFIG kNone{};  // no configuration record: neither flag
    const CAM_ALG_CONFIG& cfg = c->pConfig ? *c->pConfig : kNone;
    p->bBypass = !cfg.bMtis && !cfg.bVidStab;
    p->bStandby = cfg.bMtisStandby || cfg.bVidStabStandby;
    return MSP_ERROR_NONE;
}

// Maps a rectangle given in the frame's crop window to its reference window.
void scale_to_reference(BUFMGR_FRAME* f, uint32_t x, uint32_t y, uint32_t w, uint32_t hgt) {
    const uint32_t cw = f->nValidWidth ? f->nValidWidth : 1, ch = f->nValidHeight ? f->nValidHeight : 1;
    const uint32_t rw = f->tRefWindow[2] ? f->tRefWindow[2] : cw, rh = f->tRefWindow[3] ? f->tRefWindow[3] : ch;
    const uint32_t rx = f->tRefWindow[0], ry = f->tRefWindow[1];
    f->tRefWindow[0] = uint32_t(uint64_t(x) * rw / cw + rx);
    f->tRefWindow[1] = uint32_t(uint64_t(y) * rh / ch + ry);
    f->tRefWindow[2] = uint32_t(uint64_t(w) * rw / cw);
    f->tRefWindow[3] = uint32_t(uint64_t(hgt) * rh / ch);
}

// Crops the frame to the window at (x, y) of it. Its reference window
// becomes what the window shows, wherever the window is placed (at the
// margin's end on a start's first frame, centred in standby, where the
// stabiliser puts it): what is mapped through it later (the face list, the
// 3A's face regions) lands in the frame that goes on, not in the whole one.
void crop_to_window(BUFMGR_FRAME* f, uint32_t x, uint32_t y, const VIDEO_STAB_PRIVATE* p) {
    scale_to_reference(f, x, y, p->ulWinWidth, p->ulWinHeight);
    f->nXOffset = x, f->nYOffset = y;
    f->nValidWidth = p->ulWinWidth, f->nValidHeight = p->ulWinHeight;
}

MSP_ERROR_TYPE process(MSP_HANDLE h, void* msg, uint32_t) {
    VIDEO_STAB_PRIVATE* p = priv(h);
    if (!h || !msg || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* f = static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, p->aOffsets[VIDSTAB_SLOT_FRAME]));
    // The sums slot holds the image pipe's two words: the sums buffer (a
    // reference-counted block, the row part first) and the address of its
    // column part.
    const auto* cell = static_cast<const uint32_t*>(CamAlg_Slot(msg, p->aOffsets[VIDSTAB_SLOT_SUMS]));
    void* sums = cell ? reinterpret_cast<void*>(uintptr_t(cell[0])) : nullptr;
    const uint32_t sumsInfo = cell ? cell[1] : 0;
    if (!p->bBypass && !p->hTvs) {
        // Enabled without a provider: frames go on untouched until a start makes one.
        if (!p->bNoProviderTraced) {
            NODE_ERR();
            p->bNoProviderTraced = 1;
        }
        CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
        return MSP_ERROR_NONE;
    }
    const auto* c = static_cast<const CAM_ALG_CONTEXT*>(p->pContext);
    const bool mtis = c && c->pConfig && c->pConfig->bMtis;
    bool estimated = false;
    // No configuration has given the stabilised window yet: a crop to it
    // would leave nothing of the frame, so the frame goes on as it came
    // (the sums are still matched), traced once a start.
    const bool noWindow = !mtis && (p->ulWinWidth == 0 || p->ulWinHeight == 0);
    if (!p->bBypass && noWindow && !p->bNoWindowTraced) {
        NODE_ERR();
        p->bNoWindowTraced = 1;
    }
    if (!p->bBypass) {
        if (!f || !sums) {
            NODE_ERR();
            CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
            return MSP_ERROR_FAIL;
        }
        RefBuf_AddRef(sums);
        if (!noWindow) f->nXOffset = f->nYOffset = 0;
        if (!p->bStandby) {
            VKMM_OSAL_TRACE_INF(0x20, "VidStab in \"ON\" mode.\n");
            if (p->pPrevSums) {
                MSP_BUFFER_TYPE ref{}, cur{};
                const uint32_t bytes = p->ulRowSumBytes + p->ulColSumBytes;
                ref.nPortIndex = 1, ref.nNumPlanes = 1, ref.pBuffer[0] = static_cast<uint8_t*>(p->pPrevSums);
                ref.nAllocLen[0] = bytes, ref.nFilledLen[0] = 7680, ref.pAppPrivate = p;
                cur.nPortIndex = 0, cur.nNumPlanes = 1, cur.pBuffer[0] = static_cast<uint8_t*>(sums);
                cur.nAllocLen[0] = bytes, cur.nFilledLen[0] = 7680, cur.pAppPrivate = msg;
                ISS_ProfileLog3(VIDSTAB_PROFILE_SENT, 0, 0);
                if (MSP_process(p->hTvs, nullptr, uint32_t(uintptr_t(&ref))) != MSP_ERROR_NONE ||
                    MSP_process(p->hTvs, nullptr, uint32_t(uintptr_t(&cur))) != MSP_ERROR_NONE) {
                    NODE_ERR();
                    RefBuf_Release(sums);
                    drop_provider(p);
                    return MSP_ERROR_FAIL;
                }
                VKMM_OSAL_ObtainSemaphore(p->hDoneSemaphore, VKMM_OSAL_SUSPEND);
                ISS_ProfileLog3(VIDSTAB_PROFILE_DONE, 0, 0);
                estimated = true;
            } else if (!mtis && !noWindow) {
                // (The motion-triggered mode has no window of its own: its
                // first frame, like the others, keeps its size at crop 0, 0.)
                crop_to_window(f, f->nValidWidth - p->ulWinWidth, f->nValidHeight - p->ulWinHeight, p);
            }
        } else if (!noWindow) {
            crop_to_window(f, (f->nValidWidth - p->ulWinWidth) / 2, (f->nValidHeight - p->ulWinHeight) / 2, p);
            VKMM_OSAL_TRACE_INF(0x80, "VidStab in \"STANDBY\" mode.\n");
        }
    }
    if (estimated && !(noWindow && !mtis)) {
        if (!mtis) {
            int32_t X = p->sResultX, Y = p->sResultY;
            bool out = false;
            if (X < 0) X = 0, out = true;
            if (Y < 0) Y = 0, out = true;
            if (p->ulWinWidth + uint32_t(X) > f->nWidth) X = int32_t(f->nWidth - p->ulWinWidth), out = true;
            if (p->ulWinHeight + uint32_t(Y) > f->nHeight) Y = int32_t(f->nHeight - p->ulWinHeight), out = true;
            if (out) VKMM_OSAL_TRACE_INF(0x80, "\nVID_STAB library returned value out of range!\n");
            crop_to_window(f, uint32_t(X) & ~1u, uint32_t(Y) & ~1u, p);
        } else {
            MSP_query(p->hTvs, 1, p->atMtisResult);
            VKMM_OSAL_TRACE_ERR(0x20, "\nMtis res: Status:%d, AG:%d, DG:%d, Exp:%d, Motion:%d!\n",
                                (int)p->atMtisResult[0], (int)(p->atMtisResult[1] >> 8), (int)(p->atMtisResult[2] >> 8),
                                (int)(p->atMtisResult[3] * 125 >> 5), (int)p->atMtisResult[4]);
        }
    }
    if (!p->bBypass) {
        release_prev(p);
        p->pPrevSums = sums, p->ulPrevSumsInfo = sumsInfo;
    }
    CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    VIDEO_STAB_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_FAIL;
    VKMM_OSAL_DeleteSemaphore(p->hDoneSemaphore);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE VidStab_NodeCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* port, void* buffer) {
    auto* p = static_cast<VIDEO_STAB_PRIVATE*>(app);
    if (!p) return MSP_ERROR_NULL_POINTER;
    if (e != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    if (uintptr_t(port) == 1) {
        p->bOutputDone = 1;
    } else if (uintptr_t(port) == 0) {
        p->bInputDone = 1;
        const auto* b = static_cast<const MSP_BUFFER_TYPE*>(buffer);
        if (b && b->pAppPrivate) {
            const auto* r = static_cast<const VIDSTAB_RESULT*>(b->pAppPrivate);
            p->sResultX = r->sOffsetX, p->sResultY = r->sOffsetY;
            p->usResultWeightV = r->usWeightV, p->usResultWeightH = r->usWeightH;
        }
    }
    if (p->bOutputDone && p->bInputDone) {
        p->bOutputDone = p->bInputDone = 0;
        VKMM_OSAL_ReleaseSemaphore(p->hDoneSemaphore);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_VIDEO_STAB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<VIDEO_STAB_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(VIDEO_STAB_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->bBypass = 1;
    if (VKMM_OSAL_CreateSemaphore(&p->hDoneSemaphore, 0) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    MSP_setDoNothingOps(h);
    h->open = open;
    h->control = control;
    h->process = process;
    h->config = config;
    h->deInit = deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
