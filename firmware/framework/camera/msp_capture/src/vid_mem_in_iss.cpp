// "MSP.NODE.VID_MEM_IN_ISS" (msp_capture.h): start takes the ISP, config
// builds the memory pass from the input frame, process runs it with a
// bounded wait into the node's own frame or the pipe's, deInit releases
// everything init made. What "MSP.NODE.IMG_MEM_IN_ISS" shares with it
// (mem_in_iss.h) lives here too.
#include <string.h>

#include "conf_mng.h"
#include "iss_inc.h"
#include "mem_in_iss.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/vid_mem_in_iss"
#include "vkmm_osal_trace.h"

#define MI_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define MI_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace mem_in {

// The ownership table lies inside the system-settings node.
constexpr uint32_t kOwnershipNode = SYS_CONFIG_NODE_SYSTEM_SETTINGS;

void raise(MSP_HANDLE h, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set);
}

BUFMGR_FRAME* new_frame(P* p, uint8_t format, uint32_t w, uint32_t h, uint32_t align) {
    return BufMgr_NewFrame(p->pAlloc, format, w, h, w, align);
}

void free_frame(P* p, BUFMGR_FRAME* f) {
    if (!f) return;
    if (p->pAlloc) BufMgr_ReleaseFrame(f, p->pAlloc);
    VKMM_OSAL_Free(f);
}

MSP_ERROR_TYPE m_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aSlots, ctx->pNodeParam, p->nSlots * sizeof p->aSlots[0]);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE m_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        // The use case's start record, as every capture-side node gets it:
        // it carries no format byte, so the output format is the
        // configuration's.
        auto* st = ctx ? static_cast<MSP_NODE_CAPTURE_START*>(ctx->pArg) : nullptr;
        if (!st) {
            MI_ERR();
            return MSP_ERROR_FAIL;
        }
        auto* region = static_cast<FRAME_MEMORY_REGION*>(st->pFrameRegion);
        p->pAlloc = region ? &region->tAlloc : nullptr;
        p->hBte = region ? region->hBte : nullptr;
        p->nFormatByte = 0;
        MSP_ERROR_TYPE r = MSP_control(p->hIsp, 0, nullptr);
        ISP_CFG_HANDLER reg{0, 1, 3};
        if (r == MSP_ERROR_NONE) r = MSP_config(p->hIsp, 2, &reg);
        if (r != MSP_ERROR_NONE) {
            MI_ERR();
            return r;
        }
        p->bStarted = 1;
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP: {
        if (!p->bStarted) return MSP_ERROR_NONE;
        uint8_t e0 = 0;
        const MSP_ERROR_TYPE r = MSP_config(p->hIsp, 3, &e0);
        MSP_control(p->hIsp, 4, nullptr);
        p->bStarted = 0;
        if (r != MSP_ERROR_NONE) MI_ERR();
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: {
        auto* m = static_cast<const CONF_VALIDATE_MSG*>(param);
        if (!m || !m->pConfig) {
            MI_ERR();
            return MSP_ERROR_FAIL;
        }
        if (p->bAltSeen && m->nGeneration == p->nAltGeneration) return MSP_ERROR_NONE;
        p->bAltSeen = 1;
        p->nAltGeneration = m->nGeneration;
        uint8_t* sys = reinterpret_cast<uint8_t*>(m->pConfig) + SYS_CONFIG_OFFSET;
        const uint32_t slot = p->aSlots[MSP_NODE_MEM_IN_SLOT_OWNED];
        if (slot < SYS_CONFIG_OWNERSHIP_WORDS && word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot) == 0) {
            const uint32_t self = uint32_t(uintptr_t(h));
            memcpy(sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot, &self, 4);
            CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(sys + kOwnershipNode));
        }
        return MSP_ERROR_NONE;
    }
    default: return MSP_ERROR_FAIL;
    }
}

