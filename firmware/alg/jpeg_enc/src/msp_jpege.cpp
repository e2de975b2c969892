// "MSP.JPEGE" (see msp_jpege.h): the provider's operations. They run in the
// client's thread and only prepare state, queue buffers and post events to
// the task "MSPJPEGE" (msp_jpege_task.cpp), which codes the pictures.
#include "msp_jpege.h"

#include <string.h>

#include "baseimage_frwkconfig.h"
#include "hw_access.h"
#include "jpeg_enc_internal.h"
#include "vkmm_osal.h"

// Traces report this fixed name instead of __FILE__, so only the line numbers in them follow the
// source.
#define JPEGE_FILE "src/msp_jpege.c"
// The format names the file and the line twice, so both are passed twice. text is an argument, not
// part of the format, so a percent sign in it does no harm.
#define JPEGE_ERR(text)                                                                                              \
    VKMM_OSAL_TraceLevelError(0x100, "[ERR=%u] %s:[%d]:ERROR: in %s [%s] :: %d \n\r\n",                         \
                              unsigned(VKMM_OSAL_TraceCounter), JPEGE_FILE, __LINE__, JPEGE_FILE, text, __LINE__)
#define JPEGE_INF(text) \
    VKMM_OSAL_TraceLevelInfo(0x100, "[INF=%u] %s:[%d]:%s", unsigned(VKMM_OSAL_TraceCounter), JPEGE_FILE, __LINE__, text)

extern "C" {
// Shared by all providers. Nonzero makes the done interrupt start nothing more; MSP_JPEGE_init
// clears it before it creates a local provider's task.
uint8_t bJpegeStop;
}

