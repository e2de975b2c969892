// What the single-pipe use cases share: their init over the common part of
// the use cases with pipes, and the pieces their constant pipe tables are
// written with.
#pragma once
#include "omx_iss_cam_usecase.h"

namespace ucsingle {

inline uint8_t kActive = 1;

// A port entry: OpenMAX port, wait rule, mask, buffer-set entry number.
constexpr UCWP_PORT_ENTRY port(uint32_t nPort, uint8_t eWait, uint32_t nMask, uint32_t nEntry) {
    return UCWP_PORT_ENTRY{nPort, eWait, nMask, nEntry * 8u, UCWP_NO_SECOND_SLOT, 1, 1};
}

// Allocates the block and its one-word extension, fills the descriptor and
// runs the common init; a failure frees what was taken.
MSP_ERROR_TYPE init_use_case(MSP_COMPONENT_TYPE* h, UC_PIPE_DESC* pipes, UCWP_CHANGED_HOOK changed,
                             UCWP_OPEN_HOOK open);
// The open hook of the preview use cases: the owner in the extension word.
MSP_ERROR_TYPE store_owner(UCWP_BLOCK* d, OMX_HANDLETYPE* pOwner);

}  // namespace ucsingle
