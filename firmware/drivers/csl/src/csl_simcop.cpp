// Register layer of the still-image coprocessor: unit objects, the error
// line, the global block and its hardware sequencer.
#include "csl_simcop.h"

#include "csl_check.h"
#include "vkmm_osal_trace.h"


namespace csl {

// End point of CSL_FAIL. The macro passes the status by its spelled name and then yields the
// status itself, so a check can print and return in one expression.
void report(const char* status, const char* file, const char* routine, int line, const char* text) {
    VKMM_OSAL_TracePrintf("Error :: %s:: %s : %s : %d :: Exiting because : %s\n", status, file, routine, line, text);
}

}  // namespace csl

namespace {

// Fills in a unit object without touching the hardware. A negative instance means instance 0, and
// any above 0 is refused. On that refusal openMode has already been stored, as its low 8 bits,
// while the other fields are unchanged.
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

// The only opener here that gives the unit a memory window; the others pass 0 for mem.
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

}  // extern "C"

namespace {

// Each field by read, clear and insert, in record order. Fields that
// follow one another in one register are inserted into one read of it and
// written back once, when the next field is another register's (or at the
// end): the register sees the same values in the same order, with a bus
// access per register run instead of two per field.
class Writer {
public:
    explicit Writer(uint32_t base) : base_(base) {}
    // A copy would hold the same pending value, and both destructors would write it to the
    // register.
    Writer(const Writer&) = delete;
    ~Writer() { flush(); }
    void operator()(uint32_t off, unsigned shift, unsigned bits, uint32_t v) {
        // Testing open_ as well as the offset matters for the first field: off_ starts at 0, so a
        // first field in register 0 would otherwise skip the read.
        if (!open_ || off != off_) {
            flush();
            off_ = off, open_ = true;
            value_ = hw_read32(base_ + off);
        }
        // Changes only the pending copy. The register itself shows the field after the next flush,
        // so code that must see it earlier has to flush first.
        value_ = (value_ & ~csl::fmask(shift, bits)) | csl::field(v, shift, bits);
    }
    void flush() {
        if (open_) hw_write32(base_ + off_, value_);
        // Clearing the flag makes a second flush do nothing, which is why an explicit flush
        // followed by the destructor writes once.
        open_ = false;
    }

private:
    uint32_t base_, off_ = 0, value_ = 0;
    bool open_ = false;
};

// A step's control word (0x80 + 16 s) and the current step's copy of it
// (0x74) share their layout from bit 11 up and in bits 0-7.
void offsets(Writer& put, uint32_t off, uint8_t rotA, uint8_t rotB, uint8_t dctS, uint8_t dctF, uint8_t vlcd,
             uint8_t imxA, uint8_t imxB) {
    // All seven fields belong to the register at off, so they join one run, together with
    // neighbouring fields of that register put by the caller just before or after.
    put(off, 24, 2, rotA);
    put(off, 26, 2, rotB);
    put(off, 18, 2, dctS);
    put(off, 20, 3, dctF);
    put(off, 15, 3, vlcd);
    put(off, 11, 2, imxA);
    put(off, 13, 2, imxB);
}
void switches(Writer& put, uint32_t off, const uint8_t sw[8]) {
    // One field per nibble, 3 bits wide, so the top bit of each of these nibbles is kept as read:
    // a value of 5 in sw[3] sets bits 12-14 to 0x5000. The last two entries use their full nibble.
    for (unsigned b = 0; b < 6; ++b) put(off, 4 * b, 3, sw[b]);
    put(off, 24, 4, sw[6]);
    put(off, 28, 4, sw[7]);
}

void irq_line(Writer& put, uint32_t off, const CSL_SimcopIrqLine& l) {
    // The two arrays are matched by index, so an entry must be added, moved or removed in both.
    // Each EvN ends up in bit N.
    const uint8_t v[19] = {l.Ev19, l.Ev0, l.Ev18, l.Ev9, l.Ev1, l.Ev4, l.Ev7, l.Ev2, l.Ev3, l.Ev5,
                           l.Ev6, l.Ev10, l.Ev11, l.Ev12, l.Ev13, l.Ev14, l.Ev17, l.Ev16, l.Ev15};
    const uint8_t bit[19] = {19, 0, 18, 9, 1, 4, 7, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 16, 15};
    for (unsigned i = 0; i < 19; ++i) put(off, bit[i], 1, v[i]);
}

// Writes the four words of step s, which for step 2 start at 0xA0. The field order moves between
// the words, so w0 is read and written in four separate runs; regrouping the lines would change
// the sequence of bus accesses.
void step(Writer& put, uint32_t s, const CSL_SimcopHwSeqStep& st) {
    const uint32_t w0 = 0x80 + 16 * s, w1 = w0 + 4, w2 = w0 + 8, w3 = w0 + 12;
    put(w0, 31, 1, st.Flag31);
    put(w0, 5, 3, st.DmaTrig);
    put(w0, 4, 1, st.RotStart);
    // This insert is two bits wide and also covers bit 1, so it must stay ahead of DctStart. With
    // both starts at 1 the low bits end as 3; in the reverse order DctStart would be cleared.
    put(w0, 0, 2, st.LdcStart);
    put(w0, 3, 1, st.NsfStart);
    put(w0, 1, 1, st.DctStart);
    put(w0, 2, 1, st.VlcdStart);
    put(w2, 15, 1, st.ImxAStartEn);
    put(w2, 31, 1, st.ImxBStartEn);
    put(w0, 28, 3, st.DmaOfst);
    put(w3, 8, 2, st.LdcOfst);
    put(w3, 10, 2, st.NsfOfst);
    offsets(put, w0, st.RotAOfst, st.RotBOfst, st.DctSOfst, st.DctFOfst, st.VlcdOfst, st.ImxAOfst, st.ImxBOfst);
    switches(put, w1, st.BufSwitch);
    put(w3, 0, 3, st.ImxASwitch);
    put(w3, 4, 3, st.ImxBSwitch);
    // The 13-bit start values share this word with their enable bits 15 and 31, which were written
    // in an earlier run and are kept by the new read.
    put(w2, 0, 13, st.ImxAStart);
    put(w2, 16, 13, st.ImxBStart);
    put(w0, 9, 2, st.NextStep);
}

void current_step(Writer& put, const CSL_SimcopCurStep& c) {
    // Paired by index with the bit array below. All nineteen flags go to register 0x70, so they
    // cost one read and one write.
    const uint8_t flags[19] = {c.Bit9, c.Bit10, c.Bit11, c.Bit12, c.Bit13, c.Bit14, c.Bit15, c.Bit16, c.ImxACoefCpu, c.ImxBCoefCpu,
                               c.Bit8, c.Bit5,  c.Bit6,  c.Bit7,  c.Bit3,  c.Bit4,  c.Bit2,  c.Bit0,  c.Bit1};
    const uint8_t bit[19] = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 8, 5, 6, 7, 3, 4, 2, 0, 1};
    for (unsigned i = 0; i < 19; ++i) put(0x70, bit[i], 1, flags[i]);
    // 0x74, 0x78 and 0x7C take the roles that w0, w1 and w3 have in step().
    put(0x7C, 8, 2, c.LdcOfst);
    put(0x7C, 10, 2, c.NsfOfst);
    offsets(put, 0x74, c.RotAOfst, c.RotBOfst, c.DctSOfst, c.DctFOfst, c.VlcdOfst, c.ImxAOfst, c.ImxBOfst);
    switches(put, 0x78, c.BufSwitch);
    put(0x7C, 0, 3, c.ImxASwitch);
    put(0x7C, 4, 3, c.ImxBSwitch);
    put(0x74, 5, 3, c.DmaTrig);
    put(0x74, 0, 1, c.LdcStart);
    put(0x74, 3, 1, c.NsfStart);
    put(0x74, 4, 1, c.RotStart);
    put(0x74, 1, 1, c.DctStart);
    put(0x74, 2, 1, c.VlcdStart);
}

}  // namespace

