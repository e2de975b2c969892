// What the lens-distortion nodes share (ldcnsf_node_common.h).
#define VKMM_OSAL_TRACE_FILE "src/ldcnsf_node_common"
#include "ldcnsf_node_common.h"

#include <string.h>

#include "cam_alg_context.h"
#include "ip_run.h"
#include "ldc_ca_dcc.h"
#include "ldcnsf_dcc.h"
#include "msp_pipe_mngr.h"
#include "msp_tools.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

extern "C" {
// Count of live two-camera nodes, changed by stereo_count_in and stereo_count_out; the one-camera
// nodes count in ulLdcVnfNodeCount.
uint32_t ulLdcVnfStereoNodeCount = 0;
}

namespace ldcnsf_node {

// On false *alloc is left as it was, so the caller must not use it.
bool start_arg(void* param, AIBH_BUFFER_ALLOC** alloc) {
    const CAM_ALG_START_RECORD* r = CamAlg_StartRecord(param);
    if (!r) return false;
    *alloc = CamAlg_StartAllocator(r);
    return true;
}

CAM_ALG_CONTEXT* context_at(void* msg, uint32_t offset) { return CamAlg_ContextAt(msg, offset); }

LDCNSF_CAM_CONFIG* lens_of(const CAM_ALG_CONFIG* g) { return g ? g->pLdcNsf : nullptr; }
LDCNSF_CAM_CONFIG* lens_of(const CAM_ALG_CONTEXT* c) { return c ? lens_of(c->pConfig) : nullptr; }

// The byte at the slot's offset tells whether a frame is there; it is read before the slot is
// taken as a frame pointer, so any other kind ends as null, like an unused slot.
BUFMGR_FRAME* frame_at(void* msg, uint32_t offset) {
    if (!msg || offset == CAM_ALG_NO_SLOT) return nullptr;
    const uint8_t kind = static_cast<const uint8_t*>(msg)[offset];
    if (kind != 1 && kind != 3 && kind != 4) return nullptr;
    return static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, offset));
}

namespace {
// A plane can be missing in two ways, as a null pointer or as the BUFMGR_NO_PLANE mark that
// own_frame sets.
bool has_plane(const BUFMGR_FRAME* f, uint32_t k) { return f->pPlane[k] && f->pPlane[k] != BUFMGR_NO_PLANE; }
}  // namespace

// The operations are set even when the allocation fails. The caller attaches the record to the
// component itself, once the rest of its set-up has worked.
void* new_private(MSP_COMPONENT_TYPE* h, const NodeOps& ops, uint32_t size) {
    h->open = ops.open;
    h->control = ops.control;
    h->process = ops.process;
    h->config = ops.config;
    h->query = ops.query;
    h->close = ops.close;
    h->deInit = ops.deInit;
    void* p = VKMM_OSAL_Malloc(size, 1, 4, 0, nullptr);
    if (p) memset(p, 0, size);
    return p;
}

// Both handles must be null on entry: after a failure a non-null *inputDone is taken as a
// semaphore to delete. The deleted handle is not cleared, so the caller has to drop the record
// that holds it.
bool make_done_semaphores(void** inputDone, void** outputDone) {
    if (VKMM_OSAL_CreateSemaphore(inputDone, 0) == VKMM_OSAL_ERR_NONE &&
        VKMM_OSAL_CreateSemaphore(outputDone, 0) == VKMM_OSAL_ERR_NONE)
        return true;
    if (*inputDone) VKMM_OSAL_DeleteSemaphore(*inputDone);
    return false;
}

bool owns(MSP_HANDLE h, const LDCNSF_OWNER_TABLE* owners, uint32_t slot) {
    return slot < LDCNSF_OWNER_ENTRIES && owners && owners->ahOwner[slot] == h;
}

// First come, first served: an entry that is taken stays as it is. The table is marked changed
// only for a new claim, so repeating the call for the same slot has no effect.
void claim(MSP_HANDLE h, LDCNSF_OWNER_TABLE* owners, uint32_t slot) {
    if (slot >= LDCNSF_OWNER_ENTRIES || !owners || owners->ahOwner[slot]) return;
    owners->ahOwner[slot] = h;
    CONF_MNG_MarkNodeChanged(&owners->tHeader);
}

void merge_padding(TOOLS_VPROP* v) {
    TOOLS_VPROP_UPDATE up{32, 32, 32, 1, 32};
    Tools_UpdateVProp(v, &up);
}

// The request lives on this stack frame and the context array on the caller's, so both are valid
// only during the MSP_query call. Which of the three context entries holds the record depends on
// the parser: the noise-filter queries use the last, the lens queries the middle one.
bool query_alg(MSP_HANDLE dcc, uint8_t algId, const DccConditions* cond, void* ctx[3], DccParser parser) {
    if (!dcc) return false;
    DccAlgDataRequest req;
    memset(&req, 0, sizeof req);
    req.algId = algId, req.secondId = 1, req.conditions = cond, req.context = ctx, req.parser = parser;
    return MSP_query(dcc, DCC_QUERY_GET_ALG_DATA, &req) == MSP_ERROR_NONE;
}

