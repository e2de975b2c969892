// Register layer of the still-image coprocessor: unit objects, the error
// line, the global block and its hardware sequencer.
#include "csl_simcop.h"

#include "csl_check.h"
#include "vkmm_osal_trace.h"

using csl::fmask;
using csl::field;
using csl::rmw;

namespace csl {

void report(const char* status, const char* file, const char* routine, int line, const char* text) {
    VKMM_OSAL_TracePrintf("Error :: %s:: %s : %s : %d :: Exiting because : %s\n", status, file, routine, line, text);
}

}  // namespace csl

namespace {

CSL_Status open_unit(CSL_UnitObj* obj, int32_t instance, uint32_t openMode, uint16_t block, uint32_t regs,
                     uint32_t mem) {
    if (!obj) return CSL_ESYS_INVPARAMS;
    obj->openMode = uint8_t(openMode);
    if (instance < 0) instance = 0;
    if (instance != 0) return CSL_FAIL(CSL_ESYS_OVFL, "status!=CSL_SOK");
    obj->blockId = block;
    obj->xio = 0;
    obj->regs = regs;
    obj->mem = mem;
    obj->instance = 0;
    return CSL_SOK;
}

}  // namespace

extern "C" {

CSL_Status CSL_simcopOpen(CSL_UnitObj* o, int32_t i, uint32_t m) {
    return open_unit(o, i, m, CSL_BLOCK_SIMCOP, CSL_SIMCOP_REGS, CSL_SIMCOP_MEM);
}
CSL_Status CSL_simcopDmaOpen(CSL_UnitObj* o, int32_t i, uint32_t m) {
    return open_unit(o, i, m, CSL_BLOCK_DMA, CSL_SIMCOP_DMA_REGS, 0);
}
CSL_Status CSL_dctOpen(CSL_UnitObj* o, int32_t i, uint32_t m) { return open_unit(o, i, m, CSL_BLOCK_DCT, CSL_DCT_REGS, 0); }
CSL_Status CSL_VlcdjOpen(CSL_UnitObj* o, int32_t i, uint32_t m) {
    return open_unit(o, i, m, CSL_BLOCK_VLCD, CSL_VLCDJ_REGS, 0);
}
CSL_Status CSL_rotOpen(CSL_UnitObj* o, int32_t i, uint32_t m) { return open_unit(o, i, m, CSL_BLOCK_ROT, CSL_ROT_REGS, 0); }
CSL_Status CSL_nf2Open(CSL_UnitObj* o, int32_t i, uint32_t m) { return open_unit(o, i, m, CSL_BLOCK_NSF, CSL_NSF_REGS, 0); }

// The fields go in group by group, as the record orders them: system
// configuration, the first control bits, the interrupt lines, 0x1C, the
// rest of the control word, the clocks, the sequencer's count, first step,
// start and abort, the steps, the current step's group, and last 0x68 bit
// 10 and the buffer-manager fields.
CSL_Status CSL_simcopHwSetup(CSL_UnitHandle hndl, const CSL_SimcopHwSetup* setup) {
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_INVPARAMS, "(hndl == NULL)");
    CSL_REFUSE(hndl->regs == 0, CSL_ESYS_INVPARAMS, "(hndl->regs == NULL)");
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "(setup == NULL)");
    CSL_REFUSE(setup->BbmSyncChan > 3, CSL_ESYS_INVPARAMS, "(setup->BbmCtrl.BbmSyncChan > MAX_2BIT)");
    CSL_REFUSE(setup->LdcRTagCnt > 15, CSL_ESYS_INVPARAMS, "(setup->LdcCtrl.LdcRTagCnt > MAX_4BIT)");
    CSL_REFUSE(setup->LdcRTagOfst > 15, CSL_ESYS_INVPARAMS, "(setup->LdcCtrl.LdcRTagOfst > MAX_4BIT)");
    for (const CSL_SimcopStepSetup& st : setup->step) {
        if (st.present != 1) continue;
        CSL_REFUSE(st.ImxAStart > 8191, CSL_ESYS_INVPARAMS, "(setup->HwseqCtrl.HwSeqStep[i].ImxAStart > 8191)");
        CSL_REFUSE(st.ImxBStart > 8191, CSL_ESYS_INVPARAMS, "(setup->HwseqCtrl.HwSeqStep[i].ImxBStart > 8191)");
    }
    const CSL_SimcopHwSetup* s = setup;
    const uint32_t b = hndl->regs;
    rmw(b + 0x10, fmask(4, 2) | 1u, field(s->sysStandby, 4, 2) | field(s->sysSoftReset, 0, 1));
    rmw(b + 0x60, fmask(0, 4), s->ctrlBits0_3);
    for (uint32_t l = 0; l < 4; ++l)
        if (s->irq[l].present == 1) rmw(b + 0x28 + 16u * l, 0x000FFEFFu, s->irq[l].enableSet);
    rmw(b + 0x1C, 3u, s->reg1C);
    rmw(b + 0x60, fmask(4, 5) | fmask(10, 5) | fmask(16, 4) | fmask(21, 4) | fmask(26, 3),
        field(s->ctrlBit28, 28, 1) | field(s->ctrlBits26_27, 26, 2) | field(s->LdcRTagCnt, 21, 4) |
            field(s->LdcRTagOfst, 16, 4) | field(s->ctrlBit8, 8, 1) | field(s->ctrlBits6_7, 6, 2) |
            field(s->ctrlBits4_5, 4, 2) | field(s->quantMemCpu, 10, 1) | field(s->hufMemCpu, 11, 1) |
            field(s->imxMemCpu, 12, 2) | field(s->ctrlBit14, 14, 1));
    rmw(b + 0x64, 0xFFu, s->clocks);
    rmw(b + 0x68, fmask(16, 16) | fmask(11, 2) | 3u,
        field(s->stepCount, 16, 16) | field(s->firstStep, 11, 2) | field(s->seqStart, 0, 1) | field(s->seqBit1, 1, 1));
    for (uint32_t i = 0; i < 4; ++i) {
        const CSL_SimcopStepSetup& st = s->step[i];
        if (st.present != 1) continue;
        const uint32_t sb = b + 0x80 + 0x10u * i;
        rmw(sb, 0xFF7FF9FFu, st.ctrl);
        rmw(sb + 8, (1u << 15) | (1u << 31), field(st.ctrl2Bit15, 15, 1) | field(st.ctrl2Bit31, 31, 1));
        rmw(sb + 12, fmask(8, 4), st.imxCtrl);
        rmw(sb + 4, 0xFF777777u, st.bufSwitch);
        rmw(sb + 12, fmask(0, 3) | fmask(4, 3), st.imxCtrl);
        rmw(sb + 8, fmask(0, 13) | fmask(16, 13), field(st.ImxAStart, 0, 13) | field(st.ImxBStart, 16, 13));
        rmw(sb, fmask(9, 2), st.ctrl);  // the next step
    }
    if (s->curStepEnable == 1) {
        rmw(b + 0x70, fmask(0, 19), s->curStep[0]);
        rmw(b + 0x7C, fmask(8, 4), s->curStep[3]);
        rmw(b + 0x74, fmask(11, 12) | fmask(24, 4), s->curStep[1]);
        rmw(b + 0x78, 0xFF777777u, s->curStep[2]);
        rmw(b + 0x7C, fmask(0, 3) | fmask(4, 3), s->curStep[3]);
        rmw(b + 0x74, fmask(0, 8), s->curStep[1]);
    }
    rmw(b + 0x68, 1u << 10, field(s->seqBit10, 10, 1));
    rmw(b + 0x68, fmask(8, 2) | fmask(4, 3) | fmask(2, 2),
        field(s->BbmSyncChan, 8, 2) | field(s->seqBits4_6, 4, 3) | field(s->seqBits2_3, 2, 2));
    return CSL_SOK;
}

}  // extern "C"
