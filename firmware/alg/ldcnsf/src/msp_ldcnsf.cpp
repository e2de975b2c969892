// "MSP.LDCNSF" (see msp_ldcnsf.h): parameters, checks, set-up by mode and
// the provider's life.
#define VKMM_OSAL_TRACE_FILE "src/msp_ldcnsf"
#include "msp_ldcnsf.h"

#include <string.h>

#include "baseimage_frwkconfig.h"
#include "cpis.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "msp_buffer.h"
#include "msp_tools.h"
#include "resource_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// A macro and not a function, so that __LINE__ is the line of the failing check; several checks in
// one method share the same name and are told apart by it alone.
#define LDCNSF_FAIL(fn) VKMM_OSAL_TRACE_ERR(0x1, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, fn, __LINE__)
// Same trace with the failed condition as text; used where the number of the line would not say
// enough.
#define LDCNSF_CHECK_FAIL(fn, text) \
    VKMM_OSAL_TRACE_ERR(0x1, "Error :: %s : %s : %d :: Exiting because : %s\n", VKMM_OSAL_TRACE_FILE, fn, __LINE__, text)

extern "C" {
// Used by fill_nsf_common() when the threshold selector is neither 0 nor 2. The length is that of
// the THRESHOLD record: 18 values of 2 bytes are the 36 bytes in kConfigSize. The three tables
// below match their records likewise, with 32, 24 and 8 bytes.
const int16_t MSP_LDCNSF_DefaultThreshold[18] = {16, 64, 12, 64, 8, 64, 15, -32, 11, -32, 7, -32, 15, -24, 11, -24, 7, -24};
const int16_t MSP_LDCNSF_DefaultShading[16] = {1, 2, 3, 1, 2, 3, 1, 1, 2, 3, 2, 3, 1, 16, 2, 32};
const int16_t MSP_LDCNSF_DefaultEdge[12] = {3, 8, 32, 56, 3, 4, 16, 28, 3, 2, 8, 14};
const int16_t MSP_LDCNSF_DefaultDesaturation[4] = {1, 1, 2, 3};
// Stands in the record when the threshold group is off, so that its registers are written with
// zeros and not left at an earlier open's values.
const int16_t MSP_LDCNSF_ZeroThreshold[18] = {};
}

