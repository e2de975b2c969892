// The coprocessor command library (see cpis_lib.h).
#include "cpis_lib.h"

#include <string.h>

#include "hw_access.h"
#include "vkmm_osal.h"

namespace {

// The register helpers below add their offsets to G, so off 0x60 means 0x50020060. kDmaRegs lies
// in the same block, at offset 0x220.
constexpr uint32_t G = 0x50020000u;
constexpr uint32_t kImxACmd = 0x50026000u, kImxBCmd = 0x50024000u;
constexpr uint32_t kImxACoef = 0x50030000u, kImxBCoef = 0x50034000u;
constexpr uint32_t kDmaRegs = 0x50020220u;

// The step-done semaphore lives as long as a session is open: made by the
// first CPIS_init, deleted by the CPIS_releaseRunTime that closes the last
// one, so that no kernel object of a session outlives it.
void* g_stepDone = nullptr;
// Counts open sessions. The semaphore is made on the step from 0 to 1 and deleted on the step back
// to 0.
uint32_t g_sessions = 0;
// g_nextId is the id the next set-up hands out; g_loadedId names the programme whose commands and
// tables are in the memories now. CPIS_runStep compares a step's id with it to decide on a reload,
// and 0xFFFF stands for none.
uint16_t g_nextId = 0, g_loadedId = 0xFFFF;

void set_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) | bits); }
void clear_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) & ~bits); }
// v is ORed in unmasked, so it must fit in 8 bits or it would disturb the bits above.
void low_byte_7c(uint32_t v) { hw_write32(G + 0x7C, (hw_read32(G + 0x7C) & ~0xFFu) | v); }

// Bus copies, 16 bits at a time (the memories' width).
void copy_in(uint8_t* dst, uint32_t src, uint32_t n) {
    // Low byte first: a bus value of 0x1234 is stored as 0x34, 0x12. With n = 5 the loop moves
    // bytes 0 to 3 and the line after it moves byte 4 alone.
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        const uint16_t v = hw_read16(src + i);
        dst[i] = uint8_t(v), dst[i + 1] = uint8_t(v >> 8);
    }
    if (n & 1) dst[n - 1] = hw_read8(src + n - 1);
}
void copy_out(uint32_t dst, const uint8_t* src, uint32_t n) {
    for (uint32_t i = 0; i + 1 < n; i += 2) hw_write16(dst + i, uint16_t(src[i] | (src[i + 1] << 8)));
    if (n & 1) hw_write8(dst + n - 1, src[n - 1]);
}
// Whole 32-bit accesses only: n must be a multiple of 4, or the last memcpy runs past dst.
void regs_in(uint8_t* dst, uint32_t src, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 4) {
        const uint32_t v = hw_read32(src + i);
        memcpy(dst + i, &v, 4);
    }
}
void regs_out(uint32_t dst, const uint8_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 4) {
        uint32_t v;
        memcpy(&v, src + i, 4);
        hw_write32(dst + i, v);
    }
}
void copy_bus(uint32_t dst, uint32_t src, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 2) hw_write16(dst + i, hw_read16(src + i));
}

// Registered as each step's pfnCallback; its post is what CPIS_waitStepDone takes. The post
// counts, so a step that ends before the wait is not lost.
void completion() {
    if (g_stepDone) VKMM_OSAL_ReleaseSemaphore(g_stepDone);
}

void* zalloc(uint32_t n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 4, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}
// Nulling the pointer lets set-up's failure paths and CPIS_releaseStep both pass over the same
// fields: a second release finds null and does nothing.
void release(void** p) {
    if (*p) VKMM_OSAL_Free(*p);
    *p = nullptr;
}

void free_sub_blocks(IP_RUN_AlgoObj& R) {
    release(reinterpret_cast<void**>(&R.pLdcParams));
    release(reinterpret_cast<void**>(&R.pNsfParams));
    release(reinterpret_cast<void**>(&R.pStages));
    release(reinterpret_cast<void**>(&R.hApp));
    release(reinterpret_cast<void**>(&R.pModuleEnable));
}

