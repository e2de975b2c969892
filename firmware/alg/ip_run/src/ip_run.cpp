// The coprocessor run-time (see ip_run.h): registration, the three
// sequencer programmes and the task that runs the frames.
#include "ip_run.h"

#include <string.h>

#include "hw_access.h"
#include "csl_ldc.h"
#include "csl_nsf.h"
#include "iss_irq.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

constexpr uint32_t G = 0x50020000u;
// Channel c has its registers at kDmaChan + kChanStride * c. Offset 0x14 of channel 2 is 0x280 +
// 0x60 + 0x14 = 0x2F4 from G.
constexpr uint32_t kDmaChan = 0x280, kChanStride = 0x30;
constexpr uint32_t kLdcCtrl = 0x104, kLdcInit = 0x114;
constexpr uint32_t kStackSize = 15360, kPriority = 10;
constexpr uint32_t kDeinitLooks = 1000;  // 1 ms each

const char kSrc[] = "src/ip_run";

#define IPR_CHECK_FAIL(text) \
    VKMM_OSAL_TracePrintf("Error :: %s : %s : %d :: Exiting because : %s\n", kSrc, __func__, __LINE__, text)
#define IPR_STATUS_FAIL(code, text) \
    VKMM_OSAL_TracePrintf("Error :: %s:: %s : %s : %d :: Exiting because : %s\n", code, kSrc, __func__, __LINE__, text)

// Shared by the callers' functions, the frame task and the interrupt handler. stepDone carries the
// handler's signal to the task. start wakes the task, either for a frame or, with running at 0, to
// end.
struct State {
    uint8_t running = 0;
    // Starts at 1 so that a task that was not created counts as ended. Volatile because
    // IP_Run_Deinit polls it while the task sets it.
    volatile uint8_t taskEnded = 1;
    void* task = nullptr;
    void* stepDone = nullptr;
    void* start = nullptr;
    // One slot, not a queue: IP_Run_Start stores the record here before it releases start, and the
    // task reads it after obtaining start.
    IP_RUN_AlgoObj* volatile record = nullptr;
    ISS_IRQ_HandlerRecord* pIntHandle = nullptr;
    uint32_t initCount = 0;
} g;

// Read, change and write back are separate bus accesses. irq_handler stays clear of them by a
// plain write to 0x24, an offset that these helpers are not used on.
void set_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) | bits); }
void clear_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) & ~bits); }
// Replaces one field and keeps the register's other bits. Bits of v beyond the width are cut off.
// Width 14 at shift 16 gives the mask 0x3FFF0000. A width of 32 has its own case because a shift
// by 32 is undefined.
void put_field(uint32_t off, unsigned shift, unsigned width, uint32_t v) {
    const uint32_t m = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    hw_write32(G + off, (hw_read32(G + off) & ~m) | ((v << shift) & m));
}
uint32_t chan_reg(uint32_t c, uint32_t off) { return kDmaChan + kChanStride * c + off; }

// ---- sequencer programmes ------------------------------------------------------------

// The DMA trigger code of a set of active groups (bit n: group 0x100 << n);
// -1 for a set without one.
int trigger_code(uint32_t groups) {
    // The codes are not in numeric order of the sets, hence a table. Groups 0 and 1 together (3)
    // give 1, group 1 alone (2) gives 5. A set such as 5 or 6 has no code, and fill_phase turns
    // the -1 into IP_RUN_INVPARAMS.
    switch (groups) {
    case 0: return 0;
    case 1: return 4;
    case 2: return 5;
    case 3: return 1;
    case 4: return 6;
    case 7: return 2;
    case 8: return 7;
    case 15: return 3;
    default: return -1;
    }
}

// Fills the stages' part of step k at cycle position j.
void fill_stage(IP_RUN_HwSeqStep& st, const IP_RUN_Stage& sg, uint32_t j, const IP_RUN_AlgoObj* h, uint32_t* groups) {
    // Bit b of the mask stands for image buffer b, and j picks the mask for this position of the
    // cycle.
    const uint32_t m = sg.BufMask[j & 3];
    // True when the programme addresses of all cycle positions differ. With a period of 0 or 1
    // there is no pair to compare, so the result is true as well.
    auto unique = [&](const uint32_t* prog) {
        for (uint32_t a = 0; a < h->CyclePeriod && a < 4; ++a)
            for (uint32_t b = a + 1; b < h->CyclePeriod && b < 4; ++b)
                if (prog[a] == prog[b]) return false;
        return true;
    };
    switch (sg.Type) {
    case IP_RUN_IMXA:
    case IP_RUN_IMXB: {
        const bool a = sg.Type == IP_RUN_IMXA;
        // The start is a 16-bit word index into the engine's programme memory, so an address of
        // 0x50026040 becomes 0x40 / 2 = 0x20. The engine is started even when the mask is empty.
        if (a) st.ImxAStartEn = 1, st.ImxASwitch = 2, st.ImxAStart = uint16_t((h->ImxAProg[j & 3] - 0x50026000u) / 2);
        else st.ImxBStartEn = 1, st.ImxBSwitch = 3, st.ImxBStart = uint16_t((h->ImxBProg[j & 3] - 0x50024000u) / 2);
        // Counting down leaves the offset of the lowest buffer in the mask, in units of two
        // buffers. Mask 0x30 visits 5 and then 4 and ends with offset 2.
        for (int b = 7; b >= 0; --b)
            if (m & (1u << b)) {
                st.BufSwitch[b] = a ? 2 : 3;
                (a ? st.ImxAOfst : st.ImxBOfst) = uint8_t(b / 2);
            }
        // Programmes of their own per position name their buffers
        // themselves: the engine's window (four buffers) is the half of the
        // image buffers that holds the step's buffers.
        if (unique(a ? h->ImxAProg : h->ImxBProg)) (a ? st.ImxAOfst : st.ImxBOfst) = (m & 0xF0u) && !(m & 0x0Fu) ? 2 : 0;
        break;
    }
    case IP_RUN_NSF:
    case IP_RUN_LDC: {
        const bool nsf = sg.Type == IP_RUN_NSF;
        // Only buffers 4 to 7 count for these two blocks, and a mask without one of them leaves
        // the block unstarted in this step. The offset ends as the lowest such buffer minus 4, so
        // mask 0xC0 gives 2.
        for (int b = 7; b >= 4; --b)
            if (m & (1u << b)) {
                // Codes 8 and 9 need four bits, and step_words keeps four bits just for buffers 6
                // and 7. Buffers 4 and 5 therefore use the codes 5 and 6.
                st.BufSwitch[b] = uint8_t(nsf ? (b >= 6 ? 8 : 5) : (b >= 6 ? 9 : 6));
                (nsf ? st.NsfOfst : st.LdcOfst) = uint8_t(b - 4);
                (nsf ? st.NsfStart : st.LdcStart) = 1;
            }
        break;
    }
    case 0x100:
    case 0x200:
    case 0x400:
    case 0x800:
        *groups |= uint32_t(sg.Type) >> 8;
        // DmaOfst is one field for the whole step. When several DMA stages run in it, the last one
        // in the stage table with a non-empty mask decides the offset, by its lowest buffer.
        for (int b = 7; b >= 0; --b)
            if (m & (1u << b)) st.BufSwitch[b] = 1, st.DmaOfst = uint8_t(b);
        break;
    default: break;
    }
}