namespace {

// Shared by every instance: one frame in flight on the coprocessor.
uint8_t g_inReceived = 0, g_outReceived = 0;
// Lets close() drop a waiting buffer of its own instance without touching one that belongs to
// another instance.
MSP_LDCNSF_HANDLE* g_inOwner = nullptr;   // whose buffer set the flag
MSP_LDCNSF_HANDLE* g_outOwner = nullptr;
MSP_COMPONENT_TYPE* g_inFlight = nullptr;
// Bytes from the start of each output plane to the first picture byte. open() sets them by mode
// and output format; process() places the fast mode's luma by them and the completion callback
// copies them into the output buffer's header.
uint32_t g_lumaOffset = 0, g_chromaOffset = 0;
// Half-size chroma between the two passes of the fast mode: written by the first pass, read by the
// second. open() allocates it and close() frees it.
uint8_t* g_intermediate = nullptr;
uint32_t g_intermediatePhys = 0;
// The pass semaphore is shared: made by the first provider set up, deleted
// when the last of them ends (one ending must not take it from the others).
void* g_passSem = nullptr;
// Counts the instances whose bHoldsPassSem is set; both change together in init and in deinit().
uint32_t g_passSemUsers = 0;

const int16_t kZero[16] = {};  // the off groups' table
// Record sizes in bytes, indexed by the config index. They must equal what init allocates for each
// record, since config() copies this many bytes with no other bound; entry 1 is the start
// position, which lies in the handle itself.
constexpr uint32_t kConfigSize[6] = {12, 4, 36, 32, 24, 8};
// Init's order of resource ids, and the slot each goes to.
constexpr RM_RESOURCE_ID kInitIds[5] = {14, 10, 9, 8, 24};
// Runs parallel to kInitIds: entry i is the slot in hRes for the id in entry i, so a change to one
// list needs the same change in the other.
constexpr int kInitSlot[5] = {MSP_LDCNSF_RES_14, MSP_LDCNSF_RES_10, MSP_LDCNSF_RES_9, MSP_LDCNSF_RES_8, MSP_LDCNSF_RES_24};

// Returns zeroed memory or null; the callers test for null. The handle depends on the zeroing: its
// pointers, pending flags and state start at 0 without being set one by one.
void* zalloc(uint32_t n, uint32_t align = 4) {
    void* p = VKMM_OSAL_Malloc(n, 1, align, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}

// Gives null for a null component and also for one whose private part is gone, as after deinit(),
// so a single test in each method covers both.
MSP_LDCNSF_HANDLE* priv(MSP_HANDLE h) {
    return h ? static_cast<MSP_LDCNSF_HANDLE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Passed as pCallback with each resource request in init; it takes no action and reports 0.
uint32_t rm_callback(RM_CALLBACK_CONDITION, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) { return 0; }

// Clears the contents of a run record's stage list, enable flags and application block, but keeps
// the blocks themselves. Open needs it because another mode may have filled more stages or flags
// before. A null record is accepted, which is the host profile's case.
void zero_run_blocks(IP_RUN_AlgoObj* r) {
    if (!r) return;
    if (r->pStages) memset(r->pStages, 0, 8 * sizeof(IP_RUN_Stage));
    if (r->pModuleEnable) memset(r->pModuleEnable, 0, 8);
    if (r->hApp) memset(r->hApp, 0, sizeof(IP_RUN_AppHandle));
}

// The checks of open by mode; 0 or 513. Each failed check traces its text;
// an unsupported format in a branch that names none fails without one.
MSP_ERROR_TYPE check_params(MSP_LDCNSF_CREATE_PARAM* cp) {
    // Works on the caller's own structure: besides checking, the plain lens modes round
    // ulComputeWidth down there. The mode functions called later see the rounded width, whereas
    // the geometry copied by open() beforehand keeps the width as asked.
    static const char* fn = "MSP_LDCNSF_CheckParams";
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
#define LDCNSF_CHECK(cond, text)         \
    do {                                 \
        if (cond) {                      \
            LDCNSF_CHECK_FAIL(fn, text); \
            return MSP_ERROR_BAD_PARAMETER; \
        }                                \
    } while (0)
    const uint32_t in = cp->eInputFormat, out = cp->eOutputFormat;
    // A filter mode with neither component enabled is refused, so the iMX B programmes can take
    // "not luma" to mean "chroma alone".
    const bool noEnables = !cp->tNsfParams.bChromaEnable && !cp->tNsfParams.bLumaEnable;
    switch (cp->eOperateMode) {
    case MODE_LDC:
    case MODE_LDC_ALT:
    case MODE_LDC_AFFINE: {
        // These modes have no stage that could convert a block, so both formats must agree.
        LDCNSF_CHECK(in != out, "input_format != output_format");
        // Input strides go by 32 bytes and output strides by 16, the same steps process() demands
        // of the buffer addresses.
        auto strides4 = [&]() -> MSP_ERROR_TYPE {
            LDCNSF_CHECK(cp->ulInputStride % 32 != 0, "pCreateParam->ulInputStride % 32 !=0");
            LDCNSF_CHECK(cp->ulInputStrideChroma % 32 != 0, "pCreateParam->ulInputStrideChroma % 32 !=0");
            LDCNSF_CHECK(cp->ulOutputStride % 16 != 0, "pCreateParam->ulOutputStride % 16 !=0");
            LDCNSF_CHECK(cp->ulOutputStrideChroma % 16 != 0, "pCreateParam->ulOutputStrideChroma % 16 !=0");
            return MSP_ERROR_NONE;
        };
        auto strides2 = [&]() -> MSP_ERROR_TYPE {
            LDCNSF_CHECK(cp->ulInputStride % 32 != 0, "pCreateParam->ulInputStride % 32 !=0");
            LDCNSF_CHECK(cp->ulOutputStride % 16 != 0, "pCreateParam->ulOutputStride % 16 !=0");
            return MSP_ERROR_NONE;
        };
        switch (in) {
        // The width is cut to a multiple of the smallest block MSP_LDCNSF_SetupLdc() can choose
        // for the format. A width of 1000 becomes 992 here, which is 62 blocks of 16; without the
        // cut, the division into blocks would drop the rest of each line.
        case 0: cp->ulComputeWidth &= ~15u; return strides4();
        case 1: cp->ulComputeWidth &= ~31u; return strides4();
        case 2: cp->ulComputeWidth &= ~15u; return strides2();
        case 3:
            if (MSP_ERROR_TYPE e = strides2()) return e;
            // Format 3 has blocks of 64 columns whatever the width, hence the coarser step: 1000
            // becomes 960, or 15 blocks.
            cp->ulComputeWidth &= ~63u;
            return MSP_ERROR_NONE;
        case 4:
        case 5:
            if (MSP_ERROR_TYPE e = strides2()) return e;
            cp->ulComputeWidth &= ~31u;
            return MSP_ERROR_NONE;
        default: return MSP_ERROR_BAD_PARAMETER;
        }
    }
    case MODE_NSF:
        LDCNSF_CHECK(in != out, "input_format != output_format");
        LDCNSF_CHECK(noEnables,
                     "pCreateParam->tNsfParams.bChromaEnable == MSP_FALSE && pCreateParam->tNsfParams.bLumaEnable == MSP_FALSE");
        if (in == 1) {
            LDCNSF_CHECK(cp->ulInputStrideChroma % 16 != 0, "pCreateParam->ulInputStrideChroma % 16 !=0");
            LDCNSF_CHECK(cp->ulOutputStrideChroma % 16 != 0, "pCreateParam->ulOutputStrideChroma % 16 !=0");
        } else if (in >= 2) {
            // Only remembered at this point, so that a bad stride is still traced by the checks
            // that follow; the result is the same error either way.
            st = MSP_ERROR_BAD_PARAMETER;
        }
        LDCNSF_CHECK(cp->ulInputStride % 16 != 0, "pCreateParam->ulInputStride % 16 !=0");
        LDCNSF_CHECK(cp->ulOutputStride % 16 != 0, "pCreateParam->ulOutputStride % 16 !=0");
        return st;
    case MODE_LDC_AFFINE_NSF:
    case MODE_LDC_NSF:
    case MODE_FAST_NSF:
        // The second pass of the fast mode writes a separate chroma plane, so its output can be
        // 4:2:0 alone.
        LDCNSF_CHECK(out != MSP_LDCNSF_YUV_FORMAT_YCBCR420 && cp->eOperateMode == MODE_FAST_NSF,
                     "(output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR420 && pCreateParam->eOperateMode == MODE_FAST_NSF)");
        // A 4:2:2 input may stay 4:2:2 or be reduced to 4:2:0 by the iMX B programme. There is no
        // programme for the other direction, which is why a 4:2:0 input allows just one output.
        if (in == 0) {
            LDCNSF_CHECK(out != MSP_LDCNSF_YUV_FORMAT_YCBCR422 && out != MSP_LDCNSF_YUV_FORMAT_YCBCR420,
                         "(output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR422 && output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR420)");
        } else if (in == 1) {
            LDCNSF_CHECK(out != MSP_LDCNSF_YUV_FORMAT_YCBCR420, "output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR420");
        } else {
            st = MSP_ERROR_BAD_PARAMETER;
        }
        LDCNSF_CHECK(cp->ulInputStride % 32 != 0, "pCreateParam->ulInputStride % 32 !=0");
        LDCNSF_CHECK(cp->ulOutputStride % 16 != 0, "pCreateParam->ulOutputStride % 16 !=0");
        LDCNSF_CHECK(cp->ulOutputStrideChroma % 16 != 0, "pCreateParam->ulOutputStrideChroma % 16 !=0");
        LDCNSF_CHECK(noEnables,
                     "pCreateParam->tNsfParams.bChromaEnable == MSP_FALSE && pCreateParam->tNsfParams.bLumaEnable == MSP_FALSE");
        return st;
    default: return MSP_ERROR_NONE;
    }
#undef LDCNSF_CHECK
}

// ---- set-up by mode -------------------------------------------------------------------------

void fill_ldc_common(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_LdcParams* l) {
    // Copies the lens settings common to all modes with a lens stage. The caller still has to set
    // block size, frame size, format and mapEnable, which differ by mode.
    l->initX = cp->usLdcInitX, l->initY = cp->usLdcInitY;
    const MSP_LDCNSF_LENS_PARAMS* lp = cp->ptLdcLensParams;
    // Both levels of the lens description are optional. Without coefficients the table becomes
    // null, while the centre and coefficient fields keep what the record held before.
    const MSP_LDCNSF_LENS_COEFFS* lc = lp ? lp->ptLensCoeffs : nullptr;
    l->table = lc ? lc->pusLut : nullptr;
    l->pixelPad = uint8_t(cp->usLdcPixelPad);
    if (lp) l->lensV0 = lp->usLensCentreY, l->lensH0 = lp->usLensCentreX;
    if (lc) {
        l->kvL = lc->ucKvL, l->khR = lc->ucKhR, l->kvU = lc->ucKvU, l->khL = lc->ucKhL;
        l->rth = uint8_t(lc->usRth), l->t = lc->ucShift;
    }
    l->yintType = cp->ucLdcYInterpolation, l->initColor = cp->ucLdcInitColor;
    // Copied here and not referenced, so the caller's matrix need not outlive open(); a later
    // change comes through config() and goes straight to the registers.
    if (cp->psLdcAffine) memcpy(l->affine, cp->psLdcAffine, sizeof l->affine);
    l->readOffset = uint16_t(cp->ulInputStride);
}

// Format 0 gives the pair (0, 4) and format 1 gives (2, 4). The rest give dataFormat 1 with the
// Bayer kind counted from 0, so format 3 yields (1, 1). process() later reads dataFormat 2 as the
// sign that the lens engine has a second input plane.
void ldc_formats(uint8_t inputFormat, IP_RUN_LdcParams* l) {
    if (inputFormat == 0) l->dataFormat = 0, l->bayerFormat = 4;
    else if (inputFormat == 1) l->dataFormat = 2, l->bayerFormat = 4;
    else l->dataFormat = 1, l->bayerFormat = uint8_t(inputFormat - 2);
}

// Fills the filter's switches and its four table pointers. The record holds the pointers and not
// copies, so a table supplied by the user must stay valid for as long as the record may be read.
void fill_nsf_common(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_NsfParams* n) {
    const MSP_LDCNSF_NSF_PARAMS& p = cp->tNsfParams;
    n->option1Flag = p.bLumaEnable, n->option2Flag = p.bChromaEnable;
    n->copied = p.ucNsfControl;
    n->option1Value = p.ucLumaOption, n->option2Value = p.ucChromaOption;
    // Selector 0 switches a group off, 2 takes the user's table, and any other value takes the
    // default. The flag is cleared for the first case alone.
    auto sel = [](uint8_t s, const int16_t* dflt, const int16_t* user, const int16_t* off, uint8_t* flag) {
        if (s == 0) {
            *flag = 0;
            return off;
        }
        *flag = 1;
        return s == 2 ? user : dflt;
    };
    // The threshold group has no entry in tableFlag, so this flag is dropped; for that group, off
    // is expressed by the zero table alone.
    uint8_t thrFlag = 0;
    n->table[0] = reinterpret_cast<const uint16_t*>(
        sel(p.eThresholdSel, MSP_LDCNSF_DefaultThreshold, p.psThreshold, MSP_LDCNSF_ZeroThreshold, &thrFlag));
    // A group that is off gets a zero table with its flag 0 (the register
    // layer writes every group's registers and refuses a NULL table).
    n->table[1] = reinterpret_cast<const uint16_t*>(sel(p.eShadingSel, MSP_LDCNSF_DefaultShading, p.psShading, kZero, &n->tableFlag[0]));
    n->table[2] = reinterpret_cast<const uint16_t*>(sel(p.eEdgeSel, MSP_LDCNSF_DefaultEdge, p.psEdge, kZero, &n->tableFlag[1]));
    n->table[3] = reinterpret_cast<const uint16_t*>(
        sel(p.eDesaturationSel, MSP_LDCNSF_DefaultDesaturation, p.psDesaturation, kZero, &n->tableFlag[2]));
}

// Describes one plane of a DMA transfer: memory address and stride, place and line pitch in the
// image buffer, block size, and the step between blocks. Callers that pass the descriptor's own
// Addr leave it unchanged; process() fills in the frame's address. Sizes and steps are cut to 16
// bits.
void set_buf(IP_RUN_BufDesc& b, uint32_t addr, uint32_t smem, uint32_t bufAddr, uint32_t bufOfst, uint32_t blkW, uint32_t blkH,
             uint32_t stepX, uint32_t stepY) {
    b.Addr = addr, b.SMemOfst = smem, b.BufAddr = bufAddr, b.BufOfst = bufOfst;
    b.BlkW = uint16_t(blkW), b.BlkH = uint16_t(blkH), b.BlkStepX = uint16_t(stepX), b.BlkStepY = uint16_t(stepY);
}

// A strip is at most 224 columns wide, 32 of them shared with its neighbour, so it yields up to
// 192 new ones. A width of 1280 gives 224; a width of 100 gives 132, one strip with the margin
// included.
uint32_t block_width(const MSP_LDCNSF_CREATE_PARAM* cp) { return cp->ulComputeWidth + 32 < 224 ? cp->ulComputeWidth + 32 : 224; }

// The registers every noise-filter set-up prepares, and the zero operand of
// the iMX B programmes.
void prepare_nsf_registers() {
    // Called at the start of each filter set-up. The write of the zero word must stay between
    // setting and clearing bit 18 of 0x50020070; the block operations rely on that word being 0 to
    // act as plain copies.
    hw_write32(0x50020060, hw_read32(0x50020060) & ~0xC000u);
    hw_write32(0x5002007C, hw_read32(0x5002007C) & ~0xF0u);
    hw_write32(0x50020070, hw_read32(0x50020070) | (1u << 18));
    hw_write16(0x50034000, 0);
    hw_write32(0x50020070, hw_read32(0x50020070) & ~(1u << 18));
}

// ---- the iMX B programmes ------------------------------------------------------------------

// The zero operand and the line store in iMX B's coefficient memory.
constexpr uint32_t kZ = 0x50034000, kL = 0x50034002;

// The image buffer of a BufMask bit (16, 32, 64, 128).
uint32_t buffer_of(uint32_t mask) {
    switch (mask) {
    case 16: return 0x5002C000;
    case 32: return 0x5002D000;
    case 64: return 0x5002E000;
    default: return 0x5002F000;
    }
}

// One programme being written: the limits (no saturation), the operations,
// the end command.
struct Prog {
    // Volatile because this is the coprocessor's programme memory: the compiler may not drop or
    // merge the writes.
    volatile uint16_t* out;
    // Words written so far, counted in 16-bit units and not bytes; each emit call returns its
    // length and the next one starts at out + w.
    uint32_t w = 0;
    explicit Prog(uint32_t at) : out(reinterpret_cast<volatile uint16_t*>(uintptr_t(at))) {
        w += CPIS_emitClipCmd(32767, 32767, -32768, -32768, out);
    }
    // A block operation in the compact form: types 0x11, shift 0, opcode 2,
    // operand B the zero word.
    void copy(uint32_t a, uint32_t c, int32_t lineA, int32_t rowsA, int32_t lineC, int32_t rowsC, int32_t width,
              int32_t height) {
        // Adds up to a plain move because operand B is the single zero word, repeated over the
        // block. Source and destination should not overlap within one call; the programmes order
        // their moves to keep to this.
        w += CPIS_emitBlockOp(a, kZ, c, lineA, rowsA, 1, 1, lineC, rowsC, width, height, 0x11, 0x11, 0x11, 0, 2, out + w);
    }
    // Must be the last command of each programme; the words after it still hold whatever was
    // written there before.
    void end() { w += CPIS_emitEndCmd(out + w); }
};

// 4:2:2 blocks (MSP_LDCNSF_SetupNsf with input format 0, and
// MSP_LDCNSF_SetupLdcNsf422): the component that is not filtered goes
// through the line store, seven lines later; with both filtered there is
// no operation. The store keeps the columns where they are: the filter
// works in place, so a component moved sideways would lose the strip's
// first columns.
void programme_422(uint32_t at, uint32_t B, int32_t W, bool luma, bool chroma) {
    Prog p(at);
    if (!(luma && chroma)) {
        const uint32_t X = luma ? B : B + 1;  // the bytes of the component not filtered
        p.w += CPIS_emitBlockOp(X + 2 * W, kZ, kL, W, 7, 1, 1, W, 7, W, 7, 0x111, 0x12, 0x11, 0, 2, p.out + p.w);
        p.w += CPIS_emitBlockOp(X, kZ, X + 14 * W, W, 1, 1, 1, W, 1, W, 1, 0x111, 0x12, 0x111, 0, 2, p.out + p.w);
        // Brings back the seven lines kept from the previous block. This has to precede the last
        // move, which replaces them with the seven just saved at kL.
        p.w += CPIS_emitBlockOp(kL + 14 * W, kZ, X, W, 7, 1, 1, W, 7, W, 7, 0x11, 0x11, 0x111, 0, 2, p.out + p.w);
        p.w += CPIS_emitBlockOp(kL, kZ, kL + 14 * W, W, 7, 1, 1, W, 7, W, 7, 0x11, 0x11, 0x11, 0, 2, p.out + p.w);
    }
    p.end();
}

// 4:2:0 blocks of MSP_LDCNSF_SetupNsf (luma 8 lines, chroma 4 from 8 W).
// As on 4:2:2, a component that is not filtered keeps its columns (a copy
// of W - 32 columns from 16 in would leave out the strip's first 16).
void programme_nsf_420(uint32_t at, uint32_t B, int32_t W, bool luma, bool chroma) {
    Prog p(at);
    const uint32_t L = kL;
    const uint32_t w = uint32_t(W);
    // The luma is saved whole first, because each branch then overwrites the block in place.
    p.copy(B, L, W, 8, W, 8, W, 8);
    if (luma && chroma) {
        p.copy(B, B + 7 * w, W, 1, W, 1, W, 1);
        p.copy(L + 8 * w, B, W, 7, W, 7, W, 7);
        p.copy(L + w, L + 8 * w, W, 7, W, 7, W, 7);
    } else if (luma) {
        p.copy(B + 8 * w, L + 8 * w, W, 4, W, 4, W, 4);
        p.copy(L + 13 * w, B + 8 * w, W, 4, W, 4, W, 4);
        p.copy(L + 8 * w, L + 13 * w, W, 4, W, 4, W, 4);
        p.copy(L + 12 * w, B, W, 1, W, 1, W, 1);
        p.copy(L, B + w, W, 7, W, 7, W, 7);
        p.copy(L + 7 * w, L + 12 * w, W, 1, W, 1, W, 1);
    } else {
        p.copy(L + 8 * w, B, W, 8, W, 8, W, 8);
        p.copy(L + 16 * w, L + 8 * w, W, 6, W, 6, W, 6);
        p.copy(L, L + 14 * w, W, 8, W, 8, W, 8);
    }
    p.end();
}

// The head of the chained 4:2:0 programmes: the block the lens-distortion
// engine wrote, as a luma plane (8 lines) and a chroma plane (4 lines) in
// the line store. From 4:2:2 the luma bytes alone and each chroma line the
// rounded mean of two.
void head_420(Prog& p, uint32_t B, int32_t W, uint8_t inputFormat) {
    const uint32_t L = kL, w = uint32_t(W);
    if (inputFormat == 0) {
        // In a 4:2:2 block the luma is the odd bytes, hence B + 1 and an element size that steps
        // over every second byte.
        p.w += CPIS_emitBlockOp(B + 1, kZ, L, W, 8, 1, 1, W, 8, W, 8, 0x111, 0x12, 0x11, 0, 2, p.out + p.w);
        p.w += CPIS_emitPointOp(B, B + 2 * w, L + 8 * w, 2 * W, 4, 2 * W, 4, W, 4, W, 4, 0x111, 0x111, 0x11, 0x101, 2,
                                p.out + p.w);
    } else {
        p.copy(B, L, W, 12, W, 12, W, 12);
    }
}

// MSP_LDCNSF_SetupLdcNsf (4:2:0 out).
void programme_ldcnsf_420(uint32_t at, uint32_t B, int32_t W, uint8_t inputFormat, bool luma, bool chroma) {
    // The same three delays as in programme_nsf_420(), but head_420() has already moved the block
    // into the store. So each branch must write both planes back to the image buffer, even the one
    // it does not delay.
    Prog p(at);
    const uint32_t L = kL, w = uint32_t(W);
    head_420(p, B, W, inputFormat);
    if (luma && chroma) {
        p.copy(L + 12 * w, B, W, 7, W, 7, W, 7);
        p.copy(L, B + 7 * w, W, 1, W, 1, W, 1);
        p.copy(L + w, L + 12 * w, W, 7, W, 7, W, 7);
        p.copy(L + 8 * w, B + 8 * w, W, 7, W, 7, W, 7);
    } else if (luma) {
        p.copy(L + 12 * w, B + 8 * w, W, 4, W, 4, W, 4);
        p.copy(L + 8 * w, L + 12 * w, W, 4, W, 4, W, 4);
        p.copy(L + 16 * w, B, W, 1, W, 1, W, 1);
        p.copy(L, B + w, W, 7, W, 7, W, 7);
        p.copy(L + 7 * w, L + 16 * w, W, 1, W, 1, W, 1);
    } else {
        p.copy(L + 12 * w, B, W, 8, W, 8, W, 8);
        p.copy(L + 20 * w, L + 12 * w, W, 6, W, 6, W, 6);
        p.copy(L, L + 18 * w, W, 8, W, 8, W, 8);
        p.copy(L + 8 * w, B + 8 * w, W, 7, W, 7, W, 7);
    }
    p.end();
}

// The first pass of MSP_LDCNSF_SetupFastNsf: the luma seven lines later,
// the chroma halved both ways into W bytes at B + 8 W.
void programme_fast_first(uint32_t at, uint32_t B, int32_t W, uint8_t inputFormat) {
    // Its output must match the two output descriptors of the first pass: 8 luma lines of W bytes
    // from B, then two chroma lines of W / 2 bytes from B + 8 W.
    Prog p(at);
    const uint32_t L = kL, w = uint32_t(W);
    head_420(p, B, W, inputFormat);
    p.copy(L + 12 * w, B, W, 7, W, 7, W, 7);
    p.copy(L, B + 7 * w, W, 1, W, 1, W, 1);
    p.copy(L + w, L + 12 * w, W, 7, W, 7, W, 7);
    p.w += CPIS_emitPointOp(L + 8 * w, L + 9 * w, L + 19 * w, 2 * W, 2, 2 * W, 2, W, 2, W, 2, 0x11, 0x11, 0x11, 0x101, 2,
                            p.out + p.w);
    // Then the width: each group of 4 bytes is two chroma pairs, and operand B starts 2 bytes on,
    // so a pair is averaged with its neighbour, like component with like. The result advances 2
    // bytes per group although 4 are written, so the next group overwrites the surplus. With W =
    // 224, 448 bytes in 112 groups become 224.
    p.w += CPIS_emitPointOp(L + 19 * w, L + 19 * w + 2, B + 8 * w, 4, W / 2, 4, W / 2, 2, W / 2, 4, W / 2, 0x11, 0x11, 0x11,
                            0x101, 2, p.out + p.w);
    p.end();
}

// The second pass of MSP_LDCNSF_SetupFastNsf (W = Wc): the filtered chroma
// spread back to the full width and height, from B + 1024.
void programme_fast_second(uint32_t at, uint32_t B, int32_t W) {
    Prog p(at);
    const uint32_t L = kL, w = uint32_t(W);
    // The filtered lines are taken out to the store before anything is written. With W = 112 they
    // lie at bytes 896 to 1343 of the buffer, and the output that starts at 1024 would overwrite
    // part of them. Units here are 16-bit chroma pairs, each line growing from 56 to 112 of them.
    p.w += CPIS_emitHalfBlockOp(B + 8 * w, kZ, L, W / 2, 4, 1, 1, W, 4, W / 2, 4, 2, 2, 2, 0, 2, p.out + p.w);
    // Writes the four lines to the even output lines, and the next operation writes them again to
    // the odd ones: a pitch of 4 W, starting 2 W apart. Four lines of half-size chroma thus become
    // eight full-width ones.
    p.w += CPIS_emitBlockOp(L, kZ, B + 1024, 2 * W, 4, 1, 1, 4 * W, 4, 2 * W, 4, 0x11, 0x11, 0x11, 0, 2, p.out + p.w);
    p.w += CPIS_emitBlockOp(L, kZ, B + 1024 + 2 * w, 2 * W, 4, 1, 1, 4 * W, 4, 2 * W, 4, 0x11, 0x11, 0x11, 0, 2,
                            p.out + p.w);
    p.end();
}

// The iMX B stage of a record: its buffer at cycle position k.
uint32_t imxb_buffer(const IP_RUN_AlgoObj* r, int k) {
    for (int i = 0; i < 8; ++i)
        if (r->pStages[i].Type == IP_RUN_IMXB) return buffer_of(r->pStages[i].BufMask[k]);
    return buffer_of(0);
}

// Each stage starts one cycle after the one before, and its masks are shifted to match, so a block
// stays in one buffer. Buffer 16 is filled at cycle 0, belongs to iMX B at 1 and to the filter at
// 2, and is emptied at cycle 3, which is position 0 again.
void three_phase_nsf_stages(IP_RUN_AlgoObj* r) {
    r->pStages[0] = {IP_RUN_DMA_GROUP0 << 1, 0, {16, 32, 64, 0}};
    r->pStages[1] = {IP_RUN_IMXB, 1, {64, 16, 32, 0}};
    r->pStages[2] = {IP_RUN_NSF, 2, {32, 64, 16, 0}};
    r->pStages[3] = {IP_RUN_DMA_GROUP0, 3, {16, 32, 64, 0}};
    r->LdcSyncSel = 0, r->NsfSyncSel = 15;
    // Slots of 0x200 bytes, one programme for each buffer; a programme that grows beyond its slot
    // would run into the next.
    r->ImxBProg[0] = 0x50024000, r->ImxBProg[1] = 0x50024200, r->ImxBProg[2] = 0x50024400, r->ImxBProg[3] = 0;
}

// ---- the operations -------------------------------------------------------------------------

MSP_ERROR_TYPE open(MSP_HANDLE h, void* param) {
    static const char* fn = "MSP_LDCNSF_open";
    MSP_LDCNSF_HANDLE* p = priv(h);
    auto* cp = static_cast<MSP_LDCNSF_CREATE_PARAM*>(param);
    if (!h || !cp || !p) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    // Records given through config() before this open are dropped; the new parameters hold until
    // config() is called again.
    memset(p->bPending, 0, sizeof p->bPending);
    MSP_LDCNSF_GEOMETRY& g = p->stMspLdcNsfCreateParam;
    // Taken before the rounding below, so width and height here are as the caller asked.
    // MSP_LDCNSF_CheckBufferSize() therefore rounds the height itself where it matters.
    g.ulComputeWidth = cp->ulComputeWidth, g.ulComputeHeight = cp->ulComputeHeight;
    g.ulInputStride = cp->ulInputStride, g.ulInputStrideChroma = cp->ulInputStrideChroma;
    g.ulOutputStride = cp->ulOutputStride, g.ulOutputStrideChroma = cp->ulOutputStrideChroma;
    g.eOperateMode = cp->eOperateMode, g.eInputFormat = cp->eInputFormat, g.eOutputFormat = cp->eOutputFormat;
    p->ucLumaOption = cp->tNsfParams.ucLumaOption, p->ucChromaOption = cp->tNsfParams.ucChromaOption;
    p->ulViewWidth = cp->ulViewWidth, p->ulViewHeight = cp->ulViewHeight, p->eRotation = cp->eRotation;
    if (check_params(cp) != MSP_ERROR_NONE) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_BAD_PARAMETER;
    }
    // Blocks are 8 lines high, so a height of 724 is processed as 720. This changes the caller's
    // structure, from which the set-up functions read.
    cp->ulComputeHeight &= ~7u;
    // The host profile stops here: it has checked the parameters but owns no records to fill.
    if (p->ucState != MSP_LDCNSF_STATE_NONE && p->ucState != MSP_LDCNSF_STATE_SET_UP) return MSP_ERROR_NONE;
    zero_run_blocks(p->pMain);
    zero_run_blocks(p->pFirstPass);
    const uint8_t mode = cp->eOperateMode;
    switch (mode) {
    case MODE_LDC:
    case MODE_LDC_ALT:
    case MODE_LDC_AFFINE: MSP_LDCNSF_SetupLdc(cp, p->pMain); break;
    case MODE_NSF: MSP_LDCNSF_SetupNsf(cp, p->pMain); break;
    case MODE_LDC_AFFINE_NSF:
    case MODE_LDC_NSF:
        // Only 4:2:2 in and out keeps the interleaved block; the other pairs admitted by the
        // checks end in 4:2:0.
        if (cp->eInputFormat == 0 && cp->eOutputFormat == 0) MSP_LDCNSF_SetupLdcNsf422(cp, p->pMain);
        else MSP_LDCNSF_SetupLdcNsf(cp, p->pMain);
        break;
    case MODE_FAST_NSF: {
        if (g_intermediate) VKMM_OSAL_Free(g_intermediate);
        // For 1280 x 720 this is 376 lines of 1312 bytes. The first pass writes 94 block rows of 2
        // lines and the second reads 47 of 4, which is 188 lines each, so both stay within it.
        const uint32_t bytes = ((cp->ulComputeHeight + 32) / 2) * (cp->ulComputeWidth + 32);
        g_intermediate = static_cast<uint8_t*>(zalloc(bytes, 16));
        if (!g_intermediate) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_NULL_POINTER;
        }
        // The set-up needs the physical address, since the DMA reads and writes this buffer.
        g_intermediatePhys = BaseImage_VirtToPhys(uint32_t(uintptr_t(g_intermediate)));
        MSP_LDCNSF_SetupFastNsf(cp, p->pFirstPass, p->pMain, g_intermediatePhys);
        break;
    }
    default: break;
    }
    // The enable flags were zeroed above and none of the set-up functions sets them, so the lambda
    // below gives a useful answer only after this call.
    if (IP_RUN_Get_Enabled_Modules(p->pMain) != IP_RUN_SOK ||
        (mode == MODE_FAST_NSF && IP_RUN_Get_Enabled_Modules(p->pFirstPass) != IP_RUN_SOK)) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_FAIL;
    }
    // In the fast mode an engine is wanted if either pass uses it, as the resources are held
    // across both.
    auto uses = [&](int flag) {
        return p->pMain->pModuleEnable[flag] || (mode == MODE_FAST_NSF && p->pFirstPass->pModuleEnable[flag]);
    };
    // The two lists go together by position. Slots 14 and 10 are wanted in each mode; 8, 9 and 24
    // follow the lens, filter and iMX B flags.
    const int slots[5] = {MSP_LDCNSF_RES_14, MSP_LDCNSF_RES_10, MSP_LDCNSF_RES_8, MSP_LDCNSF_RES_9, MSP_LDCNSF_RES_24};
    const bool wanted[5] = {true, true, uses(IP_RUN_EN_LDC), uses(IP_RUN_EN_NSF), uses(IP_RUN_EN_IMXB)};
    for (int i = 0; i < 5; ++i) {
        if (!wanted[i]) continue;
        RM_ResourceStatus rs;
        memset(&rs, 0, sizeof rs);
        rs.nSize = 16;
        // A refusal returns with the earlier resources still held. close() releases exactly those
        // marked bAcquired, so it has to be called after a failed open too.
        if (RM_AcquireResource(p->hClient, p->hRes[slots[i]], &rs) != RM_STATUS_SUCCESS) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_FAIL;
        }
    }
    // In the fast mode only the first pass is registered here; process() registers the main record
    // for each frame once the first pass has ended.
    if (IP_RUN_RegisterAlgo(mode == MODE_FAST_NSF ? p->pFirstPass : p->pMain) != IP_RUN_SOK) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_FAIL;
    }
    if (mode > MODE_FAST_NSF) return MSP_ERROR_NONE;
    const uint32_t so = cp->ulOutputStride, sc = cp->ulOutputStrideChroma;
    const bool lumaOnly = cp->tNsfParams.bLumaEnable == 1 && cp->tNsfParams.bChromaEnable == 0;
    if (mode == MODE_LDC || mode == MODE_LDC_ALT || mode == MODE_LDC_AFFINE) {
        // Without the filter no lines are held back, so the picture begins at the start of the
        // plane.
        g_lumaOffset = g_chromaOffset = 0;
    } else if (cp->eOutputFormat == 0) {
        // One interleaved plane, 23 lines late; the component that bypasses the filter is held
        // back by programme_422() to match.
        g_lumaOffset = 23 * so, g_chromaOffset = 0;
    } else if (mode == MODE_FAST_NSF) {
        // Whatever the enables: the first pass always filters the luma and
        // the second the chroma, so the picture lies here with luma alone too.
        g_lumaOffset = 16 + 32 * so, g_chromaOffset = 16 + 16 * sc;
    } else if (lumaOnly && cp->eOutputFormat == 1) {
        // One line from the store and 23 from the filter, with chroma at half of that.
        g_lumaOffset = 24 * so, g_chromaOffset = 12 * sc;
    } else {
        // Seven lines from the store and 23 from the filter. At a stride of 1280 the luma offset
        // is 38400 bytes and the chroma offset 19200.
        g_lumaOffset = 30 * so, g_chromaOffset = 15 * sc;
    }
    return MSP_ERROR_NONE;
}

