// Coprocessor DMA programme of the encoder: the input channels 0 (luma or
// packed 4:2:2) and 1 (4:2:0 chroma), the bit-stream channel 2 and the
// MCU-location channel 3 of rotated slices.
#include <string.h>

#include "iss_irq.h"
#include "jpeg_enc_internal.h"

using namespace jpeg_enc;

namespace {

void ctrl_fields(CSL_SimcopDmaChan& c, uint8_t dir, uint8_t a, uint8_t b, uint8_t chain) {
    c.present = 1;
    c.direction = dir;
    c.trigA = a;
    c.trigB = b;
    c.chain = chain;
}
void geometry(CSL_SimcopDmaChan& c, uint32_t bofst, uint16_t lines, uint16_t bytes, int16_t ystep, int16_t xstep,
              uint16_t rows, uint16_t cols) {
    c.BufOfst = bofst;
    c.ChanBlkSize.YNUM = lines;
    c.ChanBlkSize.XNUM = bytes;
    c.ChanBlkStep.YSTEP = ystep;
    c.ChanBlkStep.XSTEP = xstep;
    c.Frame.YCNT = rows;
    c.Frame.XCNT = cols;
}

int32_t full_setup(JPEG_ENC_PARAMS* p) {
    CSL_SimcopDmaSetup s;
    memset(&s, 0, sizeof s);
    s.sysStandby = 2;
    s.reg18 = 1;
    s.ctrlBits0_1 = 3;
    s.TagCnt = 3;
    const uint32_t M = p->nMcusPerRun, W = p->nWidthMcus, H = p->nHeightMcus, S = p->nStride;
    const uint32_t plus = p->nRemainderMcus ? 1 : 0;
    // Runs per line; a record without MCUs per run gives counts of 0, which
    // the register layer refuses (rather than a division by zero here).
    const uint32_t WM = M ? W / M : 0, HM = M ? H / M : 0;
    const bool yuv420 = p->nImageFormat == 0;
    const uint32_t rot = p->nRotation;
    CSL_SimcopDmaChan& c0 = s.chan[0];
    c0.SMemAddr = p->pInput;
    c0.BufAddr = 0x8000;
    if (yuv420) {
        c0.SMemOfst = S;
        geometry(c0, 16 * M, 16, uint16_t(16 * M), 16, int16_t(16 * M), uint16_t(H), uint16_t(W));
        ctrl_fields(c0, 0, 4, 0, 0x11);
        CSL_SimcopDmaChan& c1 = s.chan[1];
        c1.SMemAddr = p->pInput + p->nPaddedWidth * p->nSliceLines;
        c1.SMemOfst = S;
        c1.BufAddr = 0x8000 + 256 * M;
        geometry(c1, 16 * M, 8, uint16_t(16 * M), 8, int16_t(16 * M), uint16_t(H), uint16_t(W));
        ctrl_fields(c1, 0, 0, 4, 0);
    } else {
        // 4:2:2: MCUs of 16 pixels (32 bytes) by 8 lines, turned or not
        c0.SMemOfst = 2 * S;
        geometry(c0, 32 * M, 8, uint16_t(32 * M), 8, int16_t(32 * M), uint16_t(H), uint16_t(W));
        ctrl_fields(c0, 0, 4, 4, 0);
    }
    CSL_SimcopDmaChan& c1 = s.chan[1];
    if (p->bSliceMode) {
        c0.Frame.YCNT = 1;
        c0.Frame.XCNT = uint16_t(WM + plus);
        if (yuv420) c1.Frame.YCNT = 1, c1.Frame.XCNT = c0.Frame.XCNT;
    } else if (yuv420) {
        switch (rot) {
        case 0:
            c0.Frame.XCNT = c1.Frame.XCNT = uint16_t(WM + plus);
            break;
        case 90:
            geometry(c0, 16, uint16_t(16 * M), 16, int16_t(-int32_t(16 * M)), 0, uint16_t(HM + plus), 1);
            geometry(c1, 16, uint16_t(8 * M), 16, int16_t(-int32_t(8 * M)), 16, uint16_t(HM + plus), 1);
            break;
        case 180:
            geometry(c0, c0.BufOfst, 16, uint16_t(16 * M), -16, int16_t(-int32_t(16 * M)), 1, uint16_t(WM + plus));
            geometry(c1, c1.BufOfst, 8, uint16_t(16 * M), -8, int16_t(-int32_t(16 * M)), 1, uint16_t(WM + plus));
            break;
        default:
            geometry(c0, 16, uint16_t(16 * M), 16, int16_t(16 * M), -16, uint16_t(HM + plus), 1);
            geometry(c1, 16, uint16_t(8 * M), 16, int16_t(8 * M), -16, uint16_t(HM + plus), 1);
            break;
        }
    } else {
        switch (rot) {
        case 0:
            c0.Frame.XCNT = uint16_t(WM + plus);
            if (plus) c0.Frame.YCNT = 1;
            break;
        case 90:
            // a run is a 16-pixel column of M MCUs, walked upwards
            geometry(c0, 32, uint16_t(8 * M), 32, int16_t(-int32_t(8 * M)), 32, uint16_t(HM + plus), 1);
            break;
        case 180:
            c0.ChanBlkStep.YSTEP = -8;
            c0.ChanBlkStep.XSTEP = int16_t(-int32_t(32 * M));
            c0.Frame.XCNT = uint16_t(WM + plus);
            if (plus) c0.Frame.YCNT = 1;
            break;
        default:
            geometry(c0, 32, uint16_t(8 * M), 32, int16_t(8 * M), -32, uint16_t(HM + plus), 1);
            break;
        }
    }
    CSL_SimcopDmaChan& c2 = s.chan[2];
    c2.SMemAddr = p->pOutput;
    c2.SMemOfst = 0xFF800;
    c2.BufAddr = 0x1000;
    uint32_t Y = p->nOutputLimit / 0xFF800u;
    if (Y < 1) Y = 1;
    uint32_t X = p->nOutputLimit / (Y * 2048u);
    if (X > 511) X = 511;
    geometry(c2, 0x800, 1, 2048, 1, 2048, uint16_t(Y), uint16_t(X));
    ctrl_fields(c2, 1, 5, 5, 0);
    if (rot && p->bSliceMode) {
        CSL_SimcopDmaChan& c3 = s.chan[3];
        c3.SMemAddr = p->pMcuTablePhys + 16;
        c3.SMemOfst = 16;
        c3.BufAddr = 0x8FC0;
        geometry(c3, 16, 1, 16, 1, 16, uint16_t(H), 1);
        ctrl_fields(c3, 1, 0, 0, 0);
    }
    if (CSL_simcopDmaHwSetup(p->SimcopDmahndl, &s) != CSL_SOK) {
        JPEG_ERR("(CSL_simcopDmaHwSetup(SimcopDmahndl, DmaSetup)!= CSL_SOK)");
        return JPEG_ENC_EFAIL;
    }
    hw_write32(p->SimcopDmahndl->regs + 0x24, 1u << 26);
    SIMCOP_DMA_IRQ_enableEvent(26);
    return JPEG_ENC_SOK;
}

uint32_t ctrl_field(uint32_t v, uint32_t shift, uint32_t bits, uint32_t val) {
    uint32_t m = ((1u << bits) - 1u) << shift;
    return (v & ~m) | ((val << shift) & m);
}
void set_ctrl(JPEG_ENC_PARAMS* p, uint32_t c, uint32_t shift, uint32_t bits, uint32_t val) {
    uint32_t a = chan(p, c, CSL_DMA_CTRL);
    // Only the field: the enable and stop bits are written as 0 so that
    // the write changes nothing else.
    hw_write32(a, ctrl_field(hw_read32(a) & ~3u, shift, bits, val));
}
const uint32_t kA = 17, kB = 20, kChain = 12;

void slice_triggers(JPEG_ENC_PARAMS* p, uint32_t stage) {
    if (!(p->nRotation && p->bSliceMode)) return;
    uint32_t last = p->nImageFormat == 0 ? 1 : 0;
    if (stage == 0) {
        set_ctrl(p, 0, kA, 3, 4);
        set_ctrl(p, last, kChain, 5, 0);
        set_ctrl(p, last, kB, 3, 4);
        set_ctrl(p, 3, kA, 3, 0);
    } else if (stage == 1) {
        set_ctrl(p, last, kChain, 5, 0x13);
        set_ctrl(p, last, kB, 3, 0);
        set_ctrl(p, 3, kB, 3, 4);
    } else if (stage == 2) {
        set_ctrl(p, 0, kA, 3, 0);
        set_ctrl(p, 3, kA, 3, 4);
        if (p->bRemainderRun) set_ctrl(p, 3, kB, 3, 4);
    }
}

// Block geometry words of channel c: (line offset, memory offset, size, frame, step).
void set_xnum(JPEG_ENC_PARAMS* p, uint32_t c, uint32_t bytes) {
    rmw(chan(p, c, CSL_DMA_BSIZE), 0x3FFFu, bytes);
}
void set_ynum(JPEG_ENC_PARAMS* p, uint32_t c, uint32_t lines) {
    rmw(chan(p, c, CSL_DMA_BSIZE), 0x1FFFu << 16, lines << 16);
}
void set_xstep(JPEG_ENC_PARAMS* p, uint32_t c, int32_t v) { rmw(chan(p, c, CSL_DMA_BSTEP), 0x7FFFu, uint32_t(v)); }
void set_ystep(JPEG_ENC_PARAMS* p, uint32_t c, int32_t v) {
    rmw(chan(p, c, CSL_DMA_BSTEP), 0x3FFFu << 16, uint32_t(v) << 16);
}

}  // namespace