// Steps 0 to n - 1 valid with their next steps; `take` says whether a stage
// runs in step k and at which position.
template <typename Take>
int32_t fill_phase(IP_RUN_HwseqCtrl* c, const IP_RUN_AlgoObj* h, uint32_t n, uint32_t count, Take take) {
    // The callers hand in uninitialised locals, so this also sets startStep, start and flag to 0
    // and marks the steps that are not filled as invalid.
    memset(c, 0, sizeof *c);
    c->stepCount = uint16_t(count);
    int32_t status = 0;
    // The hardware holds four steps. With n = 0 the loop is not entered, which also keeps the
    // modulo below from dividing by zero.
    for (uint32_t k = 0; k < n && k < 4; ++k) {
        IP_RUN_HwSeqStep& st = c->step[k];
        st.valid = 1;
        // The last step leads back to step 0: for n = 3 the next steps are 1, 2, 0. A phase can so
        // run for more steps than it has entries, with stepCount as its length.
        st.NextStep = uint8_t((k + 1) % n);
        uint32_t groups = 0;
        for (uint32_t e = 0; e < 8; ++e) {
            uint32_t j;
            if (take(h->pStages[e], k, &j)) fill_stage(st, h->pStages[e], j, h, &groups);
        }
        // The trigger code depends on the whole set of DMA groups in the step, so it can be chosen
        // only after all eight stages were looked at.
        const int code = trigger_code(groups);
        if (code < 0) status = IP_RUN_INVPARAMS;
        else st.DmaTrig = uint8_t(code);
    }
    return status;
}

// The step's words 0 to 3.
void step_words(const IP_RUN_HwSeqStep& s, uint32_t w[4]) {
    // Packs the step in the register layout. Trigger code 1 with next step 1 and all else 0 gives
    // 0x20 | 0x200 = 0x220.
    w[0] = (uint32_t(s.DmaTrig & 7u) << 5) | (s.LdcStart & 1u) | (uint32_t(s.NsfStart & 1u) << 3) |
           (uint32_t(s.DmaOfst & 7u) << 28) | (uint32_t(s.ImxAOfst & 3u) << 11) | (uint32_t(s.ImxBOfst & 3u) << 13) |
           (uint32_t(s.NextStep & 3u) << 9);
    w[1] = 0;
    // Buffers 0 to 5 have three-bit codes in four-bit slots, while buffers 6 and 7 use all four
    // bits of theirs.
    for (uint32_t b = 0; b < 6; ++b) w[1] |= uint32_t(s.BufSwitch[b] & 7u) << (4 * b);
    w[1] |= uint32_t(s.BufSwitch[6] & 0xFu) << 24 | uint32_t(s.BufSwitch[7] & 0xFu) << 28;
    w[2] = (s.ImxAStart & 0x1FFFu) | (uint32_t(s.ImxAStartEn & 1u) << 15) | (uint32_t(s.ImxBStart & 0x1FFFu) << 16) |
           (uint32_t(s.ImxBStartEn & 1u) << 31);
    w[3] = (s.ImxASwitch & 7u) | (uint32_t(s.ImxBSwitch & 7u) << 4) | (uint32_t(s.LdcOfst & 3u) << 8) |
           (uint32_t(s.NsfOfst & 3u) << 10);
}
// The bits that step_words may set in each word. IP_RUN_simcopSetup keeps the register's other
// bits, so a field added to step_words needs its bits here too, or it is dropped.
constexpr uint32_t kStepMask[4] = {0xFF7FFEFFu, 0xFF777777u, 0x9FFF9FFFu, 0x00000F77u};

void to_csl(const IP_RUN_HwseqCtrl& c, CSL_SimcopHwSetup* s) {
    CSL_SimcopHwseqCtrl& q = s->HwseqCtrl;
    q.StepCount = c.stepCount;
    q.StartStep = c.startStep;
    q.Start = c.start;
    q.Abort = c.flag;
    for (int i = 0; i < 4; ++i) {
        const IP_RUN_HwSeqStep& st = c.step[i];
        CSL_SimcopHwSeqStep& o = q.HwSeqStep[i];
        // A step that is not valid is left as the caller had it, which is all zero after the
        // memset in IP_RUN_HWSEQ_REG_CONFIG.
        if (st.valid != 1) continue;
        o = CSL_SimcopHwSeqStep{};
        o.enable = 1;
        o.DmaTrig = st.DmaTrig;
        o.LdcStart = st.LdcStart;
        o.NsfStart = st.NsfStart;
        o.ImxAStartEn = st.ImxAStartEn, o.ImxBStartEn = st.ImxBStartEn;
        o.DmaOfst = st.DmaOfst;
        o.LdcOfst = st.LdcOfst, o.NsfOfst = st.NsfOfst;
        o.ImxAOfst = st.ImxAOfst, o.ImxBOfst = st.ImxBOfst;
        for (int b = 0; b < 8; ++b) o.BufSwitch[b] = st.BufSwitch[b];
        o.ImxASwitch = st.ImxASwitch, o.ImxBSwitch = st.ImxBSwitch;
        o.ImxAStart = st.ImxAStart, o.ImxBStart = st.ImxBStart;
        o.NextStep = st.NextStep;
    }
}

// ---- the task --------------------------------------------------------------------------------

void irq_handler(uint32_t, void*, void*) {
    // The semaphore handle is null until IP_Run_Init has created it and again after IP_Run_Deinit
    // has deleted it.
    if (g.stepDone) VKMM_OSAL_ReleaseSemaphore(g.stepDone);
    hw_write32(G + 0x24, 0x4000u);
}