// Stores a new record and marks it; nothing reaches the hardware until process() has both buffers
// of the next frame. Two calls with the same index before that frame leave just the later one.
MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t index, void* record) {
    MSP_LDCNSF_HANDLE* p = priv(h);
    if (!p) {
        LDCNSF_FAIL("MSP_LDCNSF_config");
        return MSP_ERROR_NULL_POINTER;
    }
    void* dst = nullptr;
    switch (index) {
    case MSP_LDCNSF_CONFIG_AFFINE: dst = p->psAffine; break;
    case MSP_LDCNSF_CONFIG_START: dst = p->usStart; break;
    case MSP_LDCNSF_CONFIG_THRESHOLD: dst = p->psThreshold; break;
    case MSP_LDCNSF_CONFIG_SHADING: dst = p->psShading; break;
    case MSP_LDCNSF_CONFIG_EDGE: dst = p->psEdge; break;
    case MSP_LDCNSF_CONFIG_DESATURATION: dst = p->psDesaturation; break;
    default: LDCNSF_FAIL("MSP_LDCNSF_config"); return MSP_ERROR_BAD_PARAMETER;
    }
    if (!dst) {  // the host profile holds no records
        LDCNSF_FAIL("MSP_LDCNSF_config");
        return MSP_ERROR_NULL_POINTER;
    }
    const VKMM_OSAL_STATUS st = VKMM_OSAL_Memcpy(dst, record, kConfigSize[index]);
    if (st != VKMM_OSAL_ERR_NONE) {
        LDCNSF_FAIL("MSP_LDCNSF_config");
        return MSP_ERROR_TYPE(st);
    }
    // Set after the copy has succeeded, so a failed copy does not cause registers to be written.
    p->bPending[index] = 1;
    return MSP_ERROR_NONE;
}

