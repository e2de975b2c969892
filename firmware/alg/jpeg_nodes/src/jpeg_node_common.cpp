// The JPEG pipe nodes' shared framework (jpeg_node_common.h).
#define VKMM_OSAL_TRACE_FILE "src/jpeg_node_common"
#include "jpeg_node_common.h"

// Gives the JPEG nodes their MCU count, start and notice checks, padding rule and encoder event
// handling. A configuration notice runs through notice() and then pad_notice(), which keeps the
// size from before padding for picture_size() to put in the open parameters. While a node waits
// for its encoder, capture_event() is the other side: it stores an error status and releases the
// semaphore.
extern "C" uint32_t JpegCountMcus(uint8_t inputFormat, uint32_t width, uint32_t height) {
    const uint32_t cols = (width + 15) / 16;
    if (inputFormat == 1) return cols * ((height + 15) / 16);
    if (inputFormat == 2) return cols * ((height + 7) / 8);
    return 0;
}

namespace jpeg_node {

MSP_ERROR_TYPE start(void* param, AIBH_BUFFER_ALLOC** alloc, void** heap) {
    auto* pp = static_cast<PIPE_NODE_START_PARAMS**>(param);
    if (!pp || !*pp) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* region = static_cast<FRAME_MEMORY_REGION*>((*pp)->pFrameRegion);
    *alloc = region ? &region->tAlloc : nullptr;
    // Both results may be null with success returned; free_frame() accepts a null allocator.
    if (heap) *heap = (*pp)->hSmallHeap ? MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>((*pp)->hSmallHeap)) : nullptr;
    return MSP_ERROR_NONE;
}

JPEG_NODE_SYSCONFIG_NOTICE* notice(void* param) {
    auto* n = static_cast<JPEG_NODE_SYSCONFIG_NOTICE*>(param);
    // Generation 0 is refused because a cleared node record holds 0 and would take such a notice
    // as already handled.
    if (!n || !n->nGeneration) {
        JN_ERR();
        return nullptr;
    }
    return n;
}

void pad_notice(JPEG_NODE_PAD* pad, TOOLS_VPROP* v, const uint8_t* sys, bool stereo) {
    // Cleared first, so a new aligned size drops the mark of an earlier padding.
    pad->bPadded = 0;
    if (v->eFormat != AIBH_FORMAT_JPEG || (v->nWidth % 16 == 0 && v->nHeight % 16 == 0)) return;
    pad->nSavedWidth = v->nWidth;
    pad->nSavedHeight = v->nHeight;
    if (stereo && b8(sys, JPEG_CFG_VIEW_MODE) == 8) {
        if (b8(sys, JPEG_CFG_VIEW_LAYOUT) == 2) pad->nSavedWidth *= 2;
        if (b8(sys, JPEG_CFG_VIEW_LAYOUT) == 1) pad->nSavedHeight *= 2;
    }
    TOOLS_VPROP_UPDATE u{0, 16, 0, 16, 16};
    Tools_UpdateVProp(v, &u);
    pad->bPadded = 1;
}

MSP_ERROR_TYPE capture_event(MSP_HANDLE node, uint32_t* status, void* sem, MSP_EVENT_TYPE e, void* p1, void* p2) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(node);
    if (!c) return MSP_ERROR_NONE;
    switch (uint32_t(e)) {
    case MSP_ERROR_EVENT:
        *status = uint32_t(uintptr_t(p2));
        if (c->MSP_callback) c->MSP_callback(node, c->pAppData, MSP_ERROR_EVENT, nullptr, nullptr);
        break;
    case MSP_DATA_EVENT:
        // An event with p1 of 1 belongs to the output; the input's return must not wake the
        // waiter.
        if (uint32_t(uintptr_t(p1)) == 1 && sem) VKMM_OSAL_ReleaseSemaphore(sem);
        break;
    case 2:
    case 5:
        if (c->MSP_callback) c->MSP_callback(node, c->pAppData, e, nullptr, nullptr);
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

}  // namespace jpeg_node
