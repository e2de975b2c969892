// What the video-noise-filter nodes share (vnf_node_common.h).
#define VKMM_OSAL_TRACE_FILE "src/vnf_node_common"
#include "vnf_node_common.h"

#include <string.h>

#include "ldcnsf_node_common.h"

#include "msp_tools.h"
#include "sys_config.h"
#include "iss_inc.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace vnf_node {

namespace {
// Memory comes back zeroed, so pointers and fields that a later step does not set read as null or
// 0; a failed allocation is passed on as null.
void* zalloc(uint32_t n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 4, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}
bool has_plane(const BUFMGR_FRAME* f, uint32_t k) { return f->pPlane[k] && f->pPlane[k] != BUFMGR_NO_PLANE; }
}  // namespace

VNF_CAM_CONFIG* vnf_of(const CAM_ALG_CONTEXT* c) { return c && c->pConfig ? c->pConfig->pVnf : nullptr; }

// set_create_defaults subtracts 32 from each side unconditionally, so a frame must pass here
// first: 64 x 40 leaves 32 x 8, while a height of 39 would round down to no lines.
bool fits(const BUFMGR_FRAME* in) { return in->nValidWidth >= 64 && in->nValidHeight >= 40; }

// All six blocks are requested before the one test; a single failure frees what was obtained and
// leaves cp, *dist and *sc untouched. On success *dist and *sc hand back the distortion and
// scaling records as writable pointers, which free_create_records needs again.
bool alloc_create_records(MSP_VNF_CREATE_PARAM* cp, MSP_VNF_LDC_DISTORTION** dist, MSP_VNF_LDC_SCALING** sc) {
    auto* ldc = static_cast<MSP_VNF_LDC_PARAM*>(zalloc(sizeof(MSP_VNF_LDC_PARAM)));
    auto* a = static_cast<int16_t*>(zalloc(6 * sizeof(int16_t)));
    auto* d = static_cast<MSP_VNF_LDC_DISTORTION*>(zalloc(sizeof(MSP_VNF_LDC_DISTORTION)));
    auto* s = static_cast<MSP_VNF_LDC_SCALING*>(zalloc(sizeof(MSP_VNF_LDC_SCALING)));
    auto* n = static_cast<MSP_VNF_NSF_PARAM*>(zalloc(sizeof(MSP_VNF_NSF_PARAM)));
    auto* t = static_cast<MSP_VNF_TNF_PARAM*>(zalloc(sizeof(MSP_VNF_TNF_PARAM)));
    if (!ldc || !a || !d || !s || !n || !t) {
        VKMM_OSAL_Free(ldc), VKMM_OSAL_Free(a), VKMM_OSAL_Free(d);
        VKMM_OSAL_Free(s), VKMM_OSAL_Free(n), VKMM_OSAL_Free(t);
        return false;
    }
    d->ptScaling = s;
    ldc->ptDistortion = d;
    ldc->psAffine = a;
    cp->ptLdcParams = ldc, cp->ptNsfParams = n, cp->ptTnfParams = t;
    *dist = d, *sc = s;
    return true;
}

// The affine block is reached through the LDC record, so it goes before that record; the
// distortion and scaling records are freed through the caller's own pointers. The pointers are
// nulled so that no freed record stays reachable.
void free_create_records(MSP_VNF_CREATE_PARAM* cp, MSP_VNF_LDC_DISTORTION** dist, MSP_VNF_LDC_SCALING** sc) {
    VKMM_OSAL_Free(*sc);
    if (cp->ptLdcParams) VKMM_OSAL_Free(cp->ptLdcParams->psAffine);
    VKMM_OSAL_Free(*dist);
    VKMM_OSAL_Free(cp->ptTnfParams);
    VKMM_OSAL_Free(cp->ptNsfParams);
    VKMM_OSAL_Free(cp->ptLdcParams);
    *sc = nullptr, *dist = nullptr;
    cp->ptLdcParams = nullptr, cp->ptNsfParams = nullptr, cp->ptTnfParams = nullptr;
}

