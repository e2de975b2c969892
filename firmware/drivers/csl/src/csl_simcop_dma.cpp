// Register layer of the coprocessor's DMA engine: eight channels, two
// interrupt lines.
#include "csl_check.h"
#include "csl_simcop.h"

using csl::fmask;
using csl::field;
using csl::rmw;
using csl::set_field;

extern "C" {

// Programs the DMA engine's registers from a caller's setup, or puts the block back to fixed start
// values. Setup holds the tag count against a context code read from the hardware, writes the
// block-wide fields, then takes the channels in order: check, program, interrupt enables, enable
// bit. The setter below turns an event and a channel into one bit of a line's enable register, and
// setup calls it for both lines. Nothing is remembered between calls except in the registers
// behind hndl->regs.
CSL_Status _CSL_simcopDmaIRQEnableSet_Set(CSL_UnitHandle hndl, uint32_t line, uint32_t chan, uint32_t event,
                                          uint32_t value) {
    if (!hndl || !hndl->regs || line > 1) return CSL_ESYS_INVPARAMS;
    if (chan > 7) return CSL_ESYS_BADCHAN;
    unsigned bit;
    switch (event) {
    // Frame bits fill 24 to 31 and block bits 16 to 23, so channel 3 has bit 27 for a frame and
    // bit 19 for a block. A channel above 7 would run from the block group into the frame group.
    case CSL_DMA_FRAME_DONE: bit = 24 + chan; break;
    case CSL_DMA_BLOCK_DONE: bit = 16 + chan; break;
    // One bit serves the whole line, so chan has no effect here, though it must still pass the
    // range check above.
    case CSL_DMA_OCP_ERROR: bit = 0; break;
    default: return CSL_ESYS_BADEVENT;
    }
    // The two lines' enable registers lie 16 bytes apart, at 0x28 and 0x38. The lowest bit of
    // value decides: 3 writes a 1, 2 writes a 0.
    set_field(hndl->regs + 0x28 + 16u * line, bit, 1, value & 1u);
    return CSL_SOK;
}

CSL_Status CSL_simcopDmaHwSetup(CSL_UnitHandle hndl, const CSL_SimcopDmaSetup* setup) {
    // A null handle has its own status; the later refusals in this function give
    // CSL_ESYS_INVPARAMS.
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_BADHANDLE, "(hndl == NULL)");
    CSL_REFUSE(hndl->regs == 0, CSL_ESYS_INVPARAMS, "(hndl->regs == NULL)");
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "(setup == NULL)");
    const uint32_t b = hndl->regs;
    const uint32_t NumofContexts = hw_read32(b + 0x04) & 3u;
    // A context code n allows tags up to 2^(n+2) - 1: code 0 gives 3, code 2 gives 15.
    CSL_REFUSE(setup->TagCnt > (1u << (NumofContexts + 2)) - 1u, CSL_ESYS_INVPARAMS,
               "((setup->DmaCtrl.TagCnt > (1<< (NumofContexts+2))-1))");
    const CSL_SimcopDmaSetup* s = setup;
    set_field(b + 0x10, 4, 2, s->sysStandby);
    set_field(b + 0x10, 0, 1, s->sysSoftReset);
    set_field(b + 0x18, 0, 2, s->reg18);
    set_field(b + 0x1C, 16, 16, s->ctrlHigh);
    set_field(b + 0x1C, 4, 4, s->TagCnt);
    set_field(b + 0x1C, 3, 1, s->ctrlBit3);
    set_field(b + 0x1C, 0, 2, s->ctrlBits0_1);
    for (uint32_t i = 0; i < 8; ++i) {
        const CSL_SimcopDmaChan& c = s->chan[i];
        // A channel not marked present keeps its old registers and interrupt enables; it is not
        // stopped.
        if (c.present != 1) continue;
        // A channel is checked before its own registers are touched, but after the block-wide
        // fields and the lower channels were written. Offsets must be multiples of 16 and the
        // limit itself passes: 0x100000 is accepted, 0x100008 is not.
        CSL_REFUSE((c.SMemOfst & 15u) || c.SMemOfst > 0x100000u, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].SMemOfst & 0xF)||(setup->DmaChannelCtrl[i].SMemOfst > 0x100000))");
        CSL_REFUSE((c.BufAddr & 15u) || c.BufAddr > 0x1000000u, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].BufAddr & 0xF)||(setup->DmaChannelCtrl[i].BufAddr > 0x1000000))");
        CSL_REFUSE((c.BufOfst & 15u) || c.BufOfst > 0x1000000u, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].BufOfst & 0xF)||(setup->DmaChannelCtrl[i].BufOfst > 0x1000000))");
        CSL_REFUSE(c.ChanBlkSize.YNUM == 0 || c.ChanBlkSize.YNUM > 8191, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].ChanBlkSize.YNUM == 0 )||(setup->DmaChannelCtrl[i].ChanBlkSize.YNUM > MAX_13BIT ))");
        CSL_REFUSE(c.ChanBlkSize.XNUM == 0 || c.ChanBlkSize.XNUM > 16383, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].ChanBlkSize.XNUM == 0 )||(setup->DmaChannelCtrl[i].ChanBlkSize.XNUM > MAX_14BIT ))");
        // Steps are signed, so the 14 bits of YSTEP hold -8192 to 8191 and the 15 bits of XSTEP
        // twice that range.
        CSL_REFUSE(c.ChanBlkStep.YSTEP < -8192 || c.ChanBlkStep.YSTEP > 8191, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].ChanBlkStep.YSTEP < -8192 )||(setup->DmaChannelCtrl[i].ChanBlkStep.YSTEP > 8191 ))");
        CSL_REFUSE(c.ChanBlkStep.XSTEP < -16384 || c.ChanBlkStep.XSTEP > 16383, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].ChanBlkStep.XSTEP < -16384 )||(setup->DmaChannelCtrl[i].ChanBlkStep.XSTEP > 16383 ))");
        CSL_REFUSE(c.Frame.YCNT == 0 || c.Frame.YCNT > 1023, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].Frame.YCNT == 0 )||(setup->DmaChannelCtrl[i].Frame.YCNT > MAX_10BIT ))");
        CSL_REFUSE(c.Frame.XCNT == 0 || c.Frame.XCNT > 1023, CSL_ESYS_INVPARAMS,
                   "((setup->DmaChannelCtrl[i].Frame.XCNT == 0 )||(setup->DmaChannelCtrl[i].Frame.XCNT > MAX_10BIT ))");
        const uint32_t cb = b + CSL_DMA_CHAN(i);
        // The mask is the union of the eight fields below (bits 1-2, 5-8 and 12-22). Bit 0, the
        // enable, stays out of it and is written after the rest of the channel.
        rmw(cb + CSL_DMA_CTRL, 0x007FF1E6u,
            field(c.trigB, 20, 3) | field(c.trigA, 17, 3) | field(c.chain, 12, 5) | field(c.bits7_8, 7, 2) |
                field(c.bit6, 6, 1) | field(c.direction, 5, 1) | field(c.bit2, 2, 1) | field(c.stop, 1, 1));
        hw_write32(cb + CSL_DMA_SADDR, c.SMemAddr);
        hw_write32(cb + CSL_DMA_SOFST, c.SMemOfst);
        hw_write32(cb + CSL_DMA_BADDR, c.BufAddr);
        hw_write32(cb + CSL_DMA_BOFST, c.BufOfst);
        rmw(cb + CSL_DMA_BSIZE, fmask(16, 13) | fmask(0, 14),
            field(c.ChanBlkSize.YNUM, 16, 13) | field(c.ChanBlkSize.XNUM, 0, 14));
        rmw(cb + CSL_DMA_FRAME, fmask(16, 10) | fmask(0, 10), field(c.Frame.YCNT, 16, 10) | field(c.Frame.XCNT, 0, 10));
        // A negative step is stored as two's complement cut to its field: -1 becomes 0x3FFF in
        // YSTEP and 0x7FFF in XSTEP.
        rmw(cb + CSL_DMA_BSTEP, fmask(16, 14) | fmask(0, 15),
            field(uint32_t(int32_t(c.ChanBlkStep.YSTEP)), 16, 14) | field(uint32_t(int32_t(c.ChanBlkStep.XSTEP)), 0, 15));
        // Both lines get the same two enable values, as the setup holds one per event and not one
        // per line.
        for (uint32_t line = 0; line < 2; ++line) {
            CSL_REFUSE(_CSL_simcopDmaIRQEnableSet_Set(hndl, line, i, CSL_DMA_FRAME_DONE,
                                                      c.IRQConfig.FrameDone.IRQEnableSet) != CSL_SOK,
                       CSL_ESYS_INVPARAMS,
                       line ? "(_CSL_simcopDmaIRQEnableSet_Set(hndl,IRQ_INSTANCE_1,i,FRAME_DONE,setup->DmaChannelCtrl[i].IRQConfig.FrameDone.IRQEnableSet)!= CSL_SOK)"
                            : "(_CSL_simcopDmaIRQEnableSet_Set(hndl,IRQ_INSTANCE_0,i,FRAME_DONE,setup->DmaChannelCtrl[i].IRQConfig.FrameDone.IRQEnableSet)!= CSL_SOK)");
            CSL_REFUSE(_CSL_simcopDmaIRQEnableSet_Set(hndl, line, i, CSL_DMA_BLOCK_DONE,
                                                      c.IRQConfig.BlockDone.IRQEnableSet) != CSL_SOK,
                       CSL_ESYS_INVPARAMS,
                       line ? "(_CSL_simcopDmaIRQEnableSet_Set(hndl,IRQ_INSTANCE_1,i,BLOCK_DONE,setup->DmaChannelCtrl[i].IRQConfig.BlockDone.IRQEnableSet)!= CSL_SOK)"
                            : "(_CSL_simcopDmaIRQEnableSet_Set(hndl,IRQ_INSTANCE_0,i,BLOCK_DONE,setup->DmaChannelCtrl[i].IRQConfig.BlockDone.IRQEnableSet)!= CSL_SOK)");
        }
        set_field(cb + CSL_DMA_CTRL, 0, 1, c.enable);  // the channel starts last
    }
    CSL_REFUSE(_CSL_simcopDmaIRQEnableSet_Set(hndl, 1, 0, CSL_DMA_OCP_ERROR, s->OCP_ERROR) != CSL_SOK,
               CSL_ESYS_INVPARAMS, "(_CSL_simcopDmaIRQEnableSet_Set(hndl,IRQ_INSTANCE_1,0,OCP_ERROR,setup->OCP_ERROR)!= CSL_SOK)");
    return CSL_SOK;
}