// One comparison for a range, by unsigned wrap-around: adding 0xA0000000 takes 0x60000000 to 0,
// and lower addresses wrap to large values. So 0x60000000 to 0x77FFFFFE pass, while 0x5FFFFFFF
// gives 0xFFFFFFFF and fails.
bool tiled(uint32_t a) { return a + 0xA0000000u < 0x17FFFFFFu; }
// A null plane pointer becomes address 0, which passes the alignment tests; planes a format does
// not use may therefore be left null.
uint32_t addr(const uint8_t* p) { return uint32_t(uintptr_t(p)); }
// The address the engines and the DMA are given (the media core's
// addresses are the system's).
uint32_t sys(uint32_t a) { return a; }

// Clears first and sets afterwards, so a bit in both masks ends up set. Callers use this to
// replace a field by giving its whole mask in `clear`. The read and the write are separate steps.
void set_bits16(uint32_t a, uint16_t set, uint16_t clear) { hw_write16(a, uint16_t((hw_read16(a) & ~clear) | set)); }
void set_bits32(uint32_t a, uint32_t set, uint32_t clear) { hw_write32(a, (hw_read32(a) & ~clear) | set); }

// The record the run-time programs first (its hApp is filled at registration).
IP_RUN_AlgoObj* registered(MSP_LDCNSF_HANDLE* p) {
    // Register addresses of the engines are reached through this record at the time buffers
    // arrive; the main record of the fast mode is not yet registered for the frame then.
    return p->stMspLdcNsfCreateParam.eOperateMode == MODE_FAST_NSF ? p->pFirstPass : p->pMain;
}

// Sets bits in the register at offset 0x64 and leaves the others alone. Does nothing while the
// record has no application block.
void clocks_on(MSP_LDCNSF_HANDLE* p, uint32_t bits) {
    IP_RUN_AlgoObj* r = registered(p);
    if (r->hApp && r->hApp->pSimcopObj) set_bits32(r->hApp->pSimcopObj->regs + 0x64, bits, 0);
}

// Gives 0 when there is no DMA object; callers must test for it, or they would write to addresses
// near 0.
uint32_t dma_regs(IP_RUN_AlgoObj* r) { return r->hApp && r->hApp->pSimcopDmaObj ? r->hApp->pSimcopDmaObj->regs : 0; }

// Channel c's control word: bit 6 set, bits 8..7 to `field`.
void tiled_channel(uint32_t dma, int c, uint32_t field) {
    // The second channel's registers follow 0x30 bytes after the first's. Field 2 sets 0x140: bit
    // 6 plus 2 in bits 8..7, whose old value is cleared first.
    if (!dma) return;
    set_bits32(dma + (c ? 0xB0 : 0x80), (1u << 6) | (field << 7), 3u << 7);
}

// Runs between the arrival of both buffers and the start of the engines, so a frame is processed
// with one set of values throughout. Each flag is cleared once its record has been used.
void apply_pending(MSP_LDCNSF_HANDLE* p) {
    if (p->bPending[0]) {
        const int16_t* a = p->psAffine;
        // Each coefficient masked to its 16 bits: a negative one must not
        // fill its partner's half with ones.
        hw_write32(0x50020144, (uint32_t(uint16_t(a[0]))) | uint32_t(uint16_t(a[1])) << 16);
        hw_write32(0x50020148, (uint32_t(uint16_t(a[2]))) | uint32_t(uint16_t(a[3])) << 16);
        hw_write32(0x5002014C, (uint32_t(uint16_t(a[4]))) | uint32_t(uint16_t(a[5])) << 16);
        p->bPending[0] = 0;
    }
    if (p->bPending[1]) {
        // Unlike the other records this one goes into the run record and not into a register.
        p->pMain->pLdcParams->initX = p->usStart[0], p->pMain->pLdcParams->initY = p->usStart[1];
        p->bPending[1] = 0;
    }
    if (p->bPending[2]) {
        // 18 registers of 2 bytes, 0x5002078E to 0x500207B0; the shading group starts right behind
        // them at 0x500207B2.
        for (int i = 0; i < 18; ++i) hw_write16(0x5002078E + 2 * i, uint16_t(p->psThreshold[i]));
        p->bPending[2] = 0;
    }
    if (p->bPending[3]) {
        const int16_t* s = p->psShading;
        uint16_t w[11];
        for (int i = 0; i < 6; ++i) w[i] = uint16_t(s[i]);
        // Sixteen values go into eleven registers, with entries 6 to 12 packed as 4-bit fields.
        // From the default table, 1, 1, 2, 3 become 0x1123, and 2, 3, 1 become 0x2310 with the low
        // four bits empty. The values are not masked, so each must be 0 to 15 or it spills into
        // its neighbour.
        w[6] = uint16_t(s[6] << 12 | s[7] << 8 | s[8] << 4 | s[9]);
        w[7] = uint16_t((s[10] << 8 | s[11] << 4 | s[12]) << 4);
        w[8] = uint16_t(s[13]), w[9] = uint16_t(s[14]), w[10] = uint16_t(s[15]);
        for (int i = 0; i < 11; ++i) hw_write16(0x500207B2 + 2 * i, w[i]);
        p->bPending[3] = 0;
    }
    if (p->bPending[4]) {
        for (int i = 0; i < 12; ++i) hw_write16(0x500207CA + 2 * i, uint16_t(p->psEdge[i]));
        p->bPending[4] = 0;
    }
    if (p->bPending[5]) {
        const int16_t* d = p->psDesaturation;
        // The first two values share a register, one byte each: 1 and 1 give 0x0101. The other two
        // have a register each.
        hw_write16(0x500207E4, uint16_t(uint8_t(d[0]) | uint16_t(d[1]) << 8));
        hw_write16(0x500207E6, uint16_t(d[2]));
        hw_write16(0x500207E8, uint16_t(d[3]));
        p->bPending[5] = 0;
    }
}

