// What the high-speed nodes share: a buffer set's entry at a node's slot
// offset, and words of the system settings.
#pragma once
#include <stdint.h>
#include <string.h>

#include "omx_iss_cam_usecase.h"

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

}  // namespace hs_node