// The block's reset values.
CSL_Status CSL_simcopDmaInit(CSL_UnitHandle hndl) {
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_BADHANDLE, "(hndl == NULL)");
    CSL_REFUSE(hndl->regs == 0, CSL_ESYS_INVPARAMS, "(hndl->regs == NULL)");
    const uint32_t b = hndl->regs;
    hw_write32(b + 0x00, 0x40000100u);
    // The low two bits are 2, the context code that CSL_simcopDmaHwSetup turns into a tag limit of
    // 15.
    hw_write32(b + 0x04, 6u);
    hw_write32(b + 0x10, 0x20u);
    hw_write32(b + 0x18, 0u);
    // Puts 3 into the TagCnt field (bits 4 to 7) and 0 into the other fields of this word.
    hw_write32(b + 0x1C, 0x30u);
    // This range takes in 0x28 and 0x38, so the interrupt enables of both lines are cleared too.
    for (uint32_t off = 0x20; off <= 0x3C; off += 4) hw_write32(b + off, 0);
    // Nine words per channel are zeroed; the one at 0x1C is stepped over.
    for (uint32_t c = 0; c < 8; ++c)
        for (uint32_t off = 0; off <= 0x24; off += 4)
            if (off != 0x1C) hw_write32(b + CSL_DMA_CHAN(c) + off, 0);
    return CSL_SOK;
}

}  // extern "C"