// Buffer masks move on one column per step. In preset 2, step 0 has 3, 12, 48, step 1 has 48, 3,
// 12 and step 2 has 12, 48, 3, so a buffer set filled in one cycle is handed to the next stage in
// the following one. In preset 1 the masks of A and B together make up the DMA's: 0xC0 | 12 =
// 0xCC.
struct PresetStage {
    uint16_t type, step, mask[3];
};
// The four pipelines: DMA in (group 0x200), iMX A and/or B, DMA out (0x100).
const PresetStage kPresets[4][4] = {
    {{0x200, 0, {3, 12, 0}}, {IP_RUN_IMXA, 1, {12, 3, 0}}, {0x100, 2, {3, 12, 0}}, {0, 0, {0, 0, 0}}},
    {{0x200, 0, {0x33, 0xCC, 0}}, {IP_RUN_IMXA, 1, {12, 3, 0}}, {IP_RUN_IMXB, 1, {0xC0, 0x30, 0}}, {0x100, 2, {0x33, 0xCC, 0}}},
    {{0x200, 0, {3, 12, 48}}, {IP_RUN_IMXA, 1, {48, 3, 12}}, {IP_RUN_IMXB, 2, {12, 48, 3}}, {0x100, 3, {3, 12, 48}}},
    {{0x200, 0, {3, 12, 0}}, {IP_RUN_IMXB, 1, {12, 3, 0}}, {0x100, 2, {3, 12, 0}}, {0, 0, {0, 0, 0}}},
};

// One image into a run-time buffer; false for block steps that do not fit.
bool to_buffer(const CPIS_IMAGE& im, IP_RUN_BufDesc& b) {
    const int32_t L = im.lineOffset, X = im.blockStepX, Y = im.blockStepY;
    b = IP_RUN_BufDesc{};
    b.Addr = im.address;
    b.SMemOfst = uint32_t(L);
    b.BufAddr = im.bufferOffset + 0x8000u;
    b.BufOfst = uint32_t(int32_t(im.bufferLineOffset));
    b.BlkW = im.blockWidth, b.BlkH = im.blockHeight;
    if (L <= 0) return false;
    // Blocks that follow each other along a line: the Y step becomes a count of lines. With L =
    // 640, X = 64 and Y = 10240 the steps are 64 bytes and 16 lines.
    if (L > (X < 0 ? -X : X)) {
        if (Y % L) return false;
        b.BlkStepX = uint16_t(X), b.BlkStepY = uint16_t(Y / L), b.PassFlag = 0;
    } else {
        // Here X is the step that crosses lines, so the two swap roles: L = 512, X = 2048 and Y =
        // 128 give BlkStepY = 4 lines and BlkStepX = 128 bytes. Y must then fit in 16 signed bits.
        if (X % L || Y < -32768 || Y > 32767) return false;
        b.PassFlag = 1, b.BlkStepY = uint16_t(X / L), b.BlkStepX = uint16_t(Y);
    }
    return true;
}

}  // namespace

