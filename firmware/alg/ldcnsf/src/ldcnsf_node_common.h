// What the lens-distortion nodes share: frame-message slots, the tuning
// queries, the records the create parameters point at, the hand-on of a
// node that passes frames, and the live-node count.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "dcc_server.h"
#include "msp_node_ldcnsf.h"

namespace ldcnsf_node {

// The record of a context slot (any presence), or null.
void* context_at(void* msg, uint32_t offset);
// The frame of a frame slot (presence 1, 3 or 4), or null.
BUFMGR_FRAME* frame_at(void* msg, uint32_t offset);
// The input's picture into the output frame over the part of the output's
// window that the input's covers (a node that passes frames on).
void hand_on(const BUFMGR_FRAME* in, BUFMGR_FRAME* out);
// The tuning components: true when the record was found and decoded.
bool query_nsf(MSP_HANDLE dcc, const DccConditions* cond, LDCNSF_NSF_DCC_RECORD* out);
bool query_ldc(MSP_HANDLE dcc, uint8_t algId, const DccConditions* cond, LDCNSF_LDC_DCC_RECORD* out);
// The lens parameters, their coefficients and the affine block behind the
// create parameters.
bool alloc_ldc_records(MSP_LDCNSF_CREATE_PARAM* cp);
void free_ldc_records(MSP_LDCNSF_CREATE_PARAM* cp);
// ulLdcVnfNodeCount: the first node in starts the coprocessor run-time,
// the last one out stops it.
void node_count_in();
void node_count_out();

}  // namespace ldcnsf_node