bool config_input(P* p, MSP_HANDLE h, void* set, OWNER_DATA** pOwner, BUFMGR_FRAME** pIn) {
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_MEM_IN_SLOT_OWNER));
    auto* in = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_MEM_IN_SLOT_INPUT));
    if (!o || !in) return false;
    const uint8_t* sys = o->pSysConfig;
    const uint32_t owned = p->aSlots[MSP_NODE_MEM_IN_SLOT_OWNED];
    p->bOwnOutput = !(owned < SYS_CONFIG_OWNERSHIP_WORDS &&
                      word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * owned) == uint32_t(uintptr_t(h)));
    if (in->eFormat == 0 || in->eFormat == 12 || in->eFormat == 13) {
        p->bYuvInput = 1;
    } else if (in->eFormat == 19) {
        p->bYuvInput = 0;
        // A raw frame (format 19, the sensor's arrangement code 6): the raw
        // input code of the ISP record of the frame information (the set's
        // owner data) and of the camera context (its copy) is 6, and the
        // byte after it, the IPIPE bypass, 0.
        UCWP_SET_ENTRY* info = cell(set, p->aSlots[MSP_NODE_MEM_IN_SLOT_INFO]);
        auto* live = info && (info->eKind & 0xFFu) == UCWP_ENTRY_OWNER ? static_cast<OWNER_DATA*>(info->pData) : nullptr;
        OWNER_DATA* const records[2] = {live, o};
        for (OWNER_DATA* d : records) {
            if (!d) continue;
            d->tIspParams.isif80 = 6;
            d->tIspParams.ipipeBypass = 0;
        }
    }
    ISP_PIPE_REQUEST& r = p->tPass;
    memset(&r, 0, sizeof r);
    r.inPitch = in->nStride / bytes_per_pixel(in->eFormat);
    r.inWidth = in->nValidWidth;
    r.inHeight = in->nValidHeight;
    r.zoomH = r.zoomV = 0x10000;
    r.memInput = 1;
    o->tIspParams.ipipeBypass = p->bYuvInput;
    // The ISP's colour order of the sensor's 2 x 2 cell: 0, R, Gr, Gb, B,
    // for every sensor of this board. The raw input's code 6 is the frame
    // format's arrangement, not an order: read as one it gave order 2 and
    // put each white-balance gain on another cell.
    o->tIspParams.colourOrder = 0;
    r.settings = &o->tIspParams;
    *pOwner = o;
    *pIn = in;
    return true;
}

MSP_ERROR_TYPE run_pass(P* p, ISP_FRAME_REQUEST* fr) {
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);
    p->nPass = 1;
    ISP_PROCESS_REQUEST go{3, fr};
    MSP_ERROR_TYPE st = MSP_process(p->hIsp, &go, 0);
    if (st == MSP_ERROR_NONE &&
        VKMM_OSAL_ObtainSemaphore(p->hDone, MSP_NODE_CAPTURE_PASS_WAIT_MS) != VKMM_OSAL_ERR_NONE) {
        MI_SAY("Memory-input pass not completed in time");
        st = MSP_ERROR_FAIL;
    }
    ISP_PROCESS_REQUEST end{2, nullptr};
    MSP_process(p->hIsp, &end, 0);
    p->nPass = 0;
    return st;
}