extern "C" {

// Sessions nest (users in several tasks share the one semaphore); a
// failed open leaves nothing to close.
int32_t CPIS_init(void) {
    if (g_sessions == 0) {
        if (VKMM_OSAL_CreateSemaphore(&g_stepDone, 0) != VKMM_OSAL_ERR_NONE) {
            g_stepDone = nullptr;
            return -1;
        }
        // A new session assumes nothing about what the memories hold.
        g_loadedId = 0xFFFF;
    }
    // Counted only once the semaphore exists, so a failed open leaves the count as it was.
    // IP_Run_Init is called for every open and is paired with the IP_Run_Deinit of each close.
    ++g_sessions;
    IP_Run_Init();
    return 0;
}

int32_t CPIS_releaseRunTime(void) {
    // With no session open the call still goes through to the run-time, but the unsigned count
    // must not drop below 0.
    if (g_sessions == 0) return IP_Run_Deinit();
    // The run-time goes down before the semaphore is deleted, because completion posts to it.
    const int32_t st = IP_Run_Deinit();
    if (--g_sessions == 0 && g_stepDone) {
        VKMM_OSAL_DeleteSemaphore(g_stepDone);
        g_stepDone = nullptr;
    }
    return st;
}

CPIS_STEP* CPIS_newOperation(CPIS_OPERATION** op) {
    if (!op) return nullptr;
    auto* o = static_cast<CPIS_OPERATION*>(zalloc(sizeof(CPIS_OPERATION)));
    auto* s = static_cast<CPIS_STEP*>(zalloc(sizeof(CPIS_STEP)));
    auto* p = static_cast<CPIS_PROGRAM*>(zalloc(sizeof(CPIS_PROGRAM)));
    // All three are requested before the check, so any mix of them may have to be given back.
    if (!o || !s || !p) {
        if (o) VKMM_OSAL_Free(o);
        if (s) VKMM_OSAL_Free(s);
        if (p) VKMM_OSAL_Free(p);
        *op = nullptr;
        return nullptr;
    }
    // The caller fills in the step's images. CPIS_freeOperation frees in and out with
    // VKMM_OSAL_Free, so both arrays must come from VKMM_OSAL_Malloc.
    o->numSteps = 1;
    o->update = nullptr;
    o->steps[0] = s;
    s->program = p;
    p->hook = nullptr;
    *op = o;
    return s;
}

// Expects the iMX commands and tables to be in the coprocessor memories already: it saves them
// from there so that CPIS_runStep can put them back later. A nonzero keepCoef leaves iMX B's
// coefficients alone in preset 1. Returns -1 for a missing step or memory, -3 for images that do
// not fit, else the registration's result.
int32_t CPIS_setupStep(CPIS_STEP* step, uint32_t keepCoef) {
    if (!step || !step->program) return -1;
    CPIS_PROGRAM& P = *step->program;
    IP_RUN_AlgoObj& R = step->record;
    R.pLdcParams = static_cast<IP_RUN_LdcParams*>(zalloc(sizeof(IP_RUN_LdcParams)));
    R.pNsfParams = static_cast<IP_RUN_NsfParams*>(zalloc(sizeof(IP_RUN_NsfParams)));
    R.pStages = static_cast<IP_RUN_Stage*>(zalloc(8 * sizeof(IP_RUN_Stage)));
    R.hApp = static_cast<IP_RUN_AppHandle*>(zalloc(sizeof(IP_RUN_AppHandle)));
    R.pModuleEnable = static_cast<uint8_t*>(zalloc(8));
    if (!R.pLdcParams || !R.pNsfParams || !R.pStages || !R.hApp || !R.pModuleEnable) {
        free_sub_blocks(R);
        return -1;
    }
    // the pipeline
    if (P.preset < 4)
        for (uint32_t e = 0; e < 4; ++e) {
            const PresetStage& s = kPresets[P.preset][e];
            R.pStages[e] = IP_RUN_Stage{s.type, s.step, {s.mask[0], s.mask[1], s.mask[2], 0}};
        }
    R.LdcSyncSel = R.NsfSyncSel = 0;
    // the programme's id and its copies
    P.id = g_nextId;
    // The programme just saved is the one in the memories, so this step's first run needs no
    // reload unless another set-up or run comes between.
    g_loadedId = g_nextId;
    g_nextId = uint16_t(g_nextId + 1);
    P.spare[0] = P.spare[1] = 0;
    // saved holds A's commands, B's commands, table 1 and table 2 back to back. Sizes 2, 0, 8 and
    // 0 give 10 bytes, with table 1 at offset 2. CPIS_runStep relies on the same order.
    const uint32_t savedSize = uint32_t(P.imxASize) + P.imxBSize + P.table1Size + P.table2Size;
    P.saved = static_cast<uint8_t*>(zalloc(savedSize ? savedSize : 4));
    P.dmaSnapshot = static_cast<uint8_t*>(zalloc(CPIS_DMA_SNAPSHOT));
    if (!P.saved || !P.dmaSnapshot) {
        release(reinterpret_cast<void**>(&P.saved));
        release(reinterpret_cast<void**>(&P.dmaSnapshot));
        free_sub_blocks(R);
        return -1;
    }
    // imxAOffset counts 16-bit words: offset 16 gives 0x50026020.
    for (int j = 0; j < 3; ++j) R.ImxAProg[j] = kImxACmd + 2u * step->imxAOffset;
    // The command memories are copied with these four bits clear; bits 12 and 14 are set again
    // once the copies are done.
    clear_bits(0x60, 0xF000u);
    if (P.preset != 1) {
        for (int j = 0; j < 3; ++j) R.ImxBProg[j] = kImxBCmd + 2u * P.imxBOffset;
    } else {
        // In preset 1 both engines run the same programme, each on its own half of the image, so B
        // gets A's commands at the same offset.
        copy_bus(kImxBCmd, kImxACmd, 4096);
        for (int j = 0; j < 3; ++j) R.ImxBProg[j] = kImxBCmd + 2u * step->imxAOffset;
    }
    copy_in(P.saved, R.ImxAProg[0], P.imxASize);
    copy_in(P.saved + P.imxASize, R.ImxBProg[0], P.imxBSize);
    set_bits(0x60, (1u << 12) | (1u << 14));
    low_byte_7c(0);
    set_bits(0x70, (1u << 17) | (1u << 18));
    if (P.preset == 1 && !keepCoef) copy_bus(kImxBCoef, kImxACoef, 16384);
    uint8_t* t = P.saved + P.imxASize + P.imxBSize;
    copy_in(t, P.table1Addr, P.table1Size);
    copy_in(t + P.table1Size, P.table2Addr, P.table2Size);
    low_byte_7c(50);
    clear_bits(0x70, (1u << 17) | (1u << 18));
    // sizes and images
    R.ChainedPass = 0;
    R.FrameYCnt = step->blockRows, R.FrameXCnt = step->blockCols;
    R.pNsfParams->lastPassBlkW = 0;
    clear_bits(0x70, 1u << 18);
    R.NumInBufs = step->numIn, R.InDmaStage = 1;
    R.NumOutBufs = step->numOut, R.OutDmaStage = 0;
    if (step->numIn > 8 || step->numOut > 8) return -3;
    // Preset 1 doubles each image below, so four is the most that the eight descriptors can take.
    if (P.preset == 1 && step->numIn + step->numOut > 4) return -3;
    for (uint32_t i = 0; i < step->numIn; ++i)
        if (!to_buffer(step->in[i], R.InBuf[i])) return -3;
    for (uint32_t i = 0; i < step->numOut; ++i)
        if (!to_buffer(step->out[i], R.OutBuf[i])) return -3;
    if (P.preset == 1) {
        // a second half for iMX B, in the upper half of the image buffers
        bool allFlagged = true;
        auto halves = [&](IP_RUN_BufDesc* bufs, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) {
                IP_RUN_BufDesc& a = bufs[i];
                IP_RUN_BufDesc& b = bufs[n + i];
                b = a;
                // 0x8000 becomes 0xC000.
                b.BufAddr = a.BufAddr + 0x4000u;
                // The second half starts halfway through the frame. With 30 block rows, 16 lines a
                // block and 640-byte lines it begins 15 * 16 * 640 = 153600 bytes on.
                b.Addr = a.PassFlag ? a.Addr + uint32_t(step->blockCols / 2) * a.BlkStepX
                                    : a.Addr + uint32_t(step->blockRows / 2) * a.BlkStepY * a.SMemOfst;
                allFlagged &= a.PassFlag == 1;
            }
        };
        halves(R.InBuf, step->numIn);
        halves(R.OutBuf, step->numOut);
        // Each engine now does half the blocks: columns are halved if every image is flagged, rows
        // otherwise.
        if (allFlagged) {
            R.FrameXCnt = uint16_t(step->blockCols / 2);
            R.PassMode = 1;
            for (uint32_t i = 0; i < 8; ++i) R.InBuf[i].PassFlag = R.OutBuf[i].PassFlag = 0;
        } else {
            R.FrameYCnt = uint16_t(step->blockRows / 2);
        }
        R.NumInBufs = uint16_t(2 * step->numIn), R.NumOutBufs = uint16_t(2 * step->numOut);
    }
    R.pfnCallback = completion;
    IP_RUN_Get_Enabled_Modules(&R);
    // Written after the call above, so that these values stand.
    R.pModuleEnable[IP_RUN_EN_SIMCOP] = R.pModuleEnable[IP_RUN_EN_DMA] = 1;
    R.pModuleEnable[IP_RUN_EN_IMXA] = R.pModuleEnable[IP_RUN_EN_IMXB] = 1;
    R.pModuleEnable[IP_RUN_EN_NSF] = R.pModuleEnable[IP_RUN_EN_LDC] = R.pModuleEnable[IP_RUN_EN_OTHER] = 0;
    const int32_t st = IP_RUN_RegisterAlgo(&R);
    // Taken after registration, so it holds the DMA registers as this step's set-up left them.
    // Another step's set-up may change them, hence the write-back on each run.
    regs_in(P.dmaSnapshot, kDmaRegs, CPIS_DMA_SNAPSHOT);
    return st;
}

