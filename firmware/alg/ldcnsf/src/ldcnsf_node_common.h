// What the lens-distortion and video-noise-filter nodes share: frame-message
// slots, the tuning queries, the records the create parameters point at, the
// hand-on of a node that passes frames, the owner table and padding, the
// node's set-up and provider events, and the live-node count.
#pragma once
#include <stdint.h>
#include <string.h>

#include "bufmgr.h"
#include "cam_alg_context.h"
#include "dcc_server.h"
#include "msp_node_ldcnsf.h"
#include "vkmm_osal_trace.h"

// A lens table of 256 entries of 8192 (no distortion).
#define LDCNSF_FLAT_LUT_16 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192
#define LDCNSF_FLAT_LUT_256                                                                                      \
    LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16,         \
        LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16,     \
        LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16, LDCNSF_FLAT_LUT_16,     \
        LDCNSF_FLAT_LUT_16

namespace ldcnsf_node {

// ---- a node's set-up ----------------------------------------------------------------------
struct NodeOps {
    MSP_ERROR_TYPE (*open)(MSP_HANDLE, void*);
    MSP_ERROR_TYPE (*control)(MSP_HANDLE, uint32_t, void*);
    MSP_ERROR_TYPE (*process)(MSP_HANDLE, void*, uint32_t);
    MSP_ERROR_TYPE (*config)(MSP_HANDLE, uint32_t, void*);
    MSP_ERROR_TYPE (*query)(MSP_HANDLE, uint32_t, void*);
    MSP_ERROR_TYPE (*close)(MSP_HANDLE);
    MSP_ERROR_TYPE (*deInit)(MSP_HANDLE);
};
// The operations into the component, and a zeroed private record of `size`
// bytes (not attached to the component yet); null when it cannot be had.
void* new_private(MSP_COMPONENT_TYPE* h, const NodeOps& ops, uint32_t size);
template <class P>
P* new_private(MSP_COMPONENT_TYPE* h, const NodeOps& ops) {
    return static_cast<P*>(new_private(h, ops, sizeof(P)));
}
// The input-done and output-done semaphores; false, with neither left,
// when one cannot be made.
bool make_done_semaphores(void** inputDone, void** outputDone);
// The provider's data event on port 0 (input done) or 1 (output done)
// releases that port's semaphore.
void port_done(void* port, void* inputDone, void* outputDone);
// The provider's callback of a node whose private record P holds the two
// done semaphores: a data event on port 0 or 1 releases that port's one.
template <class P>
MSP_ERROR_TYPE provider_event(MSP_HANDLE provider, void* appData, MSP_EVENT_TYPE event, void* port, void* buffer) {
    P* p = appData ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(appData)->pCompPrivate) : nullptr;
    if (!provider || !appData || !buffer || !p) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    if (event == MSP_DATA_EVENT) port_done(port, p->hInputDoneSem, p->hOutputDoneSem);
    return MSP_ERROR_NONE;
}

// ---- configuration updates ----------------------------------------------------------------
// True when the owner table names h at the slot.
bool owns(MSP_HANDLE h, const LDCNSF_OWNER_TABLE* owners, uint32_t slot);
// Claims the owner table's entry at the slot for h when it is empty.
void claim(MSP_HANDLE h, LDCNSF_OWNER_TABLE* owners, uint32_t slot);
// Merges the noise filter's padding (32 pixels and 32 lines, alignment 32)
// into frame properties.
void merge_padding(TOOLS_VPROP* v);