// Blocks the task without a time limit until irq_handler releases stepDone. Each start of the
// sequencer is paired with one wait, so that releases and waits stay in step.
void wait_step() {
    if (VKMM_OSAL_ObtainSemaphore(g.stepDone, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
        VKMM_OSAL_TracePrintf("Err in ip_run sem obtain\n");
}

// Puts back a phase saved by IP_RUN_HWSEQ_REG_CONFIG. The saved control word has bit 0 clear, so
// loading starts nothing and the caller can still change the count or the start step before it
// sets that bit.
void load(const uint32_t regs[16], uint32_t seq) {
    for (uint32_t i = 0; i < 16; ++i) hw_write32(G + 0x80 + 4 * i, regs[i]);
    hw_write32(G + 0x68, seq);
}
// Loads a phase, starts it and waits for its end. Bit 0 of kLdcCtrl must be set before the
// sequencer starts, because program_ldc leaves the block with en = 0.
void run(const uint32_t regs[16], uint32_t seq, bool ldc) {
    load(regs, seq);
    if (ldc) set_bits(kLdcCtrl, 1);
    set_bits(0x68, 1);
    wait_step();
}

// Advances buffer `b` on channel c by `inc`; a new block width when not 0.
void advance(IP_RUN_BufDesc& b, uint32_t c, uint32_t inc, uint32_t width) {
    // Bit 1 of the channel's control register is written before its address and width change, and
    // bit 0 after them.
    set_bits(chan_reg(c, 0), 2);
    // The record itself is changed. After three passes with a step of 128 the address stands 256
    // higher, and since run_frame loads the channels from it, the caller sets Addr anew before the
    // next frame.
    b.Addr += inc;
    hw_write32(G + chan_reg(c, 4), b.Addr);
    if (width) put_field(chan_reg(c, 0x14), 0, 14, width);
    set_bits(chan_reg(c, 0), 1);
}

// Runs one frame in the task. Without PassSides each pass is a full fill, steady and drain
// sequence. With PassSides there is one fill, then a steady run per row, and one drain at the end.
// An early return still leads to the callback in IP_Run_Task.
void run_frame(IP_RUN_AlgoObj* R) {
    const uint8_t* en = R->pModuleEnable;
    const bool ldc = en[IP_RUN_EN_LDC];
    const uint32_t nOut = R->NumOutBufs, nIn = R->NumInBufs;
    set_bits(0x64, 1);
    if (en[IP_RUN_EN_DMA])
        for (uint32_t c = 0; c < nOut + nIn; ++c) set_bits(chan_reg(c, 0), 2), set_bits(chan_reg(c, 0), 1);
    // Outputs take channels 0 to nOut - 1 and inputs follow from nOut, the same order as in
    // program_dma. The width is written back each frame because a last pass may have left a
    // narrower one.
    for (uint32_t i = 0; i < nOut; ++i) {
        hw_write32(G + chan_reg(i, 4), R->OutBuf[i].Addr);
        put_field(chan_reg(i, 0x14), 0, 14, R->OutBuf[i].BlkW);
    }
    for (uint32_t j = 0; j < nIn; ++j) hw_write32(G + chan_reg(nOut + j, 4), R->InBuf[j].Addr);
    const IP_RUN_LdcParams* P = R->pLdcParams;
    if (ldc && P) {
        // The start position is written again for each frame, since the passes of the previous
        // frame moved the x field on.
        set_bits(0x64, 2);
        put_field(kLdcInit, 0, 14, P->initX);
        put_field(kLdcInit, 16, 14, P->initY);
    }
    hw_write32(G + 0x70, 0);
    // Bits 13 to 15 are cleared first, so that bit 14 alone of them ends up set whatever the field
    // held before.
    clear_bits(0x60, 0xE000u);
    set_bits(0x60, (1u << 12) | (1u << 14));
    put_field(0x7C, 0, 8, 50);

    // The handler: a failure ends the frame at once, its cause in the
    // record's status word; the task carries on.
    R->FrameStatus = IP_RUN_FRAME_OK;
    g.pIntHandle = static_cast<ISS_IRQ_HandlerRecord*>(VKMM_OSAL_Malloc(sizeof(ISS_IRQ_HandlerRecord), 1, 64, 0, nullptr));
    if (!g.pIntHandle) {
        IPR_CHECK_FAIL("pIntHandle==NULL");
        R->FrameStatus = IP_RUN_FRAME_NOHANDLER;
        return;
    }
    *g.pIntHandle = ISS_IRQ_HandlerRecord{nullptr, 1, 3, irq_handler, reinterpret_cast<void*>(1), nullptr};
    if (IP_RUN_Irq.registerHandler(14, g.pIntHandle) != 0) {
        IPR_CHECK_FAIL("config_status!=CSL_SOK");
        R->FrameStatus = IP_RUN_FRAME_IRQ;
        VKMM_OSAL_Free(g.pIntHandle), g.pIntHandle = nullptr;
        return;
    }
    const bool sides = R->PassSides != 0;
    // A frame that needs no software moves is one pass. Otherwise FrameXCnt counts the passes, or
    // with PassSides the steps of each row.
    const uint32_t passes = (!R->PassSides && !R->PassMode) ? 1u : R->FrameXCnt;
    // The event is enabled only once its handler is registered. From here on a failure has to undo
    // the registration as well as free the handler's record.
    if (IP_RUN_Irq.enableEvent(14) != 0) {
        IPR_CHECK_FAIL("config_status!=CSL_SOK");
        R->FrameStatus = IP_RUN_FRAME_IRQ;
        IP_RUN_Irq.unregisterHandler(14, g.pIntHandle);
        VKMM_OSAL_Free(g.pIntHandle), g.pIntHandle = nullptr;
        return;
    }
    const uint32_t lastW = R->pNsfParams ? R->pNsfParams->lastPassBlkW : 0;
    if (!sides) {
        for (uint32_t p = 0; p < passes; ++p) {
            // A single pass is also the last one, so its narrower width is set here with an
            // increment of 0. With more passes the width comes with the move to the last pass
            // below.
            if (passes == 1 && R->PassMode && lastW)
                for (uint32_t i = 0; i < nOut; ++i) advance(R->OutBuf[i], i, 0, lastW);
            run(R->UpStepRegs, R->UpSeqCtrl, ldc);
            load(R->FullStepRegs, R->FullSeqCtrl);
            // The upper half of the control register is the step count. It is 0 when the fill and
            // the drain already cover the whole pass, for example FrameYCnt = 3 with PipeDepth =
            // 3, and then there is nothing to start.
            if (hw_read32(G + 0x68) >> 16) {
                set_bits(0x68, 1);
                wait_step();
            }
            // Chained passes have no drain. Their steady phase runs FrameYCnt steps instead of
            // FrameYCnt - PipeDepth, so the last stage still handles every block.
            if (!R->ChainedPass) run(R->DownStepRegs, R->DownSeqCtrl, false);
            if (R->PassMode && p + 1 < passes) {
                // The move prepares pass p + 1, so p + 2 == passes means that the last pass comes
                // next. With three passes the width changes at p = 1. A lastW of 0 keeps the
                // width.
                for (uint32_t i = 0; i < nOut; ++i)
                    advance(R->OutBuf[i], i, R->OutBuf[i].BlkStepX, p + 2 == passes ? lastW : 0);
                for (uint32_t j = 0; j < nIn; ++j) advance(R->InBuf[j], nOut + j, R->InBuf[j].BlkStepX, 0);
                if (ldc && P) {
                    const bool nsf = R->pModuleEnable[IP_RUN_EN_NSF];
                    // Computed from the unchanged initX, so nothing accumulates over passes or
                    // frames. With the NSF block each pass starts 32 less than a block width
                    // further on: for obw = 128, pass 1 starts at initX + 96 and pass 2 at initX +
                    // 192.
                    put_field(kLdcInit, 0, 14, P->initX + (p + 1) * (nsf ? P->obw - 32u : P->obw));
                }
                // The next strip begins with the noise filter's line memory
                // empty: a write that sets its enable starts a strip.
                if (R->pModuleEnable[IP_RUN_EN_NSF] && R->hApp && R->hApp->pNsfObj) {
                    const uint32_t nf = R->hApp->pNsfObj->regs;
                    hw_write16(nf, uint16_t(hw_read16(nf) | 1u));
                }
            }
        }
    } else {
        run(R->UpStepRegs, R->UpSeqCtrl, ldc);
        uint32_t done = 0;
        for (uint32_t r = 0; r < R->FrameYCnt; ++r) {
            load(R->FullStepRegs, R->FullSeqCtrl);
            // Each row run ends when the flagged DMA stage has done FrameXCnt blocks, so that its
            // buffers can be moved. That stage already ran PipeDepth - PassShift times in the
            // fill. With 10 passes, depth 3, shift 3 and three rows, the runs are 10, 10 and 7,
            // together 30 - 3. With shift 0 they are 7, 10 and 10.
            int32_t n = r == 0 ? int32_t(R->PassShift + passes) - int32_t(R->PipeDepth)
                               : (r + 1 == R->FrameYCnt ? int32_t(passes) - int32_t(R->PassShift) : int32_t(passes));
            if (n <= 0) {
                VKMM_OSAL_TracePrintf("\nIP_RUN Task exited with error, negative steps to run in pipefull\n");
            } else {
                // load() has just reset the start step, so the place in the buffer cycle must be
                // restored from the steps done so far. After 10 steps with a period of 3 the next
                // run starts at step 1.
                put_field(0x68, 11, 2, done % (R->CyclePeriod ? R->CyclePeriod : 1));
                done += uint32_t(n);
                put_field(0x68, 16, 16, uint32_t(n));
            }
            set_bits(0x68, 1);
            wait_step();
            // Only flagged buffers are moved by software, and only between rows. program_dma
            // admits flags on one side alone, so testing for 2 is enough to tell outputs from
            // inputs.
            if (r + 1 < R->FrameYCnt) {
                if (R->PassSides == 2)
                    for (uint32_t i = 0; i < nOut; ++i) {
                        if (R->OutBuf[i].PassFlag == 1) advance(R->OutBuf[i], i, R->OutBuf[i].BlkStepX, 0);
                    }
                else
                    for (uint32_t j = 0; j < nIn; ++j)
                        if (R->InBuf[j].PassFlag == 1) advance(R->InBuf[j], nOut + j, R->InBuf[j].BlkStepX, 0);
            }
        }
        if (!R->ChainedPass) run(R->DownStepRegs, R->DownSeqCtrl, false);
    }
    if (IP_RUN_Irq.unregisterHandler(14, g.pIntHandle) != 0) IPR_CHECK_FAIL("config_status!=CSL_SOK");
    if (IP_RUN_Irq.disableEvent(14) != 0) IPR_CHECK_FAIL("config_status!=CSL_SOK");
    // The record was handed to the interrupt layer, so it is freed only after the handler has been
    // unregistered.
    VKMM_OSAL_Free(g.pIntHandle);
    g.pIntHandle = nullptr;
}

void IP_Run_Task(uint32_t, void*) {
    for (;;) {
        if (VKMM_OSAL_ObtainSemaphore(g.start, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
            VKMM_OSAL_TracePrintf("Err in pSem_iprun_task sem obtain\n");
        // Checked before the record is used, because IP_Run_Deinit wakes the task through the same
        // semaphore. taskEnded is set last, as it allows Deinit to delete the semaphores and the
        // task.
        if (!g.running) {
            g.taskEnded = 1;
            return;
        }
        IP_RUN_AlgoObj* R = g.record;
        if (!R) continue;
        run_frame(R);
        // Called for failed frames too, so the callback has to read FrameStatus to learn the
        // outcome. It runs in this task, and the next frame waits until it returns.
        R->pfnCallback();
    }
}

}  // namespace

extern "C" {

// run_frame reaches the interrupt layer only through this table.
IP_RUN_IrqOps IP_RUN_Irq = {SIMCOP_IRQ_registerHandler, SIMCOP_IRQ_unregisterHandler, SIMCOP_IRQ_enableEvent,
                            SIMCOP_IRQ_disableEvent};

uint32_t IP_RUN_TaskAlive(void) { return g.task && !g.taskEnded ? 1u : 0u; }

int32_t IP_Run_Init(void) {
    // Calls are counted: only the first one creates anything, and only the matching last
    // IP_Run_Deinit takes it down.
    if (g.initCount) {
        ++g.initCount;
        return 0;
    }
    g.initCount = 1;
    // Both flags must be set before the task exists. A task that woke with running at 0 would end
    // at once.
    g.running = 1;
    g.taskEnded = 0;
    // The result is 0 on failure too, so IP_RUN_TaskAlive is the way to learn whether the task
    // exists. The count stays at 1, and the matching IP_Run_Deinit deletes whatever was created.
    if (VKMM_OSAL_CreateSemaphore(&g.stepDone, 0) != VKMM_OSAL_ERR_NONE ||
        VKMM_OSAL_CreateSemaphore(&g.start, 0) != VKMM_OSAL_ERR_NONE) {
        IPR_CHECK_FAIL("bReturnStatus!=VKMM_OSAL_ERR_NONE");
        g.taskEnded = 1;
        return 0;
    }
    if (VKMM_OSAL_CreateTask(&g.task, IP_Run_Task, 0, nullptr, kStackSize, kPriority, "IP_RUN") != VKMM_OSAL_ERR_NONE) {
        IPR_CHECK_FAIL("bReturnStatus!=VKMM_OSAL_ERR_NONE");
        g.task = nullptr;
        g.taskEnded = 1;
    }
    return 0;
}

int32_t IP_Run_Deinit(void) {
    // Inner calls only count down, and a call without a matching IP_Run_Init does nothing.
    if (g.initCount != 1) {
        if (g.initCount) --g.initCount;
        return 0;
    }
    g.initCount = 0;
    // running is cleared before the release, so the woken task sees it and ends. A task in the
    // middle of a frame looks at it only after that frame's callback.
    g.running = 0;
    if (g.start) VKMM_OSAL_ReleaseSemaphore(g.start);
    // A task that does not end within the bound is reported, not waited for.
    uint32_t looks = 0;
    while (g.task && !g.taskEnded && looks++ < kDeinitLooks) VKMM_OSAL_SleepTask(1);
    // A task that still runs may use both semaphores, so none of the objects is deleted in this
    // case.
    if (g.task && !g.taskEnded) {
        IPR_CHECK_FAIL("the task \"IP_RUN\" did not end");
        return 0;
    }
    if (g.stepDone && VKMM_OSAL_DeleteSemaphore(g.stepDone) != VKMM_OSAL_ERR_NONE) {
        IPR_CHECK_FAIL("bReturnStatus!=VKMM_OSAL_ERR_NONE");
        return 0;
    }
    g.stepDone = nullptr;
    if (g.task && VKMM_OSAL_DeleteTask(g.task) != VKMM_OSAL_ERR_NONE) {
        IPR_CHECK_FAIL("bReturnStatus!=VKMM_OSAL_ERR_NONE");
        return 0;
    }
    g.task = nullptr;
    if (g.start && VKMM_OSAL_DeleteSemaphore(g.start) != VKMM_OSAL_ERR_NONE) {
        IPR_CHECK_FAIL("bReturnStatus!=VKMM_OSAL_ERR_NONE");
        return 0;
    }
    g.start = nullptr;
    return 0;
}

// Derives the enable flags, the pipe length and the buffer cycle from the stage table. It has to
// come before IP_RUN_RegisterAlgo, which reads these values and does not compute them.
int32_t IP_RUN_Get_Enabled_Modules(IP_RUN_AlgoObj* h) {
    if (!h || !h->pModuleEnable || !h->pStages) {
        IPR_CHECK_FAIL("handle==NULL");
        return 0;
    }
    uint8_t* en = h->pModuleEnable;
    en[0] = 1;
    for (int i = 1; i < 7; ++i) en[i] = 0;
    h->NumPipeSteps = 0;
    for (uint32_t e = 0; e < 8; ++e) {
        const IP_RUN_Stage& s = h->pStages[e];
        switch (s.Type) {
        case 1: en[IP_RUN_EN_IMXA] = 1; break;
        case 2: en[IP_RUN_EN_IMXB] = 1; break;
        case 4: en[IP_RUN_EN_NSF] = 1; break;
        case 8: en[IP_RUN_EN_LDC] = 1; break;
        case 16:
        case 32: en[IP_RUN_EN_OTHER] = 1; break;
        case 0x100:
        case 0x200:
        case 0x400:
        case 0x800: en[IP_RUN_EN_DMA] = 1; break;
        default: break;
        }
        // Keeps the highest Step plus one. Unused entries count as well, so a zeroed table gives
        // one pipe step and a depth of 0, not a wrap below zero.
        if (int16_t(s.Step) > int16_t(h->NumPipeSteps) - 1) h->NumPipeSteps = uint8_t(s.Step + 1);
    }
    // The fill and the drain are each one step shorter than the pipe: stages at steps 0 to 3 give
    // NumPipeSteps = 4 and a depth of 3.
    h->PipeDepth = h->DrainSteps = uint16_t(h->NumPipeSteps - 1);
    // The period is the number of non-empty masks of entry 0 alone, so that entry must describe
    // the full cycle. Masks 1, 2, 0, 0 give a period of 2.
    h->CyclePeriod = 0;
    for (int j = 0; j < 4; ++j)
        if (h->pStages[0].BufMask[j]) ++h->CyclePeriod;
    return 0;
}

// Opens the register objects the record's modules need.
static int32_t App_IP_RUN_GetHandle(IP_RUN_AlgoObj* h) {
    if (!h || !h->hApp) {
        IPR_CHECK_FAIL("handle==NULL");
        return 0;
    }
    IP_RUN_AppHandle* a = h->hApp;
    const uint8_t* en = h->pModuleEnable;
    auto alloc = [](CSL_UnitObj** o) {
        *o = static_cast<CSL_UnitObj*>(VKMM_OSAL_Malloc(sizeof(CSL_UnitObj), 1, 4, 0, nullptr));
        if (*o) memset(*o, 0, sizeof **o);
        return *o != nullptr;
    };
    // The comma expressions trace first and then return the code. Objects obtained before a
    // failure stay in hApp, from where IP_RUN_UnRegisterAlgo frees them.
    if (!alloc(&a->pSimcopObj)) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "(hApp)->pSimcopObj==NULL"), IP_RUN_EFAIL;
    if (CSL_Status st = CSL_simcopOpen(a->pSimcopObj, 0, 0)) return IPR_CHECK_FAIL("config_status != CSL_SOK"), st;
    if (en[IP_RUN_EN_DMA]) {
        if (!alloc(&a->pSimcopDmaObj))
            return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "(hApp)->pSimcopDmaObj==NULL"), IP_RUN_EFAIL;
        if (CSL_Status st = CSL_simcopDmaOpen(a->pSimcopDmaObj, 0, 0))
            return IPR_CHECK_FAIL("config_status != CSL_SOK"), st;
        set_bits(0x64, 1u << 0);
    }
    if (en[IP_RUN_EN_LDC]) {
        if (!alloc(&a->pLdcObj)) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "(hApp)->pLdcObj==NULL"), IP_RUN_EFAIL;
        // This object and the two ImX objects are filled in by hand, where the others go through a
        // CSL open call. The bits set in 0x64 must match those that IP_RUN_UnRegisterAlgo clears.
        a->pLdcObj->regs = CSL_LDC_REGS, a->pLdcObj->mem = CSL_LDC_LUT, a->pLdcObj->blockId = CSL_BLOCK_LDC;
        set_bits(0x64, 1u << 1);
    }
    if (en[IP_RUN_EN_NSF]) {
        if (!alloc(&a->pNsfObj)) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "(hApp)->pNsfObj==NULL"), IP_RUN_EFAIL;
        if (CSL_Status st = CSL_nf2Open(a->pNsfObj, 0, 0)) return IPR_CHECK_FAIL("config_status != CSL_SOK"), st;
        set_bits(0x64, 1u << 4);
    }
    if (en[IP_RUN_EN_IMXA]) {
        if (!alloc(&a->pImxAObj)) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "(hApp)->pImxAObj==NULL"), IP_RUN_EFAIL;
        a->pImxAObj->regs = 0x50020180u, a->pImxAObj->blockId = 7;
        set_bits(0x64, 1u << 5);
    }
    if (en[IP_RUN_EN_IMXB]) {
        if (!alloc(&a->pImxBObj)) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "(hApp)->pImxBObj==NULL"), IP_RUN_EFAIL;
        a->pImxBObj->regs = 0x500201C0u, a->pImxBObj->blockId = 8, a->pImxBObj->instance = 1;
        set_bits(0x64, 1u << 6);
    }
    return IP_RUN_SOK;
}

