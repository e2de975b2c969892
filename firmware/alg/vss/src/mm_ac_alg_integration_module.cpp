// "MSP.NODE.MM_AC" (see msp_node_vss.h).
#define VKMM_OSAL_TRACE_FILE "src/mm_ac_alg_integration_module"
#include <string.h>

#include <initializer_list>

#include "cam3a_records.h"
#include "iss_profile.h"
#include "msp_3A.h"
#include "msp_node_vss.h"
#include "msp_pipe_mngr.h"
#include "refbuf.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Crops the left and right frames to the configured window, feeds both cameras' statistics to a
// "MSP.SAC_SMAC" provider and writes the addresses of its two results to the output slots.
// node_start creates the provider, n_config passes it the convergence settings, and n_process
// calls it while the focus of both cameras is settled. The provider answers through
// MM_AC_ProviderCallback, which fills tData and releases the semaphore n_process waits on. n_open
// must come before configuration and processing, as it supplies the slot offsets.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

MM_AC_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<MM_AC_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// A slot entry has its presence byte at offset and its data pointer four bytes further on. memcpy
// reads the pointer without relying on its alignment.
void* slot(void* msg, uint32_t offset) {
    void* p;
    memcpy(&p, static_cast<uint8_t*>(msg) + offset + 4, sizeof p);
    return p;
}
void set_presence(void* msg, uint32_t offset, uint8_t v) { static_cast<uint8_t*>(msg)[offset] = v; }

MSP_ERROR_TYPE report(MSP_HANDLE h, MSP_EVENT_TYPE ev, uint32_t p1, void* p2) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, ev, reinterpret_cast<void*>(uintptr_t(p1)), p2)
                           : MSP_ERROR_NONE;
}

// nScale counts in 128ths, so 256 gives a ratio of 2, horizontally for layout code 1 and
// vertically for code 2. The division drops fractions: 320 also gives 2. Other layouts keep 1 on
// both axes.
void ratios(const VSS_CAMERA_CONFIG* c, uint16_t* v, uint16_t* hz) {
    *v = 1, *hz = 1;
    if (c->nLayoutCode == 1) *hz = uint16_t(c->nScale / 128);
    if (c->nLayoutCode == 2) *v = uint16_t(c->nScale / 128);
}

