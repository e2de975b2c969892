// What the two memory-input nodes share (vid_mem_in_iss.cpp holds it):
// the set's slots, open, the start, stop and alternate configuration,
// deInit, the ISP event callback, init, the input half of config and the
// pass with its bounded wait.
#pragma once
#include <string.h>

#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"

namespace mem_in {

using P = MSP_NODE_MEM_IN_PRIVATE;

inline P* priv(MSP_HANDLE h) {
    return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}
inline uint32_t word_at(const uint8_t* sys, uint32_t at) {
    uint32_t v = 0;
    if (sys) memcpy(&v, sys + at, 4);
    return v;
}
inline UCWP_SET_ENTRY* cell(void* set, uint32_t offset) {
    if (!set || offset == MSP_NODE_CAPTURE_NO_ITEM || offset + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    return reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + offset);
}
inline void* slot_data(P* p, void* set, uint32_t slot) {
    UCWP_SET_ENTRY* c = cell(set, p->aSlots[slot]);
    return c ? c->pData : nullptr;
}
inline void publish(P* p, void* set, uint32_t slot, uint32_t kind, void* data) {
    if (UCWP_SET_ENTRY* c = cell(set, p->aSlots[slot])) *c = UCWP_SET_ENTRY{kind, data};
}
inline uint32_t bytes_per_pixel(uint32_t fmt) { return fmt == 2 ? 1u : 2u; }
// The set's own frame for the output: the one in the owner slot, the port
// buffer whose ownership the node registers (null when the slot is empty).
inline BUFMGR_FRAME* packet_frame(P* p, void* set) {
    return static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_MEM_IN_SLOT_OWNED));
}

void raise(MSP_HANDLE h, void* set);
// A frame record of the node's own with its planes from the start's
// allocator, or null.
BUFMGR_FRAME* new_frame(P* p, uint8_t format, uint32_t w, uint32_t h, uint32_t align);
void free_frame(P* p, BUFMGR_FRAME* f);
// Config's common half: the owner slot decides bOwnOutput (the node writes
// into the owner slot's frame when it is that slot's registered owner), the input frame
// gives the pass's input and its kind (YUV: IPIPE bypass; raw, format 19:
// the raw input code 6 in both ISP records, no bypass); the pass record is
// cleared first. Null owner data or input: false.
bool config_input(P* p, MSP_HANDLE h, void* set, OWNER_DATA** pOwner, BUFMGR_FRAME** pIn);
// One pass {3, frames}, a wait of at most MSP_NODE_CAPTURE_PASS_WAIT_MS,
// then {2}; the status of the pass.
MSP_ERROR_TYPE run_pass(P* p, ISP_FRAME_REQUEST* fr);
// Init of either node: the handle's slots, the private record, the
// semaphore, the bring-up component and the ISP driver.
MSP_ERROR_TYPE make(MSP_COMPONENT_TYPE* h, uint32_t nSlots, MSP_ERROR_TYPE (*config)(MSP_HANDLE, uint32_t, void*),
                    MSP_ERROR_TYPE (*process)(MSP_HANDLE, void*, uint32_t));

}  // namespace mem_in