void set_create_defaults(MSP_VNF_CREATE_PARAM* cp, const BUFMGR_FRAME* in, uint8_t outFormat,
                         const VNF_DCC_RECORD* tables) {
    cp->eOperateMode = MSP_VNF_MODE_LDC_NSF_TNF;
    cp->eInputFormat = MSP_VNF_YUV_FORMAT_YCBCR422;
    cp->eOutputFormat = outFormat == 2 ? MSP_VNF_YUV_FORMAT_YCBCR420 : MSP_VNF_YUV_FORMAT_YCBCR422;
    cp->ulComputeWidth = in->nValidWidth - 32;
    // Rounds down to whole groups of 8 lines: a crop 1084 high gives 1052, then 1048.
    cp->ulComputeHeight = (in->nValidHeight - 32) & ~7u;
    cp->ulInputStride = cp->ulInputStrideChroma = in->nStride;
    MSP_VNF_LDC_PARAM* l = cp->ptLdcParams;
    auto* d = const_cast<MSP_VNF_LDC_DISTORTION*>(l->ptDistortion);
    auto* s = const_cast<MSP_VNF_LDC_SCALING*>(d->ptScaling);
    static const int16_t kIdentity[6] = {4096, 0, 0, 0, 4096, 0};
    l->usInitX = l->usInitY = 0;
    l->ucYInterpolationType = 1;
    memcpy(l->psAffine, kIdentity, sizeof kIdentity);
    d->usLensCenterV = 32, d->usLensCenterH = 40;
    s->pusLut = VNF_DEFAULT_LUT;
    s->ucKvl = s->ucKhl = s->ucKvu = s->ucKhr = 210;
    s->usBackMapThreshold = 0;
    s->usRightShift = 5;
    l->usPixelPad = 6;
    MSP_VNF_NSF_PARAM* n = cp->ptNsfParams;
    n->bLumaEnable = 0, n->bChromaEnable = 1;
    n->ucLumaSetting = 0, n->ucChromaSetting = 1, n->ucFilterSetting = 1;
    // Source 1 selects the built-in table in VNF_SetupLdcNsfTnf, so the pointers set below take
    // effect only once a source is changed to 2.
    n->eThrMode = n->eShdMode = n->eEdgeMode = n->eDsMode = 1;
    if (tables) {
        // These point into the tuning record and copy nothing, so it must stay alive as long as
        // the parameters use them.
        n->psThr = const_cast<int16_t*>(tables->asThr), n->psShd = const_cast<int16_t*>(tables->asShd);
        n->psEdge = const_cast<int16_t*>(tables->asEdge), n->psDs = const_cast<int16_t*>(tables->asDs);
    }
    *cp->ptTnfParams = MSP_VNF_TNF_PARAM{16, 16, 16, 256, 13};
}

uint32_t own_stride(const BUFMGR_FRAME* in) { return in->nWidth; }

bool query_vnf(void* dcc, const DccConditions* cond, VNF_DCC_RECORD* out) {
    void* ctx[3] = {nullptr, nullptr, out};
    return ldcnsf_node::query_alg(dcc, 26, cond, ctx, vnf_dcc_parse);
}

void fill_descriptor(MSP_BUFFER_TYPE* b, const BUFMGR_FRAME* f, uint32_t port, void* msg) {
    memset(b, 0, sizeof *b);
    Tools_FillMspBufHeader(b, f, 0);
    b->nPortIndex = port;
    b->pAppPrivate = msg;
}

void place_crop(BUFMGR_FRAME* o, uint32_t planeOffset) {
    const uint32_t s = iss_inc_get_plane_stride(o, 0);
    o->nYOffset = s ? planeOffset / s : 0;
    o->nXOffset = s ? planeOffset % s : 0;
}

void send_configs(MSP_COMPONENT_TYPE* pr, const MSP_VNF_CREATE_PARAM* cp) {
    MSP_VNF_LDC_PARAM* l = cp->ptLdcParams;
    MSP_VNF_NSF_PARAM* n = cp->ptNsfParams;
    MSP_config(pr, MSP_VNF_CFG_LDC_AFFINE, l->psAffine);
    MSP_config(pr, MSP_VNF_CFG_LDC_INIT, &l->usInitX);
    // A table goes to the noise filter only when its source is the
    // caller's table (mode 2), as at open; otherwise the filter keeps what
    // open gave it (the zeros, the defaults, or no table).
    if (n->eThrMode == 2) MSP_config(pr, MSP_VNF_CFG_NSF_THR, n->psThr);
    if (n->eShdMode == 2) MSP_config(pr, MSP_VNF_CFG_NSF_SHD, n->psShd);
    if (n->eEdgeMode == 2) MSP_config(pr, MSP_VNF_CFG_NSF_EDGE, n->psEdge);
    if (n->eDsMode == 2) MSP_config(pr, MSP_VNF_CFG_NSF_DS, n->psDs);
    MSP_config(pr, MSP_VNF_CFG_TNF, cp->ptTnfParams);
}

