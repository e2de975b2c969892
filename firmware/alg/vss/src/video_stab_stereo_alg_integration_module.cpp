// "MSP.NODE.VIDEO_STAB_STEREO" (see msp_node_vss.h).
#define VKMM_OSAL_TRACE_FILE "src/video_stab_stereo_alg_integration_module"
#include <string.h>

#include "iss_profile.h"
#include "msp_node_vss.h"
#include "msp_pipe_mngr.h"
#include "refbuf.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Crops frames to the configured output size and hands a "MSP.VSS" provider the statistics of the
// previous and the current frame. node_start creates the provider, node_alt_config supplies the
// crop and frame sizes, and n_config chooses between bypass, standby and full operation. n_process
// puts two result words in the port table, waits for the provider's callback and stores the
// addresses it delivered. tHeld carries the statistics from one frame to the next. n_open must
// come before configuration and processing, as it supplies the port offsets.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

using Priv = MSP_NODE_VIDEO_STAB_STEREO_PRIVATE;

Priv* priv(MSP_HANDLE h) { return h ? static_cast<Priv*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

// The data pointer of the port entry at `offset`.
void* port(void* table, uint32_t offset) {
    void* p;
    memcpy(&p, static_cast<uint8_t*>(table) + offset + 4, sizeof p);
    return p;
}
void set_port(void* table, uint32_t offset, void* data) { memcpy(static_cast<uint8_t*>(table) + offset + 4, &data, sizeof data); }

MSP_ERROR_TYPE report(MSP_HANDLE h, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, ev, p1, p2) : MSP_ERROR_NONE;
}

// Drops the reference n_process took for the kept statistics. With pStats cleared, the next frame
// has no predecessor and is not given to the provider.
void release_held(Priv* p) {
    if (p->tHeld.pStats) RefBuf_Release(p->tHeld.pStats);
    p->tHeld.pStats = nullptr, p->tHeld.nWord = 0;
}

void close_provider(Priv* p) {
    if (!p->hProvider) return;
    // After a failed MSP_process the provider is already closed, so stop and close are skipped and
    // deInit alone remains.
    if (!p->bProviderClosed) {
        MSP_control(p->hProvider, MSP_VSS_CTRL_STOP, nullptr);
        static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->close(p->hProvider);
    }
    MSP_deInit(p->hProvider);
    p->hProvider = nullptr;
    p->bProviderOpen = 0, p->bProviderClosed = 0;
}