extern "C" {

// The checks, then every field in record order, group by group: system
// configuration, the first control bits, the interrupt lines, 0x1C, the
// rest of the control word, the clocks, the sequencer control, the steps,
// the current step's group, and last 0x68 bit 10 and the buffer manager's
// fields.
CSL_Status CSL_simcopHwSetup(CSL_UnitHandle hndl, const CSL_SimcopHwSetup* setup) {
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_INVPARAMS, "(hndl == NULL)");
    CSL_REFUSE(hndl->regs == 0, CSL_ESYS_INVPARAMS, "(hndl->regs == NULL)");
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "(setup == NULL)");
    // These limits are the widths of the fields, 2 and 4 bits; a larger value would otherwise be
    // cut silently.
    CSL_REFUSE(setup->BbmCtrl.BbmSyncChan > 3, CSL_ESYS_INVPARAMS, "(setup->BbmCtrl.BbmSyncChan > MAX_2BIT)");
    CSL_REFUSE(setup->LdcCtrl.LdcRTagCnt > 15, CSL_ESYS_INVPARAMS, "(setup->LdcCtrl.LdcRTagCnt > MAX_4BIT)");
    CSL_REFUSE(setup->LdcCtrl.LdcRTagOfst > 15, CSL_ESYS_INVPARAMS, "(setup->LdcCtrl.LdcRTagOfst > MAX_4BIT)");
    for (const CSL_SimcopHwSeqStep& st : setup->HwseqCtrl.HwSeqStep) {
        // Only an enable of exactly 1 counts, here as in the write loop below, so a step that is
        // skipped here is never written either.
        if (st.enable != 1) continue;
        CSL_REFUSE(st.ImxAStart > 8191, CSL_ESYS_INVPARAMS, "(setup->HwseqCtrl.HwSeqStep[i].ImxAStart > 8191)");
        CSL_REFUSE(st.ImxBStart > 8191, CSL_ESYS_INVPARAMS, "(setup->HwseqCtrl.HwSeqStep[i].ImxBStart > 8191)");
    }
    const CSL_SimcopHwSetup& s = *setup;
    // Created after the last check, so a refused setup causes no register access.
    Writer put(hndl->regs);
    put(0x10, 4, 2, s.StandbyMode);
    put(0x10, 0, 1, s.SoftReset);
    put(0x60, 0, 1, s.CtrlBit0);
    put(0x60, 1, 1, s.CtrlBit1);
    put(0x60, 2, 1, s.CtrlBit2);
    put(0x60, 3, 1, s.CtrlBit3);
    // The lines' registers are 16 bytes apart, from 0x28 to 0x58. A line whose enable is not 1
    // keeps its present register contents.
    for (uint32_t l = 0; l < 4; ++l)
        if (s.IrqLine[l].enable == 1) irq_line(put, 0x28 + 16 * l, s.IrqLine[l]);
    put(0x1C, 0, 2, s.Reg1C);
    // Control word 0x60 is opened a second time here; the new read brings back bits 0-3, which the
    // first run has already written.
    put(0x60, 28, 1, s.CtrlBit28);
    put(0x60, 26, 2, s.CtrlBits26_27);
    put(0x60, 21, 4, s.LdcCtrl.LdcRTagCnt);
    put(0x60, 16, 4, s.LdcCtrl.LdcRTagOfst);
    put(0x60, 8, 1, s.LdcEnable);
    put(0x60, 6, 2, s.LdcSync);
    put(0x60, 4, 2, s.NsfSync);
    put(0x60, 10, 1, s.QuantMemCpu);
    put(0x60, 11, 1, s.HuffMemCpu);
    put(0x60, 12, 2, s.ImxAMem);
    put(0x60, 14, 1, s.ImxBMem);
    put(0x64, 0, 1, s.DmaClk);
    put(0x64, 1, 1, s.LdcClk);
    put(0x64, 4, 1, s.NsfClk);
    put(0x64, 7, 1, s.RotClk);
    put(0x64, 2, 1, s.DctClk);
    put(0x64, 3, 1, s.VlcdClk);
    put(0x64, 5, 1, s.ImxAClk);
    put(0x64, 6, 1, s.ImxBClk);
    const CSL_SimcopHwseqCtrl& q = s.HwseqCtrl;
    // These fields stay pending until another register is addressed. With an enabled step or
    // current step they go out before its words; with neither, they merge with the 0x68 fields at
    // the end into one write.
    put(0x68, 16, 16, q.StepCount);
    put(0x68, 11, 2, q.StartStep);
    put(0x68, 0, 1, q.Start);
    put(0x68, 1, 1, q.Abort);
    for (uint32_t i = 0; i < 4; ++i)
        if (q.HwSeqStep[i].enable == 1) step(put, i, q.HwSeqStep[i]);
    if (s.CurStep.enable == 1) current_step(put, s.CurStep);
    put(0x68, 10, 1, s.SeqBit10);
    put(0x68, 8, 2, s.BbmCtrl.BbmSyncChan);
    put(0x68, 4, 3, s.BbmCtrl.BbmBits4_6);
    put(0x68, 2, 2, s.BbmCtrl.BbmBits2_3);
    // Sends out the last run before the function returns; the destructor then finds nothing
    // pending.
    put.flush();
    return CSL_SOK;
}

