// Sequencer programmes of the encoder: which units each of the four steps
// starts, on which buffers, how the steps chain and how many run.
#include <string.h>

#include "iss_irq.h"
#include "jpeg_enc_internal.h"

using namespace jpeg_enc;

namespace {

// One sequencer step: ctrl holds the unit start bits, their buffer selects and the next step, sw
// one 4-bit code per buffer.
struct Step {
    uint32_t ctrl = 0, sw = 0;
    bool used = false;
};
// The helpers OR their fields into a step, so a step may claim a buffer only once; a second claim
// would merge two codes into a different one. The destination of rot and the source of dct must be
// 4 or 5, since their selects are stored less 4.
struct Prog {
    Step s[4];
    void dma(int i, uint32_t b) {
        // For example, dma(1, 5) adds 0x00100000 to sw and 0x50000080 to ctrl.
        s[i].used = true;
        s[i].sw |= 1u << (4 * b);
        s[i].ctrl |= (4u << 5) | (b << 28);
    }
    void rot(int i, uint32_t src, uint32_t dst) {
        s[i].used = true;
        s[i].sw |= (6u << (4 * src)) | (7u << (4 * dst));
        s[i].ctrl |= (1u << 4) | (src << 24) | ((dst - 4) << 26);
    }
    // DCT src -> dst (a pair when `pair`).
    void dct(int i, uint32_t src, uint32_t dst, bool pair) {
        s[i].used = true;
        s[i].sw |= (4u << (4 * src)) | (5u << (4 * dst));
        // A pair also claims dst + 1, but the control word names only the first buffer.
        if (pair) s[i].sw |= 5u << (4 * (dst + 1));
        s[i].ctrl |= (1u << 1) | ((src - 4) << 18) | (dst << 20);
    }
    void vlc(int i, uint32_t k, bool pair) {
        s[i].used = true;
        s[i].sw |= 4u << (4 * k);
        if (pair) s[i].sw |= 4u << (4 * (k + 1));
        s[i].ctrl |= (1u << 2) | (k << 15);
    }
    void next(int i, uint32_t n) {
        s[i].used = true;
        s[i].ctrl |= n << 9;
    }
};

// A run passes three phases in successive steps: DMA into 4 or 5, DCT into the pair 2, 3 or 0, 1,
// then VLC from that pair. Stage 0 fills this pipeline, stage 1 loops over two steps and stage 2
// drains it without DMA.
void plain(Prog& g, uint32_t stage, uint32_t R, uint32_t first, bool cont, bool multi, uint32_t* a_out) {
    if (stage == 0) {
        g.dma(0, 4), g.next(0, 1);
        g.dma(1, 5), g.dct(1, 4, 2, true), g.next(1, 0);
    } else if (stage == 1) {
        g.dma(0, 4), g.dct(0, 5, 0, true), g.vlc(0, 2, true), g.next(0, 1);
        g.dma(1, 5), g.dct(1, 4, 2, true), g.vlc(1, 0, true), g.next(1, 0);
    } else {
        // v tells where the last run was loaded: 1 means buffer 4, 0 means buffer 5. Continuous
        // mode takes it from the step that follows the one read back, otherwise it comes from R:
        // five runs end in buffer 4, so v is 1.
        uint32_t a = cont ? (first + 1) % 2 : 0, v = cont ? a : R % 2, b = (a + 1) % 2;
        if (v) {
            g.dct(a, 4, 2, true);
            // A single run has no predecessor waiting in 0 and 1, so VLC must not start here.
            if (multi) g.vlc(a, 0, true);
            g.vlc(b, 2, true);
        } else {
            g.dct(a, 5, 0, true), g.vlc(a, 2, true);
            g.vlc(b, 0, true);
        }
        g.next(a, b), g.next(b, a);
        *a_out = a;
    }
}

// Rotation adds a phase, so a run takes four steps: even runs go through buffers 0, 5 and 2, odd
// runs through 1, 4 and 3. The fill therefore needs four steps although the loop repeats after
// two.
void rot_whole(Prog& g, uint32_t stage, uint32_t R, uint32_t first, bool cont, bool multi, uint32_t* a_out) {
    if (stage == 0) {
        g.dma(0, 0), g.next(0, 1);
        g.dma(1, 1), g.rot(1, 0, 5), g.next(1, 2);
        g.dma(2, 0), g.rot(2, 1, 4), g.dct(2, 5, 2, false), g.next(2, 3);
        g.dma(3, 1), g.rot(3, 0, 5), g.dct(3, 4, 3, false), g.vlc(3, 2, false), g.next(3, 0);
    } else if (stage == 1) {
        g.dma(0, 0), g.rot(0, 1, 4), g.dct(0, 5, 2, false), g.vlc(0, 3, false), g.next(0, 1);
        g.dma(1, 1), g.rot(1, 0, 5), g.dct(1, 4, 3, false), g.vlc(1, 2, false), g.next(1, 0);
    } else {
        // Up to four runs, the exact count decides which phases are occupied; beyond that only the
        // parity matters. R = 3 gives v = 3, R = 7 gives v = 1.
        uint32_t L = multi ? 2 : 4;
        uint32_t a = cont ? (first + 1) % L : 0, v = cont ? a : R % L;
        // For a = 3 the steps are 3, 1 and 2, so the three stay distinct.
        int s0 = int(a), s1 = int((a + 1) % 3), s2 = int((a + 2) % 3);
        switch (v) {
        case 0:
            g.rot(s0, 1, 4), g.dct(s0, 5, 2, false), g.vlc(s0, 3, false);
            g.dct(s1, 4, 3, false), g.vlc(s1, 2, false);
            g.vlc(s2, 3, false);
            break;
        case 1:
            g.rot(s0, 0, 5);
            if (multi) g.dct(s0, 4, 3, false), g.vlc(s0, 2, false);
            g.dct(s1, 5, 2, false);
            if (multi) g.vlc(s1, 3, false);
            g.vlc(s2, 2, false);
            break;
        case 2:
            g.rot(s0, 1, 4), g.dct(s0, 5, 2, false);
            if (multi) g.vlc(s0, 3, false);
            g.dct(s1, 4, 3, false), g.vlc(s1, 2, false);
            g.vlc(s2, 3, false);
            break;
        default:
            g.rot(s0, 0, 5), g.dct(s0, 4, 3, false), g.vlc(s0, 2, false);
            g.dct(s1, 5, 2, false), g.vlc(s1, 3, false);
            g.vlc(s2, 2, false);
            break;
        }
        g.next(s0, uint32_t(s1)), g.next(s1, uint32_t(s2)), g.next(s2, uint32_t(s0));
        *a_out = a;
    }
}

// Each run comes back to the buffer it was loaded into: 0, 5, 0 for the first, then 3, 4, 3, then
// 2, 5, 2, then 1, 4, 1. DMA gets that buffer again one step after VLC has read it, so the pattern
// repeats only after four steps.
void rot_slice(Prog& g, uint32_t stage, uint32_t R, uint32_t first, bool cont, bool multi, uint32_t* a_out) {
    if (stage == 0) {
        g.dma(0, 0), g.next(0, 1);
        g.dma(1, 3), g.rot(1, 0, 5), g.next(1, 2);
        g.dma(2, 2), g.rot(2, 3, 4), g.dct(2, 5, 0, false), g.next(2, 3);
        g.dma(3, 1), g.rot(3, 2, 5), g.dct(3, 4, 3, false), g.vlc(3, 0, false), g.next(3, 0);
    } else if (stage == 1) {
        g.dma(0, 0), g.rot(0, 1, 4), g.dct(0, 5, 2, false), g.vlc(0, 3, false), g.next(0, 1);
        g.dma(1, 3), g.rot(1, 0, 5), g.dct(1, 4, 1, false), g.vlc(1, 2, false), g.next(1, 2);
        g.dma(2, 2), g.rot(2, 3, 4), g.dct(2, 5, 0, false), g.vlc(2, 1, false), g.next(2, 3);
        g.dma(3, 1), g.rot(3, 2, 5), g.dct(3, 4, 3, false), g.vlc(3, 0, false), g.next(3, 0);
    } else {
        uint32_t a = cont ? (first + 1) % 4 : 0, v = cont ? a : R % 4;
        int s[4];
        for (int k = 0; k < 4; ++k) s[k] = int((a + uint32_t(k)) % 4);
        // The drain still starts DMA, because slice_triggers sets the trigger of the MCU-location
        // channel 3 for this stage and clears that of input channel 0. Each DMA takes the buffer
        // VLC read one step earlier, hence the fourth step.
        switch (v) {
        case 0:
            g.rot(s[0], 1, 4), g.dct(s[0], 5, 2, false), g.vlc(s[0], 3, false), g.dma(s[0], 0);
            g.dct(s[1], 4, 1, false), g.vlc(s[1], 2, false), g.dma(s[1], 3);
            g.vlc(s[2], 1, false), g.dma(s[2], 2);
            g.dma(s[3], 1);
            break;
        case 1:
            g.rot(s[0], 0, 5);
            // With R = 5, run 4 is rotated while run 3 is in the DCT, run 2 in VLC and run 1 under
            // DMA; with R = 1 only the rotation has work.
            if (multi) g.dct(s[0], 4, 1, false), g.vlc(s[0], 2, false), g.dma(s[0], 3);
            g.dct(s[1], 5, 0, false);
            if (multi) g.vlc(s[1], 1, false), g.dma(s[1], 2);
            g.vlc(s[2], 0, false);
            if (multi) g.dma(s[2], 1);
            g.dma(s[3], 0);
            break;
        case 2:
            g.rot(s[0], 3, 4), g.dct(s[0], 5, 0, false);
            if (multi) g.vlc(s[0], 1, false), g.dma(s[0], 2);
            g.dct(s[1], 4, 3, false), g.vlc(s[1], 0, false);
            if (multi) g.dma(s[1], 1);
            g.vlc(s[2], 3, false), g.dma(s[2], 0);
            g.dma(s[3], 3);
            break;
        default:
            g.rot(s[0], 2, 5), g.dct(s[0], 4, 3, false), g.vlc(s[0], 0, false);
            if (multi) g.dma(s[0], 1);
            g.dct(s[1], 5, 2, false), g.vlc(s[1], 3, false), g.dma(s[1], 0);
            g.vlc(s[2], 2, false), g.dma(s[2], 3);
            g.dma(s[3], 2);
            break;
        }
        for (int k = 0; k < 4; ++k) g.next(s[k], uint32_t(s[(k + 1) % 4]));
        *a_out = a;
    }
}

}  // namespace

