// "MSP.NODE.CAPTURE_DF" (msp_capture.h): the dark-frame pass. Config makes
// the output frame record from the input's geometry and sets the ISP up for
// a raw pass from memory; process runs the pass (ISP process kind 6), waits
// for the ISP's frame event, replaces the input in its slot with the output
// and publishes the histogram of the pass.
#include <string.h>

#include "memmgr.h"
#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "vkmm_osal.h"

// Swaps a raw frame in a buffer set for the result of one ISP pass from memory. Init makes the
// semaphore and opens the ISP, open copies the slot offsets, and the start command stores the
// frame allocator and the small heap; all of this comes before the first frame. For each frame,
// config leaves a frame record in pOutput and tries to take the ISP, noting success in bOwned, and
// a successful process hands the output to the set and gives the ISP back. The ISP callback runs
// beside process and wakes it through hDone.
#define VKMM_OSAL_TRACE_FILE "src/msp_capture_df"
#include "vkmm_osal_trace.h"

#define DF_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define DF_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using P = MSP_NODE_CAPTURE_DF_PRIVATE;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

// An entry is 8 bytes, so sizeof(UCWP_BUFFER_SET) - 8 is the last offset that fits. A null result
// makes slot_data return null and publish do nothing, so callers can use slots that were not
// configured.
UCWP_SET_ENTRY* cell(void* set, uint32_t offset) {
    if (!set || offset == MSP_NODE_CAPTURE_NO_ITEM || offset + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    return reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + offset);
}
void* slot_data(P* p, void* set, uint32_t slot) {
    UCWP_SET_ENTRY* c = cell(set, p->aSlots[slot]);
    return c ? c->pData : nullptr;
}
void publish(P* p, void* set, uint32_t slot, uint32_t kind, void* data) {
    if (UCWP_SET_ENTRY* c = cell(set, p->aSlots[slot])) *c = UCWP_SET_ENTRY{kind, data};
}

MSP_ERROR_TYPE isp_cfg(P* p, uint32_t index, void* param) { return MSP_config(p->hIsp, index, param); }

// The buffer address is the fifth word of the record, after the four rectangle words, as the
// stereo node's grid_record lays it out. A missing record gives 0.
uint32_t buffer_word(const void* record) {
    return record ? uint32_t(uintptr_t(static_cast<void* const*>(record)[4])) : 0;
}

// Control 4 is the counterpart of control 0 in config. The flag makes a second call harmless, so
// error paths and deinit can call this freely.
void give_back(P* p) {
    if (p->bOwned) MSP_control(p->hIsp, 4, nullptr);
    p->bOwned = 0;
}

// Until process allocates the planes, the record has BUFMGR_NO_PLANE and no frame memory, so only
// the record itself is freed.
void drop_output(P* p) {
    if (!p->pOutput) return;
    if (p->pAlloc && p->pOutput->pPlane[0] != BUFMGR_NO_PLANE) BufMgr_ReleaseFrame(p->pOutput, p->pAlloc);
    VKMM_OSAL_Free(p->pOutput);
    p->pOutput = nullptr;
}

MSP_ERROR_TYPE df_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!h || !ctx || !p || !ctx->pNodeParam) {
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    // The node parameter must be at least as large as aSlots, since the whole array is copied from
    // it.
    memcpy(p->aSlots, ctx->pNodeParam, sizeof p->aSlots);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE df_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        if (!h || !ctx || !p || !ctx->pArg) {
            DF_ERR();
            return MSP_ERROR_FAIL;
        }
        auto* rec = static_cast<MSP_NODE_CAPTURE_START*>(ctx->pArg);
        // Without a frame region pAlloc stays null, and process then fails when it has to allocate
        // the output planes.
        p->pAlloc = rec->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(rec->pFrameRegion)->tAlloc : nullptr;
        p->tMem = TOOLS_MEM_DESC{0, MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>(rec->hSmallHeap))};
        return MSP_ERROR_NONE;
    }
    // Stop frees nothing: an output still held stays until the next config or deinit drops it.
    case MSP_INC_CMD_STOP:
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return MSP_ERROR_NONE;
    default: DF_ERR(); return MSP_ERROR_FAIL;
    }
}

