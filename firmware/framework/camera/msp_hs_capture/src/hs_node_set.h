// What the high-speed nodes share: a buffer set's entry at a node's slot
// offset, and words of the system settings.
#pragma once
#include <stdint.h>
#include <string.h>

#include "msp.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"

namespace hs_node {

// A slot offset that names no entry of the set.
constexpr uint32_t kNoItem = 0xFFFFFFFFu;

inline uint32_t word_at(const uint8_t* sys, uint32_t at) {
    uint32_t v = 0;
    if (sys) memcpy(&v, sys + at, 4);
    return v;
}
inline uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

// The entry at the node's offset for `slot` (its aSlots), or null for no
// set, no item or an offset outside the set.
template <class P>
UCWP_SET_ENTRY* cell(const P* p, void* set, uint32_t slot) {
    const uint32_t off = p->aSlots[slot];
    if (!set || off == kNoItem || off + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    return reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + off);
}
template <class P>
void* slot_data(const P* p, void* set, uint32_t slot) {
    UCWP_SET_ENTRY* c = cell(p, set, slot);
    return c ? c->pData : nullptr;
}

// The ISP taken for a pass. The driver's start (control 0) makes the
// instance the owner at once when the ISP is free and otherwise queues it
// until the owner stops; either way the grant comes as MSP_CTRLCMD_EVENT 0
// to the instance's callback, which releases `grant`. Nothing is programmed
// before it: the burst's raw-to-YUV pass and the thumbnail passes share the
// ISP. A grant not come in `ms` of board time leaves the queue (control 4)
// and fails.
inline MSP_ERROR_TYPE take_isp(MSP_HANDLE isp, void* grant, uint32_t ms) {
    VKMM_OSAL_ResetSemaphore(grant, 0);
    MSP_ERROR_TYPE st = MSP_control(isp, 0, nullptr);
    if (st != MSP_ERROR_NONE) return st;
    if (VKMM_OSAL_ObtainSemaphore(grant, ms) == VKMM_OSAL_ERR_NONE) return MSP_ERROR_NONE;
    MSP_control(isp, 4, nullptr);
    return MSP_ERROR_FAIL;
}

}  // namespace hs_node
