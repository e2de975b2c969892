// Register layer of the still-image coprocessor.
#include "csl_simcop.h"

#include "hw_access.h"
#include "vkmm_osal_trace.h"

namespace {

void rmw(uint32_t addr, uint32_t mask, uint32_t value) {
    hw_write32(addr, (hw_read32(addr) & ~mask) | (value & mask));
}
uint32_t field(uint32_t v, unsigned shift, unsigned bits) { return (v & ((1u << bits) - 1u)) << shift; }
uint32_t fmask(unsigned shift, unsigned bits) { return ((1u << bits) - 1u) << shift; }

CSL_Status open_unit(CSL_UnitObj* obj, uint32_t instance, uint32_t flag, uint32_t regs, uint32_t mem, const char* name) {
    if (!obj) return CSL_ESYS_INVPARAMS;
    if (instance != 0) {
        VKMM_OSAL_TraceLevelError(0x100, "%s: instance %u does not exist\n", name, unsigned(instance));
        return CSL_ESYS_OVFL;
    }
    obj->instance = instance;
    obj->flag = flag;
    obj->regs = regs;
    obj->mem = mem;
    return CSL_SOK;
}

bool bad_handle(CSL_UnitHandle h) { return !h || !h->regs; }

}  // namespace

extern "C" {

CSL_Status CSL_simcopOpen(CSL_UnitObj* o, uint32_t i, uint32_t f) {
    return open_unit(o, i, f, CSL_SIMCOP_REGS, CSL_SIMCOP_MEM, "CSL_simcopOpen");
}
CSL_Status CSL_simcopDmaOpen(CSL_UnitObj* o, uint32_t i, uint32_t f) {
    return open_unit(o, i, f, CSL_SIMCOP_DMA_REGS, 0, "CSL_simcopDmaOpen");
}
CSL_Status CSL_dctOpen(CSL_UnitObj* o, uint32_t i, uint32_t f) { return open_unit(o, i, f, CSL_DCT_REGS, 0, "CSL_dctOpen"); }
CSL_Status CSL_VlcdjOpen(CSL_UnitObj* o, uint32_t i, uint32_t f) {
    return open_unit(o, i, f, CSL_VLCDJ_REGS, 0, "CSL_VlcdjOpen");
}
CSL_Status CSL_rotOpen(CSL_UnitObj* o, uint32_t i, uint32_t f) { return open_unit(o, i, f, CSL_ROT_REGS, 0, "CSL_rotOpen"); }

// ---- global block -----------------------------------------------------------------------

CSL_Status CSL_simcopHwSetup(CSL_UnitHandle h, const CSL_SimcopHwSetup* s) {
    if (bad_handle(h) || !s) return CSL_ESYS_INVPARAMS;
    if (s->BbmSyncChan > 3 || s->LdcRTagCnt > 15 || s->LdcRTagOfst > 15) return CSL_ESYS_INVPARAMS;
    for (const CSL_SimcopStepSetup& st : s->step)
        if (st.present && (st.ImxAStart > 8191 || st.ImxBStart > 8191)) return CSL_ESYS_INVPARAMS;
    const uint32_t b = h->regs;
    rmw(b + 0x10, fmask(4, 2) | 1u, field(s->sysStandby, 4, 2) | field(s->sysSoftReset, 0, 1));
    rmw(b + 0x1C, 3u, s->reg1C);
    uint32_t ctrl = field(s->ctrlBits0_3, 0, 4) | field(s->ctrlBits4_5, 4, 2) | field(s->ctrlBits6_7, 6, 2) |
                    field(s->ctrlBit8, 8, 1) | field(s->quantMemCpu, 10, 1) | field(s->hufMemCpu, 11, 1) |
                    field(s->imxMemCpu, 12, 2) | field(s->ctrlBit14, 14, 1) | field(s->LdcRTagOfst, 16, 4) |
                    field(s->LdcRTagCnt, 21, 4) | field(s->ctrlBits26_27, 26, 2) | field(s->ctrlBit28, 28, 1);
    uint32_t ctrlMask = fmask(0, 9) | fmask(10, 5) | fmask(16, 4) | fmask(21, 4) | fmask(26, 3);
    rmw(b + 0x60, ctrlMask, ctrl);
    rmw(b + 0x64, 0xFFu, s->clocks);
    for (int l = 0; l < 4; ++l)
        if (s->irq[l].present && s->irq[l].enableSet) hw_write32(b + 0x28 + 16u * uint32_t(l), s->irq[l].enableSet);
    for (int i = 0; i < 4; ++i) {
        const CSL_SimcopStepSetup& st = s->step[i];
        if (!st.present) continue;
        uint32_t sb = b + 0x80 + 0x10u * uint32_t(i);
        const uint32_t ctrlBits = 0xFF7FFEFFu;  // bits 8 and 23 are not step fields
        rmw(sb, ctrlBits, st.ctrl);
        rmw(sb + 4, 0xFF777777u, st.bufSwitch);
        rmw(sb + 8, fmask(0, 13) | fmask(16, 13) | (1u << 15) | (1u << 31),
            field(st.ImxAStart, 0, 13) | field(st.ImxBStart, 16, 13) | field(st.ctrl2Bit15, 15, 1) |
                field(st.ctrl2Bit31, 31, 1));
        rmw(sb + 12, fmask(0, 3) | fmask(4, 3) | fmask(8, 4), st.imxCtrl);
    }
    if (s->overridePresent)
        for (int i = 0; i < 4; ++i) hw_write32(b + 0x70 + 4u * uint32_t(i), s->override[i]);
    // The sequencer control last: its start bit launches what is above.
    uint32_t seq = field(s->seqBit1, 1, 1) | field(s->seqBits2_3, 2, 2) | field(s->seqBits4_6, 4, 3) |
                   field(s->BbmSyncChan, 8, 2) | field(s->seqBit10, 10, 1) | field(s->firstStep, 11, 2) |
                   field(s->stepCount, 16, 16) | field(s->seqStart, 0, 1);
    rmw(b + 0x68, 0xFFFF1F7Fu, seq);
    return CSL_SOK;
}

// ---- DMA ---------------------------------------------------------------------------

CSL_Status CSL_simcopDmaHwSetup(CSL_UnitHandle h, const CSL_SimcopDmaSetup* s) {
    if (!h) return CSL_ESYS_BADHANDLE;
    if (!h->regs || !s) return CSL_ESYS_INVPARAMS;
    if (s->TagCnt > (1u << (s->contexts + 2)) - 1u) return CSL_ESYS_INVPARAMS;
    for (const CSL_SimcopDmaChan& c : s->chan) {
        if (!c.present) continue;
        if (c.ChanBlkSize.XNUM < 1 || c.ChanBlkSize.XNUM > 0x3FFF || c.ChanBlkSize.YNUM < 1 || c.ChanBlkSize.YNUM > 0x1FFF)
            return CSL_ESYS_INVPARAMS;
        if (c.Frame.XCNT < 1 || c.Frame.XCNT > 1023 || c.Frame.YCNT < 1 || c.Frame.YCNT > 1023) return CSL_ESYS_INVPARAMS;
        if (c.ChanBlkStep.XSTEP < -0x4000 || c.ChanBlkStep.XSTEP > 0x3FFF || c.ChanBlkStep.YSTEP < -0x2000 ||
            c.ChanBlkStep.YSTEP > 0x1FFF)
            return CSL_ESYS_INVPARAMS;
        if ((c.SMemOfst & 15u) || c.SMemOfst > 0x100000u) return CSL_ESYS_INVPARAMS;
        if ((c.BufAddr & 15u) || c.BufAddr > 0x1000000u || (c.BufOfst & 15u) || c.BufOfst > 0x1000000u)
            return CSL_ESYS_INVPARAMS;
    }
    const uint32_t b = h->regs;
    rmw(b + 0x10, fmask(4, 2) | 1u, field(s->sysStandby, 4, 2) | field(s->sysSoftReset, 0, 1));
    rmw(b + 0x18, 3u, s->reg18);
    rmw(b + 0x1C, 0xFFFF00FBu,
        field(s->contexts, 0, 2) | field(s->ctrlBit3, 3, 1) | field(s->TagCnt, 4, 4) | field(s->ctrlHigh, 16, 16));
    for (uint32_t i = 0; i < 8; ++i) {
        const CSL_SimcopDmaChan& c = s->chan[i];
        if (!c.present) continue;
        uint32_t cb = b + CSL_DMA_CHAN(i);
        // Frame-done events are 24 + c, block-done events 16 + c, on line 0.
        if (c.IRQConfig.BlockDone.IRQEnableSet) hw_write32(b + 0x28, 1u << (16 + i));
        if (c.IRQConfig.FrameDone.IRQEnableSet) hw_write32(b + 0x28, 1u << (24 + i));
        uint32_t ctrl = field(c.trigB, 20, 3) | field(c.trigA, 17, 3) | field(c.chain, 12, 5) | field(c.bits7_8, 7, 2) |
                        field(c.bit6, 6, 1) | field(c.direction, 5, 1) | field(c.bit2, 2, 1) | field(c.stop, 1, 1);
        rmw(cb + CSL_DMA_CTRL, 0x007FF1E6u, ctrl);
        hw_write32(cb + CSL_DMA_SADDR, c.SMemAddr);
        hw_write32(cb + CSL_DMA_SOFST, c.SMemOfst);
        hw_write32(cb + CSL_DMA_BOFST, c.BufOfst);
        hw_write32(cb + CSL_DMA_BADDR, c.BufAddr);
        hw_write32(cb + CSL_DMA_BSIZE, field(c.ChanBlkSize.YNUM, 16, 13) | field(c.ChanBlkSize.XNUM, 0, 14));
        hw_write32(cb + CSL_DMA_FRAME, field(c.Frame.YCNT, 16, 10) | field(c.Frame.XCNT, 0, 10));
        hw_write32(cb + CSL_DMA_BSTEP,
                   field(uint32_t(int32_t(c.ChanBlkStep.YSTEP)), 16, 14) | field(uint32_t(int32_t(c.ChanBlkStep.XSTEP)), 0, 15));
        rmw(cb + CSL_DMA_CTRL, 1u, c.enable);  // enable last
    }
    if (s->chanErrIrqEnable) hw_write32(b + 0x28, 0xFFu);  // channel-error events 0-7
    return CSL_SOK;
}

CSL_Status CSL_simcopDmaInit(CSL_UnitHandle h) {
    if (!h) return CSL_ESYS_BADHANDLE;
    if (!h->regs) return CSL_ESYS_INVPARAMS;
    for (uint32_t i = 0; i < 8; ++i) hw_write32(h->regs + CSL_DMA_CHAN(i), 2u);  // stop every channel
    hw_write32(h->regs + 0x2C, 0xFFFFFFFFu);
    hw_write32(h->regs + 0x24, 0xFFFFFFFFu);
    return CSL_SOK;
}

// ---- entropy coder --------------------------------------------------------------------

CSL_Status CSL_VlcdjHwSetup(CSL_UnitHandle h, const CSL_VlcdjSetup* s) {
    if (bad_handle(h) || !s) return CSL_ESYS_INVPARAMS;
    auto flag = [](uint8_t v) { return v > 1; };
    if (s->mode > 1 || flag(s->nIntenErr) || flag(s->nRben) || flag(s->nClrrb) || flag(s->nEncRsten) ||
        flag(s->nEncRlocen) || flag(s->bit0) || flag(s->bit2) || flag(s->bit3) || flag(s->bit4))
        return CSL_ESYS_INVPARAMS;
    if (s->nEncNmcus > 63 || s->nDecNmcus > 63 || s->pEncBitptr > 8 || s->pDecBitptr > 8) return CSL_ESYS_INVPARAMS;
    if (s->nEncDcpred[0] > 4095 || s->nEncDcpred[1] > 4095 || s->nEncDcpred[2] > 4095 || s->pEncByteptr > 4095 ||
        s->pEncVlctbl > 4095 || s->pDecCtrltbl > 4095 || s->pDecByteptr > 4095 || s->pEncCbufStart > 4095 ||
        s->pEncCbufEnd > 4095 || s->pDecCbufStart > 4095 || s->pDecCbufEnd > 4095)
        return CSL_ESYS_INVPARAMS;
    if ((s->pEncCbufStart % 1024) || (s->pEncCbufEnd % 1024) || (s->pDecCbufStart % 1024) || (s->pDecCbufEnd % 1024))
        return CSL_ESYS_INVPARAMS;
    if ((s->pEncQmr % 128) || s->pEncQmr > 511 || (s->pDecQmr % 128) || s->pDecQmr > 511) return CSL_ESYS_INVPARAMS;
    if ((s->pEncDct % 16) || s->pEncDct > 16383 || (s->pEncRstptr % 16) || s->pEncRstptr > 16383 || (s->pDecDct % 16) ||
        s->pDecDct > 16383)
        return CSL_ESYS_INVPARAMS;
    if ((s->pEncVlctbl % 4) || (s->pDecCtrltbl % 4)) return CSL_ESYS_INVPARAMS;
    for (int i = 0; i < 4; ++i)
        if (s->pDecDcdtbl[i] > 4095 || (s->pDecDcdtbl[i] % 4)) return CSL_ESYS_INVPARAMS;
    for (int i = 0; i < 3; ++i)
        if (s->nDecDcpred[i] > 4095) return CSL_ESYS_INVPARAMS;
    if (s->nDecFormat > 3 || flag(s->nDecRsten)) return CSL_ESYS_INVPARAMS;
    if (s->nEncRstInit > 7 || s->nEncRstInc > 7 || s->nEncRstIntrvl > 1023 || s->nEncRstPhase > 1023)
        return CSL_ESYS_INVPARAMS;
    const uint32_t b = h->regs;
    rmw(b + 0x00, 0xFFu, s->reg0);
    rmw(b + 0x04, 0xFFu,
        field(s->bit0, 0, 1) | field(s->mode, 1, 1) | field(s->bit2, 2, 1) | field(s->bit3, 3, 1) | field(s->bit4, 4, 1) |
            field(s->nIntenErr, 5, 1) | field(s->nRben, 6, 1) | field(s->nClrrb, 7, 1));
    if (s->mode != 0) {
        rmw(b + 0x40, fmask(0, 3) | fmask(8, 6), field(s->nDecFormat, 0, 2) | field(s->nDecRsten, 2, 1) | field(s->nDecNmcus, 8, 6));
        hw_write32(b + 0x44, field(s->nDecDcpred[0], 0, 12) | field(s->nDecDcpred[1], 16, 12));
        hw_write32(b + 0x48, field(s->nDecDcpred[2], 0, 12));
        hw_write32(b + 0x50, field(s->pDecCbufStart, 0, 12) | field(s->pDecCbufEnd, 16, 12));
        hw_write32(b + 0x54, field(s->pDecDct, 0, 14) | field(s->pDecQmr, 16, 9));
        hw_write32(b + 0x58, field(s->pDecCtrltbl, 0, 12));
        hw_write32(b + 0x5C, field(s->pDecDcdtbl[0], 0, 12) | field(s->pDecDcdtbl[1], 16, 12));
        hw_write32(b + 0x60, field(s->pDecDcdtbl[2], 0, 12) | field(s->pDecDcdtbl[3], 16, 12));
        // the pointers last: their write places the decoder in the stream
        hw_write32(b + 0x4C, field(s->pDecByteptr, 0, 12) | field(s->pDecBitptr, 16, 4));
        return CSL_SOK;
    }
    rmw(b + 0x08, fmask(0, 4) | fmask(8, 6),
        field(s->nEncColorFormat, 0, 2) | field(s->nEncRsten, 2, 1) | field(s->nEncRlocen, 3, 1) | field(s->nEncNmcus, 8, 6));
    hw_write32(b + 0x0C, s->nEncDcpred[0]);
    hw_write32(b + 0x10, field(s->nEncDcpred[1], 0, 12) | field(s->nEncDcpred[2], 16, 12));
    hw_write32(b + 0x14, field(s->pEncByteptr, 0, 12) | field(s->pEncBitptr, 16, 4));
    hw_write32(b + 0x18, field(s->pEncCbufStart, 0, 12) | field(s->pEncCbufEnd, 16, 12));
    hw_write32(b + 0x1C, field(s->nEncRstIntrvl, 0, 10) | field(s->nEncRstPhase, 12, 10) | field(s->nEncRstInit, 24, 3) |
                             field(s->nEncRstInc, 28, 3));
    hw_write32(b + 0x20, field(s->pEncDct, 0, 14) | field(s->pEncQmr, 16, 9));
    hw_write32(b + 0x24, field(s->pEncVlctbl, 0, 12));
    hw_write32(b + 0x28, field(s->pEncRstptr, 0, 14));
    hw_write32(b + 0x2C, s->pEncBitstream);
    return CSL_SOK;
}

// ---- DCT and rotation -------------------------------------------------------------------

CSL_Status CSL_dctHwSetup(CSL_UnitHandle h, const CSL_DctSetup* s) {
    if (bad_handle(h) || !s) return CSL_ESYS_INVPARAMS;
    const uint32_t b = h->regs;
    rmw(b + 0x04, 1u, s->reg04Bit0);
    rmw(b + 0x08, fmask(0, 6) | fmask(8, 6),
        field(s->direction, 0, 1) | field(s->colorFormat, 1, 2) | field(s->bit3, 3, 1) | field(s->bit4, 4, 1) |
            field(s->bit5, 5, 1) | field(s->nMcus, 8, 6));
    hw_write32(b + 0x0C, s->srcPos);
    hw_write32(b + 0x10, s->dstPos);
    return CSL_SOK;
}

CSL_Status CSL_rotHwSetup(CSL_UnitHandle h, const CSL_RotSetup* s) {
    if (bad_handle(h) || !s) return CSL_ESYS_INVPARAMS;
    const uint32_t b = h->regs;
    rmw(b + 0x04, 1u, s->reg04Bit0);
    rmw(b + 0x08, fmask(0, 3) | fmask(4, 3) | fmask(8, 2) | fmask(12, 4),
        field(s->rotation, 0, 3) | field(s->format, 4, 3) | field(s->bit8, 8, 1) | field(s->bit9, 9, 1) |
            field(s->nMcus, 12, 4));
    rmw(b + 0x0C, fmask(0, 12) | fmask(16, 12), field(s->width, 0, 12) | field(s->height, 16, 12));
    hw_write32(b + 0x10, s->srcLuma);
    hw_write32(b + 0x14, s->srcPitch);
    hw_write32(b + 0x18, s->dstLuma);
    hw_write32(b + 0x1C, s->dstPitch);
    if (s->format == 4) {
        hw_write32(b + 0x20, s->srcChroma);
        hw_write32(b + 0x24, s->dstChroma);
    }
    return CSL_SOK;
}

}  // extern "C"
