// The coprocessor set-up of the JPEG decoder and its scan decoding: the
// reset, the sequencer steps of the three-phase pipeline over two buffer
// sets, the entropy decoder, DCT and DMA set-ups, the run and wait, and one
// output unit (whole image, slice or planar scans).
#define VKMM_OSAL_TRACE_FILE "src/msp_jpeg_dec.c"
#include <string.h>

#include "cpis.h"
#include "csl_simcop.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "jpeg_dec.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Logs at error level and then falls through. It does not return, so each caller still has to
// return its own error code after it.
#define DEC_EXIT(text) VKMM_OSAL_TRACE_ERR(0x100, "Exiting because : %s", text)

extern "C" {
// Holds the step count of the latest schedule handed to program(), stored before any register or
// allocation is touched, so it is also updated when that call fails.
uint32_t JPEG_DEC_LastStepCount;
}

namespace {

// Bits of v outside the mask are dropped, and bits of the register outside it keep their value.
// The read and the write are two separate accesses.
void rmw(uint32_t a, uint32_t mask, uint32_t v) { hw_write32(a, (hw_read32(a) & ~mask) | (v & mask)); }

// Step configurations: word 0 and word 1 bits.
struct StepBits {
    uint32_t w0, w1;
};
// A group travels VLCD_A, DCT_B, OUT_A or VLCD_B, DCT_A, OUT_B: the word 1 nibbles one unit fills
// are those the next unit names a step later. Within one step a unit A may only join another unit
// A. VLCD_A and DCT_B both claim bits 8-15 of word 1, and ORed together their values 4 and 5 would
// merge into 5.
constexpr StepBits VLCD_A{(1u << 2) | (2u << 15), (4u << 8) | (4u << 12)};
constexpr StepBits VLCD_B{(1u << 2) | (0u << 15), (4u << 0) | (4u << 4)};
constexpr StepBits DCT_A{(1u << 1) | (1u << 18) | (0u << 20), (5u << 0) | (5u << 4) | (4u << 20)};
constexpr StepBits DCT_B{(1u << 1) | (0u << 18) | (2u << 20), (5u << 8) | (5u << 12) | (4u << 16)};
constexpr StepBits OUT_A{(4u << 5) | (4u << 28), 1u << 16};
constexpr StepBits OUT_B{(4u << 5) | (5u << 28), 1u << 20};
constexpr StepBits UOUT_A{(4u << 5) | (6u << 28), 1u << 24};
constexpr StepBits UOUT_B{(4u << 5) | (7u << 28), 1u << 28};

// Collects up to four sequencer steps as register words. The adders OR bits into the words, so
// these must start at zero and the units of one step must not overlap. Example: VLCD_A, DCT_A and
// OUT_A in one step give word 0 = 0x40050086 and word 1 = 0x00414455.
struct Schedule {
    uint32_t w0[4] = {0, 0, 0, 0}, w1[4] = {0, 0, 0, 0};
    uint32_t w2[4] = {0, 0, 0, 0}, w3[4] = {0, 0, 0, 0};
    // iMX A: programme 0 (buffers 4 and 7) or programme 1 (at word 256,
    // buffers 5 and 6); its addresses lie in the window from buffer 4
    // (word 0 bits 11-12: buffer offset 2).
    void imx(int s, bool b) {
        w0[s] |= 2u << 11;
        w1[s] |= b ? (2u << 20) | (2u << 24) : (2u << 16) | (2u << 28);
        w2[s] |= (1u << 15) | (b ? 256u : 0u);
        w3[s] = (w3[s] & ~7u) | 2u;
        used[s] = true;
    }
    // program() skips steps whose flag is false. They stay all zero in the registers.
    bool used[4] = {false, false, false, false};
    // Number of steps to execute, not the number of steps described. A two-step loop may run with
    // a count of 28.
    uint32_t count = 0;
    void add(int s, StepBits b) {
        w0[s] |= b.w0, w1[s] |= b.w1;
        used[s] = true;
    }
    // Puts the number of the following step into bits 9-10 of word 0. The field is cleared first,
    // so a second call replaces the link instead of merging with it.
    void next(int s, int n) {
        w0[s] = (w0[s] & ~(3u << 9)) | (uint32_t(n) << 9);
        used[s] = true;
    }
};

JPEG_DEC_YUV_PARAMS* yuv(MSP_JPEG_DEC_PRIVATE* p) { return p->pJpegDriverHandle->pYUVParams; }
// The result is a byte address and need not be aligned. Users split it: the DMA channel takes the
// 16-byte boundary and the decoder's byte pointer the rest, so 0x80001237 becomes 0x80001230 and
// 7.
uint32_t scan_address(MSP_JPEG_DEC_PRIVATE* p) {
    return uint32_t(uintptr_t(p->pInBufHdrBeingProcessed->pBuffer[0])) + p->pJpegDriverHandle->pJPEGParams->nScanOffset;
}
// Used for both the DCT and the entropy decoder, which keeps the two set-ups on the same format.
// Planar wins over the YUV mode, because each planar scan holds a single component.
uint32_t format_code(const JPEG_DEC_YUV_PARAMS* Y) { return Y->bPlanar ? 2u : Y->eYuvMode == 420 ? 0u : 1u; }

// Group count S of the current unit.
uint32_t group_count(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    // nMcusPerGroup and the slice size must already come from the same layout computation. A zero
    // group size counts as 1 here, which avoids a division by zero.
    const uint32_t N = Y->nMcusPerGroup ? Y->nMcusPerGroup : 1, HW = Y->nSliceHeight * Y->nSliceWidth;
    uint32_t S;
    if (!Y->bPlanar) {
        // An interleaved 4:2:0 MCU covers 16 x 16 = 256 pixels and a 4:2:2 one 16 x 8 = 128. A 640
        // x 16 slice in 4:2:0 with N = 8 gives 10240 / 2048 = 5 groups.
        if (Y->eYuvMode == 420) S = HW / (256 * N);
        else if (Y->eYuvMode == 422) S = HW / (128 * N);
        else S = 0;
    } else {
        // Planar groups hold 8 x 8 blocks of 64 samples. Chroma has a quarter of the luma blocks
        // in 4:2:0 and half in 4:2:2: for 640 x 16 in 4:2:0 with N = 40, 10240 / 2560 = 4 becomes
        // 1.
        S = HW / (64 * N);
        if (Y->nComponent) S /= Y->eYuvMode == 420 ? 4 : Y->eYuvMode == 422 ? 2 : 1;
    }
    // The sequencer's step count field is 16 bits wide, so the group count is cut to the same
    // width.
    return S & 0xFFFFu;
}

// The global set-up with the steps, through the register layer, or the
// steps written directly (after the first start).
MSP_ERROR_TYPE program(MSP_JPEG_DEC_PRIVATE* p, const Schedule& sch, bool viaRecord = false) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t base = d->Simcophndl->regs;
    JPEG_DEC_LastStepCount = sch.count;
    // The record path carries all four words of a step, the direct path further down only words 0
    // and 1. A schedule that uses imx() therefore has to pass viaRecord, or its programme choice
    // in words 2 and 3 would be lost.
    if (!d->bStarted || viaRecord) {
        auto* s = static_cast<CSL_SimcopHwSetup*>(VKMM_OSAL_Malloc(sizeof(CSL_SimcopHwSetup), 0, 4, 0, nullptr));
        if (!s) {
            VKMM_OSAL_TRACE_ERR(0x100, "Failed to allocate memory for SimcopHwSetup structure");
            DEC_EXIT("simcopsetup ==NULL");
            return MSP_ERROR_NO_MEMORY;
        }
        memset(s, 0, sizeof *s);
        s->StandbyMode = 2;
        s->HuffMemCpu = 1;
        s->QuantMemCpu = 1;
        s->LdcCtrl.LdcRTagCnt = 6;
        s->LdcCtrl.LdcRTagOfst = 6;
        s->DmaClk = s->DctClk = s->VlcdClk = 1;
        s->BbmCtrl.BbmSyncChan = 1;
        s->HwseqCtrl.StepCount = uint16_t(sch.count);
        // the sequencer's done, and events 16, 15 and 17 on lines 1 to 3
        s->IrqLine[0].enable = 1, s->IrqLine[0].Ev14 = 1;
        s->IrqLine[1].enable = 1, s->IrqLine[1].Ev16 = 1;
        s->IrqLine[2].enable = 1, s->IrqLine[2].Ev15 = 1;
        s->IrqLine[3].enable = 1, s->IrqLine[3].Ev17 = 1;
        for (int i = 0; i < 4; ++i)
            if (sch.used[i]) {
                // Word 2 is limited to bit 15 and a 13-bit programme address before it is split
                // into the record's fields.
                const uint32_t w[4] = {sch.w0[i], sch.w1[i], sch.w2[i] & ((1u << 15) | 0x1FFFu), sch.w3[i]};
                CSL_simcopStepFromWords(w, &s->HwseqCtrl.HwSeqStep[i]);
            }
        if (d->bUyvy) {
            // the iMX: its clock, its memories closed to the processor, and
            // once started the sequencer's bits 4-6 as the start left them
            s->ImxAClk = 1;
            s->ImxAMem = 1;
            if (d->bStarted) s->BbmCtrl.BbmBits4_6 = 6;
        }
        const CSL_Status st = CSL_simcopHwSetup(d->Simcophndl, s);
        // Freed before the status is tested, so the success and failure paths both release the
        // record exactly once.
        VKMM_OSAL_Free(s);
        if (st != CSL_SOK) {
            DEC_EXIT("CSL_simcopHwSetup(pMspJpegHandle->pJpegDriverHandle->Simcophndl,simcopsetup)!= CSL_SOK");
            return 1026;
        }
        return MSP_ERROR_NONE;
    }
    // Clears all 16 words, four steps of four words, so that no step of the phase before survives.
    // The pipeline is idle here, since JPEG_DEC_run waits for each phase to end.
    for (uint32_t i = 0; i < 16; ++i) hw_write32(base + 0x80 + 4 * i, 0);
    for (int i = 0; i < 4; ++i) {
        if (!sch.used[i]) continue;
        hw_write32(base + 0x80 + 0x10 * uint32_t(i), sch.w0[i]);
        hw_write32(base + 0x84 + 0x10 * uint32_t(i), sch.w1[i]);
    }
    // The count goes into the upper half of the register, from where JPEG_DEC_run reads it back.
    // Bits 11-12 are cleared along with it.
    rmw(base + 0x68, (3u << 11) | (0xFFFFu << 16), sch.count << 16);
    return MSP_ERROR_NONE;
}