int32_t CPIS_runStep(CPIS_STEP* step) {
    if (!step || !step->program) return -1;
    CPIS_PROGRAM& P = *step->program;
    IP_RUN_AlgoObj& R = step->record;
    if (P.preset == 1) {
        for (uint32_t i = 0; i < step->numIn; ++i) {
            // The distance between the halves is taken before the first address is overwritten,
            // then applied to the new one, so a changed buffer keeps the split made at set-up.
            const uint32_t d = R.InBuf[step->numIn + i].Addr - R.InBuf[i].Addr;
            R.InBuf[i].Addr = step->in[i].address, R.InBuf[step->numIn + i].Addr = step->in[i].address + d;
        }
        for (uint32_t i = 0; i < step->numOut; ++i) {
            const uint32_t d = R.OutBuf[step->numOut + i].Addr - R.OutBuf[i].Addr;
            R.OutBuf[i].Addr = step->out[i].address, R.OutBuf[step->numOut + i].Addr = step->out[i].address + d;
        }
    } else {
        for (uint32_t i = 0; i < step->numIn; ++i) R.InBuf[i].Addr = step->in[i].address;
        for (uint32_t i = 0; i < step->numOut; ++i) R.OutBuf[i].Addr = step->out[i].address;
    }
    // Reload only if another programme was loaded since. With B set up last, the runs B, B, A, A,
    // B, A reload at the third, fifth and sixth.
    if (P.id != g_loadedId) {
        g_loadedId = P.id;
        clear_bits(0x60, 0xF000u);
        copy_out(R.ImxAProg[0], P.saved, P.imxASize);
        copy_out(R.ImxBProg[0], P.saved + P.imxASize, P.imxBSize);
        set_bits(0x60, (1u << 12) | (1u << 14));
        low_byte_7c(0);
        set_bits(0x70, (1u << 17) | (1u << 18));
        const uint8_t* t = P.saved + P.imxASize + P.imxBSize;
        copy_out(P.table1Addr, t, P.table1Size);
        copy_out(P.table2Addr, t + P.table1Size, P.table2Size);
        low_byte_7c(50);
        clear_bits(0x70, (1u << 17) | (1u << 18));
    }
    regs_out(kDmaRegs, P.dmaSnapshot, CPIS_DMA_SNAPSHOT);
    // The hook comes after the register write-back, which would otherwise undo any change it makes
    // to those registers.
    if (P.hook) P.hook(step);
    IP_RUN_Change_OCPTags(15, &R);
    return IP_Run_Start(&R);
}

