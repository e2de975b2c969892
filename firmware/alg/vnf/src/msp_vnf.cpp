// "MSP.VNF" (see msp_vnf.h): parameters, checks, the provider's life, the
// frame path and the weight table of the temporal filter.
#define VKMM_OSAL_TRACE_FILE "src/msp_vnf"
#include "msp_vnf.h"

#include <string.h>

#include "cpis.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "msp_buffer.h"
#include "msp_ldcnsf.h"
#include "msp_tools.h"
#include "resource_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Runs frames through the coprocessor from pairs of buffers: one call of process() brings the
// input and its reference, another the output, and the second of the pair starts the hardware.
// Before that, init makes the private block and resource handles, and open builds and registers
// the coprocessor record; config only stores settings, which the next started frame writes to the
// registers. The completion callback hands both buffers back to the application. The pair flags,
// the frame in flight and the output offsets are shared by all instances, so one pair is gathered
// at a time.
#define VNF_FAIL(fn) VKMM_OSAL_TRACE_ERR(0x1, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, fn, __LINE__)
#define VNF_CHECK_FAIL(fn, text) \
    VKMM_OSAL_TRACE_ERR(0x1, "Error :: %s : %s : %d :: Exiting because : %s\n", VKMM_OSAL_TRACE_FILE, fn, __LINE__, text)