namespace {

// Maps a zigzag position to its natural index, row * 8 + column: position 2 gives 8, the first
// coefficient of the second row.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// JPEG Annex K.1 and K.2, natural order.
const uint8_t kLumaQ[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQ[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                              99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }
// Null for a null handle and, since tear_down clears pCompPrivate, after deInit as well. The
// operations can thus call it before they test the handle, and one test of p catches both cases.
MSP_JPEGE_PRIVATE* priv(MSP_HANDLE h) { return h ? static_cast<MSP_JPEGE_PRIVATE*>(comp(h)->pCompPrivate) : nullptr; }

// Rounds v up to a multiple of m, which must not be zero: up(1080, 16) is 1088, up(1088, 16) stays
// 1088.
uint32_t up(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

// Clears both pointers after freeing, so open, close and tear_down can each call it whatever ran
// before.
void free_stage(MSP_JPEGE_PRIVATE* p) {
    if (p->pSliceStage) VKMM_OSAL_Free(p->pSliceStage);
    if (p->pSliceCarry) VKMM_OSAL_Free(p->pSliceCarry);
    p->pSliceStage = p->pSliceCarry = nullptr;
}

// Runs f with the given access bits of the coprocessor's register 0x60
// cleared (the CPU may write those memories then), restoring them after.
template <class F>
void with_memories_open(const JPEG_ENC_PARAMS* R, uint32_t bits, F f) {
    const uint32_t reg = R->Simcophndl->regs + 0x60;
    // Remembers which of the bits were set, so a memory that was already open before the call
    // stays open after it.
    const uint32_t saved = hw_read32(reg) & bits;
    hw_write32(reg, hw_read32(reg) & ~bits);
    f();
    // The register is read again rather than written back whole: a change f makes to other bits
    // survives.
    hw_write32(reg, (hw_read32(reg) & ~bits) | saved);
}

// The deInit sequence, applied to what exists.
MSP_ERROR_TYPE tear_down(MSP_COMPONENT_TYPE* h, MSP_JPEGE_PRIVATE* p) {
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // A remote provider (mode 2) acquired none of what follows; it has just the private block
    // freed at the end.
    if (p->ucProfileMode != 2) {
        JPEG_ENC_PARAMS* R = p->pJpegParams;
        // Cleared when JPEG_deinit fails; the task is then neither stopped nor deleted, and its
        // event is kept with it.
        bool taskStep = true;
        if (p->hTask || p->hEvent) SIMCOP_DMA_IRQ_disableEvent(26);
        if (R && JPEG_deinit(R, p->hRMClient) != JPEG_ENC_SOK) {
            JPEGE_ERR("JPEG_deinit");
            st = MSP_ERROR_FAIL;
            taskStep = false;
        }
        if (p->hRMClient) {
            // Comes after JPEG_deinit, which is still given this client. The handle is dropped
            // even if deregistering fails, so it is not tried twice.
            if (RM_DeRegisterClient(p->hRMClient) != RM_STATUS_SUCCESS) {
                JPEGE_ERR("RM_DeRegisterClient");
                st = MSP_ERROR_NO_MEMORY;
            }
            p->hRMClient = nullptr;
        }
        if (taskStep && p->hTask) {
            // Made before the stop bits are posted, so that it exists when the task reacts to
            // them. It starts at 0, so the wait below lasts until it is posted or the timeout of
            // 1000 ends it.
            if (VKMM_OSAL_CreateSemaphore(&p->hExitSem, 0) != VKMM_OSAL_ERR_NONE) {
                st = MSP_ERROR_FAIL;
            } else {
                // A task that ended after an error has left already: it is
                // not waited for, but everything is still freed.
                if (!p->bTaskEnded) {
                    // If the event cannot be set, the || skips the wait, since the task would not
                    // learn that it has to leave.
                    if (VKMM_OSAL_SetEvent(p->hEvent, MSP_JPEGE_EVT_STOP_A | MSP_JPEGE_EVT_STOP_B, VKMM_OSAL_EVENT_OR) !=
                            VKMM_OSAL_ERR_NONE ||
                        VKMM_OSAL_ObtainSemaphore(p->hExitSem, 1000) != VKMM_OSAL_ERR_NONE) {
                        JPEGE_ERR("task exit");
                        st = MSP_ERROR_FAIL;
                    }
                }
                if (st == MSP_ERROR_NONE || p->bTaskEnded) {
                    VKMM_OSAL_DeleteSemaphore(p->hExitSem);
                    p->hExitSem = nullptr;
                    if (VKMM_OSAL_DeleteTask(p->hTask) != VKMM_OSAL_ERR_NONE) st = MSP_ERROR_FAIL;
                    p->hTask = nullptr;
                }
            }
        }
        // The event goes after the task that waits on it: while hTask is still set, the event is
        // kept.
        if (!p->hTask && p->hEvent) {
            VKMM_OSAL_DeleteEvent(p->hEvent);
            p->hEvent = nullptr;
        }
        if (R) {
            if (R->pMcuTable) VKMM_OSAL_Free(R->pMcuTable);
            // open stored the address of the step table's w here, not the table's own, so this
            // free relies on w being at the very start of MSP_JPEGE_STEP_TABLE. The same holds for
            // the frees in open and close.
            if (R->pStepOffsets) VKMM_OSAL_Free(const_cast<uint32_t*>(R->pStepOffsets));
            VKMM_OSAL_Free(R);
            p->pJpegParams = nullptr;
            // Another provider may be the active one; the global is cleared only if it points to
            // the block just freed.
            if (pActiveParams == R) pActiveParams = nullptr;
        }
        // Both events are disabled before either handler is unregistered, and each record is
        // unregistered before its memory is freed.
        if (p->pDoneIrqRecord || p->pStatusIrqRecord) {
            SIMCOP_IRQ_disableEvent(14);
            SIMCOP_IRQ_disableEvent(0);
        }
        if (p->pDoneIrqRecord) {
            SIMCOP_IRQ_unregisterHandler(14, p->pDoneIrqRecord);
            VKMM_OSAL_Free(p->pDoneIrqRecord);
            p->pDoneIrqRecord = nullptr;
        }
        if (p->pStatusIrqRecord) {
            SIMCOP_DMA_IRQ_unregisterHandler(26, p->pStatusIrqRecord);
            VKMM_OSAL_Free(p->pStatusIrqRecord);
            p->pStatusIrqRecord = nullptr;
        }
    }
    if (hJpegeMsp == h) hJpegeMsp = nullptr;
    free_stage(p);
    // From here on p is gone. The component h belongs to the caller and is not freed; its null
    // pCompPrivate makes later operations return MSP_ERROR_NULL_POINTER.
    VKMM_OSAL_Free(p);
    h->pCompPrivate = nullptr;
    return st;
}

// Builds a record without registering it. arg1 and ev reach the handler as its second and third
// arguments, so the event must exist before this is called. Returns null when memory runs out;
// tear_down frees the records.
ISS_IRQ_HandlerRecord* make_record(uint8_t priority, ISS_IRQ_Fxn fxn, void* arg1, void* ev) {
    auto* r = static_cast<ISS_IRQ_HandlerRecord*>(VKMM_OSAL_Malloc(sizeof(ISS_IRQ_HandlerRecord), 1, 64, 0, nullptr));
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->kind = 1;
    r->priority = priority;
    r->fxn = fxn;
    r->arg1 = arg1;
    r->arg2 = ev;
    return r;
}

}  // namespace

extern "C" {

// ---- tables ------------------------------------------------------------------------

void JPEG_ScaleQuantTables(uint32_t q, uint8_t* out) {
    // Keeps 100 - q below from wrapping, as the arithmetic is unsigned. Quality 0 is accepted here
    // and gives the coarsest tables.
    if (q > 100) q = 100;
    // out takes 128 bytes: 64 luma entries, then 64 chroma entries, both in zigzag order.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i) {
            // Through a pointer: a conditional between the two arrays
            // themselves is miscompiled by GCC 12's sanitizer build.
            const auto* base = t ? &kChromaQ[0] : &kLumaQ[0];
            uint32_t B = base[kZigzag[i]], v;
            if (q >= 50) {
                // The rounding term grows with q. At q = 50 the base value comes back: (16 * 50 +
                // 25) / 50 = 16. At q = 75, 16 becomes 450 / 50 = 9. At q = 100 each entry is 75 /
                // 50 = 1, so no divisor drops to 0.
                v = (B * (100 - q) + q - 25) / 50;
            } else {
                // Below 50 the factor rises from 53 at q = 49 to 200 at q = 0. With q = 25 a base
                // of 16 gives 16 * 125 = 2000, then 2025 / 50 = 40.
                uint32_t x = B * (200 - 3 * q);
                // The cap keeps the result within a byte: (12750 + 25) / 50 = 255. Without it, a
                // base of 99 at q = 1 would give 390 and be cut by the cast.
                if (x > 12750) x = 12750;
                v = (x + 25) / 50;
            }
            out[64 * t + i] = uint8_t(v);
        }
}

// Each reciprocal is 32768 / q rounded to nearest: 16 gives 2048, 3 gives 10923, and 1 gives
// 32768, which still fits 16 bits. A zero divisor yields 0 instead of a division by zero.
void JPEG_ComputeQuantReciprocals(const uint8_t* q, uint16_t* r) {
    for (int i = 0; i < 128; ++i) r[i] = q[i] ? uint16_t((32768u + q[i] / 2u) / q[i]) : 0;
}

// Packs two 16-bit reciprocals into each word, the even entry in the low half, so luma fills words
// 0 to 31 and chroma 32 to 63. Callers must have opened the memory through with_memories_open with
// bit 0x400.
void JPEG_LoadQuantReciprocals(const JPEG_ENC_PARAMS* R) {
    const uint32_t mem = R->Simcophndl->mem + 0x6000;
    for (int i = 0; i < 64; ++i)
        hw_write32(mem + 4 * uint32_t(i), R->QuantReciprocal[2 * i] | (uint32_t(R->QuantReciprocal[2 * i + 1]) << 16));
}

// Copies 1024 words, so a table given by the client must be at least 4096 bytes long. Without a
// table the memory is left as it is. Callers open it with bit 0x800.
void JPEG_LoadHuffmanImage(const JPEG_ENC_PARAMS* R) {
    const uint32_t mem = R->Simcophndl->mem + 0x1000;
    const auto* img = static_cast<const uint32_t*>(R->pHuffmanTable);
    if (!img) return;
    for (uint32_t i = 0; i < 1024; ++i) hw_write32(mem + 4 * i, img[i]);
}

// ---- geometry ----------------------------------------------------------------------

MSP_ERROR_TYPE MSP_JPEG_InitializeParams(JPEG_ENC_PARAMS* R, const MSP_JPEGE_OPEN_PARAMS* P) {
    // Checks and assignments alternate, so an error leaves R partly updated; open answers one by
    // closing. Fields not set here keep their earlier values, which are zero after MSP_JPEGE_init.
    if (!R || !P) return MSP_ERROR_NULL_POINTER;
    R->nStride = P->ulStride;
    if (P->ulStride % 16) return MSP_ERROR_BAD_CONFIGURATION;
    R->nWidth = P->ulWidth;
    R->nHeight = P->ulHeight;
    // Type 0 is valid and leaves nHeaderType as it was.
    if (P->ucHeaderType == 1 || P->ucHeaderType == 2) R->nHeaderType = P->ucHeaderType;
    else if (P->ucHeaderType != 0) return MSP_ERROR_BAD_PARAMETER;
    R->nOutputLimit = P->ulOutputBufferSize;
    // The limit is exclusive: 2048 bytes are refused, 2049 accepted.
    if (P->ulOutputBufferSize <= 2048) return MSP_ERROR_BUFFER_TOO_SMALL;
    if (!P->bCustomQuant) {
        uint32_t q = P->ucQualityFactor;
        // 0 and values over 100 select 75, while 96 to 100 are lowered to 95. With custom tables
        // the quality field is not touched.
        if (q == 0 || q > 100) q = 75;
        if (q > 95) q = 95;
        R->nQualityFactor = uint8_t(q);
    }
    if (!P->bCustomHuffman) R->pHuffmanTable = JPEG_DefaultHuffmanImage;
    if (P->ucSliceMode == 0) {
        R->bSliceMode = 0;
        // Row count and, in slice mode, slice height are provisional here: open later calls
        // MSP_JPEGE_ComputeRows, which derives them from the padded size.
        R->nSliceLines = P->ucInputFormat == 2 ? 8 : 16;
        R->nRowCount = 1;
        R->nRowIndex = 0;
    } else if (P->ucSliceMode == 1) {
        R->bSliceMode = 1;
        R->nSliceLines = P->ulInputSliceHeight;
        R->nRowIndex = 0;
        R->nSliceParam = P->ulOutputGroups;
    } else {
        return MSP_ERROR_BAD_PARAMETER;
    }
    if (P->ucInputFormat == 1) {
        R->nImageFormat = 0;
        // Both sides are rounded to whole 16 x 16 MCUs: 1366 x 768 becomes 1376 x 768, or 86 x 48
        // MCUs.
        R->nPaddedWidth = up(P->ulWidth, 16);
        R->nPaddedHeight = up(P->ulHeight, 16);
    } else if (P->ucInputFormat == 2) {
        R->nImageFormat = 1;
        // 16 x 8 source MCUs whatever the rotation: turned sideways each
        // is an 8 x 16 MCU of the turned picture (chroma halved vertically).
        R->nPaddedWidth = up(P->ulWidth, 16);
        R->nPaddedHeight = up(P->ulHeight, 8);
    } else {
        return MSP_ERROR_BAD_PARAMETER;
    }
    // Codes 1, 2 and 3 are quarter turns; any other value means no rotation rather than an error.
    R->nRotation = P->ucRotation == 1 ? 90 : P->ucRotation == 2 ? 180 : P->ucRotation == 3 ? 270 : 0;
    // These two hold only until open replaces them with its own restart setting.
    R->bRestartEnable = P->bRestartEnable;
    R->nRestartInterval = P->ulRestartInterval;
    return MSP_ERROR_NONE;
}

// Chooses how many MCUs one run codes. L starts at 8 (4:2:0), 16 (the other format) or 4 (turned)
// and shrinks until it divides the axis or reaches 4; what is left becomes the remainder run. For
// 86 columns, 8 down to 5 all leave a rest, so L is 4 and the remainder 2. Needs the padded size,
// format, rotation and slice mode from MSP_JPEG_InitializeParams.
void MSP_JPEGE_ComputeBlocking(JPEG_ENC_PARAMS* R) {
    const bool yuv420 = R->nImageFormat == 0, side = R->nRotation == 90 || R->nRotation == 270;
    uint32_t L = yuv420 ? 8 : 16;
    uint32_t rows = yuv420 ? R->nPaddedHeight / 16 : R->nPaddedHeight / 8;
    uint32_t cols = R->nPaddedWidth / 16;
    if (R->nRotation) L = 4;
    // The axis is the MCU count the runs divide: the rows of a whole picture turned sideways,
    // otherwise the columns. A slice is always divided by columns.
    const uint32_t axis = R->bSliceMode ? cols : side ? rows : cols;
    // Whole pictures only: a run cannot be longer than the axis. L becomes 0 if the axis is 0,
    // hence the tests of L before the divisions further down.
    if (!R->bSliceMode && L > axis) L = axis;
    while (L > 4 && axis % L) --L;
    // A picture turned by 90 degrees with padding lines needs a remainder run
    // to take the picture's top lines (JPEG_TopPadLines): a run length that
    // leaves one.
    if (R->nRotation == 90 && !R->bSliceMode && L && axis % L == 0 && R->nHeight && R->nHeight < R->nPaddedHeight)
        for (uint32_t n = 3; n <= 7; n = n == 3 ? 5 : n + 1)
            if (n < axis && axis % n) {
                // The candidates are 3, 5, 6 and 7; 4 is passed over because it leaves no rest
                // here. With a height of 1080 padded to 1088 the axis is 68, which 4 divides; 3
                // leaves 2 and is taken. If no candidate fits, L stays.
                L = n;
                break;
            }
    R->nMcusPerRun = uint16_t(L);
    R->nRemainderMcus = L ? axis % L : 0;
    R->bRemainderRun = 0;
    R->bContinuous = R->nRemainderMcus == 0;
    R->nWidthMcus = cols;
    R->nHeightMcus = rows;
    // Up to this many MCUs along the axis, the done interrupt hands each step to the task instead
    // of running the next sequence itself. An upright picture 256 pixels wide has 16 columns and
    // is stepped; one of 272 has 17 and is not.
    const uint32_t M = (!yuv420 && side) ? 32 : 16;
    if (axis <= M) {
        // A global, not a field of R: the latest open decides for the module.
        bTaskStepped = 1;
        R->bContinuous = 0;
    } else {
        bTaskStepped = 0;
    }
}

// Sets how many MCU lines are walked and how many picture lines one input buffer carries. A 1920 x
// 1088 padded 4:2:0 picture in slices gives 68 rows of 16 lines; whole and turned sideways it
// gives 120 columns and one buffer of 1088 lines. MSP_JPEGE_process checks buffer sizes against
// nLinesPerBuffer.
void MSP_JPEGE_ComputeRows(JPEG_ENC_PARAMS* R) {
    const bool side = R->nRotation == 90 || R->nRotation == 270;
    if (R->bSliceMode) {
        R->nSliceLines = R->nImageFormat == 0 ? 16 : 8;
        R->nRowCount = uint16_t(R->nPaddedHeight / R->nSliceLines);
        R->nLinesPerBuffer = R->nSliceLines;
    } else {
        // turned sideways the lines walked are the 16-pixel MCU columns
        R->nRowCount = uint16_t(side ? R->nPaddedWidth / 16 : R->nPaddedHeight / (R->nImageFormat == 0 ? 16 : 8));
        R->nLinesPerBuffer = R->nPaddedHeight;
    }
}

// Fills the table with byte distances within the source planes; entries that do not apply stay
// zero. Run length and remainder must be final, so MSP_JPEGE_ComputeBlocking has to come first.
void MSP_JPEGE_ComputeStepTable(const JPEG_ENC_PARAMS* R, MSP_JPEGE_STEP_TABLE* t) {
    uint32_t* w = t->w;
    memset(w, 0, sizeof t->w);
    const bool yuv420 = R->nImageFormat == 0, side = R->nRotation == 90 || R->nRotation == 270;
    const uint32_t S = R->nStride, W = R->nPaddedWidth, H = R->nPaddedHeight, L = R->nMcusPerRun, Rm = R->nRemainderMcus;
    // One MCU row down: 16 luma and 8 chroma lines in 4:2:0. The other format has 8 lines of 2
    // bytes per pixel, which is 16 * S as well.
    if (yuv420) w[0] = 16 * S, w[1] = 8 * S;
    else w[2] = 16 * S, w[3] = side ? 32 : 16;
    if (!R->bSliceMode && R->nRotation) {
        // The turned read starts at the picture's last line, not the
        // padding's (see JPEG_TopPadLines).
        const uint32_t pad = JPEG_TopPadLines(R, 0), padC = JPEG_TopPadLines(R, 1);
        if (yuv420) {
            // By 90 degrees the first run covers the lowest L MCU rows. With H = 1088, L = 3, S =
            // 1920 and pad = 8, luma starts at (1088 - 48 - 8) * 1920 = 1981440. By 180 it is the
            // last run of the last MCU row, by 270 the last MCU column of the top row.
            if (R->nRotation == 90) w[4] = (H - 16 * L - pad) * S, w[5] = ((H - 16 * L) / 2 - padC) * S;
            else if (R->nRotation == 180)
                w[4] = W + S * (H - 16 - pad) - 16 * L, w[5] = W + S * ((H - 16) / 2 - padC) - 16 * L;
            else w[4] = w[5] = W - 16;
        } else {
            // The same three corners in a single plane of 2 bytes per pixel, with MCUs 8 lines
            // high.
            if (R->nRotation == 90) w[4] = (H - 8 * L - pad) * 2 * S;
            else if (R->nRotation == 180) w[4] = (H - 8 - pad) * 2 * S + (W - 16 * L) * 2;
            else w[4] = (W - 16) * 2;
        }
    }
    // Extent of the shorter remainder run in bytes: along a line, 16 per MCU (32 at 2 bytes per
    // pixel); for 90 degrees, that many MCU rows of lines. A whole picture turned by 270 keeps
    // zeros here.
    if (Rm) {
        if (R->bSliceMode) {
            if (yuv420) w[6] = w[7] = 16 * Rm;
            else w[6] = 32 * Rm, w[8] = 2 * W;
        } else if (yuv420) {
            if (R->nRotation == 90) w[6] = 16 * Rm * S, w[7] = 8 * Rm * S;
            else if (R->nRotation == 180) w[6] = w[7] = 16 * Rm;
        } else {
            if (R->nRotation == 90) w[6] = 8 * Rm * S * 2;
            else if (R->nRotation == 180) w[6] = 32 * Rm;
        }
    }
}

// ---- interrupt handlers ----------------------------------------------------------------

// With several providers alive every one's record sits on the coprocessor's
// events: only the one whose picture runs (whose event the core posts to)
// acts.
void MSP_JPEGE_DoneIrqHandler(uint32_t, void* arg1, void* ev) {
    // 14 is the event number init stored in the record, so this checks that the handler was called
    // for its own event.
    if (uintptr_t(arg1) != 14) {
        VKMM_OSAL_TraceLevelInfo(0x100, "UN-HANDLED INTERRUPT OCCURED\n");
        return;
    }
    // A sequence that ends after the picture was stopped starts nothing.
    if (ev != pJpegEventObject || bJpegeStop) return;
    // A stepped picture wakes the task for its next step; otherwise the next sequence is run right
    // here in interrupt context.
    if (bTaskStepped) VKMM_OSAL_SetEvent(ev, MSP_JPEGE_EVT_DONE, VKMM_OSAL_EVENT_OR);
    else (void)JPEG_SequentialEventRun();
    VKMM_OSAL_TraceLevelTrace(0x100, "DONE IRQ Event Notification to JPEG Task\n");
}

// Bit 26 of the bank's status word matches the DMA event this handler is registered for. The limit
// is posted only if that bit is set and the record belongs to the provider whose picture runs.
void MSP_JPEGE_StatusIrqHandler(uint32_t, void*, void* ev) {
    ISS_IRQ_Bank* bank = SIMCOP_DMA_IRQ_bank();
    const uint32_t status = hw_read32(bank->base + 0x24 + 16u * bank->line);
    if ((status & (1u << 26)) && ev == pJpegEventObject) VKMM_OSAL_SetEvent(ev, MSP_JPEGE_EVT_LIMIT, VKMM_OSAL_EVENT_OR);
}

// ---- operations ---------------------------------------------------------------------------

MSP_ERROR_TYPE MSP_JPEGE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    if (tProfile != MSP_PROFILE_DEFAULT && tProfile != MSP_PROFILE_HOST && tProfile != MSP_PROFILE_REMOTE) {
        JPEGE_ERR("tProfile");
        return MSP_ERROR_BAD_PROFILE;
    }
    auto* p = static_cast<MSP_JPEGE_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MSP_JPEGE_PRIVATE), 1, 4, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    memset(p, 0, sizeof *p);
    // Attached before the first step that can fail; p is zeroed, so tear_down can tell from the
    // null fields what was never created.
    h->pCompPrivate = p;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (tProfile == MSP_PROFILE_REMOTE) {
        p->ucProfileMode = 2;
    } else {
        p->ucProfileMode = 1;  // what exists is torn down as a local provider
        p->RMClientParams.nSize = sizeof p->RMClientParams;
        p->RMClientParams.pClientKey = p;
        if (RM_RegisterClient(&p->RMClientParams, &p->hRMClient) != RM_STATUS_SUCCESS) {
            p->hRMClient = nullptr;
            st = MSP_ERROR_NO_MEMORY;
        }
        if (st == MSP_ERROR_NONE) {
            auto* R = static_cast<JPEG_ENC_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_ENC_PARAMS), 1, 4, 0, nullptr));
            if (R) {
                memset(R, 0, sizeof *R);
                // Stored before JPEG_init, so that tear_down still undoes and frees the block when
                // JPEG_init fails.
                p->pJpegParams = R;
                if (JPEG_init(R, p->hRMClient) != JPEG_ENC_SOK) st = MSP_ERROR_NO_MEMORY;
            } else {
                st = MSP_ERROR_NO_MEMORY;
            }
        }
        // The event comes before the task, which gets its state through h, and before the
        // interrupt records, which keep a copy of the handle.
        if (st == MSP_ERROR_NONE && VKMM_OSAL_CreateEvent(&p->hEvent) != VKMM_OSAL_ERR_NONE) {
            p->hEvent = nullptr;
            st = MSP_ERROR_NO_MEMORY;
        }
        if (st == MSP_ERROR_NONE) {
            // Reset before the task exists, as it may run as soon as it is created. Both flags are
            // global, so this also affects providers already alive.
            bJpegeStop = 0;
            bTaskStepped = 0;
            if (VKMM_OSAL_CreateTask(&p->hTask, JpegCoreProcessFunction, 0, h, 8192, 10, "MSPJPEGE") !=
                VKMM_OSAL_ERR_NONE) {
                p->hTask = nullptr;
                st = MSP_ERROR_NO_MEMORY;
            }
        }
        if (st == MSP_ERROR_NONE) {
            p->pDoneIrqRecord = make_record(10, MSP_JPEGE_DoneIrqHandler, reinterpret_cast<void*>(14), p->hEvent);
            if (!p->pDoneIrqRecord) st = MSP_ERROR_NO_MEMORY;
            else SIMCOP_IRQ_registerHandler(14, p->pDoneIrqRecord);
        }
        if (st == MSP_ERROR_NONE) {
            p->pStatusIrqRecord = make_record(3, MSP_JPEGE_StatusIrqHandler, nullptr, p->hEvent);
            if (!p->pStatusIrqRecord) {
                st = MSP_ERROR_NO_MEMORY;
            } else {
                jpeg_enc::rmw(p->pJpegParams->Simcophndl->regs + 0x64, 1u, 1u);
                SIMCOP_DMA_IRQ_init();
                SIMCOP_DMA_IRQ_registerHandler(26, p->pStatusIrqRecord);
            }
        }
        // tear_down frees p and clears pCompPrivate. Its own result is dropped, so the caller sees
        // the error that stopped the initialization.
        if (st != MSP_ERROR_NONE) {
            JPEGE_INF("MSP JPEG Encoder Initialization failed... calling deInit()\n");
            (void)tear_down(h, p);
            return st;
        }
    }
    // Set only on success, for remote providers too; their operations then do little more than
    // check arguments.
    h->open = MSP_JPEGE_open;
    h->control = MSP_JPEGE_control;
    h->process = MSP_JPEGE_process;
    h->config = MSP_JPEGE_config;
    h->query = MSP_JPEGE_query;
    h->close = MSP_JPEGE_close;
    h->deInit = MSP_JPEGE_deInit;
    return MSP_ERROR_NONE;
}