// The Step of the first stage of `type` among entries 0 to NumPipeSteps.
static uint32_t stage_step(const IP_RUN_AlgoObj* h, uint32_t type) {
    // A type that is not found gives 0, the same as a stage at step 0. Matching stages must
    // therefore stand within the first NumPipeSteps + 1 entries of the table.
    for (uint32_t e = 0; e <= h->NumPipeSteps && e < 8; ++e)
        if (h->pStages[e].Type == type) return h->pStages[e].Step;
    return 0;
}

// Builds the whole DMA setup in a temporary structure and hands it over in one call. It also sets
// PassSides, which IP_RUN_Pipe_Full and run_frame rely on, so it has to run before the sequencer
// is configured.
static int32_t program_dma(IP_RUN_AlgoObj* h) {
    CSL_SimcopDmaSetup* s = static_cast<CSL_SimcopDmaSetup*>(VKMM_OSAL_Malloc(sizeof(CSL_SimcopDmaSetup), 1, 4, 0, nullptr));
    if (!s) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "DmaSetup==NULL"), IP_RUN_EFAIL;
    memset(s, 0, sizeof *s);
    s->sysStandby = 2, s->reg18 = 1, s->TagCnt = 3, s->ctrlBits0_1 = 3;
    h->PassSides = 0;
    for (uint32_t c = 0; c < 8; ++c) put_field(chan_reg(c, 0), 12, 11, 0);
    int32_t status = IP_RUN_SOK;
    // Describes one side's buffers as consecutive channels starting at `first` and links them into
    // one chain.
    auto side = [&](IP_RUN_BufDesc* bufs, uint32_t n, uint32_t first, bool out) {
        const uint32_t stage = out ? h->OutDmaStage : h->InDmaStage;
        for (uint32_t i = 0; i < n; ++i) {
            const IP_RUN_BufDesc& b = bufs[i];
            CSL_SimcopDmaChan& c = s->chan[first + i];
            c.present = 1, c.enable = 1, c.direction = out ? 1 : 0;
            c.SMemAddr = b.Addr, c.SMemOfst = b.SMemOfst, c.BufAddr = b.BufAddr, c.BufOfst = b.BufOfst;
            c.ChanBlkSize.XNUM = b.BlkW, c.ChanBlkSize.YNUM = b.BlkH;
            c.ChanBlkStep.YSTEP = int16_t(b.BlkStepY);
            // Here the hardware does not move in x: it stays in one column, and advance() moves
            // the buffer between passes or rows.
            if (b.PassFlag || h->PassMode) c.ChanBlkStep.XSTEP = 0, c.Frame.XCNT = 1;
            else c.ChanBlkStep.XSTEP = int16_t(b.BlkStepX), c.Frame.XCNT = h->FrameXCnt;
            if (!h->ChainedPass) {
                c.Frame.YCNT = h->FrameYCnt;
            } else {
                // In a chained pass the early stages run on while the last one finishes. With
                // FrameYCnt = 10, four pipe steps and the DMA at step 1, the stage runs 2 times in
                // the fill and 10 times after it, and 10 + 4 - 1 - 1 = 12.
                c.Frame.YCNT = uint16_t(h->FrameYCnt + h->NumPipeSteps - stage_step(h, 0x100u << stage) - 1);
            }
            if (b.PassFlag) h->PassSides |= out ? 2u : 1u;
        }
        if (!n) return;
        // Groups 0 to 3 map to 4 to 7, the codes that trigger_code gives for one group alone.
        // Stage 2 gives 6, as does the set 4.
        const uint8_t code = stage <= 3 ? uint8_t(4 + stage) : 0;
        s->chan[first].trigA = code;
        s->chan[first + n - 1].trigB = code;
        // Each channel names its successor as 0x10 plus the channel number, and the last has 0.
        // Two inputs after two outputs are channels 2 and 3, with chain values 0x13 and 0.
        for (uint32_t i = 0; i < n; ++i) s->chan[first + i].chain = i + 1 < n ? uint8_t(0x10 + first + i + 1) : 0;
    };
    // The counts are checked before side() writes, so that its index stays within the eight
    // channels.
    if (h->NumOutBufs > 8) {
        IPR_CHECK_FAIL("1");
        status = IP_RUN_INVPARAMS;
    } else {
        side(h->OutBuf, h->NumOutBufs, 0, true);
        if (h->NumOutBufs + h->NumInBufs > 8) {
            IPR_CHECK_FAIL("1");
            status = IP_RUN_INVPARAMS;
        } else {
            side(h->InBuf, h->NumInBufs, h->NumOutBufs, false);
        }
    }
    // run_frame moves either whole passes or the flagged buffers of one side, so flags on both
    // sides, or flags together with PassMode, cannot be run.
    if (!status && (h->PassSides == 3 || (h->PassSides && h->PassMode))) status = IP_RUN_INVPARAMS;
    if (!status) {
        if (CSL_Status st = CSL_simcopDmaHwSetup(h->hApp->pSimcopDmaObj, s)) {
            IPR_CHECK_FAIL("config_status!=CSL_SOK");
            status = st;
        }
    }
    VKMM_OSAL_Free(s);
    return status;
}