// The grid for the statistics size into both cameras' settings.
MSP_ERROR_TYPE query_grid(MM_AC_PRIVATE* p, VSS_CAMERA_CONFIG* c, uint32_t w, uint32_t hgt) {
    MSP_VSS_GRID_QUERY q{};
    q.nHeight = uint16_t(hgt), q.nWidth = uint16_t(w);
    ratios(c, &q.nRatioV, &q.nRatioH);
    if (MSP_query(p->hSacSmac, MSP_VSS_QUERY_GRID, &q) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    memcpy(c->aSumsSettings[0], q.aDescriptor, sizeof q.aDescriptor);
    memcpy(c->aSumsSettings[1], q.aDescriptor, sizeof q.aDescriptor);
    return MSP_ERROR_NONE;
}

void release_frame(MM_AC_PRIVATE* p, BUFMGR_FRAME** f) {
    if (!*f) return;
    if (p->pFrameAllocator) BufMgr_ReleaseFrame(*f, p->pFrameAllocator);
    VKMM_OSAL_Free(*f);
    *f = nullptr;
}

void release_stats(uint16_t** s) {
    if (*s) RefBuf_Release(*s);
    *s = nullptr;
}

void release_held(MM_AC_PRIVATE* p) {
    release_frame(p, &p->pHeldLeft), release_frame(p, &p->pHeldRight);
    release_frame(p, &p->pHeldSmallLeft), release_frame(p, &p->pHeldSmallRight);
    release_stats(&p->pHeldStatsLeft), release_stats(&p->pHeldStatsRight);
}

// The cleared handle makes a second call do nothing and tells node_update and n_process that there
// is no provider.
void drop_provider(MM_AC_PRIVATE* p) {
    if (!p->hSacSmac) return;
    MSP_control(p->hSacSmac, MSP_VSS_CTRL_STOP, nullptr);
    static_cast<MSP_COMPONENT_TYPE*>(p->hSacSmac)->close(p->hSacSmac);
    MSP_deInit(p->hSacSmac);
    p->hSacSmac = nullptr;
}

MSP_ERROR_TYPE start_fail(MM_AC_PRIVATE* p) {
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error in MM_AC start hdl.");
    drop_provider(p);
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE node_start(MM_AC_PRIVATE* p, MSP_NODE_CONTEXT* ctx) {
    ISS_ProfileLog3(0x1035, 0, 0);
    const auto* st = ctx && ctx->pArg ? static_cast<const VSS_NODE_START*>(ctx->pArg) : nullptr;
    if (st && st->nTag != VSS_RECORD_TAG) {
        // Another record (a camera pipe's own start record): no camera
        // configuration of ours, so no alignment; frames pass untouched.
        VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "MM_AC: started without its start record, passing frames on");
        if (p->hSacSmac) drop_provider(p);
        p->bForeign = 1, p->bBypass = 1;
        ISS_ProfileLog3(0x1036, 0, 0);
        return MSP_ERROR_NONE;
    }
    p->bForeign = 0;
    VSS_CAMERA_CONTEXT* cam = st ? st->pContext : nullptr;
    VSS_CAMERA_CONFIG* c = cam ? cam->pConfig : nullptr;
    if (!c) return start_fail(p);
    p->pFrameAllocator = st->pAllocator;
    p->pContext = cam;
    // A start without a stop in between would otherwise overwrite the handle and lose the old
    // provider.
    if (p->hSacSmac) drop_provider(p);
    if (MSP_init(&p->hSacSmac, "MSP.SAC_SMAC", MSP_PROFILE_HOST, &p->tCallback) != MSP_ERROR_NONE) {
        // Cleared so that start_fail does not stop and close a handle MSP_init did not deliver.
        p->hSacSmac = nullptr;
        return start_fail(p);
    }
    MSP_VSS_OPEN_PARAM op{};
    op.hDccServer = cam->hDccServer;
    op.nMarginH = 20, op.nMarginV = 20, op.nSmallWidth = 320, op.nSmallHeight = 240;
    op.nFullWidth = c->nFullWidth, op.nFullHeight = c->nFullHeight;
    // A statistics size from an earlier node_update wins over the frame size. The width alone
    // decides for both values, so they come from the same source.
    const uint32_t w = p->ulSumsWidth ? p->ulSumsWidth : c->nFrameWidth;
    const uint32_t hgt = p->ulSumsWidth ? p->ulSumsHeight : c->nFrameHeight;
    op.nFrameWidth = uint16_t(w), op.nFrameHeight = uint16_t(hgt);
    ratios(c, &op.nRatioV, &op.nRatioH);
    if (static_cast<MSP_COMPONENT_TYPE*>(p->hSacSmac)->open(p->hSacSmac, &op) != MSP_ERROR_NONE)
        return start_fail(p);
    if (MSP_control(p->hSacSmac, MSP_VSS_CTRL_START, nullptr) != MSP_ERROR_NONE) return start_fail(p);
    if (query_grid(p, c, w, hgt) != MSP_ERROR_NONE) return start_fail(p);
    // Bypass ends once the provider and the grid are ready. bRequest makes the first frame with
    // settled focus hand over its images too, and the cleared tData keeps write_outputs from
    // writing until there is a result.
    p->bStarted = 1, p->bBypass = 0, p->bRequest = 1;
    memset(&p->tData, 0, sizeof p->tData);
    ISS_ProfileLog3(0x1036, 0, 0);
    return MSP_ERROR_NONE;
}

// Gives back the provider and the held statistics, while held frames stay until the next request
// or n_deinit. bBypass is left as it is; the null provider handle is what keeps n_process from
// calling the provider after a stop.
MSP_ERROR_TYPE node_stop(MM_AC_PRIVATE* p) {
    ISS_ProfileLog3(0x102f, 0, 0);
    p->bForeign = 0;
    if (p->bStarted) {
        drop_provider(p);
        p->bStarted = 0;
    }
    release_stats(&p->pHeldStatsLeft), release_stats(&p->pHeldStatsRight);
    ISS_ProfileLog3(0x102a, 0, 0);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_update(MM_AC_PRIVATE* p, const MMAC_CONFIG_UPDATE* u) {
    if (u && u->nTag != VSS_RECORD_TAG) return MSP_ERROR_NONE;  // another record (the pipe's validation message)
    if (p->bForeign) return MSP_ERROR_NONE;
    if (!u || !u->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    VSS_CAMERA_CONFIG* c = u->pConfig;
    // A new generation brings the window size that n_process crops to, and marks the statistics
    // grid invalid until a grid query below succeeds.
    if (u->nGeneration != p->ulLastConfigGeneration) {
        p->ulLastConfigGeneration = u->nGeneration;
        p->ulWinWidth = c->nWinWidth, p->ulWinHeight = c->nWinHeight;
        c->bSumsValid = 0;
        if (c->pFrameProps) {
            TOOLS_VPROP_UPDATE up{c->nWinWidth / 5, 32, c->nWinHeight / 5, 2, 32};
            Tools_UpdateVProp(c->pFrameProps, &up);
        }
    }
    p->ulSumsWidth = c->nSumsWidth, p->ulSumsHeight = c->nSumsHeight;
    // Without a provider the generation is not recorded, so the same update sent again after a
    // start still runs the query. The size stored above is kept either way for node_start.
    if (p->hSacSmac && c->nSumsGeneration != p->ulLastSumsGeneration && c->nSumsWidth) {
        p->ulLastSumsGeneration = c->nSumsGeneration;
        if (query_grid(p, c, c->nSumsWidth, c->nSumsHeight) != MSP_ERROR_NONE) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        c->bSumsValid = 1;
        // Marked after the settings and bSumsValid are written, so whoever reacts to the mark
        // finds them complete.
        if (c->pSumsNode) CONF_MNG_MarkNodeChanged(c->pSumsNode);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_open(MSP_HANDLE h, void* param) {
    MM_AC_PRIVATE* p = priv(h);
    const auto* ctx = static_cast<const MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aSlots, ctx->pNodeParam, sizeof p->aSlots);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MM_AC_PRIVATE* p = priv(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: return node_start(p, static_cast<MSP_NODE_CONTEXT*>(param));
    case 4: return node_stop(p);
    case 5: return node_update(p, static_cast<const MMAC_CONFIG_UPDATE*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE n_config(MSP_HANDLE h, uint32_t, void* msg) {
    ISS_ProfileLog3(0x103f, 0, 0);
    MM_AC_PRIVATE* p = priv(h);
    // Tested before bStarted, because a foreign start does not set that flag and its
    // configurations would otherwise be reported as errors.
    if (p && p->bForeign) return MSP_ERROR_NONE;
    if (!p || !msg || !p->bStarted) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* cam = static_cast<VSS_CAMERA_CONTEXT*>(slot(msg, p->aSlots[MMAC_SLOT_CONTEXT]));
    if (!cam || !cam->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const VSS_CAMERA_CONFIG* c = cam->pConfig;
    // Mode 3 sends the four selection words first, so they are in place when the mode itself
    // arrives.
    if (c->nConvMode == 3) {
        uint32_t words[4];
        memcpy(words, c->aConvWords, sizeof words);
        MSP_config(p->hSacSmac, MSP_VSS_CONFIG_SELECTED, words);
    }
    MSP_VSS_CONVERGENCE_CONFIG cc{c->nConvMode, c->nConvManual};
    MSP_config(p->hSacSmac, MSP_VSS_CONFIG_CONVERGENCE, &cc);
    // Until the first configuration sets this, h3A is null and n_process treats the focus as
    // unsettled.
    p->h3A = cam->h3A;
    ISS_ProfileLog3(0x1040, 0, 0);
    return MSP_ERROR_NONE;
}

// Stores the result addresses as 32-bit words in the memory the output slots point to, which
// relies on pointers fitting 32 bits. If one result is missing neither word is written, so the
// consumer does not get a mixed pair.
void write_outputs(MM_AC_PRIVATE* p, void* msg) {
    if (!p->tData.pLeft || !p->tData.pRight) return;
    auto* l = static_cast<uint32_t*>(slot(msg, p->aSlots[MMAC_SLOT_OUT_LEFT]));
    auto* r = static_cast<uint32_t*>(slot(msg, p->aSlots[MMAC_SLOT_OUT_RIGHT]));
    if (l) *l = uint32_t(uintptr_t(p->tData.pLeft));
    if (r) *r = uint32_t(uintptr_t(p->tData.pRight));
}

// Takes the slot's frame record over (presence 1: the pipe no longer
// releases it).
BUFMGR_FRAME* hold_frame(MM_AC_PRIVATE* p, void* msg, uint32_t index, BUFMGR_FRAME** held) {
    // The previous frame must go before the pointer is overwritten, or it would be lost. An empty
    // slot leaves *held null.
    release_frame(p, held);
    *held = static_cast<BUFMGR_FRAME*>(slot(msg, p->aSlots[index]));
    if (*held) set_presence(msg, p->aSlots[index], 1);
    return *held;
}

MSP_ERROR_TYPE n_process(MSP_HANDLE h, void* msg, uint32_t) {
    MM_AC_PRIVATE* p = priv(h);
    if (!h || !msg || !p) {
        NODE_ERR();
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error in MSP_MM_AC_INC_process");
        return MSP_ERROR_FAIL;
    }
    if (!p->bBypass) {
        auto* fl = static_cast<BUFMGR_FRAME*>(slot(msg, p->aSlots[MMAC_SLOT_FULL_LEFT]));
        auto* fr = static_cast<BUFMGR_FRAME*>(slot(msg, p->aSlots[MMAC_SLOT_FULL_RIGHT]));
        // Centres the window in each frame: a valid width of 1920 and a window of 1600 give an
        // offset of (1920 - 1600) >> 1 = 160. Both sides have to fit, or the frame keeps its own
        // area.
        for (BUFMGR_FRAME* f : {fl, fr})
            if (f && p->ulWinWidth && p->ulWinWidth <= f->nValidWidth && p->ulWinHeight <= f->nValidHeight) {
                f->nXOffset = (f->nValidWidth - p->ulWinWidth) >> 1;
                f->nYOffset = (f->nValidHeight - p->ulWinHeight) >> 1;
                f->nValidWidth = p->ulWinWidth, f->nValidHeight = p->ulWinHeight;
            }
        // Without a 3A provider (no configuration yet) the focus is not
        // known: as while it is still searching.
        Cam2AStatus st[2];
        memset(st, 0, sizeof st);
        bool settled = false;
        if (p->h3A && p->hSacSmac) {
            MSP_3A_STATUS_PAIR pair{&st[0], &st[1]};
            ISS_ProfileLog3(0x101f, 0, 0);
            // Both cameras must report a status other than 0 and 4, so a pair of 2 and 4 is not
            // settled. A failed query counts as unsettled too.
            if (MSP_query(p->h3A, MSP_3A_QUERY_STATUS, &pair) == MSP_ERROR_NONE)
                settled = st[0].af.status != 0 && st[0].af.status != 4 && st[1].af.status != 0 &&
                          st[1].af.status != 4;
        }
        const auto* sl = static_cast<const VSS_STATS_RECORD*>(slot(msg, p->aSlots[MMAC_SLOT_STATS_LEFT]));
        const auto* sr = static_cast<const VSS_STATS_RECORD*>(slot(msg, p->aSlots[MMAC_SLOT_STATS_RIGHT]));
        // Frames that fail this test skip the provider but still reach write_outputs, which
        // repeats the last result from tData.
        if (settled && sl && sr && sl->pStats && sr->pStats) {
            MSP_SAC_SMAC_INPUT in{};
            in.pStatsFirst = sl->pStats, in.pStatsSecond = sr->pStats;
            // A request hands over images as well as statistics. The flag is cleared before
            // MSP_process, so a new request raised by the callback during that call is not lost.
            if (p->bRequest) {
                in.bRequest = 1;
                p->bRequest = 0;
                BUFMGR_FRAME* a = hold_frame(p, msg, MMAC_SLOT_FULL_LEFT, &p->pHeldLeft);
                BUFMGR_FRAME* b = hold_frame(p, msg, MMAC_SLOT_FULL_RIGHT, &p->pHeldRight);
                release_stats(&p->pHeldStatsLeft), release_stats(&p->pHeldStatsRight);
                // These references keep both statistics buffers alive after the pipe drops its
                // own. They last until the next request, a stop or n_deinit.
                RefBuf_AddRef(sl->pStats), RefBuf_AddRef(sr->pStats);
                p->pHeldStatsLeft = sl->pStats, p->pHeldStatsRight = sr->pStats;
                BUFMGR_FRAME* c = hold_frame(p, msg, MMAC_SLOT_SMALL_LEFT, &p->pHeldSmallLeft);
                BUFMGR_FRAME* d = hold_frame(p, msg, MMAC_SLOT_SMALL_RIGHT, &p->pHeldSmallRight);
                in.pFullFirst = a ? a->pPlane[0] : nullptr, in.pFullSecond = b ? b->pPlane[0] : nullptr;
                in.pSmallFirst = c ? c->pPlane[0] : nullptr, in.pSmallSecond = d ? d->pPlane[0] : nullptr;
            }
            // After a failure the node stays in bypass until a start succeeds, and this frame is
            // not reported. The return comes before the wait, as no data event can be counted on.
            if (MSP_process(p->hSacSmac, &in, 0) != MSP_ERROR_NONE) {
                drop_provider(p);
                p->bStarted = 0, p->bBypass = 1;
                NODE_ERR();
                VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error in MSP_MM_AC_INC_process");
                return MSP_ERROR_FAIL;
            }
            // Waits for the callback's data event; a release that already came during MSP_process
            // lets this pass at once. It must precede write_outputs, because the callback fills
            // tData.
            VKMM_OSAL_ObtainSemaphore(p->hDoneSemaphore, VKMM_OSAL_SUSPEND);
        }
        write_outputs(p, msg);
        ISS_ProfileLog3(0x1020, 0, 0);
    }
    // The same message goes out twice, with 1 and then with 0, for bypassed frames as well.
    report(h, MSP_DATA_EVENT, 1, msg);
    report(h, MSP_DATA_EVENT, 0, msg);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE n_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE n_deinit(MSP_HANDLE h) {
    MM_AC_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    // The provider goes first, because its callback writes into p and releases the semaphore. The
    // held frames follow while p still has their allocator.
    drop_provider(p);
    // The frames of the last request are held beyond stop; they go here.
    release_held(p);
    if (p->hDoneSemaphore) VKMM_OSAL_DeleteSemaphore(p->hDoneSemaphore);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MM_AC_ProviderCallback(MSP_HANDLE, void* appData, MSP_EVENT_TYPE ev, void* p1, void*) {
    auto* p = static_cast<MM_AC_PRIVATE*>(appData);
    if (!p) return MSP_ERROR_NULL_POINTER;
    switch (ev) {
    case MSP_ERROR_EVENT: return MSP_ERROR_NONE;
    case MSP_DATA_EVENT:
        // The result is copied before the release, so n_process wakes to a complete one. A null p1
        // keeps the former result but still ends the wait.
        if (p1) memcpy(&p->tData, p1, sizeof p->tData);
        VKMM_OSAL_ReleaseSemaphore(p->hDoneSemaphore);
        return MSP_ERROR_NONE;
    case MSP_CTRLCMD_EVENT:
        // Value 1 asks for images with the next frame given to the provider, 0 is accepted without
        // effect, and other values are errors.
        if (uintptr_t(p1) == 1) {
            p->bRequest = 1;
            return MSP_ERROR_NONE;
        }
        if (uintptr_t(p1) == 0) return MSP_ERROR_NONE;
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    default: NODE_ERR(); return MSP_ERROR_NULL_POINTER;
    }
}

MSP_ERROR_TYPE MSP_NODE_MM_AC_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<MM_AC_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MM_AC_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->bBypass = 1;
    if (VKMM_OSAL_CreateSemaphore(&p->hDoneSemaphore, 0) != VKMM_OSAL_ERR_NONE) {
        NODE_ERR();
        VKMM_OSAL_Free(p);
        return MSP_ERROR_FAIL;
    }
    p->tCallback.pAppData = p;
    p->tCallback.MSP_callback = MM_AC_ProviderCallback;
    // The component is filled in after everything that can fail, so h is unchanged on error.
    h->pCompPrivate = p;
    h->open = n_open;
    h->control = n_control;
    h->process = n_process;
    h->config = n_config;
    h->query = n_query;
    h->close = n_nothing;
    h->deInit = n_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