// Sets up one coding session: pipes, parameters, tables and stage. The order is fixed, because run
// length feeds restart interval and step table, and the row data feeds the stage size.
MSP_ERROR_TYPE MSP_JPEGE_open(MSP_HANDLE hMSP, void* pCreateParam) {
    MSP_JPEGE_PRIVATE* p = priv(hMSP);
    if (!hMSP || !pCreateParam || !p) return MSP_ERROR_NULL_POINTER;
    MSP_COMPONENT_TYPE* h = comp(hMSP);
    memcpy(&p->OpenParams, pCreateParam, sizeof p->OpenParams);
    // Cleared before anything is created: the close called on failure below must see 0 to release
    // the pipes.
    p->bOpenFailed = 0;
    p->bImageInProgress = 0;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (p->ucProfileMode == 1) {
        if (VKMM_OSAL_CreatePipe(&p->hInputPipe, 4, 4, 1) != VKMM_OSAL_ERR_NONE) {
            p->hInputPipe = nullptr;
            return MSP_ERROR_NO_MEMORY;
        }
        JPEG_ENC_PARAMS* R = p->pJpegParams;
        const MSP_JPEGE_OPEN_PARAMS& P = p->OpenParams;
        if (VKMM_OSAL_CreatePipe(&p->hOutputPipe, 4, 4, 1) != VKMM_OSAL_ERR_NONE) {
            p->hOutputPipe = nullptr;
            st = MSP_ERROR_NO_MEMORY;
        }
        if (st == MSP_ERROR_NONE) st = MSP_JPEG_InitializeParams(R, &P);
        if (st == MSP_ERROR_NONE && (R->nPaddedWidth % 8 || R->nPaddedHeight % 8)) st = MSP_ERROR_BAD_CONFIGURATION;
        if (st == MSP_ERROR_NONE) {
            MSP_JPEGE_ComputeBlocking(R);
            // Replaces the caller's restart settings: restarts are always on, with an interval of
            // one run.
            R->bRestartEnable = 1;
            R->nRestartInterval = R->nMcusPerRun;
            // 0xC00 joins 0x400 (quantization) and 0x800 (Huffman). Custom tables are not loaded
            // here; they arrive through MSP_JPEGE_config.
            with_memories_open(R, 0xC00u, [&] {
                if (!P.bCustomQuant) {
                    JPEG_ScaleQuantTables(R->nQualityFactor, R->QuantTable);
                    JPEG_ComputeQuantReciprocals(R->QuantTable, R->QuantReciprocal);
                    JPEG_LoadQuantReciprocals(R);
                }
                if (!P.bCustomHuffman) JPEG_LoadHuffmanImage(R);
            });
            MSP_JPEGE_ComputeRows(R);
            // A table left from an earlier open is freed first, as the new picture may need
            // another size.
            if (R->pMcuTable) VKMM_OSAL_Free(R->pMcuTable);
            // 16 bytes per MCU and 16 spare: 120 x 68 MCUs take 130576 bytes.
            R->pMcuTable = static_cast<uint32_t*>(
                VKMM_OSAL_Malloc(R->nWidthMcus * R->nHeightMcus * 16 + 16, 1, 16, 0, nullptr));
            if (!R->pMcuTable) {
                st = MSP_ERROR_NO_MEMORY;
            } else {
                R->pMcuTablePhys = BaseImage_VirtToPhys(uint32_t(uintptr_t(R->pMcuTable)));
                auto* steps = static_cast<MSP_JPEGE_STEP_TABLE*>(
                    VKMM_OSAL_Malloc(sizeof(MSP_JPEGE_STEP_TABLE), 1, 4, 0, nullptr));
                if (!steps) {
                    st = MSP_ERROR_NO_MEMORY;
                } else {
                    if (R->pStepOffsets) VKMM_OSAL_Free(const_cast<uint32_t*>(R->pStepOffsets));
                    MSP_JPEGE_ComputeStepTable(R, steps);
                    R->pStepOffsets = steps->w;
                }
            }
        }
        free_stage(p);
        MSP_JPEGE_SLICE_SHIFT shift;
        // Needs the line counts from MSP_JPEGE_ComputeRows. A zero result means the padding needs
        // no shift, and both pointers stay null.
        if (st == MSP_ERROR_NONE && MSP_JPEGE_ComputeSliceShift(R, &shift)) {
            p->pSliceStage = static_cast<uint8_t*>(VKMM_OSAL_Malloc(shift.stageSize, 1, 16, 0, nullptr));
            // The carry is empty when the picture moves right only; the extra 16 bytes keep the
            // request from being zero.
            p->pSliceCarry = static_cast<uint8_t*>(VKMM_OSAL_Malloc(shift.carrySize + 16, 1, 4, 0, nullptr));
            if (!p->pSliceStage || !p->pSliceCarry) st = MSP_ERROR_NO_MEMORY;
        }
        if (st != MSP_ERROR_NONE) {
            JPEGE_ERR("MSP_JPEGE_open");
            JPEGE_INF("MSP JPEG Encoder Configuration failed... Calling close()\n");
            // Close runs while bOpenFailed is still 0 and so releases the pipes. Setting the flag
            // afterwards makes a second close by the client skip that part.
            h->close(hMSP);
            p->bOpenFailed = 1;
            return st;
        }
    }
    // A refusal by the callback fails the call but releases nothing; the client still has to
    // close.
    if (h->MSP_callback && h->MSP_callback(h, h->pAppData, MSP_OPEN_EVENT, nullptr, nullptr) != 0) return MSP_ERROR_FAIL;
    return MSP_ERROR_NONE;
}

