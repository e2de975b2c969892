// The buffer-set readers both 3A nodes use (the record in a set's slot, by
// the kind of entry the slot holds) and the node's event to its pipe.
// Included by each node's source inside its unnamed namespace (the 3A
// nodes' and the statistics-generator nodes').
#pragma once

[[maybe_unused]] void* slot(void* item, uint32_t offset) {
    if (!item || offset == MSP_NODE_3A_NO_SLOT) return nullptr;
    void* ptr;
    memcpy(&ptr, static_cast<uint8_t*>(item) + offset + 4, sizeof ptr);
    return ptr;
}

[[maybe_unused]] uint8_t kind_of(void* item, uint32_t offset) {
    return item && offset != MSP_NODE_3A_NO_SLOT ? static_cast<uint8_t*>(item)[offset] : uint8_t(UCWP_ENTRY_NONE);
}

[[maybe_unused]] OWNER_DATA* owner_slot(void* item, uint32_t offset) {
    return kind_of(item, offset) == UCWP_ENTRY_OWNER ? static_cast<OWNER_DATA*>(slot(item, offset)) : nullptr;
}

// A frame record of the buffer manager, or none. A node that writes its
// output into a frame the set does not own (the component's port buffer)
// publishes that frame as "nothing to free" (kind 1): it is still the
// frame, with its crop and time stamp.
[[maybe_unused]] const BUFMGR_FRAME* frame_slot(void* item, uint32_t offset) {
    const uint8_t k = kind_of(item, offset);
    return k == UCWP_ENTRY_FRAME || k == UCWP_ENTRY_OMX_FRAME || k == UCWP_ENTRY_NOTHING
               ? static_cast<const BUFMGR_FRAME*>(slot(item, offset))
               : nullptr;
}

// A record of a node (statistics, faces, exposure report): never a port's
// buffer or the set's own bookkeeping.
[[maybe_unused]] void* record_slot(void* item, uint32_t offset) {
    const uint8_t k = kind_of(item, offset);
    return k == UCWP_ENTRY_BLOCK || k == UCWP_ENTRY_FRAME || k == UCWP_ENTRY_REFBUF ? slot(item, offset) : nullptr;
}

// The data buffer of a statistics record, 0 when there is none.
[[maybe_unused]] uint32_t stats_buffer(void* item, uint32_t offset) {
    const auto* r = static_cast<const MSP_NODE_3A_STATS_RECORD*>(record_slot(item, offset));
    return r ? uint32_t(uintptr_t(r->pBuffer)) : 0;
}

[[maybe_unused]] MSP_ERROR_TYPE report(MSP_HANDLE h, MSP_EVENT_TYPE ev, uint32_t p1, void* p2) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, ev, reinterpret_cast<void*>(uintptr_t(p1)), p2)
                           : MSP_ERROR_NONE;
}