// The output channels' tiled-space bits.
void tiled_bits(CSL_SimcopDmaChan& c, uint32_t addr) {
    // The lower half of the window, from 0x60000000, gets the value 0 and the upper half, from
    // 0x68000000, gets 2. Addresses outside leave the bits at the zero the record was cleared to.
    if (addr >= 0x60000000u && addr < 0x68000000u) c.bit6 = 1, c.bits7_8 = 0;
    else if (addr >= 0x68000000u && addr < 0x70000000u) c.bit6 = 1, c.bits7_8 = 2;
}

// One group is one DMA block of `bytes` by `lines`, and a unit is a frame of G by R blocks. The
// block step equals the block size, so the groups lie edge to edge in memory. sofst is the
// distance from one output line to the next. Note that trigB comes before trigA in the argument
// list.
void output_channel(CSL_SimcopDmaChan& c, uint32_t addr, uint32_t sofst, uint32_t baddr, uint32_t bytes, uint32_t lines,
                    uint32_t G, uint32_t R, uint8_t trigB, uint8_t trigA, uint8_t chain) {
    c.present = 1;
    c.enable = 1;
    c.direction = 1;
    c.SMemAddr = addr;
    c.SMemOfst = sofst;
    c.BufAddr = baddr;
    c.BufOfst = bytes;
    c.ChanBlkSize.XNUM = uint16_t(bytes);
    c.ChanBlkSize.YNUM = uint16_t(lines);
    c.ChanBlkStep.XSTEP = int16_t(bytes);
    c.ChanBlkStep.YSTEP = int16_t(lines);
    c.Frame.XCNT = uint16_t(G);
    c.Frame.YCNT = uint16_t(R);
    c.trigB = trigB;
    c.trigA = trigA;
    c.chain = chain;
    tiled_bits(c, addr);
}