// Only the low byte of the command counts. 0 posts START, 4 posts START with STOP_A so that a
// waiting task wakes up to stop; other commands post nothing but still reach the callback.
MSP_ERROR_TYPE MSP_JPEGE_control(MSP_HANDLE hMSP, uint32_t tCmd, void*) {
    MSP_JPEGE_PRIVATE* p = priv(hMSP);
    if (!hMSP || !p) return MSP_ERROR_NULL_POINTER;
    if (p->ucProfileMode != 1) return MSP_ERROR_NONE;
    MSP_COMPONENT_TYPE* h = comp(hMSP);
    uint32_t flags = uint8_t(tCmd) == 0 ? MSP_JPEGE_EVT_START
                     : uint8_t(tCmd) == 4 ? (MSP_JPEGE_EVT_START | MSP_JPEGE_EVT_STOP_A)
                                          : 0;
    if (flags && VKMM_OSAL_SetEvent(p->hEvent, flags, VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE) {
        JPEGE_ERR("VKMM_OSAL_SetEvent");
        return MSP_ERROR_FAIL;
    }
    if (h->MSP_callback && h->MSP_callback(h, h->pAppData, MSP_CTRLCMD_EVENT, nullptr, nullptr) != 0)
        return MSP_ERROR_FAIL;
    return MSP_ERROR_NONE;
}

// Checks a buffer, queues it and wakes the task. Port 0 takes pictures or slices, port 1 output
// buffers; other ports are ignored without an error. It needs the pipes and line counts made by
// open.
MSP_ERROR_TYPE MSP_JPEGE_process(MSP_HANDLE hMSP, void* pArg, uint32_t) {
    MSP_JPEGE_PRIVATE* p = priv(hMSP);
    auto* b = static_cast<MSP_BUFFER_TYPE*>(pArg);
    if (!hMSP || !b || !p) return MSP_ERROR_NULL_POINTER;
    if (p->ucProfileMode != 1) return MSP_ERROR_NONE;
    JPEG_ENC_PARAMS* R = p->pJpegParams;
    void* pipe;
    uint32_t flag;
    if (b->nPortIndex == 0) {
        const uint32_t a0 = uint32_t(uintptr_t(b->pBuffer[0])) + b->nOffset[0];
        if (a0 % 16) {
            JPEGE_ERR("input plane 0 alignment");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        // The DMA walks the planes at the stride: a plane must hold that
        // many bytes per line for every line a buffer carries.
        const uint32_t lines = R->nLinesPerBuffer, S = R->nStride;
        // For 1920 bytes per line and 1088 lines, plane 0 must hold 2088960 bytes and the chroma
        // plane half of that, 1044480.
        if (R->nImageFormat == 0) {
            const uint32_t a1 = uint32_t(uintptr_t(b->pBuffer[1])) + b->nOffset[1];
            if (S * lines > b->nAllocLen[0]) {
                JPEGE_ERR("input plane 0 size");
                return MSP_ERROR_FAIL;
            }
            if (b->nAllocLen[1] < S * lines / 2) {
                JPEGE_ERR("input plane 1 size");
                return MSP_ERROR_FAIL;
            }
            if (a1 % 16) {
                JPEGE_ERR("input plane 1 alignment");
                return MSP_ERROR_BAD_CONFIGURATION;
            }
        } else if (b->nAllocLen[0] < 2 * S * lines) {
            JPEGE_ERR("input plane 0 size");
            return MSP_ERROR_FAIL;
        }
        pipe = p->hInputPipe;
        flag = MSP_JPEGE_EVT_INPUT;
    } else if (b->nPortIndex == 1) {
        const uint32_t out = uint32_t(uintptr_t(b->pBuffer[0]));
        if (out % 16) {
            JPEGE_ERR("output alignment");
            return MSP_ERROR_FAIL;
        }
        R->pOutput = out;
        pipe = p->hOutputPipe;
        flag = MSP_JPEGE_EVT_OUTPUT;
    } else {
        return MSP_ERROR_NONE;
    }
    // The message is the descriptor's address, 4 bytes, not a copy: the client must leave the
    // descriptor intact until the buffer comes back.
    void* msg = b;
    if (VKMM_OSAL_WriteToPipe(pipe, &msg, 4, 0) != VKMM_OSAL_ERR_NONE) {
        JPEGE_ERR("VKMM_OSAL_WriteToPipe");
        return MSP_ERROR_FAIL;
    }
    // Posted after the write, so the task finds the message when it wakes.
    if (VKMM_OSAL_SetEvent(p->hEvent, flag, VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE) {
        JPEGE_ERR("VKMM_OSAL_SetEvent");
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_JPEGE_config(MSP_HANDLE hMSP, uint32_t tConfigIndex, void* data) {
    MSP_JPEGE_PRIVATE* p = priv(hMSP);
    if (!hMSP || !p) return MSP_ERROR_NULL_POINTER;
    // During a picture the request is dropped and success returned, so tables do not change under
    // the coder.
    if (p->ucProfileMode != 1 || p->bImageInProgress) return MSP_ERROR_NONE;
    JPEG_ENC_PARAMS* R = p->pJpegParams;
    switch (uint8_t(tConfigIndex)) {
    case 0:
        if (!data) return MSP_ERROR_NULL_POINTER;
        // Stores the number only; this call leaves QuantTable and its reciprocals unchanged.
        R->nQualityFactor = *static_cast<const uint8_t*>(data);
        break;
    case 1:
        if (!data) return MSP_ERROR_NULL_POINTER;
        // Expects the layout JPEG_ScaleQuantTables produces: 64 luma bytes, then 64 chroma bytes,
        // in zigzag order.
        memcpy(R->QuantTable, data, 128);
        JPEG_ComputeQuantReciprocals(R->QuantTable, R->QuantReciprocal);
        with_memories_open(R, 0x400u, [&] { JPEG_LoadQuantReciprocals(R); });
        break;
    case 2:
        if (!data) return MSP_ERROR_NULL_POINTER;
        // Keeps the client's pointer rather than a copy, and loads the coprocessor from it at
        // once.
        R->pHuffmanTable = data;
        with_memories_open(R, 0x800u, [&] { JPEG_LoadHuffmanImage(R); });
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_JPEGE_query(MSP_HANDLE hMSP, uint32_t tQueryIndex, void* data) {
    MSP_JPEGE_PRIVATE* p = priv(hMSP);
    if (!hMSP || !p) return MSP_ERROR_NULL_POINTER;
    if (p->ucProfileMode != 1) return MSP_ERROR_NONE;
    JPEG_ENC_PARAMS* R = p->pJpegParams;
    // Null is refused just for the indexes that write a result; the others do nothing and succeed.
    if (!data && (uint8_t(tQueryIndex) <= 1 || uint8_t(tQueryIndex) == 3)) return MSP_ERROR_NULL_POINTER;
    switch (uint8_t(tQueryIndex)) {
    case 0: *static_cast<uint8_t*>(data) = R->nQualityFactor; break;
    case 1: with_memories_open(R, 0x400u, [&] { memcpy(data, R->QuantTable, 128); }); break;
    // The run length, which open also uses as the restart interval.
    case 3: *static_cast<uint32_t*>(data) = R->nMcusPerRun; break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

// Releases what open made, but leaves the task, its event and the interrupt records for deInit.
MSP_ERROR_TYPE MSP_JPEGE_close(MSP_HANDLE hMSP) {
    MSP_JPEGE_PRIVATE* p = priv(hMSP);
    if (!hMSP || !p) return MSP_ERROR_NULL_POINTER;
    if (p->ucProfileMode != 1) return MSP_ERROR_NONE;
    MSP_COMPONENT_TYPE* h = comp(hMSP);
    JPEG_ENC_PARAMS* R = p->pJpegParams;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // A failed open has already run this part through its own call of close.
    if (!p->bOpenFailed) {
        bool ok = true;
        if (p->hInputPipe) {
            ok = VKMM_OSAL_DeletePipe(p->hInputPipe) == VKMM_OSAL_ERR_NONE;
            if (ok) p->hInputPipe = nullptr;
        }
        // Tried only once the input pipe is gone. A handle is cleared only after a successful
        // delete, so close can be called again for what remains.
        if (ok && p->hOutputPipe) {
            ok = VKMM_OSAL_DeletePipe(p->hOutputPipe) == VKMM_OSAL_ERR_NONE;
            if (ok) p->hOutputPipe = nullptr;
        }
        if (!ok) {
            JPEGE_ERR("VKMM_OSAL_DeletePipe");
            st = MSP_ERROR_FAIL;
        } else {
            if (R && R->pStepOffsets) {
                VKMM_OSAL_Free(const_cast<uint32_t*>(R->pStepOffsets));
                R->pStepOffsets = nullptr;
            }
            if (h->MSP_callback && h->MSP_callback(h, h->pAppData, MSP_CLOSE_EVENT, nullptr, nullptr) != 0)
                st = MSP_ERROR_FAIL;
        }
    }
    // Done even when a pipe could not be deleted or open had failed; cleared pointers make a
    // repeated call harmless.
    if (R && R->pMcuTable) {
        VKMM_OSAL_Free(R->pMcuTable);
        R->pMcuTable = nullptr;
        R->pMcuTablePhys = 0;
    }
    free_stage(p);
    return st;
}

// Ends the provider. tear_down deletes no pipes, so close must come first; a second call finds no
// private block and returns MSP_ERROR_NULL_POINTER.
MSP_ERROR_TYPE MSP_JPEGE_deInit(MSP_HANDLE hMSP) {
    MSP_JPEGE_PRIVATE* p = priv(hMSP);
    if (!hMSP || !p) return MSP_ERROR_NULL_POINTER;
    return tear_down(comp(hMSP), p);
}

}  // extern "C"