static int32_t program_ldc(IP_RUN_AlgoObj* h) {
    const IP_RUN_LdcParams* P = h->pLdcParams;
    if (!P) return IPR_CHECK_FAIL("handle->pLdcParams==NULL"), IP_RUN_INVPARAMS;
    auto* s = static_cast<CSL_LdcSetup*>(VKMM_OSAL_Malloc(sizeof(CSL_LdcSetup), 1, 4, 0, nullptr));
    if (!s) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "ldcsetup==NULL"), IP_RUN_EFAIL;
    memset(s, 0, sizeof *s);
    s->en = 0;
    s->data_format = P->dataFormat, s->bayer_format = P->bayerFormat, s->ldmapen = P->mapEnable;
    s->frame_rdbase = s->frame_rdbase420c = P->frameReadBase;
    s->frame_wrbase = 0;
    // The second plane is written right behind the first block: at 64 x 32 it starts at 2048.
    s->frame_wrbase420c = uint32_t(P->obw) * P->obh;
    s->ld_initc = P->initColor, s->frame_rdoffset = P->readOffset;
    // A chained pass needs rows for the extra runs of an early stage, counted as in program_dma.
    // With four pipe steps, the LDC at step 1 and obh = 16, the height grows by 32.
    s->frame_sizeh = h->ChainedPass ? uint16_t(P->frameHeight + P->obh * (h->NumPipeSteps - stage_step(h, IP_RUN_LDC) - 1))
                                    : P->frameHeight;
    // With PassMode the block sees one pass at a time, which is one output block wide.
    s->frame_sizew = h->PassMode ? P->obw : P->frameWidth;
    // The line offset of the output block depends on the format and is tested in this order. For
    // obw = 64 the three cases give 128, 96 and 64.
    if (P->dataFormat == 0 || (P->dataFormat == 1 && P->bayerFormat == 0)) s->frame_wroffset = uint16_t(P->obw * 2);
    else if (P->bayerFormat == 1) s->frame_wroffset = uint16_t((P->obw * 3) >> 1);
    else s->frame_wroffset = P->obw;
    s->ld_const_md = 1;
    s->ld_inity = P->initY, s->ld_initx = P->initX, s->ld_rth = P->rth, s->ld_v0 = P->lensV0, s->ld_h0 = P->lensH0;
    s->ld_t = P->t, s->ld_kvU = P->kvU, s->ld_khR = P->khR, s->ld_khL = P->khL, s->ld_kvL = P->kvL;
    s->ld_pixelpad = P->pixelPad;
    s->ld_yint_typ = P->dataFormat == 1 ? 1 : P->yintType;
    s->ld_obh = uint8_t(P->obh), s->ld_obw = uint8_t(P->obw);
    s->affine_a = P->affine[0], s->affine_b = P->affine[1], s->affine_c = P->affine[2];
    s->affine_d = P->affine[3], s->affine_e = P->affine[4], s->affine_f = P->affine[5];
    // Copies the full size of ld_lut, so a table must be at least that long. Without one the table
    // stays zero.
    if (P->table) memcpy(s->ld_lut, P->table, sizeof s->ld_lut);
    // Bit 8 is held clear during the setup and then put back as it was. Setting 0 leaves it clear
    // if it was clear before, and the restore comes before the error check so that a failure does
    // not lose it.
    const uint32_t bit8 = hw_read32(G + 0x60) & (1u << 8);
    clear_bits(0x60, 1u << 8);
    const CSL_Status st = CSL_ldcHwSetup(h->hApp->pLdcObj, s);
    set_bits(0x60, bit8);
    VKMM_OSAL_Free(s);
    if (st) return IPR_CHECK_FAIL("config_status!=CSL_SOK"), st;
    return IP_RUN_SOK;
}