// The output frame and the ISP's raw pass set-up.
MSP_ERROR_TYPE df_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    if (!p || !set) {
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* in = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_CAPTURE_DF_SLOT_RAW));
    auto* copy = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_CAPTURE_DF_SLOT_OWNER_COPY));
    if (!in || !copy) {
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    // An output is left here when the previous config had no successful process after it. Dropping
    // it first keeps the node to one record at a time.
    drop_output(p);
    BUFMGR_FRAME* f = BufMgr_NewFrameRecord(19, in->nWidth, in->nHeight, in->nAllocWidth, 32);
    if (!f) {
        DF_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    p->pOutput = f;
    // The processing descriptor of the pass: the histogram of the whole
    // active window.
    ISP_SETTINGS* s = &copy->tIspParams;
    // The raw input code byte: 6, the arrangement of the format-19 frame.
    // The raw mode byte (the receiver the capture took its frame from) is
    // another byte and stays as the capture left it.
    s->isif80 = 6;
    s->ipipeMask |= 0x800u;
    IPIPE_HIST_SETTINGS& d = p->tModule;
    d.enable = 1, d.b1 = 1, d.b2 = 0, d.b3 = 0, d.binCode = 3, d.b5 = 4, d.b6 = 8, d.b7 = 1;
    memset(p->aWindow, 0, sizeof p->aWindow);
    // The window ends are inclusive: a valid height of 1080 gives last row 1079. The zero test
    // keeps an empty frame at 0 instead of wrapping to 65535.
    p->aWindow[0].e[1] = uint16_t(in->nValidHeight ? in->nValidHeight - 1 : 0);
    p->aWindow[0].e[3] = uint16_t(in->nValidWidth ? in->nValidWidth - 1 : 0);
    d.regions = p->aWindow;
    p->aPair[0] = 1, p->aPair[1] = 0;
    d.bankSelect = p->aPair[0], d.b13 = p->aPair[1];
    memset(p->aBlock, 4, sizeof p->aBlock);
    d.p16 = p->aBlock;
    // The set's settings now point into the private record, and from there to aWindow and aBlock.
    // These are members, not locals, because they must outlast this call until the pass has run.
    s->histogram = &d;
    ISP_CFG_H3A c5{s, buffer_word(slot_data(p, set, MSP_NODE_CAPTURE_DF_SLOT_AEWB)),
                   buffer_word(slot_data(p, set, MSP_NODE_CAPTURE_DF_SLOT_AF))};
    // The pass needs the ISP: take it here, process gives it back.
    if (!p->bOwned && MSP_control(p->hIsp, 0, nullptr) == MSP_ERROR_NONE) p->bOwned = 1;
    if (isp_cfg(p, 5, &c5) != MSP_ERROR_NONE) {
        give_back(p);
        DF_ERR();
        return MSP_ERROR_SYSINIT_FAILED;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE raise(MSP_HANDLE h, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set) : MSP_ERROR_NONE;
}

MSP_ERROR_TYPE df_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* in = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_CAPTURE_DF_SLOT_RAW));
    BUFMGR_FRAME* out = p->pOutput;
    if (!in || !out) {
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    p->pSet = set;
    // This registration is paired with the config 3 call made on each later way out.
    ISP_CFG_HANDLER reg{1, 1, 3};
    MSP_ERROR_TYPE st = isp_cfg(p, 2, &reg);
    if (st != MSP_ERROR_NONE) {
        DF_ERR();
        return st;
    }
    uint8_t ev = 1;
    // Frame memory is taken only when the pass is about to run. An output kept from a failed pass
    // already has its planes and skips this.
    if (out->pPlane[0] == BUFMGR_NO_PLANE) {
        st = p->pAlloc ? BufMgr_AllocFrame(out, p->pAlloc) : MSP_ERROR_FAIL;
        if (st != MSP_ERROR_NONE) {
            isp_cfg(p, 3, &ev);
            DF_ERR();
            return st;
        }
    }
    // The reset clears a late release left by an earlier timed-out pass. It must come before the
    // start, because the callback may fire before the wait begins.
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);
    uint32_t planes[2] = {uint32_t(uintptr_t(out->pPlane[0])), uint32_t(uintptr_t(in->pPlane[0]))};
    ISP_PROCESS_REQUEST rq{6, planes};
    st = MSP_process(p->hIsp, &rq, 0);
    if (st == MSP_ERROR_NONE && VKMM_OSAL_ObtainSemaphore(p->hDone, MSP_NODE_CAPTURE_PASS_WAIT_MS) != VKMM_OSAL_ERR_NONE) {
        // The ISP never ended the pass: stop it, keep the input where it is.
        DF_SAY("Dark-frame pass not completed in time");
        ISP_PROCESS_REQUEST stop{2, nullptr};
        MSP_process(p->hIsp, &stop, 0);
        st = MSP_ERROR_FAIL;
    }
    // On failure the input stays in its slot and the output stays in pOutput, for the next config
    // or deinit to drop.
    if (st != MSP_ERROR_NONE) {
        isp_cfg(p, 3, &ev);
        give_back(p);
        DF_ERR();
        return st;
    }
    // The crop is worked out from the input record, so this must come before the input is freed
    // below.
    ISS_INC_RECT win{int32_t(in->nXOffset), int32_t(in->nYOffset), int32_t(in->nValidWidth),
                     int32_t(in->nValidHeight)};
    iss_inc_scale_rect_to_crop(&win, in, out);
    if (p->pAlloc) BufMgr_ReleaseFrame(in, p->pAlloc);
    VKMM_OSAL_Free(in);
    // The slot is emptied at once so that the set does not keep a pointer to the freed record.
    publish(p, set, MSP_NODE_CAPTURE_DF_SLOT_RAW, UCWP_ENTRY_NONE, nullptr);
    // A failed allocation does not fail the frame: the status slot is published with a null
    // pointer. The query runs before give_back, while the pass's histogram can still be read.
    void* status = RefBuf_AllocAligned(MSP_NODE_CAPTURE_STATUS_BYTES, 32, 0, &p->tMem);
    if (status) {
        ISP_QRY_HIST q{uint32_t(uintptr_t(status)), 0, 3, 0};
        MSP_query(p->hIsp, 2, &q);
    } else {
        DF_ERR();
    }
    isp_cfg(p, 3, &ev);
    give_back(p);
    // The output is the set's now; the next config makes a new one.
    p->pOutput = nullptr;
    publish(p, set, MSP_NODE_CAPTURE_DF_SLOT_RAW, UCWP_ENTRY_FRAME, out);
    publish(p, set, MSP_NODE_CAPTURE_DF_SLOT_STATUS, UCWP_ENTRY_REFBUF, status);
    // Raised last, so the client finds both the output and the status already in the set.
    raise(h, set);
    return MSP_ERROR_NONE;
}