// Writes the switches and block size of the second pass directly to the filter. It must follow the
// registration of the main record, since the register address comes from hApp; without one it does
// nothing.
void program_second_pass(IP_RUN_AlgoObj* m) {
    if (!m->hApp || !m->hApp->pNsfObj) return;
    const uint32_t r = m->hApp->pNsfObj->regs;
    const IP_RUN_NsfParams* n = m->pNsfParams;
    // Bits 10 to 7 are cleared and rebuilt, the rest kept. In the second pass option 1 is off and
    // option 2 on, so a chroma option of 1 gives 0x300 in this field.
    uint16_t w0 = uint16_t(hw_read16(r) & ~0x780u);
    w0 = uint16_t(w0 | (n->option1Flag & 1) << 10 | (n->option2Flag & 1) << 9 | (n->option2Value & 1) << 8 |
                  (n->option1Value & 1) << 7);
    hw_write16(r, w0);
    // Block width, and below it twice the block height, each in a 14-bit field: for a width of 112
    // and 8 lines the values are 112 and 16.
    set_bits16(r + 2, uint16_t(n->blkW & 0x3FFF), 0x3FFF);
    set_bits16(r + 4, uint16_t((2 * n->blkH) & 0x3FFF), 0x3FFF);
    hw_write16(r + 8, n->blkW);
    hw_write16(r + 12, n->blkW);
    hw_write16(r + 0x62, 0);
}

// The noise filter begins a strip (its line memory empty) on the write that
// sets its enable.
void nsf_start_strip(IP_RUN_AlgoObj* r) {
    // Must directly precede IP_Run_Start(). The bit is written even if it is already set, since
    // the write itself is what counts.
    if (r->pModuleEnable[IP_RUN_EN_NSF] && r->hApp && r->hApp->pNsfObj) set_bits16(r->hApp->pNsfObj->regs, 1, 1);
}

// Takes one buffer per call, in either order. Each is checked and its addresses are put into the
// record or registers; the call that completes the pair starts the frame. In the fast mode that
// call also waits for the first pass, so it must come from a context that may block.
MSP_ERROR_TYPE process(MSP_HANDLE h, void* arg, uint32_t) {
    static const char* fn = "MSP_LDCNSF_process";
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    auto* b = static_cast<MSP_BUFFER_TYPE*>(arg);
    if (!h || !b) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    MSP_LDCNSF_HANDLE* p = priv(h);
    if (!p) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    // Frames run only on the set-up records (the host profile has none).
    if (p->ucState != MSP_LDCNSF_STATE_SET_UP) return MSP_ERROR_NONE;
    const MSP_LDCNSF_GEOMETRY& g = p->stMspLdcNsfCreateParam;
    const uint8_t mode = g.eOperateMode;
    const bool fast = mode == MODE_FAST_NSF;
    IP_RUN_AlgoObj* m = p->pMain;
    // Tells how the input is fetched: by the lens engine itself, through its address registers, or
    // by a DMA stage through InBuf.
    const bool ldcFirst = m->pStages[0].Type == IP_RUN_LDC && m->pStages[0].Step == 0;
    const bool ldc420 = m->pLdcParams->dataFormat == 2;
    if (b->nPortIndex == 0) {
        // A second input is refused until the pair is complete and the frame has been started;
        // that is where both flags are cleared.
        if (g_inReceived) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_BAD_PARAMETER;
        }
        const uint32_t a0 = addr(b->pBuffer[0]), a1 = addr(b->pBuffer[1]);
        bool aligned;
        // Input fetched by the lens engine must start on 32 bytes, input fetched by DMA on 16. The
        // second plane is tested only where one is read.
        if (ldcFirst || fast) aligned = a0 % 32 == 0 && (fast || !ldc420 || a1 % 32 == 0);
        else aligned = a0 % 16 == 0 && (m->NumInBufs != 2 || a1 % 16 == 0);
        if (!aligned) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_BAD_PARAMETER;
        }
        // Checked before any register or record is touched, so a refused buffer leaves the state
        // as it was and the caller may send another.
        if (MSP_LDCNSF_CheckBufferSize(p, b) != MSP_ERROR_NONE) {
            LDCNSF_CHECK_FAIL(fn, "status!= MSP_ERROR_NONE");
            return MSP_ERROR_BAD_PARAMETER;
        }
        clocks_on(p, 1u << 1);
        if (ldcFirst || fast) {
            // The lens engine's frame addresses; they have to be renewed for each frame, as the
            // run record's DMA descriptors do not cover this input.
            hw_write32(0x50020108, sys(a0));
            if (ldc420 || fast) hw_write32(0x50020120, sys(a1));
        }
        if (fast) {
            // The main record reads what the first pass leaves, not the caller's buffer.
            m->InBuf[0].Addr = g_intermediatePhys;
        } else {
            for (uint32_t i = 0; i < m->NumInBufs && i < 3; ++i) m->InBuf[i].Addr = sys(addr(b->pBuffer[i]));
        }
        p->pInBuf = b;
        // Set last, once nothing can refuse the buffer any more.
        g_inReceived = 1, g_inOwner = p;
    } else if (b->nPortIndex == 1) {
        if (g_outReceived) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_BAD_PARAMETER;
        }
        const uint32_t a0 = addr(b->pBuffer[0]), a1 = addr(b->pBuffer[1]);
        // Plane 0 decides the output path for the whole frame in the single-pass modes; the other
        // planes are expected in the same kind of memory.
        const bool t0 = tiled(a0);
        if (a0 % 16 != 0 || ((m->NumOutBufs == 2 || fast) && a1 % 16 != 0)) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_BAD_PARAMETER;
        }
        if (MSP_LDCNSF_CheckBufferSize(p, b) != MSP_ERROR_NONE) {
            LDCNSF_CHECK_FAIL(fn, "status!= MSP_ERROR_NONE");
            return MSP_ERROR_BAD_PARAMETER;
        }
        g_outReceived = 1, g_outOwner = p;
        const uint32_t view = Tools_MspRotToParqetView(p->eRotation);
        // Views with 0x100 exchange rows and columns, which changes both the DMA field and the
        // line pitch below.
        const bool turned = view == 0x100 || view == 0x101 || view == 0x110 || view == 0x111;
        const bool upright = view == 0 || view == 1 || view == 0x10 || view == 0x11;
        if (fast) {
            // The first pass's luma comes out 30 lines after the frame's
            // (the line store's 7 and the filter's 23): it is written so that
            // the picture begins where the reported offset says (16 lines
            // down from the plane when the offset is below that).
            const uint32_t lag = 30 * g.ulOutputStride;
            p->pFirstPass->OutBuf[0].Addr = sys(a0) + (g_lumaOffset >= lag ? g_lumaOffset - lag : 16 * g.ulOutputStride);
            p->pFirstPass->OutBuf[1].Addr = g_intermediatePhys;
            // The 16 bytes match the 16 columns in the reported chroma offset.
            m->OutBuf[0].Addr = sys(a1) + 16;
        } else {
            for (uint32_t i = 0; i < m->NumOutBufs && i < 3; ++i) {
                const uint32_t ai = addr(b->pBuffer[i]);
                if (!t0) {
                    m->OutBuf[i].Addr = sys(ai);
                } else if (g.eOutputFormat == 0) {
                    // A 4:2:2 unit covers two pixels, so the oriented address is reckoned on half
                    // the view width; the full height stays.
                    m->OutBuf[i].Addr = Tools_ParqetGetOrientedTSPtr(ai, p->ulViewWidth / 2, p->ulViewHeight, view, 0);
                } else if (g.eOutputFormat == 1) {
                    // The chroma plane of 4:2:0 is half the view in both directions, so it needs a
                    // call of its own.
                    m->OutBuf[i].Addr = i == 0 ? Tools_ParqetGetOrientedTSPtr(ai, p->ulViewWidth, p->ulViewHeight, view, 0)
                                               : Tools_ParqetGetOrientedTSPtr(ai, p->ulViewWidth / 2, p->ulViewHeight / 2, view, 0);
                } else {
                    m->OutBuf[i].Addr = ai;  // Bayer: the plane address, as upright
                }
            }
        }
        clocks_on(p, 1u << 0);
        const uint32_t dma = dma_regs(registered(p));
        if (fast) {
            if (t0) {
                // The first pass writes luma through channel 0, as it would for an upright 4:2:0
                // picture: field 0 and pitch 0x4000.
                hw_write32(0x50020288, 0x4000);
                tiled_channel(dma, 0, 0);
            }
            // Channel 1 carries the chroma to the intermediate buffer, which is ordinary memory,
            // so its bit 6 must be off even when the picture is tiled.
            if (dma) set_bits32(dma + 0xB0, 0, 1u << 6);
        } else if (t0) {
            const uint8_t f = g.eOutputFormat;
            if (f <= 5 && dma) set_bits32(dma + 0x80, 1u << 6, 0);
            if (f <= 5 && (upright || turned)) {
                uint32_t field = 0, pitch = 0;
                // Field and pitch depend on the element size and the view. Upright 4:2:2 takes
                // field 2 and 0x8000, turned 3 and 0x4000; 4:2:0 luma takes 0 and 0x4000, turned 1
                // and 0x2000.
                if (f == 0) field = upright ? 2 : 3, pitch = upright ? 0x8000 : 0x4000;
                else if (f == 1 || f == 4 || f == 5) field = upright ? 0 : 1, pitch = upright ? 0x4000 : 0x2000;
                else field = upright ? 2 : 1, pitch = upright ? 0x8000 : 0x2000;
                tiled_channel(dma, 0, field);
                hw_write32(0x50020288, pitch);
                // Only 4:2:0 has a second plane. Its pitch register follows 0x30 bytes after the
                // first, the same distance as between the channels' control words.
                if (f == 1) {
                    tiled_channel(dma, 1, upright ? 2 : 1);
                    hw_write32(0x500202B8, upright ? 0x8000 : 0x2000);
                }
            }
        }
        p->pOutBuf = b;
    } else {
        return MSP_ERROR_NONE;
    }
    // With one buffer still to come the call succeeds without starting anything.
    if (!(g_inReceived && g_outReceived)) return MSP_ERROR_NONE;
    g_inReceived = g_outReceived = 0;
    g_inOwner = g_outOwner = nullptr;
    // Set before the engines start, because the completion callback finds the component through it
    // and can come at any time after the start.
    g_inFlight = hc;
    clocks_on(p, (1u << 1) | (1u << 4));
    apply_pending(p);
    if (!fast) {
        nsf_start_strip(m);
        IP_Run_Start(m);
        return MSP_ERROR_NONE;
    }
    nsf_start_strip(p->pFirstPass);
    IP_Run_Start(p->pFirstPass);
    // The semaphore is created with a count of 0, so this waits until MSP_LDCNSF_FirstPassDone()
    // releases it. Going on sooner would reprogram the engines and read the chroma while the first
    // pass still runs.
    VKMM_OSAL_ObtainSemaphore(g_passSem, VKMM_OSAL_SUSPEND);
    // Done for each frame, since the first pass used the same engines; the filter's second-pass
    // values can be written only afterwards.
    if (IP_RUN_RegisterAlgo(m) != IP_RUN_SOK) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_FAIL;
    }
    program_second_pass(m);
    const uint32_t dma = dma_regs(m);
    if (dma) set_bits32(dma + 0xB0, 0, 1u << 6);
    if (tiled(addr(b->pBuffer[1]))) {
        hw_write32(0x50020288, 0x8000);
        tiled_channel(dma, 0, 2);
    }
    nsf_start_strip(m);
    IP_Run_Start(m);
    return MSP_ERROR_NONE;
}