namespace jpeg_enc {
void reposition_for_remainder(JPEG_ENC_PARAMS* p);

// The last row of a picture turned by 180 degrees (its top MCU row) reads
// only the picture's lines, from its first line, into the buffer below the
// padding's place (JPEG_TopPadLines); `shiftSource` moves the channels'
// system addresses too (once per row, when the row is pointed at).
void point_top_row(JPEG_ENC_PARAMS* p, bool shiftSource) {
    const uint32_t pad = JPEG_TopPadLines(p, 0);
    if (p->nRotation != 180 || !pad || p->nRowIndex + 1u != p->nRowCount) return;
    const bool yuv420 = p->nImageFormat == 0;
    const uint32_t M = p->nMcusPerRun, S = p->nStride;
    if (yuv420) {
        const uint32_t padC = JPEG_TopPadLines(p, 1);
        if (shiftSource) {
            hw_write32(chan(p, 0, CSL_DMA_SADDR), hw_read32(chan(p, 0, CSL_DMA_SADDR)) + pad * S);
            hw_write32(chan(p, 1, CSL_DMA_SADDR), hw_read32(chan(p, 1, CSL_DMA_SADDR)) + padC * S);
        }
        hw_write32(chan(p, 0, CSL_DMA_BADDR), 0x8000 + pad * 16 * M);
        hw_write32(chan(p, 1, CSL_DMA_BADDR), 0x8000 + 256 * M + padC * 16 * M);
    } else {
        if (shiftSource) hw_write32(chan(p, 0, CSL_DMA_SADDR), hw_read32(chan(p, 0, CSL_DMA_SADDR)) + pad * 2 * S);
        hw_write32(chan(p, 0, CSL_DMA_BADDR), 0x8000 + pad * 32 * M);
    }
}

// Moves the input channels from the end of the main runs of a line to its
// remainder run (the old steps and counters are the channels' current
// ones). `whole` channels are stopped first and enabled after.
void reposition_for_remainder(JPEG_ENC_PARAMS* p) {
    const bool yuv420 = p->nImageFormat == 0;
    const uint32_t n = yuv420 ? 2 : 1;
    const uint32_t* w = p->pStepOffsets;
    const uint32_t S = p->nStride;
    if (!p->bSliceMode) {
        for (uint32_t c = 0; c < n; ++c) hw_write32(chan(p, c, CSL_DMA_CTRL), hw_read32(chan(p, c, CSL_DMA_CTRL)) | 2u);
        uint32_t cur0 = hw_read32(chan(p, 0, CSL_DMA_CURBLK));
        int32_t y0 = int32_t((cur0 >> 16) & 0x3FFu), x0 = int32_t(cur0 & 0x3FFu);
        for (uint32_t c = 0; c < n; ++c) {
            uint32_t addr = hw_read32(chan(p, c, CSL_DMA_SADDR));
            uint32_t step = hw_read32(chan(p, c, CSL_DMA_BSTEP));
            int32_t xs = sext(step, 15), ys = sext(step >> 16, 14);
            int32_t xcount = int32_t(hw_read32(chan(p, c, CSL_DMA_CURBLK)) & 0x3FFu);
            uint32_t word = w ? w[6 + c] : 0;
            int32_t stride = int32_t(yuv420 ? S : 2 * S);
            switch (p->nRotation) {
            case 0: addr += uint32_t(xs * xcount); break;
            case 90:
                // The last run of a strip: from the picture's top line (the
                // read above started that many lines higher).
                addr = addr - word + uint32_t(stride * (y0 - 1) * ys) + uint32_t(stride) * JPEG_TopPadLines(p, int(c));
                break;
            case 180: addr = addr - word + uint32_t(xs * (x0 - 1)); break;
            default: addr += uint32_t(stride * y0 * ys); break;
            }
            hw_write32(chan(p, c, CSL_DMA_SADDR), addr);
        }
        for (uint32_t c = 0; c < n; ++c)
            hw_write32(chan(p, c, CSL_DMA_CTRL), (hw_read32(chan(p, c, CSL_DMA_CTRL)) & ~2u) | 1u);
        return;
    }
    for (uint32_t c = 0; c < n; ++c) {
        uint32_t addr = hw_read32(chan(p, c, CSL_DMA_SADDR));
        uint32_t xcount = hw_read32(chan(p, c, CSL_DMA_CURBLK)) & 0x3FFu;
        uint32_t word = w ? w[6 + c] : 0;
        if (yuv420) addr = addr + p->nPaddedWidth - word * (xcount + 1);
        else addr = addr + (w ? w[8] : 0) - word * (xcount + 1);
        hw_write32(chan(p, c, CSL_DMA_SADDR), addr);
    }
}

}  // namespace jpeg_enc

