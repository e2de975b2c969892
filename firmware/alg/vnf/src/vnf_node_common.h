// What the two video-noise-filter nodes share: the camera configuration's
// part, the create parameters' records and defaults, the tuning query, the
// descriptors, the reference frame's keeping, and the configuration
// update's requests.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "conf_mng.h"
#include "cam_alg_context.h"
#include "dcc_server.h"
#include "msp_buffer.h"
#include "msp_node_vnf.h"

namespace vnf_node {

// The video-noise-filter part of a context's configuration record, or null.
VNF_CAM_CONFIG* vnf_of(const CAM_ALG_CONTEXT* c);
// The input's crop leaves a compute area (32 x 8 at least) after the 32
// pixels and 32 lines the filter takes.
bool fits(const BUFMGR_FRAME* in);
// The create parameters' records: the LDC record with its distortion and
// scaling records and the affine block, the NSF and TNF records.
bool alloc_create_records(MSP_VNF_CREATE_PARAM* cp, MSP_VNF_LDC_DISTORTION** dist, MSP_VNF_LDC_SCALING** sc);
void free_create_records(MSP_VNF_CREATE_PARAM* cp, MSP_VNF_LDC_DISTORTION** dist, MSP_VNF_LDC_SCALING** sc);
// Config's create parameters for the input frame: mode 0, 4:2:2 in, the
// output format, the compute size (the crop less 32 each way, the height
// down to a multiple of 8), the input stride, the LDC, NSF and TNF
// defaults; the NSF table pointers only from a record (`tables` not null).
void set_create_defaults(MSP_VNF_CREATE_PARAM* cp, const BUFMGR_FRAME* in, uint8_t outFormat,
                         const VNF_DCC_RECORD* tables);
// The line stride of the node's own output frame for the input.
uint32_t own_stride(const BUFMGR_FRAME* in);
// Component 26 for the conditions into *out; true when found and decoded.
bool query_vnf(void* dcc, const DccConditions* cond, VNF_DCC_RECORD* out);
// A descriptor of the frame's planes with its port and the message.
void fill_descriptor(MSP_BUFFER_TYPE* b, const BUFMGR_FRAME* f, uint32_t port, void* msg);
// The crop position of an output plane-0 offset.
void place_crop(BUFMGR_FRAME* o, uint32_t planeOffset);
// Configuration records 0 to 6 of the create parameters to an opened
// provider (a noise-filter table only when its source is the caller's).
void send_configs(MSP_COMPONENT_TYPE* pr, const MSP_VNF_CREATE_PARAM* cp);
// What of the create parameters only an open gives the provider (the lens
// parameters and table, the noise filter's enables, settings and table
// sources).
void open_key(const MSP_VNF_CREATE_PARAM* cp, VNF_OPEN_KEY* k);

// ---- the reference ------------------------------------------------------------------------
// An empty reference (format 2, no planes): the provider's first frame.
void empty_reference(BUFMGR_FRAME* ref);
// Releases the reference's planes when it holds some, and empties it.
void drop_reference(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME* ref, uint8_t* allocated);
// The node's own output becomes the reference (its planes; its record is
// freed).
bool take_reference(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME* ref, uint8_t* allocated, BUFMGR_FRAME*& own);
// The pipe's output frame is copied into the reference's own planes (kept
// from frame to frame while the layout stays): the pipe may release or
// reuse the frame once it has passed. A tiled frame is shared.
bool copy_reference(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME* ref, uint8_t* allocated, const BUFMGR_FRAME* o);

// ---- configuration updates ----------------------------------------------------------------
// The pipe's own update, {generation, candidate configuration tree}: the
// tree's derived region of an update the node has not taken yet (its
// generation becomes the last one taken), null for a generation taken
// already.
uint8_t* new_tree_update(const CONF_VALIDATE_MSG* u, uint32_t* lastGeneration);
// The derived region's frame properties (the port-2 output node).
TOOLS_VPROP* tree_frame(uint8_t* sys);
// Clears the imaging stages' filter byte and marks its node changed.
void tree_stage_off(uint8_t* sys);
// Merges the filter's padding and alignment into the frame properties.
void pad_frame(TOOLS_VPROP* frame);
// The ownership table's entry at the slot offset (used below 160): put h
// there when it is empty, or clear it when it holds h; either marks the
// table's node changed.
void tree_claim(uint8_t* sys, MSP_HANDLE h, uint32_t slot);
void tree_give_back(uint8_t* sys, MSP_HANDLE h, uint32_t slot);

}  // namespace vnf_node