// Undoes open() but keeps the resource handles, records and state from init, so the component can
// be opened again.
MSP_ERROR_TYPE close(MSP_HANDLE h) {
    MSP_LDCNSF_HANDLE* p = priv(h);
    if (!p) {
        LDCNSF_FAIL("MSP_LDCNSF_close");
        return MSP_ERROR_NULL_POINTER;
    }
    // A buffer of an unfinished pair is given up with its instance: the
    // module's flags would refuse every later instance's buffer.
    if (g_inOwner == p) g_inReceived = 0, g_inOwner = nullptr;
    if (g_outOwner == p) g_outReceived = 0, g_outOwner = nullptr;
    if (p->ucState == MSP_LDCNSF_STATE_NONE || p->ucState == MSP_LDCNSF_STATE_SET_UP) {
        (void)IP_RUN_UnRegisterAlgo(p->pMain);
        // The register objects are freed: a close after a later refused open
        // must not free them again.
        zero_run_blocks(p->pMain);
        if (p->stMspLdcNsfCreateParam.eOperateMode == MODE_FAST_NSF) {
            (void)IP_RUN_UnRegisterAlgo(p->pFirstPass);
            zero_run_blocks(p->pFirstPass);
            // Pointer and physical address are cleared with the free, so a second close finds
            // nothing to free.
            if (g_intermediate) {
                VKMM_OSAL_Free(g_intermediate);
                g_intermediate = nullptr, g_intermediatePhys = 0;
            }
        }
        const int order[5] = {MSP_LDCNSF_RES_14, MSP_LDCNSF_RES_10, MSP_LDCNSF_RES_9, MSP_LDCNSF_RES_24, MSP_LDCNSF_RES_8};
        // The bAcquired test makes this fit a failed open as well, and modes that did not need all
        // the engines.
        for (int s : order)
            if (p->hRes[s] && p->hRes[s]->bAcquired) (void)RM_ReleaseResource(p->hClient, p->hRes[s]);
    }
    return MSP_ERROR_NONE;
}

// Undoes init, in reverse dependence: resource handles before the client they belong to, the
// records next, the private structure last.
MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    static const char* fn = "MSP_LDCNSF_deInit";
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_LDCNSF_HANDLE* p = priv(h);
    if (!p) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    const uint8_t state = p->ucState;
    if (state == MSP_LDCNSF_STATE_NONE || state == MSP_LDCNSF_STATE_SET_UP) {
        // A failure is remembered while the rest is still released. As each handle is set to null
        // whatever its result, calling deinit() again after an error skips them and goes on to
        // free the memory.
        RM_STATUS last = RM_STATUS_SUCCESS;
        const int order[5] = {MSP_LDCNSF_RES_14, MSP_LDCNSF_RES_10, MSP_LDCNSF_RES_9, MSP_LDCNSF_RES_8, MSP_LDCNSF_RES_24};
        for (int s : order)
            if (p->hRes[s]) {
                const RM_STATUS st = RM_FreeResourceHandle(p->hClient, p->hRes[s]);
                if (st != RM_STATUS_SUCCESS) last = st;
                p->hRes[s] = nullptr;
            }
        if (p->hClient) {
            const RM_STATUS st = RM_DeRegisterClient(p->hClient);
            if (st != RM_STATUS_SUCCESS) last = st;
            p->hClient = nullptr;
        }
        if (last != RM_STATUS_SUCCESS) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_FAIL;
        }
        SIMCOP_IRQ_disableEvent(14);
        // An init that failed before taking its share of the semaphore has this at 0, so the count
        // is not lowered for it.
        if (p->bHoldsPassSem) {
            p->bHoldsPassSem = 0;
            if (--g_passSemUsers == 0 && g_passSem) {
                const VKMM_OSAL_STATUS st = VKMM_OSAL_DeleteSemaphore(g_passSem);
                g_passSem = nullptr;
                if (st != VKMM_OSAL_ERR_NONE) {
                    LDCNSF_CHECK_FAIL(fn, "status!=VKMM_OSAL_ERR_NONE");
                    return MSP_ERROR_TYPE(st);
                }
            }
        }
        VKMM_OSAL_Free(p->psAffine);
        VKMM_OSAL_Free(p->psThreshold);
        VKMM_OSAL_Free(p->psShading);
        VKMM_OSAL_Free(p->psEdge);
        VKMM_OSAL_Free(p->psDesaturation);
        IP_RUN_FreeAlgoObj(p->pMain);
        IP_RUN_FreeAlgoObj(p->pFirstPass);
    }
    // The handle is freed in the host profile as well. `state` was read beforehand because p may
    // not be used after the free; the null pointer makes priv() refuse any later call.
    if (state <= MSP_LDCNSF_STATE_SET_UP) {
        VKMM_OSAL_Free(p);
        hc->pCompPrivate = nullptr;
    }
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// Lets a client find the picture inside the output plane. open() sets the value, so it is
// meaningful only after a successful open; the chroma offset below follows the same rule.
uint32_t MSP_LDCNSF_OutputLumaOffset(void) { return g_lumaOffset; }
uint32_t MSP_LDCNSF_OutputChromaOffset(void) { return g_chromaOffset; }

// Called when the main record has finished, which in the fast mode is the end of the second pass.
// The offsets go into the output header before the client sees it. The input is handed back first
// as port 0, then the output as port 1; if the client returns an error for the first, the second
// call is not made.
void MSP_LDCNSF_IP_RUN_callback(void) {
    MSP_COMPONENT_TYPE* hc = g_inFlight;
    MSP_LDCNSF_HANDLE* p = hc ? static_cast<MSP_LDCNSF_HANDLE*>(hc->pCompPrivate) : nullptr;
    if (!p) return;
    MSP_BUFFER_TYPE* in = p->pInBuf;
    MSP_BUFFER_TYPE* out = p->pOutBuf;
    if (out) out->nOffset[0] = g_lumaOffset, out->nOffset[1] = g_chromaOffset;
    if (!hc->MSP_callback) return;
    MSP_ERROR_TYPE st = hc->MSP_callback(hc, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(0)), in);
    if (st == MSP_ERROR_NONE)
        st = hc->MSP_callback(hc, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(1)), out);
    if (st != MSP_ERROR_NONE) LDCNSF_FAIL("MSP_LDCNSF_IP_RUN_callback");
}

// Tells whether the planes are large enough for all rows the engines touch, which with the filter
// is more than the picture has. Called by process() for each buffer before it is accepted.
MSP_ERROR_TYPE MSP_LDCNSF_CheckBufferSize(MSP_LDCNSF_HANDLE* p, const MSP_BUFFER_TYPE* b) {
    static const char* fn = "MSP_LDCNSF_CheckBufferSize";
    if (b->nPortIndex > 1) return MSP_ERROR_NONE;
    const MSP_LDCNSF_GEOMETRY& g = p->stMspLdcNsfCreateParam;
    const uint8_t mode = g.eOperateMode;
    if (mode > MODE_FAST_NSF) return MSP_ERROR_BAD_PARAMETER;
    // Tiled memory does not follow the linear stride, so stride times rows would say nothing about
    // it.
    if (tiled(addr(b->pBuffer[0]))) return MSP_ERROR_NONE;
    const bool in = b->nPortIndex == 0;
    const uint32_t fmt = in ? g.eInputFormat : g.eOutputFormat;
    const uint32_t stride = in ? g.ulInputStride : g.ulOutputStride;
    const uint32_t strideC = in ? g.ulInputStrideChroma : g.ulOutputStrideChroma;
    if (mode == MODE_NSF) {
        // The filter modes run 32 lines beyond the frame to push out the delayed ones. The product
        // is formed in 64 bits, so a large stride cannot wrap round and pass.
        if (uint64_t(stride) * (g.ulComputeHeight + 32) > b->nAllocLen[0]) {
            LDCNSF_CHECK_FAIL(fn, in ? "(((pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulInputStride) * (pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulComputeHeight+32)) > ptBufHdr->unBufSize[0])"
                                     : "(((pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulOutputStride) * (pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulComputeHeight+32)) > ptBufHdr->unBufSize[0])");
            return MSP_ERROR_BAD_PARAMETER;
        }
        // Format 1 is the only one with a plane of its own for chroma, at half the rows.
        if (fmt == 1 && uint64_t(strideC) * (g.ulComputeHeight / 2 + 16) > b->nAllocLen[1]) {
            LDCNSF_CHECK_FAIL(fn, in ? "((pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulInputStrideChroma * (pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulComputeHeight/2+16)) > ptBufHdr->unBufSize[1])"
                                     : "(((pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulOutputStrideChroma) * (pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulComputeHeight/2+16)) > ptBufHdr->unBufSize[1])");
            return MSP_ERROR_BAD_PARAMETER;
        }
        return MSP_ERROR_NONE;
    }
    // The other modes: the rows each plane is read or written over (see
    // msp_ldcnsf.h), on the aligned height the records were made for.
    const uint64_t H = g.ulComputeHeight & ~7u;
    uint64_t rows, rowsC, extraC = 0;
    if (mode == MODE_LDC || mode == MODE_LDC_ALT || mode == MODE_LDC_AFFINE) {
        rows = H, rowsC = H / 2;
    } else if (mode == MODE_FAST_NSF && !in) {
        // Luma may start as far as 16 lines down and H + 32 lines are written, hence H + 48.
        // Chroma is written in whole block rows of 8: for H = 728 that is 48 rows or 384 lines,
        // where half of H + 32 would be 380. The 16 bytes are the start column of the chroma
        // output.
        rows = H + 48, rowsC = (H + 32 + 15) / 16 * 8, extraC = 16;
    } else {
        rows = H + 32, rowsC = (H + 32) / 2;
    }
    // rows is 64 bits wide, so the product is as well.
    if (stride * rows > b->nAllocLen[0]) {
        LDCNSF_CHECK_FAIL(fn, in ? "ulInputStride * rows > ptBufHdr->unBufSize[0]" : "ulOutputStride * rows > ptBufHdr->unBufSize[0]");
        return MSP_ERROR_BAD_PARAMETER;
    }
    if (fmt == 1 && strideC * rowsC + extraC > b->nAllocLen[1]) {
        LDCNSF_CHECK_FAIL(fn, in ? "ulInputStrideChroma * rows/2 > ptBufHdr->unBufSize[1]"
                                 : "ulOutputStrideChroma * rows/2 > ptBufHdr->unBufSize[1]");
        return MSP_ERROR_BAD_PARAMETER;
    }
    return MSP_ERROR_NONE;
}

// Emits a block operation that reads two elements of A per step and writes four to C, doubling the
// line. Operand B does not advance. The unnamed parameters keep the argument list in step with the
// ordinary block operation.
uint32_t CPIS_emitHalfBlockOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t, int32_t, int32_t,
                              int32_t lineC, int32_t, int32_t width, int32_t height, uint32_t typeA, uint32_t typeB,
                              uint32_t typeC, uint32_t shift, uint32_t opcode, volatile uint16_t* out) {
    // The low four bits of a type are its size in bytes; q is the number of steps per line.
    const int32_t sA = int32_t(typeA & 0xFu), sC = int32_t(typeC & 0xFu), q = width / 2;
    // The first step value takes the pointer from the last step of a line to the next line. For
    // lineA 56 and width 56, q is 28 and the jump is (56 - 54) * 2 = 4 bytes, equal to the normal
    // step, as the lines are contiguous.
    return CPIS_emitCommand(0, opcode, 0, 0, uint32_t(height - 1), uint32_t(q - 1), addrA, addrB, addrC,
                            int16_t((lineA - 2 * (q - 1)) * sA), 2 * sA, 0, 0, 1, 0, 0,  // A
                            0, 0, 0, 0, 0, 0, 0,                                            // B stays
                            int16_t((lineC - 4 * (q - 1)) * sC), 4 * sC, 0, 0, 1, 0, 0,  // C
                            2, 1, 4, typeA & 0xFFu, typeB & 0xFFu, typeC & 0xFFu, 3, shift, 0, out);
}