// The reverse of step(): splits four raw words, in register order, into a step record. It sets
// enable to 1, so CSL_simcopHwSetup will write the record. Bits without a field, such as 8 and 23
// of w0, are lost.
void CSL_simcopStepFromWords(const uint32_t w[4], CSL_SimcopHwSeqStep* st) {
    // The result is 8 bits wide, which suits the fields of up to 4 bits read through it.
    auto f = [](uint32_t v, unsigned shift, unsigned bits) { return uint8_t((v >> shift) & ((1u << bits) - 1u)); };
    const uint32_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    st->enable = 1;
    st->Flag31 = f(w0, 31, 1);
    st->DmaTrig = f(w0, 5, 3);
    st->RotStart = f(w0, 4, 1);
    // Read as one bit, because bit 1 belongs to DctStart: low bits of 3 give 1 for both, and
    // step() turns them back into 3.
    st->LdcStart = f(w0, 0, 1);
    st->NsfStart = f(w0, 3, 1);
    st->DctStart = f(w0, 1, 1);
    st->VlcdStart = f(w0, 2, 1);
    st->ImxAStartEn = f(w2, 15, 1);
    st->ImxBStartEn = f(w2, 31, 1);
    st->DmaOfst = f(w0, 28, 3);
    st->LdcOfst = f(w3, 8, 2);
    st->NsfOfst = f(w3, 10, 2);
    st->RotAOfst = f(w0, 24, 2);
    st->RotBOfst = f(w0, 26, 2);
    st->DctSOfst = f(w0, 18, 2);
    st->DctFOfst = f(w0, 20, 3);
    st->VlcdOfst = f(w0, 15, 3);
    st->ImxAOfst = f(w0, 11, 2);
    st->ImxBOfst = f(w0, 13, 2);
    for (unsigned b = 0; b < 6; ++b) st->BufSwitch[b] = f(w1, 4 * b, 3);
    st->BufSwitch[6] = f(w1, 24, 4);
    st->BufSwitch[7] = f(w1, 28, 4);
    st->ImxASwitch = f(w3, 0, 3);
    st->ImxBSwitch = f(w3, 4, 3);
    // The 13-bit starts would not fit the helper's 8-bit result, so they are extracted directly. A
    // w2 of 0x90008123 gives 0x123 for A and 0x1000 for B, with both start enables set.
    st->ImxAStart = uint16_t((w2 >> 0) & 0x1FFFu);
    st->ImxBStart = uint16_t((w2 >> 16) & 0x1FFFu);
    st->NextStep = f(w0, 9, 2);
}

}  // extern "C"