int32_t CPIS_releaseStep(CPIS_STEP* step, uint32_t, uint32_t last) {
    if (!step || !step->program) return 0;
    // Unregistering takes the record, so it comes before the blocks the record points to are
    // freed.
    const int32_t st = IP_RUN_UnRegisterAlgo(&step->record);
    free_sub_blocks(step->record);
    release(reinterpret_cast<void**>(&step->program->dmaSnapshot));
    if (last == 1) release(reinterpret_cast<void**>(&step->program->saved));
    return st;
}

// For a one-step operation base is a CPIS_BUFFERS; for more steps only the update function knows
// its layout. The new addresses reach the descriptors at the next CPIS_runStep.
int32_t CPIS_setOperationBuffers(CPIS_OPERATION* op, void* base) {
    if (!op || !base) return -1;
    if (op->numSteps == 1) {
        const CPIS_BUFFERS* b = static_cast<const CPIS_BUFFERS*>(base);
        CPIS_STEP* s = op->steps[0];
        for (uint32_t i = 0; i < s->numIn && i < 8; ++i) s->in[i].address = b->tInBuf[i];
        for (uint32_t i = 0; i < s->numOut && i < 8; ++i) s->out[i].address = b->tOutBuf[i];
    } else if (op->numSteps < 8 && op->update) {
        op->update(op, base);
    }
    return 0;
}