void open_key(const MSP_VNF_CREATE_PARAM* cp, VNF_OPEN_KEY* k) {
    memset(k, 0, sizeof *k);
    const MSP_VNF_LDC_PARAM* l = cp->ptLdcParams;
    const MSP_VNF_LDC_DISTORTION* d = l->ptDistortion;
    const MSP_VNF_LDC_SCALING* s = d->ptScaling;
    const MSP_VNF_NSF_PARAM* n = cp->ptNsfParams;
    k->usPixelPad = l->usPixelPad, k->ucYInterpolationType = l->ucYInterpolationType;
    k->usLensCenterV = d->usLensCenterV, k->usLensCenterH = d->usLensCenterH;
    k->aucK[0] = s->ucKvl, k->aucK[1] = s->ucKhl, k->aucK[2] = s->ucKvu, k->aucK[3] = s->ucKhr;
    k->usBackMapThreshold = s->usBackMapThreshold, k->usRightShift = s->usRightShift;
    // The table's contents go into the key, not its address, so a table edited in place yields a
    // different key.
    if (s->pusLut) memcpy(k->ausLut, s->pusLut, sizeof k->ausLut);
    const uint8_t b[9] = {n->bLumaEnable, n->bChromaEnable, n->ucLumaSetting, n->ucChromaSetting, n->ucFilterSetting,
                          n->eThrMode,    n->eShdMode,      n->eEdgeMode,     n->eDsMode};
    memcpy(k->aucNsf, b, sizeof b);
}

// Only forgets the planes; a reference that owns some must go through drop_reference or they leak.
void empty_reference(BUFMGR_FRAME* ref) {
    memset(ref, 0, sizeof *ref);
    ref->eFormat = AIBH_FORMAT(2);
}

// *allocated says whether the reference owns its planes. The release needs the plane pointers, so
// it comes before the emptying; shared planes are just forgotten.
void drop_reference(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME* ref, uint8_t* allocated) {
    if (*allocated) BufMgr_ReleaseFrame(ref, alloc);
    *allocated = 0;
    empty_reference(ref);
}

bool take_reference(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME* ref, uint8_t* allocated, BUFMGR_FRAME*& own) {
    // The old planes go before the record is overwritten. Then only own's record is freed, as its
    // planes now belong to the reference. own must not be null on entry.
    drop_reference(alloc, ref, allocated);
    *ref = *own;
    VKMM_OSAL_Free(own);
    own = nullptr;
    *allocated = 1;
    return true;
}