// Programmes the steps of the current stage, then the start step and step count. Outside
// continuous mode the three stages add up to R + 2 steps unrotated, R + 3 for a turned picture and
// R + 4 for a turned slice: 10 runs of a turned picture take 4 + 6 + 3.
extern "C" int32_t SIMCOP_Config(JPEG_ENC_PARAMS* p) {
    if (!p || !p->Simcophndl) {
        JPEG_ERR("(NULL == JpegParam)");
        return JPEG_ENC_EFAIL;
    }
    const uint32_t base = p->Simcophndl->regs;
    const bool rot = p->nRotation != 0;
    const bool slice = p->bSliceMode != 0;
    const bool cont = p->bContinuous != 0;
    const uint32_t stage = p->nPipelineStage;
    uint32_t L = rot ? 4 : 2;
    uint32_t R = p->bRemainderRun ? 1 : main_runs(p);
    // True from R = L + 1 on; testing R > 0 first keeps the unsigned subtraction from wrapping.
    bool multi = R > 0 && (R - 1) / L != 0;
    // In continuous mode the loop of a later row takes all R runs instead of leaving L of them to
    // the fill.
    uint32_t Lc = (stage == 1 && cont && p->nRowIndex != 0) ? 0 : L;
    uint32_t seq = hw_read32(base + 0x68);
    // Read before the register is rewritten below, since continuous mode carries on from this
    // step.
    uint32_t first = (seq >> 11) & 3u;

    Prog g;
    uint32_t count = 0, newFirst = first, a = 0;
    bool valid = stage <= 2;
    if (valid) {
        if (!rot) plain(g, stage, R, first, cont, multi, &a);
        else if (!slice) rot_whole(g, stage, R, first, cont, multi, &a);
        else rot_slice(g, stage, R, first, cont, multi, &a);
        if (stage == 0) {
            count = R < L ? R : L;
            newFirst = 0;
        } else if (stage == 1) {
            count = R > Lc ? R - Lc : 0;
            // This is the loop's period, not the fill length: a turned picture fills with four
            // steps but loops over two.
            uint32_t mod = rot && slice ? 4 : 2;
            if (!cont) newFirst = 0;
            else if (count) newFirst = (first + 1) % mod;
        } else {
            // One step for each phase after the load: DCT and VLC, plus rotation when turned, plus
            // the closing DMA for slices.
            count = R == 0 ? 0 : (!rot ? 2 : slice ? 4 : 3);
            newFirst = a;
        }
    } else if (slice && rot) {
        VKMM_OSAL_TraceLevelTrace(0x100, "Simcop_Config: Pipeline Stage specified is invalid\n");
    }

    const bool firstSetup = stage == 0 && p->nRowIndex == 0 && p->bRemainderRun == 0;
    // Later calls with a valid stage rewrite only the step words and the sequencer control. A
    // stage above 2 also comes here and gets empty steps, a count of 0 and JPEG_ENC_SOK.
    if (firstSetup || !valid) {
        CSL_SimcopHwSetup s;
        memset(&s, 0, sizeof s);
        s.StandbyMode = 2;
        s.LdcCtrl.LdcRTagOfst = 6;
        s.LdcCtrl.LdcRTagCnt = 6;
        s.QuantMemCpu = 1;
        s.HuffMemCpu = 1;
        s.DmaClk = s.DctClk = s.VlcdClk = 1;
        s.RotClk = rot ? 1 : 0;
        s.BbmCtrl.BbmBits4_6 = 5;
        s.BbmCtrl.BbmSyncChan = 1;
        s.HwseqCtrl.StartStep = uint8_t(valid ? newFirst : 0);
        s.HwseqCtrl.StepCount = uint16_t(valid ? count : 0);
        for (auto& l : s.IrqLine) l.enable = 1;
        if (valid)
            for (int i = 0; i < 4; ++i)
                if (g.s[i].used) {
                    const uint32_t w[4] = {g.s[i].ctrl, g.s[i].sw, 0, 0};
                    CSL_simcopStepFromWords(w, &s.HwseqCtrl.HwSeqStep[i]);
                }
        if (CSL_simcopHwSetup(p->Simcophndl, &s) != CSL_SOK) {
            JPEG_ERR("(CSL_simcopHwSetup(Simcophndl,simcopsetup)!= CSL_SOK)");
            return JPEG_ENC_EFAIL;
        }
        SIMCOP_IRQ_enableEvent(14);
        SIMCOP_IRQ_enableEvent(0);
        return JPEG_ENC_SOK;
    }
    // Stages use different numbers of steps (a turned picture fills with four and loops over two),
    // so old words must not remain in the unused ones.
    for (uint32_t i = 0; i < 16; ++i) hw_write32(base + 0x80 + 4 * i, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        if (!g.s[i].used) continue;
        hw_write32(base + 0x80 + 0x10 * i, g.s[i].ctrl);
        hw_write32(base + 0x84 + 0x10 * i, g.s[i].sw);
    }
    // The mask also covers bit 0, which is thus written as 0; bits outside the mask keep their
    // values.
    rmw(base + 0x68, 0xFFFF1801u, (count << 16) | (newFirst << 11));
    return JPEG_ENC_SOK;
}