// Init also calls this when it fails halfway, so each handle is tested before use. A second call
// finds no private record and does nothing.
MSP_ERROR_TYPE df_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    drop_output(p);
    if (p->hIsp) give_back(p);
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

MSP_ERROR_TYPE df_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE df_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

// The app argument is the node handle stored in tIspCallback. The event code travels as the
// pointer value of p1, so a null p1 is code 0 and ends the pass just as code 1 does.
MSP_ERROR_TYPE MSP_NODE_CAPTURE_DF_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    P* p = priv(static_cast<MSP_HANDLE>(app));
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    const uint32_t code = uint32_t(uintptr_t(p1));
    if (code == 0 || code == 1) {
        ISP_PROCESS_REQUEST stop{2, nullptr};
        // The ISP is stopped before the release, because process goes on to free the input frame
        // as soon as it wakes.
        MSP_process(p->hIsp, &stop, 0);
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_CAPTURE_DF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        DF_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    // Zero would be a valid offset, the first entry of the set, so unused slots need their own
    // mark. Until open runs, each slot lookup therefore gives null.
    for (uint32_t& s : p->aSlots) s = MSP_NODE_CAPTURE_NO_ITEM;
    // Attached before the steps that can fail, because df_deinit finds the record through the
    // handle.
    h->pCompPrivate = p;
    p->hSelf = h;
    h->open = df_open;
    h->control = df_control;
    h->process = df_process;
    h->config = df_config;
    h->query = df_query;
    h->close = df_nothing;
    h->deInit = df_deinit;
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        // Cleared so that df_deinit does not delete a semaphore that was never made.
        p->hDone = nullptr;
        df_deinit(h);
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    // Filled in before the services are opened, which receive its address, and kept in the private
    // record so that it outlives init.
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_CAPTURE_DF_IspCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        df_deinit(h);
        DF_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
