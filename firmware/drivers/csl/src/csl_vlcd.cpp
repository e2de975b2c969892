// Register layer of the coprocessor's variable-length coder and decoder.
#include "csl_check.h"
#include "csl_simcop.h"
#include "vkmm_osal_trace.h"

using csl::fmask;
using csl::field;
using csl::rmw;

namespace {

// The coder's own error line.
#define VLCD_REQUIRE(cond, text)                                                                                 \
    do {                                                                                                         \
        if (!(cond)) {                                                                                           \
            VKMM_OSAL_TracePrintf("Error ::%s:: %s : %s : %d :: Exiting because : %s ::requirement is not met\n", \
                                  "CSL_ESYS_INVPARAMS", __FILE__, "CSL_VlcdjHwSetup", __LINE__, text);           \
            return CSL_ESYS_INVPARAMS;                                                                           \
        }                                                                                                        \
    } while (0)

}  // namespace

extern "C" {

// Checks a coder setup and packs it into registers for one direction, encoding or decoding. The
// range and alignment checks run before the first register write and cover both halves of the
// setup whatever the mode, so the half not in use must hold valid values too; zeros pass. Two
// shared registers are written next, and mode then picks the decoder group at 0x40 to 0x60 or the
// encoder group at 0x08 to 0x2C. The other group is left as it was.
CSL_Status CSL_VlcdjHwSetup(CSL_UnitHandle hndl, const CSL_VlcdjSetup* setup) {
    // Each requirement that fails logs its text and returns CSL_ESYS_INVPARAMS at once, so the
    // first failure is the one reported. These three come first because the later lines read
    // through both pointers; a null handle gets the same status as a bad value.
    VLCD_REQUIRE(setup != nullptr, "(setup != NULL)");
    VLCD_REQUIRE(hndl != nullptr, "(hndl != NULL)");
    VLCD_REQUIRE(hndl->regs != 0, "(hndl->regs != NULL)");
    const CSL_VlcdjSetup* s = setup;
    VLCD_REQUIRE(s->nIntenErr <= 1, "(setup->nIntenErr <= MAX_1BIT)");
    VLCD_REQUIRE(s->nRben <= 1, "(setup->nRben <= MAX_1BIT)");
    VLCD_REQUIRE(s->nClrrb <= 1, "(setup->nClrrb <= MAX_1BIT)");
    // encoder fields
    VLCD_REQUIRE(s->nEncNmcus < 64, "(setup->nEncNmcus <= MAX_6BIT)");
    VLCD_REQUIRE(s->nEncRsten <= 1, "(setup->nEncRsten <= MAX_1BIT)");
    VLCD_REQUIRE(s->nEncRlocen <= 1, "(setup->nEncRlocen <= MAX_1BIT)");
    // The limits follow the register fields: a predictor has 12 bits, so 4095 is the largest value
    // that does not spill into its neighbour.
    VLCD_REQUIRE(s->nEncDcpred[0] < 4096, "(setup->nEncDcpred[0] <= MAX_12BIT)");
    VLCD_REQUIRE(s->nEncDcpred[1] < 4096, "(setup->nEncDcpred[1] <= MAX_12BIT)");
    VLCD_REQUIRE(s->nEncDcpred[2] < 4096, "(setup->nEncDcpred[2] <= MAX_12BIT)");
    // Both 0 and 8 are allowed, which is why the field written later is four bits wide and not
    // three.
    VLCD_REQUIRE(s->pEncBitptr <= 8, "(setup->pEncBitptr <= 8)");
    VLCD_REQUIRE(s->pEncByteptr < 4096, "(setup->pEncByteptr <= MAX_12BIT)");
    // Twelve bits and a 1024 step leave four legal values: 0, 1024, 2048 and 3072. The end obeys
    // the same rule, so 4096 cannot be given as an end.
    VLCD_REQUIRE(s->pEncCbufStart < 4096 && s->pEncCbufStart % 1024 == 0,
                 "((setup->pEncCbufStart <= MAX_12BIT) && ((setup->pEncCbufStart % 1024) == 0))");
    VLCD_REQUIRE(s->pEncCbufEnd < 4096 && s->pEncCbufEnd % 1024 == 0,
                 "((setup->pEncCbufEnd <= MAX_12BIT) && ((setup->pEncCbufEnd % 1024) == 0))");
    VLCD_REQUIRE(s->nEncRstInc < 8, "(setup->nEncRstInc <= MAX_3BIT)");
    VLCD_REQUIRE(s->nEncRstInit < 8, "(setup->nEncRstInit <= MAX_3BIT)");
    VLCD_REQUIRE(s->nEncRstIntrvl < 1024, "(setup->nEncRstIntrvl <= MAX_10BIT)");
    VLCD_REQUIRE(s->nEncRstPhase < 1024, "(setup->nEncRstPhase <= MAX_10BIT)");
    // Nine bits in steps of 128 leave 0, 128, 256 and 384.
    VLCD_REQUIRE(s->pEncQmr < 512 && s->pEncQmr % 128 == 0,
                 "((setup->pEncQmr <= MAX_9BIT) && ((setup->pEncQmr % 128) == 0))");
    // The largest value that passes is 16368, the last multiple of 16 in 14 bits.
    VLCD_REQUIRE(s->pEncDct < 16384 && s->pEncDct % 16 == 0,
                 "((setup->pEncDct <= MAX_14BIT) && ((setup->pEncDct % 16) == 0))");
    VLCD_REQUIRE(s->pEncVlctbl < 4096 && s->pEncVlctbl % 4 == 0,
                 "((setup->pEncVlctbl <= MAX_12BIT) && ((setup->pEncVlctbl % 4) == 0))");
    VLCD_REQUIRE(s->pEncRstptr < 16384 && s->pEncRstptr % 16 == 0,
                 "((setup->pEncRstptr <= MAX_14BIT) && ((setup->pEncRstptr % 16) == 0))");
    // decoder fields
    VLCD_REQUIRE(s->nDecNmcus < 64, "(setup->nDecNmcus <= MAX_6BIT)");
    VLCD_REQUIRE(s->nDecRsten <= 1, "(setup->nDecRsten <= MAX_1BIT)");
    VLCD_REQUIRE(s->nDecDcpred[0] < 4096, "(setup->nDecDcpred[0] <= MAX_12BIT)");
    VLCD_REQUIRE(s->nDecDcpred[1] < 4096, "(setup->nDecDcpred[1] <= MAX_12BIT)");
    VLCD_REQUIRE(s->nDecDcpred[2] < 4096, "(setup->nDecDcpred[2] <= MAX_12BIT)");
    // The decoder fields repeat the encoder's limits where the two share a kind of field, so a
    // change to one side's field width usually needs a look at the other.
    VLCD_REQUIRE(s->pDecBitptr <= 8, "(setup->pDecBitptr <= 8)");
    VLCD_REQUIRE(s->pDecByteptr < 4096, "(setup->pDecByteptr <= MAX_12BIT)");
    VLCD_REQUIRE(s->pDecCbufStart < 4096 && s->pDecCbufStart % 1024 == 0,
                 "((setup->pDecCbufStart <= MAX_12BIT) && ((setup->pDecCbufStart % 1024) == 0))");
    VLCD_REQUIRE(s->pDecCbufEnd < 4096 && s->pDecCbufEnd % 1024 == 0,
                 "((setup->pDecCbufEnd <= MAX_12BIT) && ((setup->pDecCbufEnd % 1024) == 0))");
    VLCD_REQUIRE(s->pDecQmr < 512 && s->pDecQmr % 128 == 0,
                 "((setup->pDecQmr <= MAX_9BIT) && ((setup->pDecQmr % 128) == 0))");
    VLCD_REQUIRE(s->pDecDct < 16384 && s->pDecDct % 16 == 0,
                 "((setup->pDecDct <= MAX_14BIT) && ((setup->pDecDct % 16) == 0))");
    VLCD_REQUIRE(s->pDecCtrltbl < 4096 && s->pDecCtrltbl % 4 == 0,
                 "((setup->pDecCtrltbl <= MAX_12BIT) && ((setup->pDecCtrltbl % 4) == 0))");
    // Each of the four table entries needs a multiple of 4, at most 4092, since they are later
    // packed two to a register.
    VLCD_REQUIRE(s->pDecDcdtbl[0] < 4096 && s->pDecDcdtbl[0] % 4 == 0,
                 "((setup->pDecDcdtbl[0] <= MAX_12BIT) && ((setup->pDecDcdtbl[0] % 4) == 0))");
    VLCD_REQUIRE(s->pDecDcdtbl[1] < 4096 && s->pDecDcdtbl[1] % 4 == 0,
                 "((setup->pDecDcdtbl[1] <= MAX_12BIT) && ((setup->pDecDcdtbl[1] % 4) == 0))");
    VLCD_REQUIRE(s->pDecDcdtbl[2] < 4096 && s->pDecDcdtbl[2] % 4 == 0,
                 "((setup->pDecDcdtbl[2] <= MAX_12BIT) && ((setup->pDecDcdtbl[2] % 4) == 0))");
    VLCD_REQUIRE(s->pDecDcdtbl[3] < 4096 && s->pDecDcdtbl[3] % 4 == 0,
                 "((setup->pDecDcdtbl[3] <= MAX_12BIT) && ((setup->pDecDcdtbl[3] % 4) == 0))");

    const uint32_t b = hndl->regs;
    rmw(b + 0x00, 0xFFu, s->reg0);
    // Eight one-bit fields fill the low byte, and the bits above it are kept. Mode sits in bit 1,
    // so mode 1 with nRben 1 and the rest 0 gives 0x42.
    rmw(b + 0x04, 0xFFu,
        field(s->bit0, 0, 1) | field(s->mode, 1, 1) | field(s->bit2, 2, 1) | field(s->bit3, 3, 1) | field(s->bit4, 4, 1) |
            field(s->nIntenErr, 5, 1) | field(s->nRben, 6, 1) | field(s->nClrrb, 7, 1));
    // Mode 1 is the decoder. This branch returns by itself, so the encoder writes further down are
    // not reached.
    if (s->mode == 1) {
        // Format takes bits 0-1, the restart flag bit 2 and the count bits 8-13: format 1, flag 1
        // and count 5 give 0x505.
        rmw(b + 0x40, fmask(0, 3) | fmask(8, 6), field(s->nDecFormat, 0, 2) | field(s->nDecRsten, 2, 1) | field(s->nDecNmcus, 8, 6));
        rmw(b + 0x44, fmask(0, 12), s->nDecDcpred[0]);
        rmw(b + 0x48, fmask(0, 12) | fmask(16, 12), field(s->nDecDcpred[1], 0, 12) | field(s->nDecDcpred[2], 16, 12));
        // Start goes into the low half and end into the high half: 1024 and 3072 give 0x0C000400.
        rmw(b + 0x50, fmask(0, 12) | fmask(16, 12), field(s->pDecCbufStart, 0, 12) | field(s->pDecCbufEnd, 16, 12));
        // The 14-bit pDecDct and the 9-bit pDecQmr share a word; 16 and 128 give 0x00800010.
        rmw(b + 0x54, fmask(0, 14) | fmask(16, 9), field(s->pDecDct, 0, 14) | field(s->pDecQmr, 16, 9));
        rmw(b + 0x58, fmask(0, 12), s->pDecCtrltbl);
        rmw(b + 0x5C, fmask(0, 12) | fmask(16, 12), field(s->pDecDcdtbl[0], 0, 12) | field(s->pDecDcdtbl[1], 16, 12));
        rmw(b + 0x60, fmask(0, 12) | fmask(16, 12), field(s->pDecDcdtbl[2], 0, 12) | field(s->pDecDcdtbl[3], 16, 12));
        // the pointers last: their write places the decoder in the stream
        rmw(b + 0x4C, fmask(0, 12) | fmask(16, 4), field(s->pDecByteptr, 0, 12) | field(s->pDecBitptr, 16, 4));
        return CSL_SOK;
    }
    // A mode other than 0 or 1 is refused here, after the two shared registers were written but
    // before either direction's own group.
    if (s->mode != 0) return CSL_ESYS_INVPARAMS;
    // Same layout as the decoder's word at 0x40, with one more flag, nEncRlocen, in bit 3; the
    // mask is therefore four bits wide at the bottom.
    rmw(b + 0x08, fmask(0, 4) | fmask(8, 6),
        field(s->nEncColorFormat, 0, 2) | field(s->nEncRsten, 2, 1) | field(s->nEncRlocen, 3, 1) | field(s->nEncNmcus, 8, 6));
    rmw(b + 0x0C, fmask(0, 12), s->nEncDcpred[0]);
    rmw(b + 0x10, fmask(0, 12) | fmask(16, 12), field(s->nEncDcpred[1], 0, 12) | field(s->nEncDcpred[2], 16, 12));
    // Unlike in the decoder branch, the pointers are written in register order here, before the
    // buffer bounds.
    rmw(b + 0x14, fmask(0, 12) | fmask(16, 4), field(s->pEncByteptr, 0, 12) | field(s->pEncBitptr, 16, 4));
    rmw(b + 0x18, fmask(0, 12) | fmask(16, 12), field(s->pEncCbufStart, 0, 12) | field(s->pEncCbufEnd, 16, 12));
    // Four fields with gaps between them, and the mask keeps the gap bits as they are. Interval 4,
    // phase 3, init 2 and inc 1 give 0x12003004.
    rmw(b + 0x1C, fmask(0, 10) | fmask(12, 10) | fmask(24, 3) | fmask(28, 3),
        field(s->nEncRstIntrvl, 0, 10) | field(s->nEncRstPhase, 12, 10) | field(s->nEncRstInit, 24, 3) |
            field(s->nEncRstInc, 28, 3));
    rmw(b + 0x20, fmask(0, 14) | fmask(16, 9), field(s->pEncDct, 0, 14) | field(s->pEncQmr, 16, 9));
    rmw(b + 0x24, fmask(0, 12), s->pEncVlctbl);
    rmw(b + 0x28, fmask(0, 14), s->pEncRstptr);
    // This value takes the whole 32-bit register, so there are no neighbouring bits to keep and a
    // plain write is enough.
    hw_write32(b + 0x2C, s->pEncBitstream);
    return CSL_SOK;
}

}  // extern "C"