extern "C" int32_t DMA_Config(JPEG_ENC_PARAMS* p) {
    if (!p) {
        JPEG_ERR("JpegParam==NULL");
        return JPEG_ENC_EINVAL;
    }
    if (!p->bRemainderRun) {
        if (p->nPipelineStage == 0 && p->nRowIndex == 0) return full_setup(p);
        slice_triggers(p, p->nPipelineStage);
        return JPEG_ENC_SOK;
    }
    // The remainder run: M is now its MCU count.
    const uint32_t M = p->nMcusPerRun;
    const bool yuv420 = p->nImageFormat == 0;
    const uint32_t n = yuv420 ? 2 : 1;
    // Stage 0 moves the channels on with their old steps and counters first.
    if (p->nPipelineStage == 0) jpeg_enc::reposition_for_remainder(p);
    for (uint32_t c = 0; c < n; ++c) {
        const uint32_t lines = c == 0 ? 16 * M : 8 * M;
        if (p->bSliceMode) {
            uint32_t bytes = yuv420 ? 16 * M : 32 * M;
            hw_write32(chan(p, c, CSL_DMA_BOFST), bytes);
            set_xnum(p, c, bytes);
            set_xstep(p, c, int32_t(bytes));
            continue;
        }
        uint32_t bytes = yuv420 ? 16 * M : 32 * M;
        switch (p->nRotation) {
        case 0:
            hw_write32(chan(p, c, CSL_DMA_BOFST), bytes);
            set_xnum(p, c, bytes);
            set_xstep(p, c, int32_t(bytes));
            break;
        case 180:
            hw_write32(chan(p, c, CSL_DMA_BOFST), bytes);
            set_xnum(p, c, bytes);
            set_xstep(p, c, -int32_t(bytes));
            break;
        case 90:
            set_ynum(p, c, yuv420 ? lines : 8 * M);
            set_ystep(p, c, -int32_t(yuv420 ? lines : 8 * M));
            break;
        default:
            set_ynum(p, c, yuv420 ? lines : 8 * M);
            set_ystep(p, c, int32_t(yuv420 ? lines : 8 * M));
            break;
        }
    }
    if (yuv420) hw_write32(chan(p, 1, CSL_DMA_BADDR), hw_read32(chan(p, 0, CSL_DMA_BADDR)) + 256 * M);
    if (p->nRotation == 90 && JPEG_TopPadLines(p, 0)) {
        // The top lines land below the padding's place in the buffer (the
        // buffer's lines are 16 bytes in a 90-degree read of 4:2:0, 32 of
        // 4:2:2).
        hw_write32(chan(p, 0, CSL_DMA_BADDR), 0x8000 + (yuv420 ? 16 : 32) * JPEG_TopPadLines(p, 0));
        if (yuv420) hw_write32(chan(p, 1, CSL_DMA_BADDR), 0x8000 + 256 * M + 16 * JPEG_TopPadLines(p, 1));
    }
    if (p->nPipelineStage == 0 || p->nPipelineStage == 2) slice_triggers(p, p->nPipelineStage);
    return JPEG_ENC_SOK;
}