// Starts step 0 without waiting. Its post is left for CPIS_runRemainingSteps, which therefore must
// follow even for a single step.
int32_t CPIS_runFirstStep(CPIS_OPERATION* op) {
    if (!op) return -1;
    CPIS_runStep(op->steps[0]);
    return 0;
}

void CPIS_waitStepDone(void) {
    if (g_stepDone) VKMM_OSAL_ObtainSemaphore(g_stepDone, VKMM_OSAL_SUSPEND);
}

int32_t CPIS_runRemainingSteps(CPIS_OPERATION* op) {
    if (!op) return -1;
    // This wait belongs to step 0. Each later step starts only after the post of the one before.
    CPIS_waitStepDone();
    for (uint32_t k = 1; k < op->numSteps && k < 8; ++k) {
        CPIS_runStep(op->steps[k]);
        CPIS_waitStepDone();
    }
    return 0;
}

int32_t CPIS_freeOperation(CPIS_OPERATION* op) {
    if (!op) return 0;
    for (uint32_t k = 0; k < op->numSteps && k < 8; ++k) {
        CPIS_STEP* s = op->steps[k];
        if (!s) continue;
        // Needs step->program, so it runs before the program is freed below.
        CPIS_releaseStep(s, 0, k + 1 == op->numSteps ? 1 : 0);
        if (s->in) VKMM_OSAL_Free(s->in);
        if (s->out) VKMM_OSAL_Free(s->out);
        if (s->program) VKMM_OSAL_Free(s->program);
        VKMM_OSAL_Free(s);
    }
    VKMM_OSAL_Free(op);
    return 0;
}

// Counts by taking posts without blocking until none is left, then gives the same number back, so
// a later wait still finds them.
uint32_t CPIS_pendingDone(void) {
    uint32_t n = 0;
    while (g_stepDone && VKMM_OSAL_ObtainSemaphore(g_stepDone, 0) == VKMM_OSAL_ERR_NONE) ++n;
    for (uint32_t i = 0; i < n; ++i) VKMM_OSAL_ReleaseSemaphore(g_stepDone);
    return n;
}

}  // extern "C"