bool copy_reference(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME* ref, uint8_t* allocated, const BUFMGR_FRAME* o) {
    const bool two = o->eFormat == 2;
    // Frames lacking a needed plane take this path too. *allocated ends up 0, so the reference
    // does not release the shared planes, and they must outlive its use.
    if (o->b2D || !has_plane(o, 0) || (two && !has_plane(o, 1))) {
        // Tiled frames are not copied: the reference shares their planes.
        drop_reference(alloc, ref, allocated);
        *ref = *o;
        ref->nRefCount = 0;
        return true;
    }
    const uint32_t bpp = two ? 1 : 2;
    const bool same = *allocated && ref->eFormat == o->eFormat && ref->nStride == o->nStride && ref->nHeight == o->nHeight;
    if (!same) {
        drop_reference(alloc, ref, allocated);
        *ref = *o;
        ref->nRefCount = 0;
        ref->b2D = 0;
        // Turns the stride back into pixels so that the allocation should come to the same stride:
        // 3840 bytes at 2 per pixel give 1920.
        ref->nAllocWidth = o->nStride / bpp;
        ref->nAlign = 32;
        // The record copied from o still names o's planes and handles; they are cleared so the
        // allocation starts from none.
        for (uint32_t k = 0; k < 4; ++k) ref->pPlane[k] = BUFMGR_NO_PLANE, ref->h2D[k] = BUFMGR_NO_2D_HANDLE;
        // A different stride would break the whole-plane copies, so it counts as failure. The
        // count was set to 0 above, so a nonzero one shows that planes were obtained and must be
        // released. The previous reference is already gone by then.
        if (BufMgr_AllocFrame(ref, alloc) != MSP_ERROR_NONE || ref->nStride != o->nStride) {
            if (ref->nRefCount) BufMgr_ReleaseFrame(ref, alloc);
            empty_reference(ref);
            return false;
        }
        *allocated = 1;
    }
    memcpy(ref->pPlane[0], o->pPlane[0], size_t(o->nStride) * o->nHeight);
    if (two) memcpy(ref->pPlane[1], o->pPlane[1], size_t(o->nStride) * (o->nHeight / 2));
    // The record's windows and words go with the picture; planes, stride
    // and count stay the reference's.
    BUFMGR_FRAME keep = *ref;
    *ref = *o;
    ref->nRefCount = keep.nRefCount, ref->b2D = keep.b2D, ref->nAllocWidth = keep.nAllocWidth;
    ref->nStride = keep.nStride, ref->nAlign = keep.nAlign;
    memcpy(ref->pPlane, keep.pPlane, sizeof ref->pPlane);
    memcpy(ref->h2D, keep.h2D, sizeof ref->h2D);
    return true;
}

void pad_frame(TOOLS_VPROP* frame) { ldcnsf_node::merge_padding(frame); }

namespace {
uint8_t* owner_entry(uint8_t* sys, uint32_t slot) {
    // slot counts 4-byte words from the table's start; beyond the table the result is null, and
    // claim and give-back do nothing.
    return slot < SYS_CONFIG_OWNERSHIP_WORDS ? sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot : nullptr;
}
uint32_t entry_value(const uint8_t* e) {
    uint32_t v;
    memcpy(&v, e, 4);
    return v;
}
CONF_NODE_HEADER* node_at(uint8_t* sys, uint32_t at) { return reinterpret_cast<CONF_NODE_HEADER*>(sys + at); }
}  // namespace

uint8_t* new_tree_update(const CONF_VALIDATE_MSG* u, uint32_t* lastGeneration) {
    // The generation is stored before the caller acts on the update, so a repeat yields null
    // whatever became of the first. The result points into the update's own tree, so edits change
    // the candidate in place.
    if (u->nGeneration == *lastGeneration) return nullptr;
    *lastGeneration = u->nGeneration;
    return reinterpret_cast<uint8_t*>(u->pConfig) + SYS_CONFIG_OFFSET;
}

TOOLS_VPROP* tree_frame(uint8_t* sys) { return reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT2_OUTPUT); }

void tree_stage_off(uint8_t* sys) {
    sys[SYS_CONFIG_STAGE_VNF] = 0;
    CONF_MNG_MarkNodeChanged(node_at(sys, SYS_CONFIG_NODE_PIPE_A_MAIN));
}

void tree_claim(uint8_t* sys, MSP_HANDLE h, uint32_t slot) {
    uint8_t* e = owner_entry(sys, slot);
    // 0 means free, so an owner already entered, this handle included, is left alone and the node
    // stays unmarked.
    if (!e || entry_value(e) != 0) return;
    const uint32_t me = uint32_t(uintptr_t(h));
    memcpy(e, &me, 4);
    CONF_MNG_MarkNodeChanged(node_at(sys, SYS_CONFIG_NODE_SYSTEM_SETTINGS));
}

void tree_give_back(uint8_t* sys, MSP_HANDLE h, uint32_t slot) {
    uint8_t* e = owner_entry(sys, slot);
    // Only the entry's present owner may clear it; the handle is compared by its low 32 bits, the
    // form tree_claim stored.
    if (!e || entry_value(e) != uint32_t(uintptr_t(h))) return;
    memset(e, 0, 4);
    CONF_MNG_MarkNodeChanged(node_at(sys, SYS_CONFIG_NODE_SYSTEM_SETTINGS));
}

}  // namespace vnf_node