// Completion callback of the first pass; wakes the process() call that waits to start the second.
void MSP_LDCNSF_FirstPassDone(void) {
    if (g_passSem) VKMM_OSAL_ReleaseSemaphore(g_passSem);
}

// Four buffers for four stages, each working on a different one at any cycle. Buffer 16 is written
// by the lens engine at position 0, then belongs to iMX B at 1, to the filter at 2 and to the
// output DMA at 3. The programmes must be generated after this, as they read both lists.
void MSP_LDCNSF_SetFourPhaseSteps(IP_RUN_AlgoObj* r) {
    r->pStages[0] = {IP_RUN_LDC, 0, {16, 32, 64, 128}};
    r->pStages[1] = {IP_RUN_IMXB, 1, {128, 16, 32, 64}};
    r->pStages[2] = {IP_RUN_NSF, 2, {64, 128, 16, 32}};
    r->pStages[3] = {IP_RUN_DMA_GROUP0, 3, {32, 64, 128, 16}};
    r->LdcSyncSel = 32, r->NsfSyncSel = 3;
    r->ImxBProg[0] = 0x50024000, r->ImxBProg[1] = 0x50024200, r->ImxBProg[2] = 0x50024400, r->ImxBProg[3] = 0x50024600;
}

// Lens correction alone: the engine writes a block and the DMA carries it out, with no iMX B or
// filter stage.
void MSP_LDCNSF_SetupLdc(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r) {
    const uint32_t W = cp->ulComputeWidth, H = cp->ulComputeHeight;
    const uint8_t in = cp->eInputFormat;
    uint32_t obw = 64, fx2 = 2;  // f in half bytes per pixel: 2 bytes = 4, 1.5 = 3, 1 = 2
    switch (in) {
    case 0:
    // Blocks of 64 columns are taken where the width allows, otherwise the small size
    // check_params() rounded to. 1280 gives 20 blocks of 64; 992 is no multiple of 64 and gives 62
    // of 16.
    case 2: obw = W % 64 == 0 ? 64 : 16, fx2 = 4; break;
    case 3: obw = 64, fx2 = 3; break;
    default: obw = W % 64 == 0 ? 64 : 32, fx2 = 2; break;
    }
    // Line length of a block in the image buffer: 64 columns at fx2 = 4 are 128 bytes, at 3 they
    // are 96, at 2 they are 64.
    const uint32_t obh = 8, bytes = obw * fx2 / 2;
    IP_RUN_LdcParams* l = r->pLdcParams;
    fill_ldc_common(cp, l);
    ldc_formats(in, l);
    l->frameHeight = uint16_t(H), l->frameWidth = uint16_t(W);
    l->obw = uint16_t(obw), l->obh = uint16_t(obh);
    // The distortion map is used in the other two modes; the affine mode runs on the matrix alone.
    l->mapEnable = cp->eOperateMode == MODE_LDC_AFFINE ? 0 : 1;
    l->frameReadBase = 0xABCD0000;
    r->FrameYCnt = uint16_t(H / obh), r->FrameXCnt = uint16_t(W / obw);
    r->PassMode = 0;
    set_buf(r->OutBuf[0], r->OutBuf[0].Addr, cp->ulOutputStride, 0x8000, bytes, bytes, obh, bytes, obh);
    // Chroma follows the 8 luma lines in the image buffer, with half as many lines of the same
    // length.
    if (cp->eOutputFormat == 1)
        set_buf(r->OutBuf[1], r->OutBuf[1].Addr, cp->ulOutputStrideChroma, 0x8000 + obw * obh, bytes, bytes, obh / 2, bytes,
                obh / 2);
    r->NumOutBufs = cp->eOutputFormat == 1 ? 2 : 1;
    r->OutDmaStage = 0;
    // The lens engine fetches the frame itself, so there is no input DMA.
    r->NumInBufs = 0;
    // Two buffers in turn: while the engine writes one, the DMA empties the other.
    r->pStages[0] = {IP_RUN_LDC, 0, {16, 32, 0, 0}};
    r->pStages[1] = {IP_RUN_DMA_GROUP0, 1, {32, 16, 0, 0}};
    r->LdcSyncSel = 32, r->NsfSyncSel = 0;
}

// Filter alone: input DMA, iMX B, filter, output DMA. The frame is done in vertical strips of up
// to 192 new columns.
void MSP_LDCNSF_SetupNsf(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r) {
    prepare_nsf_registers();
    const uint32_t W = cp->ulComputeWidth, H = cp->ulComputeHeight, Wb = block_width(cp);
    IP_RUN_NsfParams* n = r->pNsfParams;
    fill_nsf_common(cp, n);
    n->formatFlag = cp->eInputFormat == 0 ? 0 : 2;
    n->blkW = uint16_t(Wb), n->blkH = 8;
    // 32 lines more than the frame, four block rows, because the output comes up to 30 lines late.
    // For 1280 x 720 this makes 94 rows and 7 strips.
    r->FrameYCnt = uint16_t((H + 32) / 8), r->FrameXCnt = uint16_t((W + 191) / 192);
    // What is left for the last strip: 1280 - 1344 + 192 = 128 columns, doubled to 256 for 4:2:2
    // with its 2 bytes per pixel. A width that divides evenly leaves the full 192.
    n->lastPassBlkW = uint16_t((n->formatFlag == 0 ? 2 : 1) * (W - 192 * r->FrameXCnt + 192));
    r->PassMode = 1, r->ChainedPass = 0;
    // Has to come before the loop below, which takes programme addresses and buffers from the
    // record.
    three_phase_nsf_stages(r);
    const bool luma = cp->tNsfParams.bLumaEnable, chroma = cp->tNsfParams.bChromaEnable;
    for (int k = 0; k < 3; ++k) {
        if (cp->eInputFormat == 0) programme_422(r->ImxBProg[k], imxb_buffer(r, k), int32_t(Wb), luma, chroma);
        else programme_nsf_420(r->ImxBProg[k], imxb_buffer(r, k), int32_t(Wb), luma, chroma);
    }
    if (cp->eInputFormat == 0) {
        // Reads the full strip but steps 32 columns less, so neighbouring blocks overlap: 448
        // bytes read and a step of 384 at the full width. The output below writes only the 384.
        set_buf(r->InBuf[0], r->InBuf[0].Addr, cp->ulInputStride, 0x8000, 2 * Wb, 2 * Wb, 8, 2 * (Wb - 32), 8);
        r->NumInBufs = 1, r->InDmaStage = 1;
        set_buf(r->OutBuf[0], r->OutBuf[0].Addr, cp->ulOutputStride, 0x8000, 2 * Wb, 2 * (Wb - 32), 8, 2 * (Wb - 32), 8);
        r->NumOutBufs = 1, r->OutDmaStage = 0;
    } else {
        set_buf(r->InBuf[0], r->InBuf[0].Addr, cp->ulInputStride, 0x8000, Wb, Wb, 8, Wb - 32, 8);
        set_buf(r->InBuf[1], 0xABCD0000 + H * cp->ulInputStride, cp->ulInputStride, 0x8000 + 8 * Wb, Wb, Wb, 4, Wb - 32, 4);
        r->NumInBufs = 2, r->InDmaStage = 1;
        set_buf(r->OutBuf[0], r->OutBuf[0].Addr, cp->ulOutputStride, 0x8000, Wb, Wb - 32, 8, Wb - 32, 8);
        set_buf(r->OutBuf[1], 0xDEAD0000 + H * cp->ulOutputStride, cp->ulOutputStrideChroma, 0x8000 + 8 * Wb, Wb, Wb - 32, 4,
                Wb - 32, 4);
        r->NumOutBufs = 2, r->OutDmaStage = 0;
    }
}

// The chained mode with 4:2:2 kept to the end: the lens engine takes the place of the input DMA.
void MSP_LDCNSF_SetupLdcNsf422(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r) {
    prepare_nsf_registers();
    const uint32_t W = cp->ulComputeWidth, H = cp->ulComputeHeight, Wb = block_width(cp);
    IP_RUN_LdcParams* l = r->pLdcParams;
    fill_ldc_common(cp, l);
    l->dataFormat = 0, l->bayerFormat = 4;
    l->obw = uint16_t(Wb), l->obh = 8;
    // The lens engine sees each strip as a frame of its own, one block wide and 32 lines higher
    // than the picture, to feed the filter's delay.
    l->frameHeight = uint16_t(H + 32), l->frameWidth = uint16_t(Wb);
    l->mapEnable = cp->eOperateMode == MODE_LDC_NSF ? 1 : 0;
    l->frameReadBase = 0xABCDDE00;
    IP_RUN_NsfParams* n = r->pNsfParams;
    fill_nsf_common(cp, n);
    n->formatFlag = 0, n->blkW = uint16_t(Wb), n->blkH = 8;
    r->FrameYCnt = uint16_t((H + 32) / 8), r->FrameXCnt = uint16_t((W + 191) / 192);
    // In bytes, hence the factor 2; the 4:2:0 set-ups leave it out.
    n->lastPassBlkW = uint16_t(2 * (W - 192 * r->FrameXCnt + 192));
    r->PassMode = 1;
    MSP_LDCNSF_SetFourPhaseSteps(r);
    for (int k = 0; k < 4; ++k)
        programme_422(r->ImxBProg[k], imxb_buffer(r, k), int32_t(Wb), cp->tNsfParams.bLumaEnable, cp->tNsfParams.bChromaEnable);
    set_buf(r->OutBuf[0], r->OutBuf[0].Addr, cp->ulOutputStride, 0x8000, 2 * Wb, 2 * (Wb - 32), 8, 2 * (Wb - 32), 8);
    r->NumOutBufs = 1, r->OutDmaStage = 0, r->NumInBufs = 0;
}

// The chained mode that ends in 4:2:0. The input format matters for the lens engine and the iMX B
// programme only; from the filter on, the block is 4:2:0.
void MSP_LDCNSF_SetupLdcNsf(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r) {
    prepare_nsf_registers();
    const uint32_t W = cp->ulComputeWidth, H = cp->ulComputeHeight, Wb = block_width(cp);
    IP_RUN_LdcParams* l = r->pLdcParams;
    fill_ldc_common(cp, l);
    ldc_formats(cp->eInputFormat, l);  // a 4:2:2 block becomes 4:2:0 in the iMX B programme
    l->obw = uint16_t(Wb), l->obh = 8;
    l->frameHeight = uint16_t(H + 32), l->frameWidth = uint16_t(Wb);
    l->mapEnable = cp->eOperateMode == MODE_LDC_NSF ? 1 : 0;
    l->frameReadBase = 0xABCDDE00;
    IP_RUN_NsfParams* n = r->pNsfParams;
    fill_nsf_common(cp, n);
    // Fixed at 2, the value for 4:2:0, even for a 4:2:2 input, since the programme has converted
    // the block by then.
    n->formatFlag = 2, n->blkW = uint16_t(Wb), n->blkH = 8;
    r->FrameYCnt = uint16_t((H + 32) / 8), r->FrameXCnt = uint16_t((W + 191) / 192);
    n->lastPassBlkW = uint16_t(W - 192 * r->FrameXCnt + 192);
    r->PassMode = 1;
    MSP_LDCNSF_SetFourPhaseSteps(r);
    for (int k = 0; k < 4; ++k)
        programme_ldcnsf_420(r->ImxBProg[k], imxb_buffer(r, k), int32_t(Wb), cp->eInputFormat, cp->tNsfParams.bLumaEnable,
                             cp->tNsfParams.bChromaEnable);
    set_buf(r->OutBuf[0], r->OutBuf[0].Addr, cp->ulOutputStride, 0x8000, Wb, Wb - 32, 8, Wb - 32, 8);
    // Chroma starts after the 8 luma lines, where the iMX B programme put it.
    set_buf(r->OutBuf[1], r->OutBuf[1].Addr, cp->ulOutputStrideChroma, 0x8000 + 8 * Wb, Wb, Wb - 32, 4, Wb - 32, 4);
    r->NumOutBufs = 2, r->OutDmaStage = 0, r->NumInBufs = 0;
}

