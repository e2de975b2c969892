// The extra-data node (see msp_node_extradata.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_node_extradata.c"
#include "msp_node_extradata.h"

#include <string.h>

#include "bufmgr.h"
#include "msp_pipe_mngr.h"
#include "omx_cam_extradata.h"
#include "vkmm_osal.h"

namespace {

// Lets the extra-data writers add their records to an output frame, then passes the item on. The
// open parameters say where in an item each pointer lies; extradata_process fetches them through
// slot, builds a destination and a request, and dispatches it. An item without a frame or a
// metadata area skips the writing but still goes on, so the pipe does not stall. The private block
// is made in init, filled in open and freed in deInit.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;  // an item the node does not take

MSP_NODE_EXTRADATA_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_NODE_EXTRADATA_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

MSP_ERROR_TYPE failed() {
    VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    return MSP_ERROR_FAIL;
}

// The pointer of the item's slot at `offset`: {word, pointer}.
const uint8_t* slot(const uint8_t* item, uint32_t offset) {
    // An offset of kNoSlot gives null, so callers must allow for a missing pointer.
    if (offset == kNoSlot) return nullptr;
    const uint8_t* p;
    // The pointer follows a 4-byte word: a slot at offset 8 has it at byte 12. It is copied
    // bytewise as that address need not be aligned for a pointer.
    memcpy(&p, item + offset + 4, sizeof p);
    return p;
}

uint32_t fifth_word(const uint8_t* record) {
    uint32_t w = 0;
    // The word at byte 16; a missing record counts as 0.
    if (record) memcpy(&w, record + 16, 4);
    return w;
}

// The writers' view of the output frame (see msp_node_extradata.h).
EXTRADATA_DEST destination_of(const BUFMGR_FRAME& f) {
    EXTRADATA_DEST d{};
    // By default the source equals the output, with offsets 0, so regions map one to one.
    d.nOutWidth = d.nSrcWidth = f.nValidWidth;
    d.nOutHeight = d.nSrcHeight = f.nValidHeight;
    // The detected regions lie in the frame's reference space (the window
    // of the sensor array that the frame shows, tRefWindow): the writer maps
    // them from that window onto the frame.
    if (f.tRefWindow[2] != 0 && f.tRefWindow[3] != 0) {
        // A window {100, 50, 2000, 1500} gives offsets 100 and 50 and a source of 2000 x 1500. A
        // zero width or height means no window and keeps the defaults.
        d.nXOffset = int32_t(f.tRefWindow[0]), d.nYOffset = int32_t(f.tRefWindow[1]);
        d.nSrcWidth = f.tRefWindow[2], d.nSrcHeight = f.tRefWindow[3];
    }
    // Just the low four flag bits: 0x35 gives 5.
    d.nOrientation = f.nFlags & 0xFu;
    // The first two metadata words hold the start and end addresses of the area to write.
    d.pWritePos = reinterpret_cast<uint8_t*>(uintptr_t(f.nMetaData[0]));
    d.pEnd = reinterpret_cast<uint8_t*>(uintptr_t(f.nMetaData[1]));
    return d;
}

MSP_ERROR_TYPE extradata_open(MSP_HANDLE h, void* param) {
    MSP_NODE_EXTRADATA_PRIVATE* p = private_of(h);
    const auto* ctx = static_cast<const MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) return failed();
    const auto* given = static_cast<const MSP_NODE_EXTRADATA_PARAM*>(ctx->pNodeParam);
    // The offsets are copied, so the node does not rely on the caller's parameter block after
    // open.
    memcpy(p->aSlotOffset, given->aSlotOffset, sizeof p->aSlotOffset);
    p->nTag = given->nTag;
    p->nFrameCounter = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE extradata_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_EXTRADATA_PRIVATE* p = private_of(h);
    if (!p || !item) return failed();
    const auto* it = static_cast<const uint8_t*>(item);
    const auto* frame = reinterpret_cast<const BUFMGR_FRAME*>(slot(it, p->aSlotOffset[MSP_NODE_EXTRADATA_SLOT_DEST]));
    if (frame) {
        const EXTRADATA_DEST d = destination_of(*frame);
        const EXTRADATA_DEST* dest = &d;
        EXTRADATA_REQUEST r{};
        r.pContext1 = slot(it, p->aSlotOffset[MSP_NODE_EXTRADATA_SLOT_CONTEXT1]);
        r.pContext2 = slot(it, p->aSlotOffset[MSP_NODE_EXTRADATA_SLOT_CONTEXT2]);
        // Without a system configuration the type mask keeps its initial 0.
        if (const uint8_t* sys = EXTRADATA_ContextSysConfig(r.pContext2))
            memcpy(&r.nTypeMaskLow, sys + SYS_CONFIG_EXTRADATA_TYPE_MASK, 4);
        r.pDest = dest;
        r.nFurther1 = fifth_word(slot(it, p->aSlotOffset[MSP_NODE_EXTRADATA_SLOT_FURTHER1]));
        r.nFurther2 = fifth_word(slot(it, p->aSlotOffset[MSP_NODE_EXTRADATA_SLOT_FURTHER2]));
        r.pHistogram = reinterpret_cast<const uint32_t*>(slot(it, p->aSlotOffset[MSP_NODE_EXTRADATA_SLOT_HISTOGRAM]));
        r.nTag = p->nTag;
        if (dest->pWritePos && dest->pWritePos != EXTRADATA_NO_AREA) {
            // Counts only frames with somewhere to write, starting at 1 after each open; a skipped
            // frame uses up no number.
            r.nFrameCounter = ++p->nFrameCounter;
            r.pWritePos = dest->pWritePos;
            // The request and the destination it points to are locals, so nothing may hold on to
            // them after this call.
            EXTRADATA_DISPATCH(&r);
        }
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    // The null p1 is output index 0, as the base nodes' handlers read it.
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, item);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE extradata_config(MSP_HANDLE h, uint32_t, void* param) {
    return private_of(h) && param ? MSP_ERROR_NONE : failed();
}

MSP_ERROR_TYPE extradata_deinit(MSP_HANDLE h) {
    MSP_NODE_EXTRADATA_PRIVATE* p = private_of(h);
    if (!p) return failed();
    VKMM_OSAL_Free(p);
    // Cleared so that a later call on this handle fails in private_of and does not touch freed
    // memory.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_EXTRADATA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return failed();
    auto* p = static_cast<MSP_NODE_EXTRADATA_PRIVATE*>(
        VKMM_OSAL_Malloc(sizeof(MSP_NODE_EXTRADATA_PRIVATE), 1, 4, 0, nullptr));
    if (!p) return failed();
    VKMM_OSAL_Memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    // The do-nothing operations go in first; installed later they would replace the node's own.
    MSP_setDoNothingOps(h);
    h->open = extradata_open;
    h->process = extradata_process;
    h->config = extradata_config;
    h->deInit = extradata_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