// System addresses of the output planes of the current unit and component.
void output_addresses(MSP_JPEG_DEC_PRIVATE* p, uint32_t* luma, uint32_t* chroma) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    const MSP_BUFFER_TYPE* o = p->pOutBufHdrBeingProcessed;
    const uint32_t p0 = uint32_t(uintptr_t(o->pBuffer[0])), p1 = uint32_t(uintptr_t(o->pBuffer[1]));
    const uint32_t HW = Y->nSliceHeight * Y->nSliceWidth;
    *chroma = p1;
    // Interleaved output and the planar luma scan start at the first buffer. The planar chroma
    // scans also go into that buffer, behind the luma, and the set-up does not use *chroma for
    // them.
    if (!Y->bPlanar || Y->nComponent == 0) {
        *luma = p0;
        return;
    }
    const uint32_t c = Y->nComponent;
    const JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    // The two components lie one behind the other, 8 x W / 2 = 4W bytes each. With W = 640 the
    // second starts at 2560, so pChromaRows must have room for 8W = 5120 bytes.
    if (d->bChromaRowRun) {
        // one chroma block row (8 lines of W / 2) into the provider's block
        *luma = uint32_t(uintptr_t(d->pChromaRows)) + (c == 1 ? 0 : 4 * Y->nSliceWidth);
        return;
    }
    // The planes are packed per unit and not per image, since HW is the slice area. For 640 x 16
    // in 4:2:0, component 1 starts at 10240 and component 2 at 5 x 10240 / 4 = 12800.
    if (Y->eYuvMode == 420) *luma = p0 + (c == 1 ? HW : 5 * HW / 4);
    else if (Y->eYuvMode == 422) *luma = p0 + (c == 1 ? HW : 3 * HW / 2);
    else *luma = p0 + (c == 1 ? HW : 2 * HW);
}

// The entropy decoder at scan c's position: the bit-stream channel started
// afresh at the position's 16-byte boundary, the byte pointer at the rest,
// the bit pointer and the DC prediction as the scan left them.
void seek_scan(MSP_JPEG_DEC_PRIVATE* p, uint32_t c) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t ch = d->SimcopDmahndl->regs + CSL_DMA_CHAN(2), v = d->Vlcdhndl->regs;
    const uint32_t pos = d->aScanPos[c];
    // The channel is stopped (2) before its address changes and started again (1) afterwards,
    // which makes its block count begin at zero. save_scan relies on that count.
    rmw(ch + CSL_DMA_CTRL, 3u, 2u);
    hw_write32(ch + CSL_DMA_SADDR, pos & ~15u);
    rmw(ch + CSL_DMA_CTRL, 3u, 1u);
    // With a position of 0x80001237 and 8 bits the channel starts at 0x80001230 and this register
    // gets 0x00080007.
    hw_write32(v + CSL_VLCD_DEC_PTR, (pos & 15u) | (uint32_t(d->aScanBits[c]) << 16));
    // A planar scan has one component, so one predictor is restored and the other two are zeroed.
    hw_write32(v + CSL_VLCD_DEC_DCPRED0, d->aScanPred[c] & 0xFFFu);
    hw_write32(v + CSL_VLCD_DEC_DCPRED12, 0);
}

// Where scan c stands after its run: the channel's fetched blocks place the
// byte pointer's 4 KB ring (the decoder is at most one ring behind them).
void save_scan(MSP_JPEG_DEC_PRIVATE* p, uint32_t c) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t ch = d->SimcopDmahndl->regs + CSL_DMA_CHAN(2), v = d->Vlcdhndl->regs;
    uint32_t columns = hw_read32(ch + CSL_DMA_FRAME) & 0x3FFu;
    // A column count of zero is replaced by 511, the frame width DMA_Config_Decode programs
    // (0x1FF).
    if (!columns) columns = 511;
    const uint32_t cur = hw_read32(ch + CSL_DMA_CURBLK);
    // Completed frame rows times the blocks per row, plus the blocks done in the current row. Each
    // block is 2048 bytes.
    const uint32_t fetched = ((cur >> 16) & 0x3FFu) * columns + (cur & 0x3FFu);
    const uint32_t ptr = hw_read32(v + CSL_VLCD_DEC_PTR);
    const uint32_t ahead = fetched * 2048u, ring = ptr & 0xFFFu;
    // Finds the largest offset not beyond the fetched data whose low 12 bits equal the byte
    // pointer. With 5 blocks fetched, ahead = 0x2800: a ring value of 0x7F0 gives 0x27F0, and
    // 0x900 gives 0x1900. The channel's start address must still be this scan's, so this has to
    // run before seek_scan moves on to another scan.
    d->aScanPos[c] = hw_read32(ch + CSL_DMA_SADDR) + ahead - ((ahead - ring) & 0xFFFu);
    d->aScanBits[c] = uint8_t((ptr >> 16) & 0xFu);
    d->aScanPred[c] = uint16_t(hw_read32(v + CSL_VLCD_DEC_DCPRED0) & 0xFFFu);
}

// The upper (or lower) 4 lines of each block of chroma component c's
// block row, from the provider's block into the unit's 4-line plane.
void copy_half_chroma_row(MSP_JPEG_DEC_PRIVATE* p, uint32_t c, bool lower) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    const JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t W = Y->nSliceWidth, HW = Y->nSliceHeight * W;
    const uint8_t* row = d->pChromaRows + (c == 1 ? 0 : 4 * W);
    auto* dst = reinterpret_cast<uint8_t*>(uintptr_t(p->pOutBufHdrBeingProcessed->pBuffer[0])) +
                (c == 1 ? HW : 5 * HW / 4);
    // Blocks are stored as 64 consecutive bytes, so 4 lines are 32 bytes, and a chroma row has W /
    // 16 blocks. For W = 640 that copies 40 x 32 = 1280 bytes, exactly HW / 4 with 8-line slices.
    // The slice height must be back at 8 when this runs, because the destination offset depends on
    // it.
    for (uint32_t b = 0; b < W / 16; ++b) memcpy(dst + 32 * b, row + 64 * b + (lower ? 32 : 0), 32);
}

}  // namespace