static int32_t program_nsf(IP_RUN_AlgoObj* h) {
    const IP_RUN_NsfParams* N = h->pNsfParams;
    if (!N) return IPR_CHECK_FAIL("handle->pNsfParams==NULL"), IP_RUN_INVPARAMS;
    auto* s = static_cast<CSL_Nf2Setup*>(VKMM_OSAL_Malloc(sizeof(CSL_Nf2Setup), 1, 4, 0, nullptr));
    if (!s) return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "nsfhandle==NULL"), IP_RUN_EFAIL;
    memset(s, 0, sizeof *s);
    auto* addr = static_cast<uint16_t*>(VKMM_OSAL_Malloc(7 * sizeof(uint16_t), 1, 4, 0, nullptr));
    if (!addr) {
        VKMM_OSAL_Free(s);
        return IPR_STATUS_FAIL("CSL_ESYS_FAIL", "nsfhandle->address_config==NULL"), IP_RUN_EFAIL;
    }
    const uint8_t head[6] = {0, 1, 1, uint8_t(N->formatFlag == 0 ? 1 : 0), 1, 0};
    for (int i = 0; i < 6; ++i) s->flag[i] = head[i];
    // An option's value is passed on only when its flag is exactly 1. Otherwise both the enable
    // and the value stay 0.
    if (N->option2Flag == 1) s->flag[8] = 1, s->flag[7] = N->option2Value;
    if (N->option1Flag == 1) s->flag[9] = 1, s->flag[6] = N->option1Value;
    s->flag[10] = 1;
    s->flag[14] = N->copied;
    // The order differs between the two arrays: table flag 1 goes to entry 11 and table flag 0 to
    // entry 12.
    s->flag[11] = N->tableFlag[1] ? 1 : 0;
    s->flag[12] = N->tableFlag[0] ? 1 : 0;
    s->flag[13] = N->tableFlag[2] ? 1 : 0;
    s->threshold_config = N->table[0], s->shading_config = N->table[1];
    s->edge_config = N->table[2], s->desaturation_config = N->table[3];
    addr[0] = N->blkW, addr[1] = N->blkH, addr[2] = 0;
    // Two bytes per pixel when formatFlag is 0, otherwise one, with a second plane behind the
    // first. A 128 x 16 block gives a line offset of 256 and no plane offset, or 128 and 2048.
    addr[3] = uint16_t(N->blkW * (N->formatFlag ? 1 : 2));
    addr[4] = 0, addr[5] = N->blkW;
    addr[6] = N->formatFlag ? uint16_t(N->blkW * N->blkH) : 0;
    s->address_config = addr;
    const CSL_Status st = CSL_nf2HwSetup(h->hApp->pNsfObj, s);
    VKMM_OSAL_Free(addr);
    VKMM_OSAL_Free(s);
    if (st) return IPR_CHECK_FAIL("config_status!=CSL_SOK"), st;
    return IP_RUN_SOK;
}