MSP_ERROR_TYPE node_start(Priv* p, MSP_NODE_CONTEXT* ctx) {
    ISS_ProfileLog3(0x1037, 0, 0);
    const auto* st = ctx && ctx->pArg ? static_cast<const VSS_NODE_START*>(ctx->pArg) : nullptr;
    if (st && st->nTag != VSS_RECORD_TAG) {
        // Another record (a camera pipe's own start record): no camera
        // configuration of ours, so no stabilisation; frames pass untouched.
        VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "VidStab: started without its start record, passing frames on");
        // While this flag is set, n_config and node_alt_config succeed without effect, so the
        // bypass set below stays.
        p->bForeign = 1;
        p->pLeft = p->pRight = nullptr;
        p->bBypass = 1, p->bStandby = 1;
        ISS_ProfileLog3(0x1038, 0, 0);
        return MSP_ERROR_NONE;
    }
    p->bForeign = 0;
    const VSS_CAMERA_CONTEXT* cam = st ? st->pContext : nullptr;
    const VSS_CAMERA_CONFIG* cfg = cam ? cam->pConfig : nullptr;
    if (!cfg) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // An existing provider is kept over a repeated start. New sizes reach a provider once a stop
    // has removed the old one.
    if (cfg->bVstabEnable && !p->hProvider) {
        if (MSP_init(&p->hProvider, "MSP.VSS", MSP_PROFILE_HOST, &p->tCallback) != MSP_ERROR_NONE) {
            p->hProvider = nullptr;
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        MSP_VSS_OPEN_PARAM op{};
        op.hDccServer = cam->hDccServer;
        op.nMarginH = 20, op.nMarginV = 20, op.nSmallWidth = 320, op.nSmallHeight = 240;
        op.nFullWidth = cfg->nFullWidth, op.nFullHeight = cfg->nFullHeight;
        // A size from node_alt_config wins over the camera's frame size, with the width deciding
        // for both values. It has to arrive before the start that opens the provider.
        op.nFrameWidth = uint16_t(p->nFrameWidth ? p->nFrameWidth : cfg->nFrameWidth);
        op.nFrameHeight = uint16_t(p->nFrameWidth ? p->nFrameHeight : cfg->nFrameHeight);
        op.nRatioH = 1, op.nRatioV = 1;
        // nScale counts in 128ths: 256 with layout code 1 gives a horizontal ratio of 2 and leaves
        // the vertical one at 1.
        if (cfg->nLayoutCode == 1) op.nRatioH = uint16_t(cfg->nScale / 128);
        if (cfg->nLayoutCode == 2) op.nRatioV = uint16_t(cfg->nScale / 128);
        if (static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->open(p->hProvider, &op) != MSP_ERROR_NONE ||
            MSP_control(p->hProvider, MSP_VSS_CTRL_START, nullptr) != MSP_ERROR_NONE) {
            NODE_ERR();
            static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->close(p->hProvider);
            MSP_deInit(p->hProvider);
            // The cleared handle lets the next start try again with a new provider.
            p->hProvider = nullptr;
            return MSP_ERROR_FAIL;
        }
        p->bProviderOpen = 1, p->bProviderClosed = 0;
    } else if (!cfg->bVstabEnable) {
        p->bProviderOpen = 0;
    }
    // Result addresses from an earlier run must not be written out as new ones. The node then
    // stays in bypass until n_config reads the enable flag.
    p->pLeft = p->pRight = nullptr;
    p->bBypass = 1, p->bStandby = 1;
    ISS_ProfileLog3(0x1038, 0, 0);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_stop(Priv* p) {
    ISS_ProfileLog3(0x1030, 0, 0);
    p->bForeign = 0;
    // Statistics from before the stop must not be paired with the first frame after a restart.
    release_held(p);
    if (p->hProvider) close_provider(p);
    ISS_ProfileLog3(0x102B, 0, 0);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_alt_config(Priv* p, const VSS_ALT_PARAM* a) {
    if (a && a->nTag != VSS_RECORD_TAG) return MSP_ERROR_NONE;  // another record (the pipe's validation message)
    if (!a || !a->pRecord) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->bForeign) return MSP_ERROR_NONE;
    const VSS_ALT_CONFIG* r = a->pRecord;
    if (!r->bApplies) return MSP_ERROR_NONE;
    // The crop size is taken once per configuration id, from the output record. n_process limits
    // it to the frame's window later.
    if (a->nId != p->nConfigId && r->pOutput) {
        p->nConfigId = a->nId;
        p->nCropWidth = r->pOutput->nWidth, p->nCropHeight = r->pOutput->nHeight;
        TOOLS_VPROP_UPDATE u{0, 32, 0, 2, 32};
        Tools_UpdateVProp(r->pOutput, &u);
    }
    // Stored even when the id is unchanged, for the next provider that node_start opens.
    p->nFrameWidth = r->nSumsWidth, p->nFrameHeight = r->nSumsHeight;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_open(MSP_HANDLE h, void* param) {
    Priv* p = priv(h);
    const auto* ctx = static_cast<const MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aOffsets, ctx->pNodeParam, sizeof p->aOffsets);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    Priv* p = priv(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: return node_start(p, static_cast<MSP_NODE_CONTEXT*>(param));
    case 4: return node_stop(p);
    case 5: return node_alt_config(p, static_cast<const VSS_ALT_PARAM*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE n_config(MSP_HANDLE h, uint32_t, void* table) {
    ISS_ProfileLog3(0x1041, 0, 0);
    Priv* p = priv(h);
    if (p && p->bForeign) return MSP_ERROR_NONE;
    // A null p or table also ends as a null cam, so the one check below covers them all.
    const auto* cam = p && table ? static_cast<const VSS_CAMERA_CONTEXT*>(port(table, p->aOffsets[VSS_PORT_CONFIG])) : nullptr;
    if (!cam || !cam->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const VSS_CAMERA_CONFIG* cfg = cam->pConfig;
    if (cfg->bVstabEnable && !p->bProviderOpen) {
        // The provider is made at start only.
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->bBypass = cfg->bVstabEnable ? 0 : 1;
    // Standby has an effect when bypass is off: frames are still cropped and statistics kept, but
    // the provider is not called.
    p->bStandby = cfg->bVstabStandby;
    ISS_ProfileLog3(0x1042, 0, 0);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE process_fail(int) {
    NODE_ERR();
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error in MSP_VIDEO_STAB_STEREO_INC_process");
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE n_process(MSP_HANDLE h, void* table, uint32_t) {
    Priv* p = priv(h);
    if (!p || !table) return process_fail(__LINE__);
    // The two result words: each freed by its consumer at the end of the frame.
    auto* left = static_cast<uint32_t*>(VKMM_OSAL_Malloc(4, 1, 4, 0, nullptr));
    auto* right = static_cast<uint32_t*>(VKMM_OSAL_Malloc(4, 1, 4, 0, nullptr));
    if (!left || !right) {
        // Until set_port the words are known here alone, so the one that was allocated has to be
        // freed.
        if (left) VKMM_OSAL_Free(left);
        if (right) VKMM_OSAL_Free(right);
        return process_fail(__LINE__);
    }
    *left = 0, *right = 0;
    // The zeroed words are published before bypass is tested, so the consumer finds them on
    // bypassed frames too. They stay 0 when the provider gives no result.
    set_port(table, p->aOffsets[VSS_PORT_LEFT], left);
    set_port(table, p->aOffsets[VSS_PORT_RIGHT], right);
    if (!p->bBypass) {
        auto* stats = static_cast<VSS_STATS_RECORD*>(port(table, p->aOffsets[VSS_PORT_STATS]));
        if (!stats || !stats->pStats) return process_fail(__LINE__);
        if (!p->nCropWidth || !p->nCropHeight) {
            // No alternate configuration has given the crop size yet: the
            // frame goes on as it is.
            if (!p->bNoCropTraced)
                VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "VidStab: no crop size yet, frames pass uncropped");
            p->bNoCropTraced = 1;
        } else {
            // This reference passes to tHeld at the end of the frame, or is released if the
            // provider fails.
            RefBuf_AddRef(stats->pStats);
            auto* in = static_cast<BUFMGR_FRAME*>(port(table, p->aOffsets[VSS_PORT_IN]));
            auto* out = static_cast<BUFMGR_FRAME*>(port(table, p->aOffsets[VSS_PORT_OUT]));
            if (in) {
                // A crop larger than the window keeps the window (no offset past it).
                const uint32_t cw = p->nCropWidth < in->nValidWidth ? p->nCropWidth : in->nValidWidth;
                // A window of 1920 by 1080 with a crop of 1600 by 900 gives offsets of 160 and 90.
                // With a crop 2000 wide, cw stays 1920 and the offset is 0.
                const uint32_t ch = p->nCropHeight < in->nValidHeight ? p->nCropHeight : in->nValidHeight;
                in->nXOffset = (in->nValidWidth - cw) / 2;
                in->nYOffset = (in->nValidHeight - ch) / 2;
                in->nValidWidth = cw, in->nValidHeight = ch;
                // The output record gets the same window, unless both ports share one record and
                // there is nothing to copy.
                if (out && out != in) {
                    out->nXOffset = in->nXOffset, out->nYOffset = in->nYOffset;
                    out->nValidWidth = in->nValidWidth, out->nValidHeight = in->nValidHeight;
                }
            }
            ISS_ProfileLog3(0x1008, 0, 0);
            if (!p->bStandby) {
                VKMM_OSAL_TRACE_INF(0x20, "VidStab in \"ON\" mode.\n");
                // The provider works on a pair of frames, so a frame with nothing held before it
                // just fills tHeld and keeps both words at 0.
                if (p->tHeld.pStats && p->hProvider && !p->bProviderClosed) {
                    void* in2[2] = {p->tHeld.pStats, stats->pStats};
                    if (MSP_process(p->hProvider, in2, 0) != MSP_ERROR_NONE) {
                        // The provider is closed but its handle kept for close_provider. Later
                        // frames skip it through bProviderClosed and go on cropped, with both
                        // words 0. The reference taken above is dropped, since tHeld does not take
                        // it over.
                        static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->close(p->hProvider);
                        p->bProviderClosed = 1;
                        RefBuf_Release(stats->pStats);
                        return process_fail(__LINE__);
                    }
                    // The callback sets pLeft and pRight before it releases the semaphore, so they
                    // can be read after this wait. Waiting here also keeps in2 and both statistics
                    // buffers in place until the provider has answered.
                    VKMM_OSAL_ObtainSemaphore(p->hSem, VKMM_OSAL_SUSPEND);
                    // With one address missing both words stay 0. The words carry the addresses of
                    // the results, not their values, which relies on pointers fitting 32 bits.
                    if (p->pLeft && p->pRight) {
                        *left = uint32_t(uintptr_t(p->pLeft));
                        *right = uint32_t(uintptr_t(p->pRight));
                    }
                }
            } else {
                VKMM_OSAL_TRACE_INF(0x80, "VidStab in \"STANDBY\" mode.\n");
            }
            ISS_ProfileLog3(0x1009, 0, 0);
            // The current statistics replace the old ones, along with the reference taken above.
            // This also runs in standby, so a switch to full operation has a predecessor at once.
            release_held(p);
            p->tHeld = *stats;
        }
    }
    report(h, MSP_DATA_EVENT, nullptr, table);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE n_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE n_deinit(MSP_HANDLE h) {
    Priv* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    release_held(p);
    // The provider goes before the semaphore and p, because its callback uses both.
    if (p->hProvider) close_provider(p);
    if (p->hSem) VKMM_OSAL_DeleteSemaphore(p->hSem);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_VIDEO_STAB_STEREO_providerCallback(MSP_HANDLE, void* appData, MSP_EVENT_TYPE ev, void* p1,
                                                           void* p2) {
    auto* p = static_cast<Priv*>(appData);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    if (ev == MSP_ERROR_EVENT) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (ev == MSP_DATA_EVENT) {
        // Both addresses are stored before the release, because n_process reads them as soon as it
        // wakes. The data behind them is not copied.
        p->pLeft = static_cast<int16_t*>(p1), p->pRight = static_cast<int16_t*>(p2);
        VKMM_OSAL_ReleaseSemaphore(p->hSem);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_VIDEO_STAB_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->open = n_open;
    h->control = n_control;
    h->process = n_process;
    h->config = n_config;
    h->query = n_query;
    h->close = n_nothing;
    h->deInit = n_deinit;
    auto* p = static_cast<Priv*>(VKMM_OSAL_Malloc(sizeof(Priv), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->bBypass = 1;
    if (VKMM_OSAL_CreateSemaphore(&p->hSem, 0) != VKMM_OSAL_ERR_NONE) {
        NODE_ERR();
        VKMM_OSAL_Free(p);
        return MSP_ERROR_FAIL;
    }
    // The provider's callback gets p back as appData, so p has to outlive the provider.
    p->tCallback.pAppData = p;
    p->tCallback.MSP_callback = MSP_NODE_VIDEO_STAB_STEREO_providerCallback;
    // Attached once the semaphore and callback are ready, so the entry points do not find it half
    // set up.
    h->pCompPrivate = p;
    return MSP_ERROR_NONE;
}

}  // extern "C"