// Refuses a missing frame, the same frame on both sides, differing formats, a missing first plane
// or a 2D frame; only the latter three are traced.
bool hand_on(const BUFMGR_FRAME* in, BUFMGR_FRAME* out) {
    if (!in || !out || in == out) return false;
    if (in->eFormat != out->eFormat || !has_plane(in, 0) || !has_plane(out, 0) || in->b2D || out->b2D) {
        VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "LDCNSF: frame not handed on (formats %u and %u)", in->eFormat,
                            out->eFormat);
        return false;
    }
    // The copy works on a temporary record cut to the smaller size each way, so the output keeps
    // its own valid size. An input of 640x480 and an output of 608x448 copy 608x448.
    BUFMGR_FRAME window = *out;
    window.nValidWidth = in->nValidWidth < out->nValidWidth ? in->nValidWidth : out->nValidWidth;
    window.nValidHeight = in->nValidHeight < out->nValidHeight ? in->nValidHeight : out->nValidHeight;
    Tools_CopyFrame(&window, in);
    memcpy(out->nMetaData, in->nMetaData, sizeof out->nMetaData);
    memcpy(out->nTimeStamp, in->nTimeStamp, sizeof out->nTimeStamp);
    return true;
}

bool query_nsf(MSP_HANDLE dcc, const DccConditions* cond, LDCNSF_NSF_DCC_RECORD* out) {
    void* ctx[3] = {nullptr, nullptr, out};
    return query_alg(dcc, 21, cond, ctx, ldcnsf_dcc_parse_nsf);
}

// Component 23 has a parser of its own; other ids go through the common lens parser into the same
// record type.
bool query_ldc(MSP_HANDLE dcc, uint8_t algId, const DccConditions* cond, LDCNSF_LDC_DCC_RECORD* out) {
    void* ctx[3] = {nullptr, out, nullptr};
    return query_alg(dcc, algId, cond, ctx, algId == 23 ? ldc_ca_dcc_parse : ldcnsf_dcc_parse_ldc);
}

// All three blocks or none: cp is written only after each allocation has worked, so a failure
// leaves it unchanged.
bool alloc_ldc_records(MSP_LDCNSF_CREATE_PARAM* cp) {
    auto* lens = static_cast<MSP_LDCNSF_LENS_PARAMS*>(VKMM_OSAL_Malloc(sizeof(MSP_LDCNSF_LENS_PARAMS), 1, 4, 0, nullptr));
    auto* k = static_cast<MSP_LDCNSF_LENS_COEFFS*>(VKMM_OSAL_Malloc(sizeof(MSP_LDCNSF_LENS_COEFFS), 1, 4, 0, nullptr));
    auto* a = static_cast<int16_t*>(VKMM_OSAL_Malloc(6 * sizeof(int16_t), 1, 4, 0, nullptr));
    if (!lens || !k || !a) {
        VKMM_OSAL_Free(lens);
        VKMM_OSAL_Free(k);
        VKMM_OSAL_Free(a);
        return false;
    }
    memset(lens, 0, sizeof *lens);
    memset(k, 0, sizeof *k);
    memset(a, 0, 6 * sizeof(int16_t));
    lens->ptLensCoeffs = k;
    cp->ptLdcLensParams = lens;
    cp->psLdcAffine = a;
    return true;
}

// The coefficients hang off the lens record and must go before it. Clearing both pointers keeps a
// later call from freeing the same blocks again.
void free_ldc_records(MSP_LDCNSF_CREATE_PARAM* cp) {
    auto* lens = const_cast<MSP_LDCNSF_LENS_PARAMS*>(cp->ptLdcLensParams);
    if (lens) VKMM_OSAL_Free(const_cast<MSP_LDCNSF_LENS_COEFFS*>(lens->ptLensCoeffs));
    VKMM_OSAL_Free(lens);
    VKMM_OSAL_Free(const_cast<int16_t*>(cp->psLdcAffine));
    cp->ptLdcLensParams = nullptr;
    cp->psLdcAffine = nullptr;
}

// Size, stride, metadata and time stamp come over with the copied record. The fields that tie it
// to the input's memory are then reset, so that the new frame never shares or releases the input's
// planes.
BUFMGR_FRAME* own_frame(AIBH_BUFFER_ALLOC* alloc, const BUFMGR_FRAME* in, uint8_t format) {
    auto* o = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
    if (!o) return nullptr;
    *o = *in;
    o->nRefCount = 0;
    o->b2D = 0;
    o->eFormat = format;
    o->nAllocWidth = in->nWidth;
    for (uint32_t k = 0; k < 4; ++k) o->pPlane[k] = BUFMGR_NO_PLANE, o->h2D[k] = BUFMGR_NO_2D_HANDLE;
    if (BufMgr_AllocFrame(o, alloc) != MSP_ERROR_NONE) {
        VKMM_OSAL_Free(o);
        return nullptr;
    }
    return o;
}