// The pipe's start record behind a start's parameter: the allocator of
// its frame region (null without one) into *alloc and true; false for no
// record.
bool start_arg(void* param, AIBH_BUFFER_ALLOC** alloc);
// The camera context of the owner data in a context slot, or null.
CAM_ALG_CONTEXT* context_at(void* msg, uint32_t offset);
// The lens-distortion part of a context's configuration record, or null
// (no context, no configuration record, or no such part).
LDCNSF_CAM_CONFIG* lens_of(const CAM_ALG_CONTEXT* c);
LDCNSF_CAM_CONFIG* lens_of(const CAM_ALG_CONFIG* g);
// The frame of a frame slot (presence 1, 3 or 4), or null.
BUFMGR_FRAME* frame_at(void* msg, uint32_t offset);
// The input's picture into the output frame over the part of the output's
// window that the input's covers (a node that passes frames on): true when
// the picture was copied.
bool hand_on(const BUFMGR_FRAME* in, BUFMGR_FRAME* out);
// A tuning component (second id 1) for the conditions, decoded by the
// parser into the context's records: true when found and decoded.
bool query_alg(MSP_HANDLE dcc, uint8_t algId, const DccConditions* cond, void* ctx[3], DccParser parser);
// The tuning components: true when the record was found and decoded.
bool query_nsf(MSP_HANDLE dcc, const DccConditions* cond, LDCNSF_NSF_DCC_RECORD* out);
bool query_ldc(MSP_HANDLE dcc, uint8_t algId, const DccConditions* cond, LDCNSF_LDC_DCC_RECORD* out);
// The lens parameters, their coefficients and the affine block behind the
// create parameters.
bool alloc_ldc_records(MSP_LDCNSF_CREATE_PARAM* cp);
void free_ldc_records(MSP_LDCNSF_CREATE_PARAM* cp);
// A node's own output frame: the input's record in `format` with planes of
// its own from the allocator; null when either fails.
BUFMGR_FRAME* own_frame(AIBH_BUFFER_ALLOC* alloc, const BUFMGR_FRAME* in, uint8_t format);
// Releases a frame's planes and frees its record (null: nothing).
void drop_frame(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME*& f);
// Moves a descriptor's plane to an address inside it (its size shrinks by
// as much); false when the address is not inside the plane.
bool place_plane(MSP_BUFFER_TYPE* b, uint32_t k, uint32_t address);
// The same count for the two-camera nodes.
void stereo_count_in();
void stereo_count_out();
// ulLdcVnfNodeCount: the first node in starts the coprocessor run-time,
// the last one out stops it.
void node_count_in();
void node_count_out();

// The provider of a node: a new one of the registry's `name` into
// *provider (not opened yet; false and null when the framework gives none),
// or the one it has closed if opened and deinited; both leave *opened 0.
bool new_provider(MSP_HANDLE* provider, uint8_t* opened, MSP_APPCBPARAM_TYPE* callback,
                  const char* name = "MSP.LDCNSF");
void drop_provider(MSP_HANDLE* provider, uint8_t* opened);
// The lens-distortion and noise-filter defaults of the create parameters
// (identity affine, the default lens table, every noise-filter group on
// with the given tables).
void set_defaults(MSP_LDCNSF_CREATE_PARAM* cp, const int16_t* threshold, const int16_t* shading,
                  const int16_t* edge, const int16_t* desaturation);
// A tuning record's noise-filter and lens-distortion parameters into the
// create parameters (the one- and two-camera records share their fields).
template <class R>
void apply_nsf(MSP_LDCNSF_NSF_PARAMS* n, const R* r) {
    n->bLumaEnable = r->bLumaEnable, n->bChromaEnable = r->bChromaEnable;
    n->ucLumaOption = r->ucLumaOption, n->ucChromaOption = r->ucChromaOption, n->ucNsfControl = r->ucNsfControl;
    n->eThresholdSel = r->eThresholdSel, n->eShadingSel = r->eShadingSel;
    n->eEdgeSel = r->eEdgeSel, n->eDesaturationSel = r->eDesaturationSel;
    n->psThreshold = r->asThreshold, n->psShading = r->asShading;
    n->psEdge = r->asEdge, n->psDesaturation = r->asDesaturation;
}
template <class R>
void apply_ldc(MSP_LDCNSF_CREATE_PARAM* cp, const R* r, uint16_t pixelPad) {
    cp->ucLdcInitColor = 4;
    cp->usLdcPixelPad = pixelPad;
    cp->usLdcInitX = r->usInitX, cp->usLdcInitY = r->usInitY;
    cp->ucLdcYInterpolation = r->ucYInterpolation;
    auto* lens = const_cast<MSP_LDCNSF_LENS_PARAMS*>(cp->ptLdcLensParams);
    lens->usLensCentreY = r->usLensCenterV, lens->usLensCentreX = r->usLensCenterH;
    memcpy(const_cast<int16_t*>(cp->psLdcAffine), r->asAffine, sizeof r->asAffine);
    auto* k = const_cast<MSP_LDCNSF_LENS_COEFFS*>(lens->ptLensCoeffs);
    k->ucKvL = r->ucKvl, k->ucKhL = r->ucKhl, k->ucKvU = r->ucKvu, k->ucKhR = r->ucKhr;
    k->usRth = r->usBackMapThreshold;
    k->ucShift = uint8_t(r->usRightShift & 0xFF);
    k->pusLut = r->ausLut;
}

}  // namespace ldcnsf_node