extern "C" {

// In 4:2:0 an 8-line slice has 4 chroma lines, half a block row, which the hardware path cannot
// decode by itself. JPEG_DEC_DecodeUnit then decodes a chroma row on odd units and hands out its
// halves over two units.
uint8_t JPEG_DEC_HalfChromaRows(const JPEG_DEC_YUV_PARAMS* Y) {
    return Y->bPlanar && Y->eYuvMode == 420 && !Y->bFullFrame && !Y->bSubregion && Y->nConfigSliceHeight == 8 ? 1 : 0;
}

void JPEG_DEC_ResetScanPositions(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const JPEG_DEC_JPEG_PARAMS* J = d->pJPEGParams;
    const uint32_t in = uint32_t(uintptr_t(p->pInBufHdrBeingProcessed->pBuffer[0]));
    d->aScanPos[0] = in + J->nScanOffset;
    d->aScanPos[1] = in + J->nNextScanOffset[0];
    d->aScanPos[2] = in + J->nNextScanOffset[1];
    // The start state of a scan: bit pointer 8, the same value the full entropy decoder set-up
    // uses, and a DC prediction of zero.
    for (int c = 0; c < 3; ++c) d->aScanBits[c] = 8, d->aScanPred[c] = 0;
}

MSP_ERROR_TYPE JPEG_DEC_ResetCoprocessor(JPEG_DEC_DRIVER* d) {
    const uint32_t g = d->Simcophndl->regs, v = d->Vlcdhndl->regs, t = d->Dcthndl->regs;
    hw_write32(g + 0x00, 0x40000100);
    hw_write32(g + 0x04, 0x117F);
    hw_write32(g + 0x10, 0x20);
    hw_write32(g + 0x1C, 0);
    for (uint32_t o = 0x20; o < 0x60; o += 4) hw_write32(g + o, 0);
    hw_write32(g + 0x60, 0x6C0000);
    for (uint32_t o = 0x64; o < 0x80; o += 4) hw_write32(g + o, 0);
    for (uint32_t o = 0x80; o < 0xC0; o += 4) hw_write32(g + o, 0);
    // Has to come after the loop from 0x64 to 0x7C, which would otherwise zero it again.
    hw_write32(g + 0x64, 0x0D);
    hw_write32(v + 0x00, 0x10);
    hw_write32(v + 0x04, 8);
    for (uint32_t o = 0x08; o < 0x14; o += 4) hw_write32(v + o, 0);
    hw_write32(v + 0x14, 0x80000);
    hw_write32(v + 0x18, 0x0C000000);
    hw_write32(v + 0x1C, 0x10000000);
    for (uint32_t o = 0x20; o < 0x30; o += 4) hw_write32(v + o, 0);
    hw_write32(v + 0x40, 4);
    hw_write32(v + 0x44, 0);
    hw_write32(v + 0x48, 0);
    hw_write32(v + 0x4C, 0x80000);
    hw_write32(v + 0x50, 0x0C000000);
    for (uint32_t o = 0x54; o < 0x68; o += 4) hw_write32(v + o, 0);
    hw_write32(t + 0x00, 0x10);
    hw_write32(t + 0x04, 0);
    hw_write32(t + 0x08, 0x20);
    hw_write32(t + 0x0C, 0);
    hw_write32(t + 0x10, 0);
    (void)CSL_simcopDmaInit(d->SimcopDmahndl);
    // The two fills overwrite 4 KB and 32 KB of coprocessor memory with a fixed pattern. The areas
    // at 0x50022000, 0x50026000 and 0x50027000, where the tables and the iMX programmes go, lie
    // outside both.
    for (uint32_t a = 0x50021000; a < 0x50022000; a += 4) hw_write32(a, 0xABCDDEAD);
    for (uint32_t a = 0x50028000; a < 0x50030000; a += 4) hw_write32(a, 0xABCDDEAD);
    return MSP_ERROR_NONE;
}

// Returns the MCUs (or planar blocks) per group and stores the rest of the layout in the YUV
// parameters. Callers that go on to a set-up must store the result in nMcusPerGroup themselves.
// The layout depends on nComponent and bChromaRowRun, so it is recomputed whenever either changes.
uint32_t JPEG_DEC_ComputeSliceLayout(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    uint32_t H, W;
    if (Y->bSubregion) {
        H = Y->nRegionHeight, W = Y->nRegionWidth;
        Y->nSliceCount = Y->nRegionHeight / (Y->eYuvMode == 420 ? 16 : 8);
    } else if (!Y->bFullFrame) {
        H = Y->nConfigSliceHeight, W = Y->nAlignedWidth;
        // A configured slice height of zero gives a slice count of zero instead of a division by
        // zero.
        Y->nSliceCount = Y->nConfigSliceHeight ? Y->nAlignedHeight / Y->nConfigSliceHeight : 0;
    } else {
        H = Y->nAlignedHeight, W = Y->nAlignedWidth;
        Y->nSliceCount = 1;
    }
    // A chroma block row of a planar 4:2:0 image in 8-line slices: decoded
    // as the chroma of a 16-line unit.
    if (p->pJpegDriverHandle->bChromaRowRun) H = 16;
    // Stored before the format is looked at, so the slice size is valid even where the function
    // returns 0.
    Y->nSliceHeight = H, Y->nSliceWidth = W;
    uint32_t N, R;
    if (Y->bPlanar) N = 64, R = H / 8;
    else if (Y->eYuvMode == 420) N = 8, R = H / 16;
    else if (Y->eYuvMode == 422) N = 16, R = H / 8;
    else return 0;  // interleaved 4:4:4: no layout
    // N is lowered until a row divides into whole groups, which keeps a DMA block from crossing
    // the row's end. In 4:2:0 with W = 720, N = 8, 7 and 6 leave a remainder, and N = 5 gives 720
    // / 80 = 9 groups.
    uint32_t G;
    if (!Y->bPlanar) {
        while (N > 1 && W % (16 * N)) --N;
        G = W / (16 * N);
    } else if (Y->nComponent == 0 || Y->eYuvMode == 444) {
        while (N > 1 && W % (8 * N)) --N;
        G = W / (8 * N);
    } else {
        while (N > 1 && (W / 2) % (8 * N)) --N;
        // Chroma rows are W / 2 wide, hence 16N here instead of 8N. For W = 640 the search ends at
        // N = 40 and one group per row.
        G = W / (16 * N);
        // 4:2:0 also halves the chroma block rows, while 4:2:2 keeps all of them.
        if (Y->eYuvMode == 420) R /= 2;
    }
    Y->nGroupsPerRow = G;
    Y->nMcuRows = R;
    return N;
}

// Builds one phase of the pipeline of entropy decoding, DCT and output. S groups take S + 2 steps:
// two fill the pipeline, S - 2 run all three units, and two drain it.
MSP_ERROR_TYPE SIMCOP_Config_Decode(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    const uint32_t S = group_count(p);
    Schedule s;
    s.next(0, 1), s.next(1, 0);
    switch (Y->ePhase) {
    case 0:
        s.add(0, VLCD_A);
        s.add(1, VLCD_B), s.add(1, DCT_B);
        // A single group fills just the first step, and its DCT then comes in the drain phase.
        s.count = S < 2 ? S : 2;
        break;
    case 1:
        s.add(0, VLCD_A), s.add(0, DCT_A), s.add(0, OUT_A);
        s.add(1, VLCD_B), s.add(1, DCT_B), s.add(1, OUT_B);
        // Steps 0 and 1 alternate for this many steps. With two groups or fewer the count is zero
        // and JPEG_DEC_run returns at once.
        s.count = S > 2 ? S - 2 : 0;
        break;
    default:
        // Parity tells which buffer set the last group used. With S = 2 it was decoded by VLCD_B,
        // so DCT_A and then OUT_B finish it, while OUT_A first sends the group before.
        if (S % 2 == 0) {
            s.add(0, DCT_A), s.add(0, OUT_A);
            s.add(1, OUT_B);
        } else {
            s.add(0, DCT_B);
            // With one group there is no earlier result to send, so the output is left out of this
            // step.
            if (S >= 3) s.add(0, OUT_B);
            s.add(1, OUT_A);
        }
        s.count = 2;
        break;
    }
    return program(p, s);
}

// Writes two iMX programmes, one per buffer set, that merge luma and interleaved chroma into UYVY.
// The programmes have N built into their sizes, so they hold for the layout in force at this call.
MSP_ERROR_TYPE IMX_Config_NV12toUYVY_Decode(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t g = d->Simcophndl->regs;
    const uint32_t N = JPEG_DEC_ComputeSliceLayout(p);
    // Bits 12-13 are cleared while the processor writes the iMX memories and set to 1 at the end.
    // Offset 0x8C is word 3 of step 0, whose low bits return to 2, the value imx() uses.
    rmw(g + 0x60, 3u << 12, 0);
    rmw(g + 0x8C, 7u, 0);
    // This zero half-word is the second operand of the block operations below.
    hw_write16(0x50030000, 0);
    for (int prog = 0; prog < 2; ++prog) {
        // The second programme starts 0x200 bytes in, which is half-word 256, the address imx()
        // puts into word 2. The first one must therefore fit in 256 half-words.
        auto* cmd = reinterpret_cast<volatile uint16_t*>(uintptr_t(prog ? 0x50026200u : 0x50026000u));
        const uint32_t in = prog ? 0x5002D000u : 0x5002C000u, out = prog ? 0x5002E000u : 0x5002F000u;
        uint32_t n = CPIS_emitClipCmd(0x7FFF, 0x7FFF, -0x8000, -0x8000, cmd);
        // luma into the odd bytes of each line, then each chroma row into the
        // even bytes of two lines
        n += CPIS_emitBlockOp(in, 0x50030000, out + 1, 16 * N, 16, 1, 1, 16 * N, 16, 16 * N, 16, 0x11, 0x12, 0x111, 0, 2,
                              cmd + n);
        // Chroma follows the 16 luma lines of 16N bytes, hence 256N. Its output pitch is twice
        // that of luma, so the 8 rows land on every other line, and the next operation starts one
        // line (32N bytes) lower to fill the gaps.
        n += CPIS_emitBlockOp(in + 256 * N, 0x50030000, out, 16 * N, 8, 1, 1, 32 * N, 8, 16 * N, 8, 0x11, 0x12, 0x111, 0, 2,
                              cmd + n);
        n += CPIS_emitBlockOp(in + 256 * N, 0x50030000, out + 32 * N, 16 * N, 8, 1, 1, 32 * N, 8, 16 * N, 8, 0x11, 0x12,
                              0x111, 0, 2, cmd + n);
        (void)CPIS_emitEndCmd(cmd + n);
    }
    rmw(g + 0x60, 3u << 12, 1u << 12);
    rmw(g + 0x8C, 7u, 2u);
    return MSP_ERROR_NONE;
}

// The same fill, loop and drain idea with a fourth stage, the iMX, between DCT and output. S
// groups take S + 3 steps, and a group goes VLCD_A, DCT_B, programme 0, UOUT_B or through the
// opposite set.
MSP_ERROR_TYPE SIMCOP_Config_NV12toUYVY_Decode(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    if (Y->bPlanar || Y->eYuvMode != 420) return MSP_ERROR_BAD_CONFIGURATION;
    const uint32_t S = group_count(p);
    Schedule s;
    switch (Y->ePhase) {
    case 0:
        s.add(0, VLCD_A);
        s.add(1, VLCD_B), s.add(1, DCT_B);
        s.add(2, VLCD_A), s.add(2, DCT_A), s.imx(2, false);
        s.next(0, 1), s.next(1, 2), s.next(2, 0);
        s.count = S < 3 ? S : 3;
        break;
    case 1:
        s.add(0, VLCD_B), s.add(0, DCT_B), s.imx(0, true), s.add(0, UOUT_B);
        s.add(1, VLCD_A), s.add(1, DCT_A), s.imx(1, false), s.add(1, UOUT_A);
        s.next(0, 1), s.next(1, 0);
        // Three groups or fewer never reach the loop. Phase 0 has then already started them all.
        s.count = S > 3 ? S - 3 : 0;
        break;
    default:
        // Phase 1 begins with the B units, so an even S ends on its step 0 and the drain goes on
        // with the A units. The extra tests on S keep output steps from sending a buffer that no
        // group has filled yet.
        if (S % 2 == 0) {
            s.add(0, DCT_A), s.imx(0, false);
            if (S > 2) s.add(0, UOUT_A);
            s.imx(1, true), s.add(1, UOUT_B);
            s.add(2, UOUT_A);
        } else {
            s.add(0, DCT_B);
            if (S > 1) s.imx(0, true), s.add(0, UOUT_B);
            s.imx(1, false);
            if (S > 1) s.add(1, UOUT_A);
            s.add(2, UOUT_B);
        }
        s.next(0, 1), s.next(1, 2), s.next(2, 0);
        s.count = 3;
        break;
    }
    return program(p, s, true);
}

// Sets up the output channels for the current layout and, for the first scan, the bit-stream
// channel. nMcusPerGroup must be stored beforehand, because the block sizes come from it.
MSP_ERROR_TYPE DMA_Config_Decode(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    auto* s = static_cast<CSL_SimcopDmaSetup*>(VKMM_OSAL_Malloc(sizeof(CSL_SimcopDmaSetup), 0, 4, 0, nullptr));
    if (!s) {
        VKMM_OSAL_TRACE_ERR(0x100, "Failed to allocate memory for DmaSetup structure");
        DEC_EXIT("DmaSetup ==NULL");
        return MSP_ERROR_NO_MEMORY;
    }
    memset(s, 0, sizeof *s);
    s->sysStandby = 2;
    s->reg18 = 1;
    s->TagCnt = 3;
    s->ctrlBits0_1 = 3;
    const uint32_t N = Y->nMcusPerGroup, G = Y->nGroupsPerRow, R = Y->nMcuRows, W = Y->nSliceWidth;
    uint32_t luma, chroma;
    output_addresses(p, &luma, &chroma);
    if (d->bUyvy) {
        // one UYVY plane, 16 lines of 32N bytes a group from the iMX's buffers
        output_channel(s->chan[0], luma, 2 * W, 0x8000, 32 * N, 16, G, R, 4, 4, 0);
    } else if (!Y->bPlanar && Y->eYuvMode == 420) {
        // Luma and chroma need a channel each and are chained. Luma carries the trigA value 4 and
        // the chain value, chroma the trigB value 4, where the one-channel layouts put both on
        // channel 0. Chroma sits behind 16 luma lines in the buffer: N = 8 gives 0x8800.
        output_channel(s->chan[0], luma, W, 0x8000, 16 * N, 16, G, R, 0, 4, 0x11);
        output_channel(s->chan[1], chroma, W, 0x8000 + 256 * N, 16 * N, 8, G, R, 4, 0, 0);
    } else if (!Y->bPlanar) {
        output_channel(s->chan[0], luma, 2 * W, 0x8000, 32 * N, 8, G, R, 4, 4, 0);
    } else {
        const bool sub = Y->nComponent && Y->eYuvMode != 444;
        // Planar blocks are sent as runs of 64 bytes, so the output stays in block order and one
        // output line is a whole block row, 8 times the plane's width.
        output_channel(s->chan[0], luma, 8 * (sub ? W / 2 : W), 0x8000, 64 * N, 1, G, R, 4, 4, 0);
    }
    // Later planar scans leave this channel out of the record, and seek_scan moves it to their
    // position instead.
    if (!Y->bPlanar || Y->nComponent == 0) {
        CSL_SimcopDmaChan& c = s->chan[2];
        c.present = 1;
        c.enable = 1;
        c.SMemAddr = scan_address(p) & ~15u;
        // One frame row is 511 blocks of 2048 bytes, which is 0xFF800.
        c.SMemOfst = 0xFF800;
        c.BufAddr = 0x1000;
        c.BufOfst = 0x800;
        c.ChanBlkSize.XNUM = 0x800;
        c.ChanBlkSize.YNUM = 1;
        c.ChanBlkStep.XSTEP = 0x800;
        c.ChanBlkStep.YSTEP = 1;
        c.Frame.XCNT = 0x1FF;
        // Enough rows to cover the whole input buffer: 3000000 / 1046528 = 2, plus 1 for the
        // remainder, gives 3.
        c.Frame.YCNT = uint16_t(p->pInBufHdrBeingProcessed->nAllocLen[0] / 0xFF800u + 1);
        c.trigB = 5;
        c.trigA = 5;
    }
    const CSL_Status st = CSL_simcopDmaHwSetup(d->SimcopDmahndl, s);
    VKMM_OSAL_Free(s);
    if (st != CSL_SOK) {
        DEC_EXIT("CSL_simcopDmaHwSetup(pMspJpegHandle->pJpegDriverHandle->SimcopDmahndl, DmaSetup) != CSL_SOK");
        return 1026;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE DCT_Config_Decode(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    CSL_DctSetup s;
    memset(&s, 0, sizeof s);
    s.direction = 1;
    s.colorFormat = uint8_t(format_code(Y));
    s.bit3 = s.bit4 = s.bit5 = 1;
    // The field holds the count minus one, so the largest group of 64 is stored as 63.
    s.nMcus = uint8_t(Y->nMcusPerGroup - 1);
    if (CSL_dctHwSetup(p->pJpegDriverHandle->Dcthndl, &s) != CSL_SOK) {
        DEC_EXIT("CSL_dctHwSetup(pMspJpegHandle->pJpegDriverHandle->Dcthndl,dctsetup)!= CSL_SOK");
        return 1026;
    }
    return MSP_ERROR_NONE;
}

// Does the full set-up for interleaved data and the first planar scan. For the chroma scans it
// changes just the fields that differ.
MSP_ERROR_TYPE VLCDJ_Config_Decode(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t v = d->Vlcdhndl->regs;
    if (!Y->bPlanar || Y->nComponent == 0) {
        CSL_VlcdjSetup s;
        memset(&s, 0, sizeof s);
        s.reg0 = 0x10;
        s.mode = 1;
        s.bit2 = s.bit4 = 1;
        s.nIntenErr = 1;
        s.nDecFormat = uint8_t(format_code(Y));
        s.nDecRsten = 1;
        s.nDecNmcus = uint8_t(Y->nMcusPerGroup - 1);
        s.pDecByteptr = uint16_t(scan_address(p) % 16);
        s.pDecBitptr = 8;
        s.pDecCbufEnd = 0xC00;
        s.pDecDcdtbl[0] = 0x78, s.pDecDcdtbl[1] = 0x94, s.pDecDcdtbl[2] = 0x200, s.pDecDcdtbl[3] = 0x21C;
        s.pEncBitptr = 8;
        s.pEncCbufEnd = 0xC00;
        s.nEncRstInc = 1;
        s.nEncRstIntrvl = 1;
        if (CSL_VlcdjHwSetup(d->Vlcdhndl, &s) != CSL_SOK) {
            DEC_EXIT("CSL_VlcdjHwSetup(pMspJpegHandle->pJpegDriverHandle->Vlcdhndl, vlcdsetup)!= CSL_SOK");
            return 1026;
        }
    } else {
        rmw(v + CSL_VLCD_DEC_CTRL, 0x3Fu << 8, uint32_t(Y->nMcusPerGroup - 1) << 8);
        // Component 2 uses the same quantiser and Huffman selections, so it runs with what
        // component 1 left. The two values written to the DC table register are those the full
        // set-up lists as entries 2 and 3.
        if (Y->nComponent == 1) {
            rmw(v + CSL_VLCD_DEC_QMR, 0x1FFu << 16, 0x80u << 16);
            hw_write32(v + CSL_VLCD_DEC_CTRLTBL, 0x3C);
            hw_write32(v + CSL_VLCD_DEC_DCDTBL01, 0x200 | (0x21Cu << 16));
        }
    }
    // A planar scan goes on where it stands (its first data byte at its
    // first run: counting 10 bytes of SOS from where the scan before ended
    // misses by one when that scan's last byte is a stuffed 0xFF, and in
    // slices the scan before has not ended).
    if (Y->bPlanar) seek_scan(p, Y->nComponent);
    const uint32_t g = d->Simcophndl->regs;
    // The gate bits are cleared while the processor loads the Huffman and quantiser memories, then
    // put back as they were found.
    const uint32_t gates = hw_read32(g + 0x60) & (3u << 10);
    rmw(g + 0x60, 3u << 10, 0);
    const JPEG_DEC_JPEG_PARAMS* J = d->pJPEGParams;
    for (uint32_t i = 0; i < JPEG_DEC_HUFF_LOADED_ENTRIES; ++i) hw_write16(0x50022000 + 2 * i, J->aHuffImage[i]);
    for (uint32_t i = 0; i < JPEG_DEC_QUANT_IMAGE_ENTRIES; ++i) hw_write16(0x50027000 + 2 * i, J->aQuantImage[i]);
    rmw(g + 0x60, 3u << 10, gates);
    return MSP_ERROR_NONE;
}

// The first start also sets bits 4-6 of the sequencer control and bit 6 of the decoder's control.
// Once bStarted is set, program() takes its direct path.
MSP_ERROR_TYPE JPEG_DEC_StartHwSeq(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t g = d->Simcophndl->regs;
    if (!d->bStarted) {
        d->bStarted = 1;
        rmw(g + 0x68, 7u << 4, 6u << 4);
        rmw(d->Vlcdhndl->regs + 0x04, 1u << 6, 1u << 6);
    }
    // The start bit is taken down and then raised again, so every run gives the sequencer a fresh
    // 0 to 1 change.
    rmw(g + 0x68, 3u << 11 | 1u, 0);
    rmw(g + 0x68, 1u, 1u);
    return MSP_ERROR_NONE;
}

// Prepares one phase of one scan. The steps are written each time, the DMA, DCT and entropy
// decoder set-ups just once for interleaved data, whose stream continues from phase to phase.
MSP_ERROR_TYPE JPEG_DEC_config(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t N = JPEG_DEC_ComputeSliceLayout(p);
    // Must be stored before the schedule is built, since group_count() and the later set-ups read
    // it.
    Y->nMcusPerGroup = uint16_t(N);
    if (Y->nComponent < 3) Y->nCompMcusPerGroup[Y->nComponent] = uint16_t(N);
    const bool first = !d->bStarted;
    if (d->bUyvy) {
        if (SIMCOP_Config_NV12toUYVY_Decode(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(SIMCOP_Config_NV12toUYVY_Decode(pMspJpegHandle) != MSP_ERROR_NONE)");
            return MSP_ERROR_BAD_PARAMETER;
        }
    } else if (SIMCOP_Config_Decode(p) != MSP_ERROR_NONE) {
        DEC_EXIT("(SIMCOP_Config_Decode(pMspJpegHandle) != MSP_ERROR_NONE)");
        return MSP_ERROR_BAD_PARAMETER;
    }
    // Each planar scan has its own planes, tables and stream position, so it is set up anew in
    // phase 0. Doing so in phases 1 or 2 would restart channels in the middle of a scan.
    if (first || (Y->bPlanar && Y->ePhase == 0)) {
        if (DMA_Config_Decode(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(DMA_Config_Decode(pMspJpegHandle) != MSP_ERROR_NONE)");
            return MSP_ERROR_BAD_PARAMETER;
        }
        if (DCT_Config_Decode(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(DCT_Config_Decode(pMspJpegHandle) != MSP_ERROR_NONE)");
            return MSP_ERROR_BAD_PARAMETER;
        }
        if (VLCDJ_Config_Decode(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(VLCDJ_Config_Decode(pMspJpegHandle) != MSP_ERROR_NONE)");
            return MSP_ERROR_BAD_PARAMETER;
        }
        // a set-up after the first start keeps the start's nRben
        if (!first) rmw(d->Vlcdhndl->regs + 0x04, 1u << 6, 1u << 6);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE JPEG_DEC_run(MSP_JPEG_DEC_PRIVATE* p) {
    if (!p) {
        VKMM_OSAL_TRACE_ERR(0x100, "Bad parameter pMspJpegHandle == NULL, %s line %d", __FILE__, __LINE__);
        return MSP_ERROR_FAIL;
    }
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t g = d->Simcophndl->regs;
    const uint32_t count = hw_read32(g + 0x68) >> 16;
    // A phase without steps is a success. Starting it would leave nothing to signal the semaphore.
    if (count == 0) return MSP_ERROR_NONE;
    SIMCOP_IRQ_enableEvent(14);
    (void)JPEG_DEC_StartHwSeq(p);
    // A sequencer that never ends would block the caller for ever: the wait
    // gives up after a second.
    if (VKMM_OSAL_ObtainSemaphore(d->hDoneSem, 1000) != VKMM_OSAL_ERR_NONE) {
        DEC_EXIT("bReturnStatus != VKMM_OSAL_ERR_NONE");
        return MSP_ERROR_FAIL;
    }
    const uint32_t done = hw_read32(g + 0x6C) >> 16;
    // The step counter may read one below the programmed count after the done event, and both
    // values count as complete.
    if (done == count || done + 1 == count) {
        VKMM_OSAL_TRACE_TRC(0x100, "%d steps done", int(done));
        return MSP_ERROR_NONE;
    }
    VKMM_OSAL_TRACE_ERR(0x100, "HWSeq Steps NOT completed");
    return MSP_ERROR_FAIL;
}

// Runs fill, loop and drain in order. The groups still in the buffers at the end of one phase are
// finished by the next, so no phase may be left out or repeated.
MSP_ERROR_TYPE JPEG_Decode_Scan(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    for (uint8_t ph = 0; ph < 3; ++ph) {
        Y->ePhase = ph;
        if (JPEG_DEC_config(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(JPEG_DEC_config(pMspJpegHandle)) != MSP_ERROR_NONE");
            return MSP_ERROR_FAIL;
        }
        if (JPEG_DEC_run(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(JPEG_DEC_run(pMspJpegHandle)) != MSP_ERROR_NONE");
            return MSP_ERROR_FAIL;
        }
    }
    return MSP_ERROR_NONE;
}

// Moves the entropy decoder past the MCUs outside the region. The stream can only be read in
// order, so they are decoded, but no DCT or output step follows and nothing reaches the output
// buffer.
MSP_ERROR_TYPE Subregion_Skip_MCUs(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t N = JPEG_DEC_ComputeSliceLayout(p);
    Y->nMcusPerGroup = uint16_t(N);
    const uint32_t mcuH = Y->eYuvMode == 420 ? 16 : 8;
    uint32_t K;
    // Before the first run this counts the full MCU rows above the region and the MCUs to its
    // left. With W = 640, 4:2:0, region at x = 64, y = 32: (32 x 640 / 16 + 64) / 16 = 84, which
    // is 2 rows of 40 plus 4. Afterwards it counts those between two region rows: a 320-wide
    // region gives 20.
    if (!d->bStarted) K = ((Y->nRegionY * Y->nAlignedWidth) / mcuH + Y->nRegionX) / 16;
    else K = (Y->nAlignedWidth - Y->nRegionWidth) / 16;
    K &= 0xFFFFu;
    if (K == 0) return MSP_ERROR_NONE;
    Schedule s;
    s.add(0, VLCD_A);
    s.next(0, 0);
    s.count = K;
    const bool first = !d->bStarted;
    MSP_ERROR_TYPE st = program(p, s);
    if (st != MSP_ERROR_NONE) return st;
    // The run below sets bStarted, after which JPEG_DEC_config leaves out the set-ups for
    // interleaved data. They have to happen here. When K is 0 the early return leaves them to
    // JPEG_DEC_config.
    if (first) {
        if (DMA_Config_Decode(p) != MSP_ERROR_NONE || DCT_Config_Decode(p) != MSP_ERROR_NONE ||
            VLCDJ_Config_Decode(p) != MSP_ERROR_NONE)
            return MSP_ERROR_BAD_PARAMETER;
    }
    const uint32_t v = d->Vlcdhndl->regs + CSL_VLCD_DEC_CTRL;
    const uint32_t saved = hw_read32(v) & (0x3Fu << 8);
    // A field value of 0 means one MCU per group, so K steps skip exactly K MCUs. The old group
    // size is put back even when the run fails.
    rmw(v, 0x3Fu << 8, 0);
    st = JPEG_DEC_run(p);
    rmw(v, 0x3Fu << 8, saved);
    return st;
}

// Stops the blocks at the end of an image (or after a failure, so that the
// next open starts from a clean coprocessor).
void JPEG_DEC_StopCoprocessor(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    const uint32_t g = d->Simcophndl->regs, dma = d->SimcopDmahndl->regs;
    rmw(d->Vlcdhndl->regs + 0x04, (1u << 6) | (1u << 7), 1u << 7);
    rmw(g + 0x68, 7u << 4, 0);
    for (uint32_t c = 0; c < 3; ++c) rmw(dma + CSL_DMA_CHAN(c) + CSL_DMA_CTRL, 2u, 2u);
    rmw(dma + 0x10, 1u, 1u);
    rmw(g + 0x10, 1u, 1u);
    while (hw_read32(g + 0x10) & 1u) Thalos_TaskSleep(1);
    // The next program() call then goes through the full set-up record again.
    d->bStarted = 0;
}

MSP_ERROR_TYPE JPEG_DEC_DecodeUnit(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_YUV_PARAMS* Y = yuv(p);
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    // Counted before the work, so the first unit is number 1. The chroma halves below depend on
    // this parity.
    ++Y->nProcessCount;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (d->bStarted && !Y->bPlanar) {
        // A further unit lands in the buffers of this process call.
        uint32_t luma, chroma;
        (void)JPEG_DEC_ComputeSliceLayout(p);
        output_addresses(p, &luma, &chroma);
        const uint32_t dma = d->SimcopDmahndl->regs;
        // JPEG_DEC_config does not repeat the DMA set-up for interleaved data after the start, so
        // the new buffer addresses are written straight into the output channels.
        hw_write32(dma + CSL_DMA_CHAN(0) + CSL_DMA_SADDR, luma);
        hw_write32(dma + CSL_DMA_CHAN(1) + CSL_DMA_SADDR, chroma);
    }
    if (!Y->bPlanar && Y->bSubregion) {
        const uint32_t rows = Y->nRegionHeight / 16;
        for (uint32_t r = 0; r < rows && st == MSP_ERROR_NONE; ++r) {
            if (Subregion_Skip_MCUs(p) != MSP_ERROR_NONE) {
                DEC_EXIT("(Subregion_Skip_MCUs(pMspJpegHandle)) != MSP_ERROR_NONE");
                st = MSP_ERROR_FAIL;
                break;
            }
            if (JPEG_Decode_Scan(p) != MSP_ERROR_NONE) {
                DEC_EXIT("(JPEG_Decode_Scan(pMspJpegHandle)) != MSP_ERROR_NONE");
                st = MSP_ERROR_FAIL;
            }
        }
    } else if (!Y->bPlanar) {
        // The layout and the addresses depend on nComponent, so a value left from elsewhere must
        // not remain.
        Y->nComponent = 0;
        if (JPEG_Decode_Scan(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(JPEG_Decode_Scan(pMspJpegHandle)) != MSP_ERROR_NONE");
            st = MSP_ERROR_FAIL;
        }
    } else {
        // each scan's slice in turn, each from where its last slice ended
        const bool half = JPEG_DEC_HalfChromaRows(Y) != 0;
        // the upper halves of a chroma block row: the row is decoded now
        const bool upper = half && (Y->nProcessCount % 2) == 1;
        for (uint8_t c = 0; c < 3 && st == MSP_ERROR_NONE; ++c) {
            Y->nComponent = c;
            if (half && c > 0) {
                if (upper) {
                    d->bChromaRowRun = 1;
                    const MSP_ERROR_TYPE s = JPEG_Decode_Scan(p);
                    // Cleared on failure too, and before the layout is recomputed. That brings the
                    // slice height back from 16 to 8, as copy_half_chroma_row needs.
                    d->bChromaRowRun = 0;
                    (void)JPEG_DEC_ComputeSliceLayout(p);
                    if (s != MSP_ERROR_NONE) {
                        DEC_EXIT("(JPEG_Decode_Scan(pMspJpegHandle)) != MSP_ERROR_NONE");
                        st = MSP_ERROR_FAIL;
                        break;
                    }
                    save_scan(p, c);
                }
                copy_half_chroma_row(p, c, !upper);
                continue;
            }
            if (JPEG_Decode_Scan(p) != MSP_ERROR_NONE) {
                DEC_EXIT("(JPEG_Decode_Scan(pMspJpegHandle)) != MSP_ERROR_NONE");
                st = MSP_ERROR_FAIL;
            } else {
                // The next component's set-up moves the shared bit-stream channel, so the position
                // is taken first.
                save_scan(p, c);
            }
        }
    }
    const uint32_t dma = d->SimcopDmahndl->regs;
    if (st != MSP_ERROR_NONE || Y->nProcessCount >= Y->nSliceCount) {
        JPEG_DEC_StopCoprocessor(p);
    } else {
        // Stops and restarts the two output channels so that their frames begin afresh for the
        // next unit. Channel 2 is left alone, because an interleaved stream goes on from where it
        // stands.
        for (uint32_t c = 0; c < 2; ++c) rmw(dma + CSL_DMA_CHAN(c) + CSL_DMA_CTRL, 2u, 2u);
        for (uint32_t c = 0; c < 2; ++c) rmw(dma + CSL_DMA_CHAN(c) + CSL_DMA_CTRL, 3u, 1u);
    }
    return st;
}

}  // extern "C"