namespace {

MSP_ERROR_TYPE m_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    OWNER_DATA* o = nullptr;
    BUFMGR_FRAME* in = nullptr;
    if (!p || !config_input(p, h, set, &o, &in)) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint8_t* sys = o->pSysConfig;
    p->aOut[0] = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
    p->aOut[1] = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
    ISP_PIPE_REQUEST& r = p->tPass;
    BUFMGR_FRAME* out = packet_frame(p, set);
    if (p->bOwnOutput) {
        p->nOutFormat = p->nFormatByte ? p->nFormatByte : uint8_t(word_at(sys, SYS_CONFIG_PORT2_FRAME_FORMAT));
        r.aPitch = r.aChromaPitch = p->aOut[0] * bytes_per_pixel(p->nOutFormat);
    } else if (out) {
        p->nOutFormat = out->eFormat;
        p->aOut[0] = out->nValidWidth, p->aOut[1] = out->nValidHeight;
        // Its planes' strides: a frame in 2-D memory has its container's
        // (16384 for 8-bit, 32768 for 16-bit), whatever its record's stride.
        r.aPitch = iss_inc_get_plane_stride(out, 0);
        r.aChromaPitch = out->pPlane[1] != BUFMGR_NO_PLANE ? iss_inc_get_plane_stride(out, 1) : r.aPitch;
    }
    r.aFormat = uint8_t(Tools_GetAibhFormatType(p->nOutFormat));
    r.aWidth = p->aOut[0];
    r.aHeight = p->aOut[1];
    r.clockScale = 1000;
    ISP_PIPE_REQUEST* rp = &r;
    if (MSP_config(p->hIsp, 11, &rp) != MSP_ERROR_NONE) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE m_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    auto* in = p ? static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_MEM_IN_SLOT_INPUT)) : nullptr;
    if (!p || !set || !in) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    BUFMGR_FRAME* out = p->bOwnOutput ? new_frame(p, p->nOutFormat, p->aOut[0], p->aOut[1], 128) : packet_frame(p, set);
    if (!out) {
        MI_ERR();
        raise(h, set);
        return MSP_ERROR_FAIL;
    }
    ISP_FRAME_REQUEST fr{};
    fr.interfaceInput = 1;
    fr.input = uint32_t(uintptr_t(in->pPlane[0]));
    // A tiled frame of the set is mapped for the pass at the output size.
    ISS_TILED_MAP& map = p->tMap;
    ISS_ClearTiledMap(&map);
    if (!p->bOwnOutput && out->b2D) {
        if (ISS_MapTiledFrame(out, p->aOut[0], p->aOut[1], p->pAlloc, p->hBte, &map) != MSP_ERROR_NONE) {
            MI_ERR();
            raise(h, set);
            return MSP_ERROR_FAIL;
        }
        fr.aLuma = map.aAddress[0];
        fr.aChroma = map.nPlanes > 1 ? map.aAddress[1] : 0;
    } else {
        fr.aLuma = uint32_t(uintptr_t(out->pPlane[0]));
        fr.aChroma = out->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(out->pPlane[1])) : 0;
    }
    const MSP_ERROR_TYPE pass = run_pass(p, &fr);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (map.bMapped) {
        // The contexts go back whatever the pass gave: there are four.
        if (iss_inc_bte_context_control(&map, ISS_BTE_STOP, p->hBte) != MSP_ERROR_NONE)
            MI_SAY("[ERR=%d] %s:[%d]:BTE Context stop failed!\r\n", 2, "src/vid_mem_in_iss", __LINE__);
        if (iss_inc_bte_context_control(&map, ISS_BTE_FLUSH, p->hBte) != MSP_ERROR_NONE)
            MI_SAY("[ERR=%d] %s:[%d]:BTE Context flush failed!\r\n", 2, "src/vid_mem_in_iss", __LINE__);
        if (iss_inc_bte_context_release(&map, p->hBte) != MSP_ERROR_NONE) {
            MI_ERR();
            st = MSP_ERROR_FAIL;
        }
    }
    if (pass != MSP_ERROR_NONE) {
        if (p->bOwnOutput) free_frame(p, out);
        MI_ERR();
        raise(h, set);
        return MSP_ERROR_FAIL;
    }
    out->nTimeStamp[0] = in->nTimeStamp[0], out->nTimeStamp[1] = in->nTimeStamp[1];
    publish(p, set, MSP_NODE_MEM_IN_SLOT_OUTPUT, p->bOwnOutput ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING, out);
    raise(h, set);
    return st;
}

}  // namespace

// Everything init made goes: the semaphore, the ISP driver and the bring-up
// component (closed, then de-initialised).
MSP_ERROR_TYPE m_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    if (p->bStarted) m_control(h, MSP_INC_CMD_STOP, nullptr);
    if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
    if (p->hIsp) MSP_deInit(p->hIsp);
    if (p->hSysInit) {
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit);
        MSP_deInit(p->hSysInit);
    }
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// Close checks only: the handle and its private block.
MSP_ERROR_TYPE m_close(MSP_HANDLE h) {
    if (!priv(h)) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE m_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE make(MSP_COMPONENT_TYPE* h, uint32_t nSlots, MSP_ERROR_TYPE (*config)(MSP_HANDLE, uint32_t, void*),
                    MSP_ERROR_TYPE (*process)(MSP_HANDLE, void*, uint32_t)) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        MI_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_CAPTURE_NO_ITEM;
    p->nSlots = nSlots;
    h->pCompPrivate = p;
    p->hSelf = h;
    h->open = m_open;
    h->control = m_control;
    h->process = process;
    h->config = config;
    h->query = m_query;
    h->close = m_close;
    h->deInit = m_deinit;
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        p->hDone = nullptr;
        m_deinit(h);
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_MEM_IN_IspCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        m_deinit(h);
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // namespace mem_in

extern "C" {

MSP_ERROR_TYPE MSP_NODE_MEM_IN_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    mem_in::P* p = mem_in::priv(static_cast<MSP_HANDLE>(app));
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    if (uintptr_t(p1) == 0 && p->nPass) {
        p->nPass = 0;
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_VID_MEM_IN_ISS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return mem_in::make(h, MSP_NODE_MEM_IN_SLOTS, mem_in::m_config, mem_in::m_process);
}

}  // extern "C"