// The pointer is taken by reference and cleared, so an error path may drop the same variable
// twice.
void drop_frame(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME*& f) {
    if (!f) return;
    BufMgr_ReleaseFrame(f, alloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}

// Addresses are compared as 32-bit values, and the check against the base comes first because the
// unsigned difference would wrap. With a base of 0x1000 and a length of 0x400, address 0x1100
// leaves 0x300 bytes from there on.
bool place_plane(MSP_BUFFER_TYPE* b, uint32_t k, uint32_t address) {
    const uint32_t base = uint32_t(uintptr_t(b->pBuffer[k]));
    if (address < base || address - base > b->nAllocLen[k]) return false;
    b->nAllocLen[k] -= address - base;
    b->pBuffer[k] = reinterpret_cast<uint8_t*>(uintptr_t(address));
    return true;
}

bool new_provider(MSP_HANDLE* provider, uint8_t* opened, MSP_APPCBPARAM_TYPE* callback, const char* name) {
    MSP_HANDLE hp = nullptr;
    *opened = 0;
    // A null handle counts as a failure even when the call reports success.
    if (MSP_init(&hp, name, MSP_PROFILE_REMOTE, callback) != MSP_ERROR_NONE || !hp) {
        *provider = nullptr;
        return false;
    }
    *provider = hp;
    return true;
}

// Close has to come before deinit, and only for a provider that was opened.
void drop_provider(MSP_HANDLE* provider, uint8_t* opened) {
    if (*provider) {
        if (*opened) static_cast<MSP_COMPONENT_TYPE*>(*provider)->close(*provider);
        MSP_deInit(*provider);
    }
    *opened = 0;
    *provider = nullptr;
}

// The port argument is a number carried in a pointer; other ports release nothing.
void port_done(void* port, void* inputDone, void* outputDone) {
    if (uintptr_t(port) == 0) VKMM_OSAL_ReleaseSemaphore(inputDone);
    else if (uintptr_t(port) == 1) VKMM_OSAL_ReleaseSemaphore(outputDone);
}

// Writes through the lens, coefficient and affine pointers, so alloc_ldc_records must have
// succeeded on cp. The four noise-filter tables are stored as pointers and must outlive their use
// through cp.
void set_defaults(MSP_LDCNSF_CREATE_PARAM* cp, const int16_t* threshold, const int16_t* shading,
                  const int16_t* edge, const int16_t* desaturation) {
    // Two rows of three, with 4096 standing for one on the diagonal.
    static const int16_t kIdentity[6] = {4096, 0, 0, 0, 4096, 0};
    memcpy(const_cast<int16_t*>(cp->psLdcAffine), kIdentity, sizeof kIdentity);
    cp->ucLdcInitColor = 4;
    cp->usLdcPixelPad = 6;
    auto* lens = const_cast<MSP_LDCNSF_LENS_PARAMS*>(cp->ptLdcLensParams);
    auto* k = const_cast<MSP_LDCNSF_LENS_COEFFS*>(lens->ptLensCoeffs);
    lens->usLensCentreY = 32, lens->usLensCentreX = 40;
    cp->ucLdcYInterpolation = 1;
    k->ucKvL = k->ucKhL = k->ucKvU = k->ucKhR = 210;
    k->usRth = 0;
    k->pusLut = LDCNSF_DEFAULT_LUT;
    k->ucShift = 5;
    MSP_LDCNSF_NSF_PARAMS& n = cp->tNsfParams;
    n.bLumaEnable = n.bChromaEnable = n.ucLumaOption = n.ucChromaOption = n.ucNsfControl = 1;
    n.eThresholdSel = n.eShadingSel = n.eEdgeSel = n.eDesaturationSel = 1;
    n.psThreshold = threshold, n.psShading = shading, n.psEdge = edge, n.psDesaturation = desaturation;
}

void stereo_count_in() {
    if (ulLdcVnfStereoNodeCount++ == 0) IP_Run_Init();
}
void stereo_count_out() {
    // The test for zero first keeps an unmatched call from wrapping the unsigned count.
    if (ulLdcVnfStereoNodeCount && --ulLdcVnfStereoNodeCount == 0) IP_Run_Deinit();
}

void node_count_in() {
    if (ulLdcVnfNodeCount++ == 0) IP_Run_Init();
}
void node_count_out() {
    if (ulLdcVnfNodeCount && --ulLdcVnfNodeCount == 0) IP_Run_Deinit();
}

}  // namespace ldcnsf_node
