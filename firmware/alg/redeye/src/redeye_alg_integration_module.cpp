// "MSP.NODE.REDETECT" and "MSP.NODE.RER" (see msp_node_redeye.h): the two
// red-eye stages share one node; the detection stage also takes the frame
// allocator at start and gives the frame back once it has labelled it.
#define VKMM_OSAL_TRACE_FILE "src/redeye_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "label_font.h"
#include "msp_node_redeye.h"
#include "redeye_label.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

constexpr labelfont::Font kFont = labelfont::make_font();
const uint8_t (*const LABEL_FONT)[8] = kFont.g;
char g_text[256];

// What tells the two stages apart.
template <typename P>
struct Stage;
template <>
struct Stage<REDETECT_PRIVATE> {
    static constexpr const char* kLabel = "+REDetect";
    static constexpr int kLabelHeight = 16;
    static void release(REDETECT_PRIVATE* p, void* msg, BUFMGR_FRAME* f) {
        // Only a frame a node allocated for the stage (presence 3) is the
        // stage's to give back; a frame of the pipe (an OpenMAX buffer's,
        // a node's own record) goes on as it came.
        if (!f || !p->pFrameAllocator || static_cast<const uint8_t*>(msg)[p->aOffsets[REDEYE_SLOT_FRAME]] != 3) return;
        BufMgr_ReleaseFrame(f, p->pFrameAllocator);
        VKMM_OSAL_Free(f);
        CamAlg_ClearSlot(msg, p->aOffsets[REDEYE_SLOT_FRAME]);
    }
};
template <>
struct Stage<RER_PRIVATE> {
    static constexpr const char* kLabel = "+RER";
    static constexpr int kLabelHeight = 24;
    static void release(RER_PRIVATE*, void*, BUFMGR_FRAME*) {}
};

template <typename P>
P* priv(MSP_HANDLE h) {
    return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

template <typename P>
MSP_ERROR_TYPE open(MSP_HANDLE h, void* param) {
    P* p = priv<P>(h);
    const uint32_t* off = CamAlg_OpenOffsets(param);
    if (!p || !off) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aOffsets, off, sizeof p->aOffsets);
    p->bBypass = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE control(MSP_HANDLE h, uint32_t cmd, void* param) {
    REDETECT_PRIVATE* p = priv<REDETECT_PRIVATE>(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: {
        // The pipe's start record: its second word, the frame memory
        // region, gives the allocator.
        const CAM_ALG_START_RECORD* r = CamAlg_StartRecord(param);
        if (!r) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        p->pFrameAllocator = CamAlg_StartAllocator(r);
        return MSP_ERROR_NONE;
    }
    case 4:
    case 5: return MSP_ERROR_NONE;
    default: NODE_ERR(); return MSP_ERROR_FAIL;
    }
}

template <typename P>
MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t, void* msg) {
    P* p = priv<P>(h);
    if (!p) return MSP_ERROR_FAIL;
    const CAM_ALG_CONTEXT* c = CamAlg_ContextAt(msg, p->aOffsets[REDEYE_SLOT_CONTEXT]);
    if (!c || !c->pConfig) {
        // No camera configuration: red-eye handling is off.
        if (!c) NODE_ERR();
        p->bBypass = 1;
        return MSP_ERROR_NONE;
    }
    p->bBypass = c->pConfig->bRedEye ? 0 : 1;
    return MSP_ERROR_NONE;
}

template <typename P>
MSP_ERROR_TYPE process(MSP_HANDLE h, void* msg, uint32_t) {
    P* p = priv<P>(h);
    if (!h || !msg || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* f = static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, p->aOffsets[REDEYE_SLOT_FRAME]));
    if (p->bBypass) {
        Stage<P>::release(p, msg, f);
        CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
        return MSP_ERROR_NONE;
    }
    if (!f || f->eFormat != AIBH_FORMAT_UYVY) {
        NODE_ERR();
        CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
        return MSP_ERROR_FAIL;
    }
    if (redeye::draw(f, LABEL_FONT, g_text, Stage<P>::kLabel, Stage<P>::kLabelHeight) != 0) NODE_ERR();
    Stage<P>::release(p, msg, f);
    CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
    return MSP_ERROR_NONE;
}

template <typename P>
MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    P* p = priv<P>(h);
    if (p) VKMM_OSAL_Free(p), static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

template <typename P>
MSP_ERROR_TYPE init(MSP_COMPONENT_TYPE* h) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->bBypass = 1;
    h->pCompPrivate = p;
    MSP_setDoNothingOps(h);
    h->open = open<P>;
    h->process = process<P>;
    h->config = config<P>;
    h->deInit = deinit<P>;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

const uint8_t* REDETECT_Glyph(uint8_t code) { return LABEL_FONT[code]; }

MSP_ERROR_TYPE MSP_NODE_REDETECT_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    const MSP_ERROR_TYPE e = init<REDETECT_PRIVATE>(h);
    if (e == MSP_ERROR_NONE) h->control = control;
    return e;
}

MSP_ERROR_TYPE MSP_NODE_RER_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return init<RER_PRIVATE>(h); }

}  // extern "C"