// Opens the blocks and programmes them for this record. The order matters: the open step supplies
// the objects that the program functions use, and the sequencer comes last because its phases need
// PassSides.
int32_t IP_RUN_RegisterAlgo(IP_RUN_AlgoObj* h) {
    if (!h || !h->pModuleEnable || !h->pStages) {
        IPR_CHECK_FAIL("handle==NULL");
        return 0;
    }
    if (!h->pfnCallback) {  // every frame ends with the callback
        IPR_CHECK_FAIL("handle->pfnCallback==NULL");
        return IP_RUN_INVPARAMS;
    }
    if (int32_t st = App_IP_RUN_GetHandle(h)) {
        IPR_CHECK_FAIL("status!=IP_RUN_SOK");
        return st;
    }
    // Chaining is defined only between passes. The blocks are already open at this point, so the
    // caller still has to unregister the record after this error.
    if (!h->PassMode && h->ChainedPass == 1) {
        IPR_CHECK_FAIL("status != IP_RUN_SOK");
        return IP_RUN_INVPARAMS;
    }
    if (h->pModuleEnable[IP_RUN_EN_DMA])
        if (int32_t st = program_dma(h)) return st;
    if (h->pModuleEnable[IP_RUN_EN_LDC])
        if (int32_t st = program_ldc(h)) return st;
    if (h->pModuleEnable[IP_RUN_EN_NSF])
        if (int32_t st = program_nsf(h)) return st;
    if (int32_t st = IP_RUN_HWSEQ_REG_CONFIG(h)) {
        IPR_CHECK_FAIL("status!=IP_RUN_SOK");
        return st;
    }
    return IP_RUN_SOK;
}

// Hands a frame to the task and returns at once. The record must stay valid and unchanged by the
// caller until pfnCallback runs.
int32_t IP_Run_Start(IP_RUN_AlgoObj* h) {
    if (!h) {
        IPR_CHECK_FAIL("handle==NULL");
        return 0;
    }
    g.record = h;
    VKMM_OSAL_ReleaseSemaphore(g.start);
    return 0;
}

// Undoes App_IP_RUN_GetHandle, using the same enable flags to choose the bits and objects. The
// flags must therefore not change between the two calls.
int32_t IP_RUN_UnRegisterAlgo(IP_RUN_AlgoObj* h) {
    if (!h || !h->pModuleEnable || !h->hApp) {
        IPR_CHECK_FAIL("handle==NULL");
        return 0;
    }
    const uint8_t* en = h->pModuleEnable;
    uint32_t clocks = 0;
    if (en[IP_RUN_EN_DMA]) clocks |= 1u << 0;
    if (en[IP_RUN_EN_LDC]) clocks |= 1u << 1;
    if (en[IP_RUN_EN_NSF]) clocks |= 1u << 4;
    if (en[IP_RUN_EN_IMXA]) clocks |= 1u << 5;
    if (en[IP_RUN_EN_IMXB]) clocks |= 1u << 6;
    clear_bits(0x64, clocks);
    IP_RUN_AppHandle* a = h->hApp;
    VKMM_OSAL_Free(a->pSimcopObj);
    if (en[IP_RUN_EN_DMA] && a->pSimcopDmaObj) VKMM_OSAL_Free(a->pSimcopDmaObj);
    if (en[IP_RUN_EN_LDC] && a->pLdcObj) VKMM_OSAL_Free(a->pLdcObj);
    if (en[IP_RUN_EN_NSF] && a->pNsfObj) VKMM_OSAL_Free(a->pNsfObj);
    if (en[IP_RUN_EN_IMXA] && a->pImxAObj) VKMM_OSAL_Free(a->pImxAObj);
    if (en[IP_RUN_EN_IMXB] && a->pImxBObj) VKMM_OSAL_Free(a->pImxBObj);
    return 0;
}

// The DMA's tag count through the checked layer: count - 1, or the largest
// count its context register allows when that is less.
int32_t IP_RUN_Change_OCPTags(uint32_t count, IP_RUN_AlgoObj* h) {
    if (count >= 16) {
        IPR_STATUS_FAIL("IP_RUN_INVPARAMS", "status != IP_RUN_SOK");
        return IP_RUN_INVPARAMS;
    }
    const uint32_t contexts = hw_read32(CSL_SIMCOP_DMA_REGS + 0x04) & 3u;
    // The register's two bits give limits of 3, 7, 15 and 31. A count of 8 asks for 7 and is cut
    // to 3 when those bits are 0.
    const uint32_t max = (1u << (contexts + 2)) - 1u;
    // The same as count - 1 within four bits: a count of 0 wraps to 15 and is then limited like
    // any other.
    const uint32_t tags = (count + 15u) & 15u;
    put_field(0x21C, 4, 4, tags > max ? max : tags);
    put_field(0x60, 21, 4, (15u - count) & 15u);
    put_field(0x60, 16, 4, count);
    (void)h;
    return 0;
}

// ---- sequencer programmes -----------------------------------------------------------------

int32_t IP_RUN_Pipe_Up(IP_RUN_HwseqCtrl* c, IP_RUN_AlgoObj* h) {
    if (!c) {
        IPR_CHECK_FAIL("pHwseqCtrl==NULL");
        return 0;
    }
    // Fills the pipe: a stage joins at its own step and then runs in each later one, so with depth
    // 3 the stage at step 1 runs in steps 1 and 2. The last stage first runs in the steady phase.
    const uint32_t n = h->PipeDepth;
    return fill_phase(c, h, n, n, [&](const IP_RUN_Stage& s, uint32_t k, uint32_t* j) {
        if (!s.Type || s.Step > k || s.Step >= n) return false;
        *j = n ? k % n : 0;
        return true;
    });
}

int32_t IP_RUN_Pipe_Full(IP_RUN_HwseqCtrl* c, IP_RUN_AlgoObj* h) {
    if (!c) {
        IPR_CHECK_FAIL("pHwseqCtrl==NULL");
        return 0;
    }
    // The number of steady steps. Outside chained passes the fill has already taken PipeDepth of
    // the total: 10 x 8 blocks with depth 3 leave 77 steps.
    uint32_t count;
    if (h->PassMode && h->ChainedPass == 1) count = h->FrameYCnt;
    else if (h->PassMode) count = uint32_t(h->FrameYCnt - h->PipeDepth);
    else count = uint32_t(h->FrameXCnt * h->FrameYCnt - h->PipeDepth);
    const uint32_t P = h->CyclePeriod ? h->CyclePeriod : 1;
    // Remembers the pipe step of the flagged side's DMA stage. run_frame uses it to end each row
    // run when that stage has finished the row.
    for (uint32_t e = 0; e < 8; ++e) {
        const IP_RUN_Stage& s = h->pStages[e];
        if ((h->PassSides == 1 && s.Type == (0x100u << h->InDmaStage)) ||
            (h->PassSides == 2 && s.Type == (0x100u << h->OutDmaStage)))
            h->PassShift = s.Step;
    }
    // Only one buffer cycle of P steps is programmed and repeated until the count is used up.
    // Positions go on from the fill: with depth 3 and period 2, step 0 takes position 1.
    return fill_phase(c, h, P, count & 0xFFFFu, [&](const IP_RUN_Stage& s, uint32_t k, uint32_t* j) {
        if (!s.Type) return false;
        *j = (k + h->PipeDepth) % P;
        return true;
    });
}