// Builds two records. The first corrects the frame, filters luma and leaves chroma at half size in
// both directions; the second filters that small chroma and spreads it to full size. Both are
// built once at open and reused for each frame.
void MSP_LDCNSF_SetupFastNsf(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* first, IP_RUN_AlgoObj* main,
                             uint32_t intermediatePhys) {
    prepare_nsf_registers();
    const uint32_t W = cp->ulComputeWidth, H = cp->ulComputeHeight, Wb = block_width(cp), Wc = Wb / 2;
    // First pass: LDC with luma filtering, chroma to the intermediate buffer.
    first->ChainedPass = 0, first->PassMode = 1;
    IP_RUN_LdcParams* l = first->pLdcParams;
    fill_ldc_common(cp, l);
    ldc_formats(cp->eInputFormat, l);  // a 4:2:2 block becomes 4:2:0 in the iMX B programme
    l->obw = uint16_t(Wb), l->obh = 8;
    l->frameHeight = uint16_t(H + 32), l->frameWidth = uint16_t(Wb);
    l->mapEnable = 0;
    l->frameReadBase = 0xABCDDE00;
    IP_RUN_NsfParams* n1 = first->pNsfParams;
    fill_nsf_common(cp, n1);
    // Set after fill_nsf_common(), which would otherwise put the caller's enables back: this pass
    // filters luma whatever they say.
    n1->formatFlag = 2, n1->option1Flag = 1, n1->option2Flag = 0;
    n1->option1Value = cp->tNsfParams.ucLumaOption, n1->option2Value = 0;
    n1->blkW = uint16_t(Wb), n1->blkH = 8;
    first->FrameYCnt = uint16_t((H + 32) / 8);
    first->FrameXCnt = uint16_t((W + 191) / 192);
    // The last strip needs 32 columns beyond the picture. For 1280 this is 1280 - 1152 + 32 = 160,
    // which fits into 192. For 1344 it is 224, so an eighth strip is added and 32 columns remain
    // for it.
    int32_t L1 = int32_t(W) - (first->FrameXCnt - 1) * int32_t(Wb - 32) + 32;
    if (L1 > int32_t(Wb - 32)) ++first->FrameXCnt, L1 = L1 - int32_t(Wb) + 32;
    n1->lastPassBlkW = uint16_t(L1);
    MSP_LDCNSF_SetFourPhaseSteps(first);
    first->CyclePeriod = 4;
    for (int k = 0; k < 4; ++k) programme_fast_first(first->ImxBProg[k], imxb_buffer(first, k), int32_t(Wb), cp->eInputFormat);
    first->NumInBufs = 0;
    set_buf(first->OutBuf[0], first->OutBuf[0].Addr, cp->ulOutputStride, 0x8000, Wb, Wb - 32, 8, Wb - 32, 8);
    // Two lines of Wb / 2 bytes per block, as programme_fast_first() leaves them. The step is 16
    // less, half of the 32-column overlap.
    set_buf(first->OutBuf[1], intermediatePhys, W + 32, 0x8000 + 8 * Wb, Wb / 2, Wb / 2, 2, Wb / 2 - 16, 2);
    first->NumOutBufs = 2, first->OutDmaStage = 0;
    // Main record: the chroma plane filtered on its own.
    main->ChainedPass = 0, main->PassMode = 1;
    IP_RUN_NsfParams* n2 = main->pNsfParams;
    fill_nsf_common(cp, n2);
    // The opposite choice for the second pass: chroma on, luma off.
    n2->formatFlag = 2, n2->option1Flag = 0, n2->option2Flag = 1;
    n2->option1Value = 0, n2->option2Value = cp->tNsfParams.ucChromaOption;
    n2->blkW = uint16_t(Wc), n2->blkH = 8;
    // Whole block rows of 8 chroma lines over the H / 2 + 16 the pass
    // delivers: at a height of 8 modulo 16 the last row is needed for the
    // frame's last 4 chroma rows (the output plane is checked for it).
    main->FrameYCnt = uint16_t((H + 32 + 15) / 16);
    // A chroma strip of 112 bytes stands for 224 picture columns, 64 of them overlap, so each adds
    // 160. For 1280 that is 8 strips at first; the rest of 192 exceeds 160, so a ninth is added
    // and 32 columns are left.
    main->FrameXCnt = uint16_t((W + 159) / 160);
    int32_t L2 = int32_t(W) - (main->FrameXCnt - 1) * int32_t(2 * Wc - 64) + 32;
    if (L2 > int32_t(2 * Wc - 64)) ++main->FrameXCnt, L2 = L2 - 2 * int32_t(Wc) + 64;
    n2->lastPassBlkW = uint16_t(L2);
    // The filter comes before iMX B here, unlike the first pass, because the chroma is filtered
    // small and enlarged afterwards. Buffer 16 again passes through all stages at cycles 0 to 3.
    main->pStages[0] = {IP_RUN_DMA_GROUP0 << 1, 0, {16, 32, 64, 0}};
    main->pStages[1] = {IP_RUN_NSF, 1, {64, 16, 32, 0}};
    main->pStages[2] = {IP_RUN_IMXB, 2, {32, 64, 16, 0}};
    main->pStages[3] = {IP_RUN_DMA_GROUP0, 3, {16, 32, 64, 0}};
    main->CyclePeriod = 3;
    main->LdcSyncSel = 0, main->NsfSyncSel = 15;
    // Placed behind the four slots of the first pass, as both sets stay loaded from open on and
    // alternate within a frame. The slots are 0x100 bytes apart.
    main->ImxBProg[0] = 0x50024800, main->ImxBProg[1] = 0x50024900, main->ImxBProg[2] = 0x50024A00, main->ImxBProg[3] = 0;
    for (int k = 0; k < 3; ++k) programme_fast_second(main->ImxBProg[k], imxb_buffer(main, k), int32_t(Wc));
    // Loaded behind the space of 8 luma lines, where the filter expects chroma, with the same
    // stride the first pass used for writing.
    set_buf(main->InBuf[0], intermediatePhys, W + 32, 0x8000 + Wc * 8, Wc, Wc, 4, Wc - 32, 4);
    main->NumInBufs = 1, main->InDmaStage = 1;
    // 0x8400 is 1024 bytes into the buffer, where programme_fast_second() puts its result; the two
    // must change together.
    set_buf(main->OutBuf[0], main->OutBuf[0].Addr, cp->ulOutputStrideChroma, 0x8400, 2 * Wc, 2 * (Wc - 32), 8, 2 * (Wc - 32), 8);
    main->NumOutBufs = 1, main->OutDmaStage = 0;
}

// Allocates the private structure and, except for the host profile, registers with the resource
// manager and creates the records, the shared semaphore and the resource handles. The engines
// themselves are acquired in open().
MSP_ERROR_TYPE MSP_LDCNSF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile) {
    static const char* fn = "MSP_LDCNSF_init";
    if (!h) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_NULL_POINTER;
    }
    if (tProfile != MSP_PROFILE_DEFAULT && tProfile != MSP_PROFILE_HOST && tProfile != MSP_PROFILE_REMOTE) {
        LDCNSF_FAIL(fn);
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<MSP_LDCNSF_HANDLE*>(zalloc(sizeof(MSP_LDCNSF_HANDLE)));
    if (!p) {
        LDCNSF_FAIL(fn);
        return 770;
    }
    h->pCompPrivate = p;
    if (tProfile == MSP_PROFILE_HOST) {
        // The host profile receives the methods but no records: open() then checks parameters and
        // process() returns at once.
        p->ucState = MSP_LDCNSF_STATE_HOST;
    } else {
        RM_ClientParams cpar;
        memset(&cpar, 0, sizeof cpar);
        cpar.nSize = 24, cpar.pClientKey = p;
        if (RM_RegisterClient(&cpar, &p->hClient) != RM_STATUS_SUCCESS) {
            p->hClient = nullptr;
            LDCNSF_FAIL(fn);
            return MSP_ERROR_FAIL;
        }
        // The sizes are those of kConfigSize; the start position needs no block as it lies in the
        // handle.
        p->psAffine = static_cast<int16_t*>(zalloc(12));
        p->psThreshold = static_cast<int16_t*>(zalloc(36));
        p->psShading = static_cast<int16_t*>(zalloc(32));
        p->psEdge = static_cast<int16_t*>(zalloc(24));
        p->psDesaturation = static_cast<int16_t*>(zalloc(8));
        if (!p->psAffine || !p->psThreshold || !p->psShading || !p->psEdge || !p->psDesaturation ||
            !IP_RUN_AllocAlgoObj(&p->pMain) || !IP_RUN_AllocAlgoObj(&p->pFirstPass)) {
            LDCNSF_FAIL(fn);
            return MSP_ERROR_NULL_POINTER;
        }
        // Only the first instance creates it; later ones raise the count.
        if (g_passSemUsers == 0) {
            const VKMM_OSAL_STATUS st = VKMM_OSAL_CreateSemaphore(&g_passSem, 0);
            if (st != VKMM_OSAL_ERR_NONE) {
                g_passSem = nullptr;
                LDCNSF_CHECK_FAIL(fn, "status!=VKMM_OSAL_ERR_NONE");
                return MSP_ERROR_TYPE(st);
            }
        }
        // Raised after the semaphore exists, together with the flag by which deinit() knows that
        // this instance has a share.
        ++g_passSemUsers, p->bHoldsPassSem = 1;
        // The main record ends a frame and returns the buffers, while the first pass only wakes
        // process().
        p->pMain->pfnCallback = MSP_LDCNSF_IP_RUN_callback;
        p->pFirstPass->pfnCallback = MSP_LDCNSF_FirstPassDone;
        for (int i = 0; i < 5; ++i) {
            RM_ResourceParams rp;
            memset(&rp, 0, sizeof rp);
            rp.nSize = 28, rp.bBlocking = 1, rp.pCallback = rm_callback;
            RM_ClientConfig cc;
            memset(&cc, 0, sizeof cc);
            cc.nSize = 20, cc.eResourceId = kInitIds[i];
            if (RM_GetResourceHandle(p->hClient, &rp, &cc, &p->hRes[kInitSlot[i]]) != RM_STATUS_SUCCESS) {
                // Kept null so that deinit() does not free a handle that was not obtained.
                p->hRes[kInitSlot[i]] = nullptr;
                LDCNSF_CHECK_FAIL(fn, "eRMStatus!=RM_STATUS_SUCCESS");
                return MSP_ERROR_FAIL;
            }
        }
        // Reached only when every step has succeeded; until then the state is the 0 left by
        // zalloc().
        p->ucState = MSP_LDCNSF_STATE_SET_UP;
    }
    // The methods are installed last, so a failed init leaves the component's method pointers
    // untouched.
    h->open = open;
    h->control = MSP_doNothingIndex;
    h->process = process;
    h->config = config;
    h->query = MSP_doNothingIndex;
    h->close = close;
    h->deInit = deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