namespace {

// One frame of one instance in flight (the completion callback reads it).
struct VNF_MODULE_STATE {
    // Set by the two calls of a pair and cleared together just before the start; while a flag is
    // set, a second buffer for that port is refused, whichever instance sends it.
    uint8_t bInputReceived, bOutputReceived;
    MSP_COMPONENT_TYPE* hInFlight;
    // Byte offsets into the output planes, set by open and copied into each completed output
    // buffer. The latest successful open decides them for every instance.
    uint32_t ulLumaOffset, ulChromaOffset;
    VNF_PRIVATE* pInOwner;  // whose buffer set each flag
    VNF_PRIVATE* pOutOwner;
};
VNF_MODULE_STATE g_state = {};

// Indexed by MSP_VNF_CONFIG_INDEX; config() copies exactly this many bytes, so an entry must match
// both the caller's record and the private block's space for it.
constexpr uint32_t kConfigSize[7] = {12, 4, 36, 32, 24, 8, 10};
// Entry i is the id behind hRes[i], so this order must follow the VNF_RES_ slots.
constexpr RM_RESOURCE_ID kInitIds[VNF_RES_COUNT] = {14, 10, 9, 8, 23, 24};
constexpr uint32_t kCoefA = 0x50030000, kCoefB = 0x50034000;
const int16_t kZero[18] = {};

// The zero fill matters beyond the values: free_blocks() and undo_init() tell what was made by
// testing pointers for null.
void* zalloc(uint32_t n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 4, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}

// Gives null for a null handle as well as for a component without a private block, so callers can
// cover both with one test.
VNF_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<VNF_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

uint32_t rm_callback(RM_CALLBACK_CONDITION, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) { return 0; }

// The clear mask is applied before the set mask, so a bit named in both ends up set. This is a
// plain read, change and write with no lock.
void set_bits32(uint32_t a, uint32_t set, uint32_t clear) { hw_write32(a, (hw_read32(a) & ~clear) | set); }
uint32_t addr(const uint8_t* p) { return uint32_t(uintptr_t(p)); }
// The lower bound belongs to the range and the upper one does not. A null plane is 0 and so counts
// as not tiled.
bool tiled(uint32_t a) { return a >= 0x60000000u && a < 0x77FFFFFFu; }

// ---- records of the private block ------------------------------------------------------------

void free_blocks(VNF_PRIVATE* p) {
    // The inner tables go first, since their pointers are lost with the record that holds them. A
    // block left half built by alloc_blocks() can be passed too.
    if (p->ptLdc) VKMM_OSAL_Free(p->ptLdc->psAffine);
    VKMM_OSAL_Free(p->ptLdc);
    if (p->ptNsf) {
        VKMM_OSAL_Free(p->ptNsf->psThr);
        VKMM_OSAL_Free(p->ptNsf->psShd);
        VKMM_OSAL_Free(p->ptNsf->psEdge);
        VKMM_OSAL_Free(p->ptNsf->psDs);
    }
    VKMM_OSAL_Free(p->ptNsf);
    VKMM_OSAL_Free(p->ptTnf);
    IP_RUN_FreeAlgoObj(p->pAlgo);
    // Cleared so that no freed record stays reachable through the private block.
    p->ptLdc = nullptr, p->ptNsf = nullptr, p->ptTnf = nullptr, p->pAlgo = nullptr;
}

// Returns false at the first failed allocation and leaves the earlier blocks in place; the caller
// frees them through undo_init().
bool alloc_blocks(VNF_PRIVATE* p) {
    p->ptLdc = static_cast<MSP_VNF_LDC_PARAM*>(zalloc(sizeof(MSP_VNF_LDC_PARAM)));
    if (!p->ptLdc || !(p->ptLdc->psAffine = static_cast<int16_t*>(zalloc(12)))) return false;
    p->ptNsf = static_cast<MSP_VNF_NSF_PARAM*>(zalloc(sizeof(MSP_VNF_NSF_PARAM)));
    if (!p->ptNsf) return false;
    MSP_VNF_NSF_PARAM* n = p->ptNsf;
    if (!(n->psThr = static_cast<int16_t*>(zalloc(36))) || !(n->psShd = static_cast<int16_t*>(zalloc(32))) ||
        !(n->psEdge = static_cast<int16_t*>(zalloc(24))) || !(n->psDs = static_cast<int16_t*>(zalloc(8))))
        return false;
    if (!(p->ptTnf = static_cast<MSP_VNF_TNF_PARAM*>(zalloc(sizeof(MSP_VNF_TNF_PARAM))))) return false;
    // tParams points at the private copies from here on. open() copies the other fields one by one
    // so as not to replace these pointers with the caller's.
    p->tParams.ptLdcParams = p->ptLdc, p->tParams.ptNsfParams = p->ptNsf, p->tParams.ptTnfParams = p->ptTnf;
    return IP_RUN_AllocAlgoObj(&p->pAlgo);
}

// ---- resources ---------------------------------------------------------------------------------

MSP_ERROR_TYPE acquire(VNF_PRIVATE* p) {
    // Read afresh at each call: the first two resources are wanted for each frame, the other four
    // only when their module is enabled in the record.
    const uint8_t* en = p->pAlgo->pModuleEnable;
    // The order of acquisition differs from the slot order: the LDC's resource, slot 3, comes
    // before the noise filter's, slot 2.
    const int slots[6] = {VNF_RES_14, VNF_RES_10, VNF_RES_8, VNF_RES_9, VNF_RES_23, VNF_RES_24};
    const bool wanted[6] = {true, true, en[IP_RUN_EN_LDC] != 0, en[IP_RUN_EN_NSF] != 0, en[IP_RUN_EN_IMXA] != 0,
                            en[IP_RUN_EN_IMXB] != 0};
    for (int i = 0; i < 6; ++i) {
        if (!wanted[i]) continue;
        RM_ResourceStatus rs;
        memset(&rs, 0, sizeof rs);
        rs.nSize = 16;
        // A failure leaves the resources taken so far held, so the caller must follow with
        // release().
        if (!p->hRes[slots[i]] || RM_AcquireResource(p->hClient, p->hRes[slots[i]], &rs) != RM_STATUS_SUCCESS)
            return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Releases every held resource in the handles' order; 2 when a release fails.
MSP_ERROR_TYPE release(VNF_PRIVATE* p) {
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // Goes on after a failed release, so one bad handle does not keep the others held. Handles
    // that are not acquired are passed over, which lets it run after a partial acquire().
    for (int s = 0; s < VNF_RES_COUNT; ++s)
        if (p->hRes[s] && p->hRes[s]->bAcquired && RM_ReleaseResource(p->hClient, p->hRes[s]) != RM_STATUS_SUCCESS)
            st = MSP_ERROR_FAIL;
    return st;
}

// ---- the tiled-buffer rule ---------------------------------------------------------------------

// The address the record takes for a plane bound to DMA channel `ch`, with
// the channel's control and line offset set by the rule.
uint32_t bind_plane(const VNF_PRIVATE* p, uint32_t a, int ch, bool chroma, uint32_t viewW, uint32_t viewH) {
    // Each channel's registers lie 0x30 bytes apart; channel 2, for instance, has its control at
    // 0x500202E0 and its line offset at 0x500202E8.
    const uint32_t ctrl = 0x50020280 + 0x30 * ch, line = 0x50020288 + 0x30 * ch;
    if (!tiled(a)) {
        // A plain address needs bit 6 clear, because an earlier frame on this channel may have set
        // it. The line offset is left as it was.
        set_bits32(ctrl, 0, 1u << 6);
        return a;
    }
    const uint32_t view = Tools_MspRotToParqetView(p->tParams.eRotation);
    const uint32_t oriented = Tools_ParqetGetOrientedTSPtr(a, viewW, viewH, view, 0);
    set_bits32(ctrl, 1u << 6, 0);
    // Views without 0x100 use a line offset of 16384 for luma and 32768 for chroma, with bits 7
    // and 8 set to match. Views with 0x100 use 8192 for both planes.
    if (view == 0 || view == 1 || view == 0x10 || view == 0x11) {
        if (chroma) set_bits32(ctrl, 1u << 8, 1u << 7), hw_write32(line, 32768);
        else set_bits32(ctrl, 0, 3u << 7), hw_write32(line, 16384);
    } else if (view == 0x100 || view == 0x101 || view == 0x110 || view == 0x111) {
        set_bits32(ctrl, 1u << 7, 1u << 8);
        hw_write32(line, 8192);
    }
    return oriented;
}

// ---- the weight table --------------------------------------------------------------------------

void write_table_at(uint32_t base, const MSP_VNF_TNF_PARAM* t) {
    // Fills both bytes of the halfword with the same value: 16 becomes 0x1010. Each control value
    // must fit in 8 bits, here and in the halfword at offset 6, or it would spill into its
    // neighbour.
    hw_write16(base + 2, uint16_t(t->usTnfCtl0 | (t->usTnfCtl0 << 8)));
    hw_write16(base + 4, t->usMaxWeight);
    hw_write16(base + 6, uint16_t(t->usTnfCtl2 | (t->usTnfCtl1 << 8)));
    for (int32_t i = 0; i < 32; ++i) {
        int32_t w = 0;
        // A ramp length of 0 skips the division and leaves all 32 weights at 0, which process()
        // uses to switch the blend off.
        if (t->usRampLength != 0 && i < int32_t(t->usRampLength))
            w = int32_t(t->usMaxWeight) - (i * int32_t(t->usMaxWeight)) / int32_t(t->usRampLength);
        // Each weight is stored four times in a row, so entry i takes 8 bytes from offset 8 + 8 *
        // i and the table ends at offset 264.
        for (int k = 0; k < 4; ++k) hw_write16(base + 8 + 8 * i + 2 * k, uint16_t(w));
    }
}

// ---- parameter check ---------------------------------------------------------------------------

const char* kFnCheck = "MSP_VNF_CheckParams";

// ---- operations --------------------------------------------------------------------------------

void apply_changes(VNF_PRIVATE* p) {
    // Writes the settings that config() flagged since the last frame and clears each flag.
    // process() calls this for modes 0 and 1 only, and handles the temporal filter's flag 6
    // itself.
    const MSP_VNF_LDC_PARAM* l = p->ptLdc;
    const MSP_VNF_NSF_PARAM* n = p->ptNsf;
    if (p->bChanged[0]) {
        const int16_t* a = l->psAffine;
        // The select register is set to 2 just for the affine writes and then put back, so the
        // bits that process() set before the call survive.
        const uint32_t saved = hw_read32(0x50020064);
        hw_write32(0x50020064, 2);
        // The cast to 16 bits comes before the widening, so a negative coefficient does not fill
        // the upper half: -1 and 2 pack to 0x0002FFFF.
        hw_write32(0x50020144, uint32_t(uint16_t(a[0])) | uint32_t(uint16_t(a[1])) << 16);
        hw_write32(0x50020148, uint32_t(uint16_t(a[2])) | uint32_t(uint16_t(a[3])) << 16);
        hw_write32(0x5002014C, uint32_t(uint16_t(a[4])) | uint32_t(uint16_t(a[5])) << 16);
        hw_write32(0x50020064, saved);
        p->bChanged[0] = 0;
    }
    if (p->bChanged[1]) {
        // The start position goes into the run-time's record, not to a register, so it has to be
        // in place before IP_Run_Start() is called.
        p->pAlgo->pLdcParams->initX = l->usInitX, p->pAlgo->pLdcParams->initY = l->usInitY;
        p->bChanged[1] = 0;
    }
    if (p->bChanged[2]) {
        for (int i = 0; i < 18; ++i) hw_write16(0x5002078E + 2 * i, uint16_t(n->psThr[i]));
        p->bChanged[2] = 0;
    }
    if (p->bChanged[3]) {
        const int16_t* s = n->psShd;
        uint16_t w[11];
        for (int i = 0; i < 6; ++i) w[i] = uint16_t(s[i]);
        // Packs four table entries as 4-bit fields, so 1, 2, 3, 4 give 0x1234; each must lie in 0
        // to 15 to stay out of its neighbours. In this way 16 entries become 11 halfwords.
        w[6] = uint16_t((s[6] << 12) | (s[7] << 8) | (s[8] << 4) | s[9]);
        w[7] = uint16_t((s[10] << 12) | (s[11] << 8) | (s[12] << 4));
        w[8] = uint16_t(s[13]), w[9] = uint16_t(s[14]), w[10] = uint16_t(s[15]);
        for (int i = 0; i < 11; ++i) hw_write16(0x500207B2 + 2 * i, w[i]);
        p->bChanged[3] = 0;
    }
    if (p->bChanged[4]) {
        for (int i = 0; i < 12; ++i) hw_write16(0x500207CA + 2 * i, uint16_t(n->psEdge[i]));
        p->bChanged[4] = 0;
    }
    if (p->bChanged[5]) {
        const int16_t* d = n->psDs;
        // The second entry goes into the upper byte: 3 and 2 give 0x0203.
        hw_write16(0x500207E4, uint16_t(d[0] + 256 * d[1]));
        hw_write16(0x500207E6, uint16_t(d[2]));
        hw_write16(0x500207E8, uint16_t(d[3]));
        p->bChanged[5] = 0;
    }
}

MSP_ERROR_TYPE open(MSP_HANDLE h, void* param) {
    static const char* fn = "MSP_VNF_open";
    VNF_PRIVATE* p = priv(h);
    auto* cp = static_cast<MSP_VNF_CREATE_PARAM*>(param);
    if (!h || !cp || !p) {
        VNF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    // The host profile holds no parameter copy and no coprocessor record.
    if (p->ucState != MSP_VNF_STATE_FULL) return MSP_ERROR_NONE;
    // Only the temporal filter's record is copied. The LDC and noise filter values reach the
    // set-up straight from cp, and their private copies serve config() alone.
    if (cp->ptTnfParams) memcpy(p->ptTnf, cp->ptTnfParams, sizeof(MSP_VNF_TNF_PARAM));
    // Changes to the LDC and noise filter stored before this open are dropped, as the new set-up
    // replaces them.
    memset(p->bChanged, 0, 6);
    MSP_VNF_CREATE_PARAM& g = p->tParams;
    g.ulComputeWidth = cp->ulComputeWidth, g.ulComputeHeight = cp->ulComputeHeight;
    g.ulInputStride = cp->ulInputStride, g.ulInputStrideChroma = cp->ulInputStrideChroma;
    g.ulOutputStrideLuma = cp->ulOutputStrideLuma, g.ulOutputStrideChroma = cp->ulOutputStrideChroma;
    g.eOperateMode = cp->eOperateMode, g.eInputFormat = cp->eInputFormat, g.eOutputFormat = cp->eOutputFormat;
    g.bChainedPass = cp->bChainedPass;
    g.ulViewWidth = cp->ulViewWidth, g.ulViewHeight = cp->ulViewHeight, g.eRotation = cp->eRotation;
    const uint8_t mode = cp->eOperateMode;
    // A mode without a coprocessor set-up could never run a frame.
    if (mode > MSP_VNF_MODE_TNF || MSP_VNF_CheckParams(cp) != MSP_ERROR_NONE) {
        VNF_FAIL(fn);
        return MSP_ERROR_BAD_PARAMETER;
    }
    IP_RUN_AlgoObj* r = p->pAlgo;
    memset(r->pStages, 0, 8 * sizeof(IP_RUN_Stage));
    memset(r->pModuleEnable, 0, 8);
    // The set-up reads cp after the check, which has rounded the compute height in the caller's
    // own record for modes 0 and 1.
    if (mode == MSP_VNF_MODE_TNF) VNF_SetupTnf(cp, r);
    else VNF_SetupLdcNsfTnf(cp, r);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // The terms run from left to right and stop at the first failure: acquire() depends on the
    // module enable bytes, and registration runs with the resources held.
    if (IP_RUN_Get_Enabled_Modules(r) != IP_RUN_SOK || acquire(p) != MSP_ERROR_NONE || IP_RUN_RegisterAlgo(r) != IP_RUN_SOK) {
        VNF_FAIL(fn);
        st = MSP_ERROR_FAIL;
    } else if (mode == MSP_VNF_MODE_TNF) {
        g_state.ulLumaOffset = g_state.ulChromaOffset = 0;
    } else {
        const uint32_t so = cp->ulOutputStrideLuma, sc = cp->ulOutputStrideChroma;
        // ptNsfParams can be read without a test, because the check has refused a null one for
        // these modes.
        const bool lumaOnly = cp->ptNsfParams->bLumaEnable == 1 && cp->ptNsfParams->bChromaEnable == 0;
        const bool out420 = cp->eOutputFormat == MSP_VNF_YUV_FORMAT_YCBCR420;
        // The offsets are whole rows times the stride. A 4:2:0 output with luma-only filtering and
        // a luma stride of 1280 starts at 24 * 1280 = 30720; with chroma filtered too it starts at
        // 30 * 1280 = 38400.
        if (!out420) g_state.ulLumaOffset = 23 * so, g_state.ulChromaOffset = 0;
        else if (lumaOnly) g_state.ulLumaOffset = 24 * so, g_state.ulChromaOffset = 12 * sc;
        else g_state.ulLumaOffset = 30 * so, g_state.ulChromaOffset = 15 * sc;
    }
    // Runs on failure as well, since acquire() may have stopped part-way. Nothing stays held
    // between open and the first frame, which acquires again.
    if (release(p) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    return st;
}

MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t index, void* record) {
    VNF_PRIVATE* p = priv(h);
    if (!p) {
        VNF_FAIL("MSP_VNF_config");
        return MSP_ERROR_NULL_POINTER;
    }
    // The host profile has no blocks to copy into. An unknown index or a null record is passed
    // over without an error.
    if (p->ucState != MSP_VNF_STATE_FULL || index > MSP_VNF_CFG_TNF || !record) return MSP_ERROR_NONE;
    void* dst = nullptr;
    switch (index) {
    case MSP_VNF_CFG_LDC_AFFINE: dst = p->ptLdc->psAffine; break;
    // The 4 bytes copied from here cover usInitY too, which is why the assertion below ties the
    // two fields together.
    case MSP_VNF_CFG_LDC_INIT: dst = &p->ptLdc->usInitX; break;
    case MSP_VNF_CFG_NSF_THR: dst = p->ptNsf->psThr; break;
    case MSP_VNF_CFG_NSF_SHD: dst = p->ptNsf->psShd; break;
    case MSP_VNF_CFG_NSF_EDGE: dst = p->ptNsf->psEdge; break;
    case MSP_VNF_CFG_NSF_DS: dst = p->ptNsf->psDs; break;
    default: dst = p->ptTnf; break;
    }
    memcpy(dst, record, kConfigSize[index]);
    // Nothing reaches the hardware here. Several calls with one index before a frame leave just
    // the last record in force.
    p->bChanged[index] = 1;
    return MSP_ERROR_NONE;
}
static_assert(offsetof(MSP_VNF_LDC_PARAM, usInitY) == offsetof(MSP_VNF_LDC_PARAM, usInitX) + 2, "start x, y adjacent");

MSP_ERROR_TYPE process(MSP_HANDLE h, void* arg, uint32_t further) {
    static const char* fn = "MSP_VNF_process";
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    auto* b = static_cast<MSP_BUFFER_TYPE*>(arg);
    VNF_PRIVATE* p = priv(h);
    if (!h || !b || !p) {
        VNF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->ucState != MSP_VNF_STATE_FULL) return MSP_ERROR_NONE;
    MSP_VNF_TNF_PARAM local = *p->ptTnf;
    const MSP_VNF_CREATE_PARAM& g = p->tParams;
    const uint8_t mode = g.eOperateMode;
    const bool tnfOnly = mode == MSP_VNF_MODE_TNF;
    IP_RUN_AlgoObj* r = p->pAlgo;
    // For an input call the third argument is the 32-bit address of the reference's buffer record;
    // the output call does not use it.
    auto* ref = reinterpret_cast<MSP_BUFFER_TYPE*>(uintptr_t(further));
    auto fail_acquire = [&]() {
        VNF_FAIL(fn);
        (void)release(p);
        return MSP_ERROR_FAIL;
    };
    if (b->nPortIndex == 0) {
        // The reference record is required even for a first frame. Having no reference is told by
        // null planes inside it, and those pass the alignment tests below because 0 is a multiple
        // of 32.
        if (g_state.bInputReceived || !ref) {
            VNF_FAIL(fn);
            return MSP_ERROR_BAD_PARAMETER;
        }
        p->pRefBuf = ref;
        const uint32_t a0 = addr(b->pBuffer[0]), a1 = addr(b->pBuffer[1]);
        const uint32_t r0 = addr(ref->pBuffer[0]), r1 = addr(ref->pBuffer[1]);
        bool aligned = true;
        if (tnfOnly) {
            aligned = a0 % 32 == 0 && a1 % 32 == 0 && r0 % 32 == 0 && r1 % 32 == 0;
        } else if (r->pStages[0].Type == IP_RUN_LDC && r->pStages[0].Step == 0) {
            aligned = a0 % 32 == 0 && (g.eInputFormat != MSP_VNF_YUV_FORMAT_YCBCR420 || a1 % 32 == 0) && r0 % 32 == 0 &&
                      r1 % 32 == 0;
        }
        if (!aligned) {
            VNF_FAIL(fn);
            return MSP_ERROR_BAD_PARAMETER;
        }
        g_state.bInputReceived = 1, g_state.pInOwner = p;
        // The input call takes the resources for the whole frame, and they stay held until the
        // pair is complete and started. The output call takes none.
        if (acquire(p) != MSP_ERROR_NONE) return fail_acquire();
        if (!tnfOnly) {
            set_bits32(0x50020064, 1u << 1, 0);
            // The LDC gets its input addresses straight in registers; in mode 2 they go through
            // the record's first two entries instead.
            hw_write32(0x50020108, a0);
            if (g.eInputFormat == MSP_VNF_YUV_FORMAT_YCBCR420) hw_write32(0x50020120, a1);
        } else {
            if (!p->bTnfTableValid) {
                VNF_WriteTnfTableBoth(p->ptTnf);
                p->bTnfTableValid = 1;
            }
            r->InBuf[0].Addr = a0, r->InBuf[1].Addr = a1;
            // Mode 2 binds its reference to channels 4 and 5, while modes 0 and 1 use channels 2
            // and 3, set further down. Chroma has half the view in both directions.
            r->InBuf[2].Addr = bind_plane(p, r0, 4, false, g.ulViewWidth, g.ulViewHeight);
            r->InBuf[3].Addr = bind_plane(p, r1, 5, true, g.ulViewWidth / 2, g.ulViewHeight / 2);
        }
        p->pInBuf = b;
    } else if (b->nPortIndex == 1) {
        const uint32_t a0 = addr(b->pBuffer[0]), a1 = addr(b->pBuffer[1]);
        if (g_state.bOutputReceived || a0 % 16 != 0 || a1 % 16 != 0) {
            VNF_FAIL(fn);
            return MSP_ERROR_BAD_PARAMETER;
        }
        g_state.bOutputReceived = 1, g_state.pOutOwner = p;
        const bool out420 = g.eOutputFormat == MSP_VNF_YUV_FORMAT_YCBCR420;
        for (uint32_t i = 0; i < r->NumOutBufs && i < 3; ++i) {
            const uint32_t ai = addr(b->pBuffer[i]);
            uint32_t vw = g.ulViewWidth, vh = g.ulViewHeight;
            // A 4:2:2 output halves the view's width only; in 4:2:0 the luma keeps the full view
            // and the later planes halve both sides, so 1280 x 720 gives 640 x 360.
            if (!out420) vw /= 2;
            else if (i > 0) vw /= 2, vh /= 2;
            if (i < 2) {
                r->OutBuf[i].Addr = bind_plane(p, ai, int(i), i == 1, vw, vh);
            } else {
                // A third plane has no channel of its own to set, so only its address is turned,
                // by the tiling of the first plane.
                const uint32_t view = Tools_MspRotToParqetView(g.eRotation);
                r->OutBuf[i].Addr = tiled(a0) ? Tools_ParqetGetOrientedTSPtr(ai, vw, vh, view, 0) : ai;
            }
        }
        p->pOutBuf = b;
    } else {
        return MSP_ERROR_NONE;
    }
    // The two calls may come in either order. The first one of the pair ends here, and the second
    // runs on to the start.
    if (!(g_state.bInputReceived && g_state.bOutputReceived)) return MSP_ERROR_NONE;
    // Cleared before the start, so that the next pair is accepted once this frame is under way.
    g_state.bInputReceived = g_state.bOutputReceived = 0;
    g_state.pInOwner = g_state.pOutOwner = nullptr;
    // The reference planes; in mode 2 entries 2 and 3 (entries 0 and 1 keep
    // the input bound at the input's call).
    const uint32_t first = tnfOnly ? 2 : 0, count = tnfOnly ? 4 : r->NumInBufs;
    const MSP_BUFFER_TYPE* rb = p->pRefBuf;
    const uint32_t view = Tools_MspRotToParqetView(g.eRotation);
    uint32_t last = 0;
    for (uint32_t e = first; e < count && e < 8; ++e) {
        const uint32_t i = e - first;
        const uint32_t ri = rb ? addr(rb->pBuffer[i]) : 0;
        const uint32_t vw = i ? g.ulViewWidth / 2 : g.ulViewWidth, vh = i ? g.ulViewHeight / 2 : g.ulViewHeight;
        if (ri) {
            // Puts the real weights back after a frame that ran without a reference, before this
            // frame blends with one.
            if (e == first && !p->bTnfTableValid) {
                if (tnfOnly) VNF_WriteTnfTableBoth(p->ptTnf);
                else VNF_WriteTnfTable(p->ptTnf);
                p->bTnfTableValid = 1;
            }
            r->InBuf[e].Addr = tiled(ri) ? Tools_ParqetGetOrientedTSPtr(ri, vw, vh, view, 0) : ri;
            last = ri;
        } else {
            if (e == first) {
                // A copy with ramp length 0 gives a table of zeros without touching the stored
                // settings. Marking the table invalid makes the next frame with a reference write
                // the real one.
                MSP_VNF_TNF_PARAM zero = local;
                zero.usRampLength = 0;
                if (tnfOnly) VNF_WriteTnfTableBoth(&zero);
                else VNF_WriteTnfTable(&zero);
                p->bTnfTableValid = 0;
            }
            // Mode 2 blends with the input's own planes; modes 0 and 1 with
            // the current call's buffer (the weights are all 0).
            const uint32_t ci = tnfOnly ? addr(p->pInBuf->pBuffer[i]) : addr(b->pBuffer[0]);
            const uint32_t ct = tnfOnly ? ci : addr(b->pBuffer[i]);
            r->InBuf[e].Addr = tiled(ci) ? Tools_ParqetGetOrientedTSPtr(ct, vw, vh, view, 0) : ci;
            last = ci;
        }
    }
    // Only the channels' control and line offset are wanted here; the addresses are already in
    // InBuf. Both channels follow the tiling of the last plane bound.
    if (!tnfOnly) {
        (void)bind_plane(p, last, 2, false, g.ulViewWidth, g.ulViewHeight);
        (void)bind_plane(p, last, 3, true, g.ulViewWidth / 2, g.ulViewHeight / 2);
    }
    // Must be set before the start, because the completion callback finds its component and
    // buffers through it.
    g_state.hInFlight = hc;
    if (!tnfOnly) {
        set_bits32(0x50020064, (1u << 1) | (1u << 4), 0);
        apply_changes(p);
    }
    // A changed table waits while the zero table is in use; its flag stays set until a frame with
    // a reference makes the table valid.
    if (p->bChanged[6] && p->bTnfTableValid) {
        p->bChanged[6] = 0;
        if (tnfOnly) VNF_WriteTnfTableBoth(p->ptTnf);
        else VNF_WriteTnfTable(p->ptTnf);
    }
    // The noise filter begins a strip (its line memory empty) on the write
    // that sets its enable.
    if (!tnfOnly && r->pModuleEnable[IP_RUN_EN_NSF] && r->hApp && r->hApp->pNsfObj)
        hw_write16(r->hApp->pNsfObj->regs, uint16_t(hw_read16(r->hApp->pNsfObj->regs) | 1u));
    IP_Run_Start(r);
    // Ends the hold begun at the input call. An error from here comes after the frame was started.
    if (release(p) != MSP_ERROR_NONE) {
        VNF_FAIL(fn);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE close(MSP_HANDLE h) {
    VNF_PRIVATE* p = priv(h);
    if (!p) {
        VNF_FAIL("MSP_VNF_close");
        return MSP_ERROR_NULL_POINTER;
    }
    // A buffer of an unfinished pair goes with its instance: the module's
    // flags would refuse every later instance's buffer.
    if (g_state.pInOwner == p) g_state.bInputReceived = 0, g_state.pInOwner = nullptr;
    if (g_state.pOutOwner == p) g_state.bOutputReceived = 0, g_state.pOutOwner = nullptr;
    // The host profile has no resources or record to give back.
    if (p->ucState != MSP_VNF_STATE_FULL) return MSP_ERROR_NONE;
    // So are the resources an input without its output still holds.
    (void)release(p);
    // Only a registered record is unregistered, once: the run-time frees its
    // register objects (a close after a refused open must not free them
    // again).
    IP_RUN_AppHandle* a = p->pAlgo->hApp;
    if (!a || !a->pSimcopObj) return MSP_ERROR_NONE;
    const int32_t st = IP_RUN_UnRegisterAlgo(p->pAlgo);
    // Clearing the handle also clears pSimcopObj, so a second close, or deinit after it, does not
    // unregister again, even when this one failed.
    memset(a, 0, sizeof *a);
    if (st != IP_RUN_SOK) {
        VNF_FAIL("MSP_VNF_close");
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    static const char* fn = "MSP_VNF_deInit";
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    VNF_PRIVATE* p = priv(h);
    if (!p) {
        VNF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->ucState == MSP_VNF_STATE_FULL) {
        bool failed = false;
        for (int s = 0; s < VNF_RES_COUNT; ++s)
            if (p->hRes[s]) {
                // Freed handles become null, so a repeated call after a failure passes over them.
                if (RM_FreeResourceHandle(p->hClient, p->hRes[s]) != RM_STATUS_SUCCESS) failed = true;
                else p->hRes[s] = nullptr;
            }
        // The client goes only after all its handles are gone, since freeing a handle needs it.
        if (!failed && p->hClient) {
            if (RM_DeRegisterClient(p->hClient) != RM_STATUS_SUCCESS) failed = true;
            else p->hClient = nullptr;
        }
        // Leaves before any memory is freed, so the private block is still there for another
        // attempt.
        if (failed) {
            VNF_FAIL(fn);
            return MSP_ERROR_FAIL;
        }
        SIMCOP_IRQ_disableEvent(14);
        // A record still registered (no close) gives its register objects back.
        if (p->pAlgo && p->pAlgo->hApp && p->pAlgo->hApp->pSimcopObj) (void)IP_RUN_UnRegisterAlgo(p->pAlgo);
        free_blocks(p);
    }
    VKMM_OSAL_Free(p);
    hc->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// Everything init made, when it fails part-way.
void undo_init(MSP_COMPONENT_TYPE* h, VNF_PRIVATE* p) {
    // Follows the same order as deinit, handles, then client, then memory, but goes on past
    // failures because init is already returning an error.
    for (int s = 0; s < VNF_RES_COUNT; ++s)
        if (p->hRes[s]) (void)RM_FreeResourceHandle(p->hClient, p->hRes[s]);
    if (p->hClient) (void)RM_DeRegisterClient(p->hClient);
    free_blocks(p);
    VKMM_OSAL_Free(p);
    h->pCompPrivate = nullptr;
}

}  // namespace

extern "C" {

uint32_t MSP_VNF_OutputLumaOffset(void) { return g_state.ulLumaOffset; }
uint32_t MSP_VNF_OutputChromaOffset(void) { return g_state.ulChromaOffset; }

MSP_ERROR_TYPE MSP_VNF_CheckParams(MSP_VNF_CREATE_PARAM* cp) {
#define VNF_CHECK(cond, text)                 \
    do {                                      \
        if (cond) {                           \
            VNF_CHECK_FAIL(kFnCheck, text);   \
            return MSP_ERROR_BAD_PARAMETER;   \
        }                                     \
    } while (0)
    const uint8_t mode = cp->eOperateMode;
    if (mode == MSP_VNF_MODE_LDC_NSF_TNF || mode == MSP_VNF_MODE_AFFINE_NSF_TNF) {
        // For input formats 0 and 1, modes 0 and 1 can write 4:2:0 only. This refusal leaves no
        // trace message, unlike the checks below.
        if (cp->eInputFormat <= 1 && cp->eOutputFormat != MSP_VNF_YUV_FORMAT_YCBCR420) return MSP_ERROR_BAD_PARAMETER;
        // The condition given to the macro is the faulty case: when it is true the function
        // returns.
        VNF_CHECK(cp->ulInputStride % 32 != 0, "pCreateParam->ulInputStride % 32 != 0");
        VNF_CHECK(cp->ulOutputStrideLuma % 16 != 0, "pCreateParam->ulOutputStrideLuma % 16 != 0");
        VNF_CHECK(cp->ulOutputStrideChroma % 16 != 0, "pCreateParam->ulOutputStrideChroma % 16 != 0");
        // The null test comes first and guards the two reads after it. At least one of luma and
        // chroma must be filtered.
        VNF_CHECK(!cp->ptNsfParams || (cp->ptNsfParams->bChromaEnable == 0 && cp->ptNsfParams->bLumaEnable == 0),
                  "((pCreateParam->ptNsfParams->bChromaEnable == MSP_FALSE) && (pCreateParam->ptNsfParams->bLumaEnable == MSP_FALSE))");
    } else if (mode == MSP_VNF_MODE_TNF) {
        if (cp->eInputFormat != MSP_VNF_YUV_FORMAT_YCBCR420 || cp->eOutputFormat != MSP_VNF_YUV_FORMAT_YCBCR420)
            return MSP_ERROR_BAD_PARAMETER;
        VNF_CHECK(cp->ulInputStride % 16 != 0, "pCreateParam->ulInputStride % 16 != 0");
        VNF_CHECK(cp->ulInputStrideChroma % 16 != 0, "pCreateParam->ulInputStrideChroma % 16 != 0");
        VNF_CHECK(cp->ulOutputStrideLuma % 16 != 0, "pCreateParam->ulOutputStrideLuma % 16 != 0");
        VNF_CHECK(cp->ulOutputStrideChroma % 16 != 0, "pCreateParam->ulOutputStrideChroma % 16 != 0");
        return MSP_ERROR_NONE;
    } else {
        return MSP_ERROR_NONE;
    }
    // Reached only in modes 0 and 1 with every check passed: 1085 becomes 1080, and 1080 stays.
    // The caller sees the new value in its own record.
    cp->ulComputeHeight &= ~7u;
    return MSP_ERROR_NONE;
#undef VNF_CHECK
}

void VNF_WriteTnfTable(const MSP_VNF_TNF_PARAM* tnf) {
    set_bits32(0x5002007C, 0, 0xFu);
    // Bit 17 is raised only around the table write and dropped again afterwards; the second memory
    // uses bit 18 in the same way.
    set_bits32(0x50020070, 1u << 17, 0);
    write_table_at(kCoefA, tnf);
    set_bits32(0x50020070, 0, 1u << 17);
}

void VNF_WriteTnfTableBoth(const MSP_VNF_TNF_PARAM* tnf) {
    VNF_WriteTnfTable(tnf);
    set_bits32(0x5002007C, 0, 0xF0u);
    set_bits32(0x50020070, 1u << 18, 0);
    write_table_at(kCoefB, tnf);
    set_bits32(0x50020070, 0, 1u << 18);
}

void MSP_VNF_IP_RUN_callback(void) {
    MSP_COMPONENT_TYPE* hc = g_state.hInFlight;
    VNF_PRIVATE* p = hc ? static_cast<VNF_PRIVATE*>(hc->pCompPrivate) : nullptr;
    if (!p) return;
    MSP_BUFFER_TYPE* in = p->pInBuf;
    MSP_BUFFER_TYPE* out = p->pOutBuf;
    // The offsets go in before the application is called, so it can find the picture as soon as it
    // receives the buffer.
    if (out) out->nOffset[0] = g_state.ulLumaOffset, out->nOffset[1] = g_state.ulChromaOffset;
    if (!hc->MSP_callback) return;
    // The port number travels in the pointer argument, 0 for the input and 1 for the output. The
    // output is announced only if the input's callback returned no error.
    MSP_ERROR_TYPE st = hc->MSP_callback(hc, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(0)), in);
    if (st == MSP_ERROR_NONE)
        st = hc->MSP_callback(hc, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(1)), out);
    if (st != MSP_ERROR_NONE) VNF_FAIL("MSP_VNF_IP_RUN_callback");
}

MSP_ERROR_TYPE MSP_VNF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile) {
    static const char* fn = "MSP_VNF_init";
    if (tProfile > MSP_PROFILE_REMOTE) {
        VNF_FAIL(fn);
        return MSP_ERROR_FAIL;
    }
    VNF_PRIVATE* p = h ? static_cast<VNF_PRIVATE*>(zalloc(sizeof(VNF_PRIVATE))) : nullptr;
    if (!p) {
        VNF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    // Attached before anything can fail, and undo_init() takes it off again, so a failed init
    // leaves no stale pointer in the component.
    h->pCompPrivate = p;
    if (tProfile == MSP_PROFILE_HOST) {
        p->ucState = MSP_VNF_STATE_HOST;
    } else {
        RM_ClientParams cpar;
        memset(&cpar, 0, sizeof cpar);
        cpar.nSize = 24, cpar.pClientKey = p;
        if (RM_RegisterClient(&cpar, &p->hClient) != RM_STATUS_SUCCESS) {
            p->hClient = nullptr;
            VNF_FAIL(fn);
            undo_init(h, p);
            return MSP_ERROR_FAIL;
        }
        if (!alloc_blocks(p)) {
            VNF_FAIL(fn);
            undo_init(h, p);
            return MSP_ERROR_NULL_POINTER;
        }
        p->bTnfTableValid = 1;
        // One function serves every instance; it learns which one has finished from
        // g_state.hInFlight.
        p->pAlgo->pfnCallback = MSP_VNF_IP_RUN_callback;
        for (int i = 0; i < VNF_RES_COUNT; ++i) {
            RM_ResourceParams rp;
            memset(&rp, 0, sizeof rp);
            rp.nSize = 28, rp.bBlocking = 1, rp.pCallback = rm_callback;
            RM_ClientConfig cc;
            memset(&cc, 0, sizeof cc);
            cc.nSize = 20, cc.eResourceId = kInitIds[i];
            if (RM_GetResourceHandle(p->hClient, &rp, &cc, &p->hRes[i]) != RM_STATUS_SUCCESS) {
                // Makes sure that undo_init() frees only the handles obtained before this one.
                p->hRes[i] = nullptr;
                VNF_CHECK_FAIL(fn, "eRMStatus != RM_STATUS_SUCCESS");
                undo_init(h, p);
                return MSP_ERROR_FAIL;
            }
        }
        // Set last, once all blocks and handles exist, because the operations take this state as
        // leave to use them.
        p->ucState = MSP_VNF_STATE_FULL;
    }
    h->open = open;
    h->control = MSP_doNothingIndex;
    h->process = process;
    h->config = config;
    h->query = nullptr;
    h->close = close;
    h->deInit = deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