int32_t IP_RUN_Pipe_Down(IP_RUN_HwseqCtrl* c, IP_RUN_AlgoObj* h) {
    if (!c) {
        IPR_CHECK_FAIL("pHwseqCtrl==NULL");
        return 0;
    }
    const uint32_t n = h->DrainSteps, P = h->CyclePeriod ? h->CyclePeriod : 1;
    // The fill and the steady phase take T steps together, so the drain continues the cycle at T
    // modulo P. With T = 10 and P = 3 it begins at position 1.
    const uint32_t T = h->PassMode == 1 ? h->FrameYCnt : uint32_t(h->FrameXCnt * h->FrameYCnt);
    // The reverse of the fill: a stage at step s runs s more times and then stops. Over the three
    // phases each stage so runs T times, whatever its place in the pipe.
    return fill_phase(c, h, n, n, [&](const IP_RUN_Stage& s, uint32_t k, uint32_t* j) {
        if (!s.Type || k >= s.Step) return false;
        *j = (k + T) % P;
        return true;
    });
}

int32_t IP_RUN_Set_Buffers(CSL_SimcopHwSetup* s, IP_RUN_AlgoObj* h) {
    if (!s) {
        IPR_CHECK_FAIL("setup==NULL");
        return 0;
    }
    const uint8_t* en = h->pModuleEnable;
    if (en[IP_RUN_EN_DMA]) s->DmaClk = 1;
    if (en[IP_RUN_EN_IMXA]) s->ImxAMem = 1, s->ImxAClk = 1;
    if (en[IP_RUN_EN_IMXB]) s->ImxBMem = 1, s->ImxBClk = 1;
    if (en[IP_RUN_EN_LDC]) {
        // The same selector has different codes for the two blocks: 3 gives 1 here and 2 for the
        // NSF. A selector not listed gives 0.
        s->LdcSync = h->LdcSyncSel == 3 ? 1 : h->LdcSyncSel == 15 ? 2 : h->LdcSyncSel == 32 ? 3 : 0;
        s->LdcEnable = 1;
        s->LdcClk = 1;
    }
    if (en[IP_RUN_EN_NSF]) {
        s->NsfSync = h->NsfSyncSel == 3 ? 2 : h->NsfSyncSel == 15 ? 3 : h->NsfSyncSel == 1024 ? 1 : 0;
        s->NsfClk = 1;
    }
    return 0;
}

int32_t IP_RUN_simcopSetup(const IP_RUN_HwseqCtrl* c, IP_RUN_AlgoObj*) {
    if (!c) {
        IPR_CHECK_FAIL("setup==NULL");
        return 0;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        // A skipped step keeps the words of an earlier phase in its registers. They are not
        // reached, because the next steps lead only through the valid ones.
        if (c->step[i].valid != 1) continue;
        uint32_t w[4];
        step_words(c->step[i], w);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t a = G + 0x80 + 16 * i + 4 * k;
            hw_write32(a, (hw_read32(a) & ~kStepMask[k]) | (w[k] & kStepMask[k]));
        }
    }
    put_field(0x68, 16, 16, c->stepCount);
    put_field(0x68, 11, 2, c->startStep);
    put_field(0x68, 0, 1, c->start);
    put_field(0x68, 1, 1, c->flag);
    return 0;
}

// Builds the three phases, writes each to the hardware in turn and saves the resulting registers
// in the record. run_frame then only has to load these images, with no new computation per frame.
int32_t IP_RUN_HWSEQ_REG_CONFIG(IP_RUN_AlgoObj* h) {
    IP_RUN_HwseqCtrl up, full, down;
    CSL_SimcopHwSetup* U = &h->SimcopSetup;
    memset(U, 0, sizeof *U);
    U->StandbyMode = 2;
    U->IrqLine[0].enable = 1, U->IrqLine[0].Ev14 = 1;
    U->LdcCtrl.LdcRTagCnt = 6, U->LdcCtrl.LdcRTagOfst = 6;
    int32_t fails = 0;
    // All three builders run before the check, and what matters afterwards is only whether one of
    // them failed.
    if (IP_RUN_Pipe_Up(&up, h)) fails = 1;
    if (IP_RUN_Pipe_Full(&full, h)) fails = 1;
    if (IP_RUN_Pipe_Down(&down, h)) fails = 1;
    if (fails) {
        IPR_STATUS_FAIL("CSL_ESYS_FAIL", "status!=IP_RUN_SOK");
        return IP_RUN_EFAIL;
    }
    // The general setup carries the fill phase. The loop below then writes all three phases
    // through IP_RUN_simcopSetup.
    to_csl(up, U);
    IP_RUN_Set_Buffers(U, h);
    if (CSL_Status st = CSL_simcopHwSetup(h->hApp->pSimcopObj, U)) {
        IPR_CHECK_FAIL("status!=IP_RUN_SOK");
        return st;
    }
    const IP_RUN_HwseqCtrl* phases[3] = {&up, &full, &down};
    uint32_t* regs[3] = {h->UpStepRegs, h->FullStepRegs, h->DownStepRegs};
    uint32_t* seq[3] = {&h->UpSeqCtrl, &h->FullSeqCtrl, &h->DownSeqCtrl};
    for (int p = 0; p < 3; ++p) {
        IP_RUN_simcopSetup(phases[p], h);
        // Read back rather than kept from the packed words, so the image also holds the bits
        // outside kStepMask and load() can write whole registers.
        for (uint32_t i = 0; i < 16; ++i) regs[p][i] = hw_read32(G + 0x80 + 4 * i);
        *seq[p] = hw_read32(G + 0x68) & ~0x80u;
    }
    return IP_RUN_SOK;
}

}  // extern "C"

namespace {
void* zeroed(uint32_t n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 4, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}
}  // namespace

// On failure *out may still hold a partly built record, which the caller passes to
// IP_RUN_FreeAlgoObj. If the record itself could not be allocated, *out is null, which that
// function accepts.
bool IP_RUN_AllocAlgoObj(IP_RUN_AlgoObj** out) {
    auto* r = static_cast<IP_RUN_AlgoObj*>(zeroed(sizeof(IP_RUN_AlgoObj)));
    *out = r;
    if (!r) return false;
    r->pLdcParams = static_cast<IP_RUN_LdcParams*>(zeroed(sizeof(IP_RUN_LdcParams)));
    r->pNsfParams = static_cast<IP_RUN_NsfParams*>(zeroed(sizeof(IP_RUN_NsfParams)));
    // Eight entries, the number that the loops over the stages expect. A zeroed entry has Type 0
    // and is taken as unused.
    r->pStages = static_cast<IP_RUN_Stage*>(zeroed(8 * sizeof(IP_RUN_Stage)));
    r->pModuleEnable = static_cast<uint8_t*>(zeroed(8));
    r->hApp = static_cast<IP_RUN_AppHandle*>(zeroed(sizeof(IP_RUN_AppHandle)));
    return r->pLdcParams && r->pNsfParams && r->pStages && r->pModuleEnable && r->hApp;
}

// Frees the record and its parts but not the register objects that hApp points to.
// IP_RUN_UnRegisterAlgo has to come first, as it needs both hApp and the enable flags.
void IP_RUN_FreeAlgoObj(IP_RUN_AlgoObj* r) {
    if (!r) return;
    VKMM_OSAL_Free(r->pLdcParams);
    VKMM_OSAL_Free(r->pNsfParams);
    VKMM_OSAL_Free(r->pStages);
    VKMM_OSAL_Free(r->pModuleEnable);
    VKMM_OSAL_Free(r->hApp);
    VKMM_OSAL_Free(r);
}
