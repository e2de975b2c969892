// The coprocessor's register layers on the board against the coprocessor
// and face-detect models: each check's status and error line, the bits a
// set-up writes (golden images written from the register tables), what it
// leaves alone (access counts) and the face-detect engine's behaviour.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "csl_fd.h"
#include "csl_ldc.h"
#include "csl_nsf.h"
#include "csl_simcop.h"
#include "fw_test.h"
#include "hw_access.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Drives the register layers in tasks on a simulated board, copies statuses and register reads
// into locals captured by reference, and asserts on those, mostly once the task has ended. Builder
// functions such as global_setup give a record the layer accepts, and tables of cases then spoil
// or widen a field or two of it, so that the outcome can be put down to that change. The hooks of
// on_board reach the board itself: the one before the run arms the write log or a face script, the
// one after it reads access counts. Each call of on_board builds its own board, while loops inside
// one task body share theirs.
constexpr uint32_t G = CSL_SIMCOP_REGS, D = CSL_SIMCOP_DMA_REGS;

// Runs fn in a task of a fresh board with the error lines printed; gives
// the console. `board` (optional) is called on the board after the run.
std::string on_board(const std::function<void()>& fn, const std::function<void(sim::Board&)>& after = nullptr,
                     const std::function<void(sim::Board&)>& before = nullptr) {
    // Lives for this call alone, so a hook must copy out whatever the test needs later, as the
    // tests do with counts and the write log.
    fwtest::Board b;
    // Runs before the task starts, so a write log or a face script armed here is in place for the
    // first register access of fn.
    if (before) before(b.board());
    EXPECT_TRUE(b.run([&] {
        // Has to precede fn, because the callers search the console for the lines that fn
        // provokes.
        VKMM_OSAL_SetTraceGroup(1);
        fn();
    }));
    // The task has ended and the board still exists, so the counts read here take in everything fn
    // did, the test's own direct reads and writes included.
    if (after) after(b.board());
    return b.console();
}

// A plain substring search. The expected texts therefore end in a newline where the end matters:
// without it "setup->MinfaceSize > 3" would also be found in a line ending in "> 30".
bool has(const std::string& console, const std::string& s) { return console.find(s) != std::string::npos; }

// ---- opening ---------------------------------------------------------------------------

TEST(CslOpen, InstanceZeroOnlyNegativeMeansZero) {
    // regs, mem and block are what the handle must hold after a successful open. Only the global
    // unit is expected to have a second address; for the others mem must be 0.
    struct Case {
        const char* name;
        CSL_Status (*open)(CSL_UnitObj*, int32_t, uint32_t);
        uint32_t regs, mem;
        uint16_t block;
    } cases[] = {{"global", CSL_simcopOpen, 0x50020000, 0x50021000, 1},
                 {"DMA", CSL_simcopDmaOpen, 0x50020200, 0, 9},
                 {"VLCD", CSL_VlcdjOpen, 0x50020600, 0, 6},
                 {"rotation", CSL_rotOpen, 0x50020700, 0, 2},
                 {"noise filter", CSL_nf2Open, 0x50020780, 0, 4},
                 {"DCT", CSL_dctOpen, 0x50020800, 0, 3}};
    for (const Case& c : cases) {
        // Zeroed handles, so the open modes 7 and 2 found afterwards can only have been stored by
        // the calls.
        CSL_UnitObj one{}, neg{};
        CSL_Status s1 = 0, sneg = 0;
        const std::string out1 = on_board([&] { s1 = c.open(&one, 1, 7); });
        EXPECT_EQ(s1, CSL_ESYS_OVFL) << c.name;
        // The mode is stored even though the call is refused, so a filled openMode does not tell a
        // caller that the handle is usable.
        EXPECT_EQ(one.openMode, 7u) << c.name << ": the open mode is stored first";
        EXPECT_TRUE(has(out1, "Error :: CSL_ESYS_OVFL:: ")) << c.name << out1;
        EXPECT_TRUE(has(out1, ":: Exiting because : status!=CSL_SOK\n")) << c.name << out1;
        // Instance -1 has to end up as instance 0 with the unit's normal addresses and without an
        // error line. Mode 2 differs from the 7 above, so the two calls cannot be confused.
        const std::string outNeg = on_board([&] { sneg = c.open(&neg, -1, 2); });
        EXPECT_EQ(sneg, CSL_SOK) << c.name;
        EXPECT_FALSE(has(outNeg, "Error ::")) << c.name << outNeg;
        EXPECT_EQ(neg.instance, 0u) << c.name;
        EXPECT_EQ(neg.regs, c.regs) << c.name;
        EXPECT_EQ(neg.mem, c.mem) << c.name;
        EXPECT_EQ(neg.blockId, c.block) << c.name;
        EXPECT_EQ(neg.openMode, 2u) << c.name;
    }
}

// ---- global block ----------------------------------------------------------------------

CSL_SimcopHwSetup global_setup() {
    // Gives a record that CSL_simcopHwSetup accepts. Everything not named stays 0, so of the steps
    // only step 1 is programmed, and the current-step group stays off until a test enables it.
    CSL_SimcopHwSetup s;
    memset(&s, 0, sizeof s);
    s.StandbyMode = 2;
    s.CtrlBit0 = 1, s.CtrlBit2 = 1;
    // The two tag fields get different values, so exchanging them would show in register 0x60: 6
    // belongs at bit 21 and 9 at bit 16.
    s.LdcCtrl.LdcRTagCnt = 6;
    s.LdcCtrl.LdcRTagOfst = 9;
    // These four clocks are bits 0, 2, 3 and 5 of 0x64, which makes the 0x2D the golden test
    // expects.
    s.DmaClk = s.DctClk = s.VlcdClk = s.ImxAClk = 1;
    s.HwseqCtrl.StepCount = 3;
    s.HwseqCtrl.StartStep = 1;
    s.SeqBit10 = 1;
    s.BbmCtrl.BbmSyncChan = 2;
    s.BbmCtrl.BbmBits4_6 = 5;
    s.BbmCtrl.BbmBits2_3 = 1;
    s.IrqLine[0].enable = 1;
    s.IrqLine[0].Ev14 = 1;
    // Step s has its four words at 0x80 + 16 s, so this step is read back from 0x90 to 0x9C.
    CSL_SimcopHwSeqStep& st = s.HwseqCtrl.HwSeqStep[1];
    st.enable = 1;
    st.Flag31 = 1, st.DctStart = 1, st.VlcdStart = 1, st.NextStep = 1;
    st.BufSwitch[0] = 1, st.BufSwitch[1] = 2;
    st.ImxAStart = 0x123;
    // 0x1FFF is 8191, the highest start address the check lets through; 8192 is one of the refused
    // cases.
    st.ImxBStart = 0x1FFF;
    // Only the A side gets its start enable, so bit 15 of the third step word must be set while
    // bit 31 stays clear.
    st.ImxAStartEn = 1;
    st.ImxASwitch = 7, st.ImxBSwitch = 7, st.LdcOfst = 3, st.NsfOfst = 3;
    return s;
}

// Each case spoils a good record and must be refused with its own text. The second case breaks
// both LdcRTagCnt and LdcRTagOfst and expects the text of the count, which pins the order of those
// two checks.
TEST(CslSimcop, ChecksInOrderWithTheirLines) {
    struct Case {
        const char* text;
        std::function<void(CSL_SimcopHwSetup&)> spoil;
    } cases[] = {
        {"(setup->BbmCtrl.BbmSyncChan > MAX_2BIT)", [](CSL_SimcopHwSetup& s) { s.BbmCtrl.BbmSyncChan = 4; }},
        {"(setup->LdcCtrl.LdcRTagCnt > MAX_4BIT)", [](CSL_SimcopHwSetup& s) { s.LdcCtrl.LdcRTagCnt = 16, s.LdcCtrl.LdcRTagOfst = 16; }},
        {"(setup->LdcCtrl.LdcRTagOfst > MAX_4BIT)", [](CSL_SimcopHwSetup& s) { s.LdcCtrl.LdcRTagOfst = 16; }},
        {"(setup->HwseqCtrl.HwSeqStep[i].ImxAStart > 8191)", [](CSL_SimcopHwSetup& s) { s.HwseqCtrl.HwSeqStep[1].ImxAStart = 8192; }},
        {"(setup->HwseqCtrl.HwSeqStep[i].ImxBStart > 8191)", [](CSL_SimcopHwSetup& s) { s.HwseqCtrl.HwSeqStep[1].ImxBStart = 8192; }},
    };
    for (const Case& c : cases) {
        CSL_Status st = 0;
        uint64_t writes = 0;
        const std::string out = on_board(
            [&] {
                CSL_UnitObj g{};
                CSL_simcopOpen(&g, 0, 0);
                // A fresh record for each case, so the damage done by one spoil function does not
                // reach the next.
                CSL_SimcopHwSetup s = global_setup();
                c.spoil(s);
                st = CSL_simcopHwSetup(&g, &s);
            },
            [&](sim::Board& b) { writes = b.bus().writes(G + 0x10) + b.bus().writes(G + 0x68); });
        // st started at 0, so an error status here has to come from the call itself.
        EXPECT_EQ(st, CSL_ESYS_INVPARAMS) << c.text;
        EXPECT_TRUE(has(out, "Error :: CSL_ESYS_INVPARAMS:: ")) << out;
        EXPECT_TRUE(has(out, std::string(" : CSL_simcopHwSetup : ")) && has(out, std::string("Exiting because : ") + c.text + "\n"))
            << c.text << "\n" << out;
        // The count covers 0x10 and 0x68, both of which an accepted set-up programs. Zero writes
        // means the checks, those on the steps included, run before either register is touched.
        EXPECT_EQ(writes, 0u) << c.text << ": a refused set-up writes nothing";
    }
    // A step that is not programmed is not checked either.
    CSL_Status st = -1;
    // The start address 9000 is above the 8191 limit that refused step 1 in the cases above; here
    // the step's enable is 0 and the record must pass.
    on_board([&] {
        CSL_UnitObj g{};
        CSL_simcopOpen(&g, 0, 0);
        CSL_SimcopHwSetup s = global_setup();
        s.HwseqCtrl.HwSeqStep[2].enable = 0, s.HwseqCtrl.HwSeqStep[2].ImxAStart = 9000;
        st = CSL_simcopHwSetup(&g, &s);
    });
    EXPECT_EQ(st, CSL_SOK);
}

TEST(CslSimcop, GoldenImageAndTheCurrentStepGroup) {
    // Only an enable of exactly 1 programs the current-step group. The value 2 has to behave like
    // 0, so the field is not a plain zero or non-zero flag.
    for (uint16_t enable : {0, 1, 2}) {
        uint32_t r[0x90 / 4] = {};
        uint64_t curWrites = 0;
        on_board(
            [&] {
                // Fills the four registers with a pattern, so that bits the set-up leaves alone
                // can be told from bits it clears. These four writes are also the whole count
                // expected when the group is off.
                for (uint32_t off = 0x70; off <= 0x7C; off += 4) hw_write32(G + off, 0xA5A5A5A5u);
                CSL_UnitObj g{};
                CSL_simcopOpen(&g, 0, 0);
                CSL_SimcopHwSetup s = global_setup();
                // every field of the group at its widest
                memset(&s.CurStep, 0xFF, sizeof s.CurStep);
                // Must follow the fill with 0xFF, which also overwrites enable.
                s.CurStep.enable = enable;
                EXPECT_EQ(CSL_simcopHwSetup(&g, &s), CSL_SOK);
                for (uint32_t off = 0; off < 0x90; off += 4) r[off / 4] = hw_read32(G + off);
            },
            [&](sim::Board& b) {
                for (uint32_t off = 0x70; off <= 0x7C; off += 4) curWrites += b.bus().writes(G + off);
            });
        // From the register tables: 0x10 bits 4-5; 0x60 bits 0-3, 16-19
        // (LdcRTagOfst), 21-24 (LdcRTagCnt); 0x64 the clocks; 0x68 count,
        // first step, bit 10, the buffer manager's 8-9, 4-6 and 2-3.
        EXPECT_EQ(r[0x10 / 4] & 0x31u, 0x20u);
        // 0x5 is CtrlBit0 and CtrlBit2; the rest are the two tag fields at bits 16 and 21.
        EXPECT_EQ(r[0x60 / 4], 0x5u | (9u << 16) | (6u << 21));
        EXPECT_EQ(r[0x64 / 4], 0x2Du);
        // Bit 7 is masked out because it is run state rather than a field of the record: the
        // noise-filter tests poll it until it clears. The remaining terms are StepCount,
        // StartStep, SeqBit10 and the three Bbm fields.
        EXPECT_EQ(r[0x68 / 4] & ~0x80u, (3u << 16) | (1u << 11) | (1u << 10) | (2u << 8) | (5u << 4) | (1u << 2));
        if (enable == 1) {
            // The left part keeps the pattern outside the group's bits and the right part sets
            // every bit inside. Here 0xA5A5A5A5 becomes 0xA5A00000 and then 0xA5A7FFFF, so a spill
            // into the upper bits or a missing field would both show.
            EXPECT_EQ(r[0x70 / 4], (0xA5A5A5A5u & ~0x7FFFFu) | 0x7FFFFu);
            EXPECT_EQ(r[0x74 / 4], (0xA5A5A5A5u & ~0x0F7FF8FFu) | 0x0F7FF8FFu);
            // The mask has gaps at bits 3, 7, 11, 15, 19 and 23: the first six switch entries are
            // three bits wide in four-bit slots, and the last two fill all four.
            EXPECT_EQ(r[0x78 / 4], (0xA5A5A5A5u & ~0xFF777777u) | 0xFF777777u);
            EXPECT_EQ(r[0x7C / 4], (0xA5A5A5A5u & ~0xF77u) | 0xF77u);
        } else {
            for (uint32_t off = 0x70; off <= 0x7C; off += 4) EXPECT_EQ(r[off / 4], 0xA5A5A5A5u) << enable << " " << off;
            // Equal contents alone would not reveal a write that stores the same value again; the
            // count does.
            EXPECT_EQ(curWrites, 4u) << "only the test's own writes";
        }
    }
}

// The step registers (0x80 + 16 s) as read back.
TEST(CslSimcop, StepWordsFromTheirFields) {
    // Receives the four words of step 1, the one step that global_setup enables.
    uint32_t w[4] = {};
    on_board([&] {
        CSL_UnitObj g{};
        CSL_simcopOpen(&g, 0, 0);
        CSL_SimcopHwSetup s = global_setup();
        EXPECT_EQ(CSL_simcopHwSetup(&g, &s), CSL_SOK);
        for (uint32_t k = 0; k < 4; ++k) w[k] = hw_read32(G + 0x90 + 4 * k);
    });
    // Flag31 gives bit 31, NextStep 1 gives 0x200, VlcdStart 4 and DctStart 2, which add up to
    // 0x80000206.
    EXPECT_EQ(w[0], 0x80000206u);
    // BufSwitch[0] = 1 lies in the lowest slot and BufSwitch[1] = 2 four bits higher, hence 0x21.
    EXPECT_EQ(w[1], 0x21u);
    EXPECT_EQ(w[2], 0x123u | (0x1FFFu << 16) | (1u << 15));
    // Two 3-bit switches of 7 at bits 0 and 4 make 0x77; the two offsets of 3 at bits 8 and 10 add
    // 0xF00.
    EXPECT_EQ(w[3], 0xF77u);
}

// Every field of the record alone, at its widest, from a record of zeros:
// the bits it changes, from the register tables. (The soft reset and the
// sequencer's launch and abort act rather than store, and are left out.)
TEST(CslSimcop, EachFieldIntoItsOwnBits) {
    // One field under test: set changes it in a record of zeros, off is the register where it must
    // appear, and bits are exactly the bits that must flip there.
    struct Case {
        const char* name;
        std::function<void(CSL_SimcopHwSetup&)> set;
        uint32_t off, bits;
        uint32_t alsoOff = ~0u;  // a register that reads the same bits, if any
    };
    std::vector<Case> cases;
// The field's path serves both as the assignment target and, turned into a string, as the name
// shown on failure, so a case cannot be labelled with another field.
#define FIELD(f, v, off, bits) cases.push_back({#f, [](CSL_SimcopHwSetup& s) { s.f = v; }, off, bits})
    // A value of 0xFF is wider than most of these fields, so the case also shows that the excess
    // is cut off: StandbyMode may change bits 4 and 5 only, with nothing in bit 6 and above.
    FIELD(StandbyMode, 0xFF, 0x10, 0x30u);
    FIELD(CtrlBit0, 0xFF, 0x60, 1u << 0);
    FIELD(CtrlBit1, 0xFF, 0x60, 1u << 1);
    FIELD(CtrlBit2, 0xFF, 0x60, 1u << 2);
    FIELD(CtrlBit3, 0xFF, 0x60, 1u << 3);
    FIELD(Reg1C, 0xFF, 0x1C, 0x3u);
    FIELD(CtrlBit28, 0xFF, 0x60, 1u << 28);
    FIELD(CtrlBits26_27, 0xFF, 0x60, 3u << 26);
    // This field is range-checked, so it gets the highest accepted value; 0xFF would be refused
    // and the case would test nothing. The same holds for LdcRTagOfst, BbmSyncChan and the two iMX
    // start addresses.
    FIELD(LdcCtrl.LdcRTagCnt, 15, 0x60, 0xFu << 21);
    FIELD(LdcCtrl.LdcRTagOfst, 15, 0x60, 0xFu << 16);
    FIELD(LdcEnable, 0xFF, 0x60, 1u << 8);
    FIELD(LdcSync, 0xFF, 0x60, 3u << 6);
    FIELD(NsfSync, 0xFF, 0x60, 3u << 4);
    FIELD(QuantMemCpu, 0xFF, 0x60, 1u << 10);
    FIELD(HuffMemCpu, 0xFF, 0x60, 1u << 11);
    FIELD(ImxAMem, 0xFF, 0x60, 3u << 12);
    FIELD(ImxBMem, 0xFF, 0x60, 1u << 14);
    FIELD(DmaClk, 0xFF, 0x64, 1u << 0);
    FIELD(LdcClk, 0xFF, 0x64, 1u << 1);
    FIELD(NsfClk, 0xFF, 0x64, 1u << 4);
    FIELD(RotClk, 0xFF, 0x64, 1u << 7);
    FIELD(DctClk, 0xFF, 0x64, 1u << 2);
    FIELD(VlcdClk, 0xFF, 0x64, 1u << 3);
    FIELD(ImxAClk, 0xFF, 0x64, 1u << 5);
    FIELD(ImxBClk, 0xFF, 0x64, 1u << 6);
    // Takes the whole upper half of the register, so this case uses 16 ones where the byte-wide
    // value would leave the top of the field untested.
    FIELD(HwseqCtrl.StepCount, 0xFFFF, 0x68, 0xFFFFu << 16);
    FIELD(HwseqCtrl.StartStep, 0xFF, 0x68, 3u << 11);
    FIELD(SeqBit10, 0xFF, 0x68, 1u << 10);
    FIELD(BbmCtrl.BbmSyncChan, 3, 0x68, 3u << 8);
    FIELD(BbmCtrl.BbmBits4_6, 0xFF, 0x68, 7u << 4);
    FIELD(BbmCtrl.BbmBits2_3, 0xFF, 0x68, 3u << 2);
    // step 2: words 0xA0 (control), 0xA4 (switch), 0xA8 (iMX starts), 0xAC (iMX control)
    FIELD(HwseqCtrl.HwSeqStep[2].Flag31, 0xFF, 0xA0, 1u << 31);
    FIELD(HwseqCtrl.HwSeqStep[2].DmaTrig, 0xFF, 0xA0, 7u << 5);
    FIELD(HwseqCtrl.HwSeqStep[2].RotStart, 0xFF, 0xA0, 1u << 4);
    FIELD(HwseqCtrl.HwSeqStep[2].LdcStart, 0xFF, 0xA0, 1u << 0);  // bit 1 then DctStart's (0)
    FIELD(HwseqCtrl.HwSeqStep[2].NsfStart, 0xFF, 0xA0, 1u << 3);
    FIELD(HwseqCtrl.HwSeqStep[2].DctStart, 0xFF, 0xA0, 1u << 1);
    FIELD(HwseqCtrl.HwSeqStep[2].VlcdStart, 0xFF, 0xA0, 1u << 2);
    FIELD(HwseqCtrl.HwSeqStep[2].ImxAStartEn, 0xFF, 0xA8, 1u << 15);
    FIELD(HwseqCtrl.HwSeqStep[2].ImxBStartEn, 0xFF, 0xA8, 1u << 31);
    FIELD(HwseqCtrl.HwSeqStep[2].DmaOfst, 0xFF, 0xA0, 7u << 28);
    FIELD(HwseqCtrl.HwSeqStep[2].LdcOfst, 0xFF, 0xAC, 3u << 8);
    FIELD(HwseqCtrl.HwSeqStep[2].NsfOfst, 0xFF, 0xAC, 3u << 10);
    FIELD(HwseqCtrl.HwSeqStep[2].RotAOfst, 0xFF, 0xA0, 3u << 24);
    FIELD(HwseqCtrl.HwSeqStep[2].RotBOfst, 0xFF, 0xA0, 3u << 26);
    FIELD(HwseqCtrl.HwSeqStep[2].DctSOfst, 0xFF, 0xA0, 3u << 18);
    FIELD(HwseqCtrl.HwSeqStep[2].DctFOfst, 0xFF, 0xA0, 7u << 20);
    FIELD(HwseqCtrl.HwSeqStep[2].VlcdOfst, 0xFF, 0xA0, 7u << 15);
    FIELD(HwseqCtrl.HwSeqStep[2].ImxAOfst, 0xFF, 0xA0, 3u << 11);
    FIELD(HwseqCtrl.HwSeqStep[2].ImxBOfst, 0xFF, 0xA0, 3u << 13);
    FIELD(HwseqCtrl.HwSeqStep[2].BufSwitch[0], 0xFF, 0xA4, 7u << 0);
    FIELD(HwseqCtrl.HwSeqStep[2].BufSwitch[3], 0xFF, 0xA4, 7u << 12);
    FIELD(HwseqCtrl.HwSeqStep[2].BufSwitch[5], 0xFF, 0xA4, 7u << 20);
    // Entries 6 and 7 are four bits wide, while the lower entries tested here have three; every
    // entry i starts at bit 4 * i.
    FIELD(HwseqCtrl.HwSeqStep[2].BufSwitch[6], 0xFF, 0xA4, 0xFu << 24);
    FIELD(HwseqCtrl.HwSeqStep[2].BufSwitch[7], 0xFF, 0xA4, 0xFu << 28);
    FIELD(HwseqCtrl.HwSeqStep[2].ImxASwitch, 0xFF, 0xAC, 7u << 0);
    FIELD(HwseqCtrl.HwSeqStep[2].ImxBSwitch, 0xFF, 0xAC, 7u << 4);
    // 8191 fills all 13 bits and is also the limit of the check, so bit 15, the start enable next
    // to it, must not change.
    FIELD(HwseqCtrl.HwSeqStep[2].ImxAStart, 8191, 0xA8, 0x1FFFu);
    FIELD(HwseqCtrl.HwSeqStep[2].ImxBStart, 8191, 0xA8, 0x1FFFu << 16);
    FIELD(HwseqCtrl.HwSeqStep[2].NextStep, 0xFF, 0xA0, 3u << 9);
    // the current step's group
    FIELD(CurStep.Bit0, 0xFF, 0x70, 1u << 0);
    FIELD(CurStep.Bit1, 0xFF, 0x70, 1u << 1);
    FIELD(CurStep.Bit5, 0xFF, 0x70, 1u << 5);
    FIELD(CurStep.Bit8, 0xFF, 0x70, 1u << 8);
    FIELD(CurStep.Bit9, 0xFF, 0x70, 1u << 9);
    FIELD(CurStep.Bit16, 0xFF, 0x70, 1u << 16);
    FIELD(CurStep.ImxACoefCpu, 0xFF, 0x70, 1u << 17);
    FIELD(CurStep.ImxBCoefCpu, 0xFF, 0x70, 1u << 18);
    // From here on the offsets, starts and switches of the current step sit at the same bits in
    // 0x74, 0x78 and 0x7C as those of a numbered step in its first, second and fourth word.
    // DctFOfst, for one, is at bits 20-22 in both.
    FIELD(CurStep.LdcOfst, 0xFF, 0x7C, 3u << 8);
    FIELD(CurStep.NsfOfst, 0xFF, 0x7C, 3u << 10);
    FIELD(CurStep.RotAOfst, 0xFF, 0x74, 3u << 24);
    FIELD(CurStep.RotBOfst, 0xFF, 0x74, 3u << 26);
    FIELD(CurStep.DctSOfst, 0xFF, 0x74, 3u << 18);
    FIELD(CurStep.DctFOfst, 0xFF, 0x74, 7u << 20);
    FIELD(CurStep.VlcdOfst, 0xFF, 0x74, 7u << 15);
    FIELD(CurStep.ImxAOfst, 0xFF, 0x74, 3u << 11);
    FIELD(CurStep.ImxBOfst, 0xFF, 0x74, 3u << 13);
    FIELD(CurStep.BufSwitch[1], 0xFF, 0x78, 7u << 4);
    FIELD(CurStep.BufSwitch[7], 0xFF, 0x78, 0xFu << 28);
    FIELD(CurStep.ImxASwitch, 0xFF, 0x7C, 7u << 0);
    FIELD(CurStep.ImxBSwitch, 0xFF, 0x7C, 7u << 4);
    FIELD(CurStep.DmaTrig, 0xFF, 0x74, 7u << 5);
    FIELD(CurStep.LdcStart, 0xFF, 0x74, 1u << 0);
    FIELD(CurStep.NsfStart, 0xFF, 0x74, 1u << 3);
    FIELD(CurStep.RotStart, 0xFF, 0x74, 1u << 4);
    FIELD(CurStep.DctStart, 0xFF, 0x74, 1u << 1);
    FIELD(CurStep.VlcdStart, 0xFF, 0x74, 1u << 2);
#undef FIELD
    // the interrupt lines: one flag per event, on line 3 (0x58; its
    // enable-clear register 0x5C reads the same enables)
    const uint8_t events[19] = {19, 0, 18, 9, 1, 4, 7, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 16, 15};
    // Runs in step with events: flags[i] must be the member whose bit number is events[i], as Ev19
    // and 19 are at index 0. A flag added to one list needs its number at the same place in the
    // other.
    uint8_t CSL_SimcopIrqLine::*const flags[19] = {
        &CSL_SimcopIrqLine::Ev19, &CSL_SimcopIrqLine::Ev0,  &CSL_SimcopIrqLine::Ev18, &CSL_SimcopIrqLine::Ev9,
        &CSL_SimcopIrqLine::Ev1,  &CSL_SimcopIrqLine::Ev4,  &CSL_SimcopIrqLine::Ev7,  &CSL_SimcopIrqLine::Ev2,
        &CSL_SimcopIrqLine::Ev3,  &CSL_SimcopIrqLine::Ev5,  &CSL_SimcopIrqLine::Ev6,  &CSL_SimcopIrqLine::Ev10,
        &CSL_SimcopIrqLine::Ev11, &CSL_SimcopIrqLine::Ev12, &CSL_SimcopIrqLine::Ev13, &CSL_SimcopIrqLine::Ev14,
        &CSL_SimcopIrqLine::Ev17, &CSL_SimcopIrqLine::Ev16, &CSL_SimcopIrqLine::Ev15};
    for (int i = 0; i < 19; ++i) {
        // Copied for the lambda, which captures it by value because it is called long after this
        // loop has ended.
        auto f = flags[i];
        // The value 0xFF must set the event's single bit and nothing beside it. The same bit is
        // expected at 0x5C, so that difference does not count as a spill.
        cases.push_back({"IrqLine[3] event", [f](CSL_SimcopHwSetup& s) { s.IrqLine[3].*f = 0xFF; }, 0x58, 1u << events[i], 0x5C});
    }

    // 48 words, offsets 0x00 to 0xBC, which take in the global registers and the words of steps 0
    // to 3.
    constexpr uint32_t kWords = 0xC0 / 4;
    std::vector<std::array<uint32_t, kWords>> diffs(cases.size());
    // Starts every status at -1, so a case that never ran cannot pass as a success.
    std::vector<CSL_Status> st(cases.size(), -1);
    // All cases share one board, so each pass has to put the registers back to the baseline before
    // it measures.
    on_board([&] {
        CSL_UnitObj g{};
        CSL_simcopOpen(&g, 0, 0);
        CSL_SimcopHwSetup zero;
        memset(&zero, 0, sizeof zero);
        zero.HwseqCtrl.HwSeqStep[2].enable = 1;
        zero.CurStep.enable = 1;
        zero.IrqLine[3].enable = 1;
        for (size_t k = 0; k < cases.size(); ++k) {
            // Clears what the previous case left behind, so that the snapshot taken next is the
            // same baseline for every case.
            CSL_simcopHwSetup(&g, &zero);
            uint32_t before[kWords];
            for (uint32_t w = 0; w < kWords; ++w) before[w] = hw_read32(G + 4 * w);
            CSL_SimcopHwSetup s = zero;
            cases[k].set(s);
            st[k] = CSL_simcopHwSetup(&g, &s);
            // The exclusive or leaves a 1 for each bit that differs from the baseline, in every
            // register and not just the expected one.
            for (uint32_t w = 0; w < kWords; ++w) diffs[k][w] = before[w] ^ hw_read32(G + 4 * w);
        }
    });
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(st[k], CSL_SOK) << cases[k].name;
        // A register other than the expected one must show no change at all, which catches a field
        // that spills over or lands in the wrong word. The default alsoOff of ~0u equals no offset
        // in this range.
        for (uint32_t w = 0; w < kWords; ++w)
            EXPECT_EQ(diffs[k][w], 4 * w == cases[k].off || 4 * w == cases[k].alsoOff ? cases[k].bits : 0u)
                << cases[k].name << " (" << k << "): register 0x" << std::hex << 4 * w;
    }
}

// ---- DMA -------------------------------------------------------------------------------

CSL_SimcopDmaSetup dma_setup() {
    // Gives a DMA record with channel 0 alone present. Its addresses and offsets are multiples of
    // 16 and its counts lie within their limits, so a test can break one rule at a time.
    CSL_SimcopDmaSetup s;
    memset(&s, 0, sizeof s);
    s.TagCnt = 3;
    CSL_SimcopDmaChan& c = s.chan[0];
    c.present = 1;
    c.IRQConfig.FrameDone.IRQEnableSet = 1;
    c.trigA = 4;
    c.chain = 0x11;
    c.direction = 1;
    c.SMemAddr = 0x80001000u;
    c.SMemOfst = 640;
    c.BufAddr = 0x8000;
    c.BufOfst = 64;
    c.ChanBlkSize.XNUM = 64, c.ChanBlkSize.YNUM = 16;
    c.Frame.XCNT = 10, c.Frame.YCNT = 30;
    // XSTEP is negative on purpose: its field is narrower than the upper half boundary, and
    // StepsAreSignedFields checks that the sign does not run into YSTEP.
    c.ChanBlkStep.XSTEP = -64, c.ChanBlkStep.YSTEP = 16;
    // The channel's registers are programmed without enabling the channel.
    c.enable = 0;
    return s;
}

// The printed check bounds the count by (1 << (N + 2)) - 1, with N read from the hardware. As 3
// passes and 4 is refused, N is 0 on this board.
TEST(CslDma, TagCountBoundFromTheContextRegister) {
    struct Case {
        uint8_t tag;
        CSL_Status want;
    } cases[] = {{15, CSL_ESYS_INVPARAMS}, {4, CSL_ESYS_INVPARAMS}, {3, CSL_SOK}, {0, CSL_SOK}};
    for (const Case& c : cases) {
        CSL_Status st = 0;
        uint32_t ctrl = 0;
        const std::string out = on_board([&] {
            CSL_UnitObj d{};
            CSL_simcopDmaOpen(&d, 0, 0);
            CSL_SimcopDmaSetup s = dma_setup();
            s.TagCnt = c.tag;
            // Were N taken from this field by mistake, the bound would be (1 << 5) - 1 = 31, and
            // the counts 4 and 15 would pass.
            s.ctrlBits0_1 = 3;  // an option of 0x1C, not the contexts
            st = CSL_simcopDmaHwSetup(&d, &s);
            ctrl = hw_read32(D + 0x1C);
        });
        EXPECT_EQ(st, c.want) << int(c.tag);
        if (c.want == CSL_SOK) {
            // The accepted count is stored in bits 4-7 of 0x1C, beside the two option bits set
            // above.
            EXPECT_EQ((ctrl >> 4) & 0xFu, c.tag);
            EXPECT_FALSE(has(out, "Error ::")) << out;
        } else {
            // The text is matched as printed, including its path setup->DmaCtrl.TagCnt, which
            // differs from the record's own field name. The channel checks below print
            // DmaChannelCtrl in the same way.
            EXPECT_TRUE(has(out, "Exiting because : ((setup->DmaCtrl.TagCnt > (1<< (NumofContexts+2))-1))\n")) << out;
        }
    }
}

// Three cases break two fields at once and expect the text of the one checked first: SMemOfst
// before BufAddr, BufAddr before BufOfst, and YNUM before XNUM. BufAddr 0x1000010 is a multiple of
// 16, so there it is the range and not the alignment that fails.
TEST(CslDma, ChannelChecksInOrder) {
    struct Case {
        const char* text;
        std::function<void(CSL_SimcopDmaChan&)> spoil;
    } cases[] = {
        {"((setup->DmaChannelCtrl[i].SMemOfst & 0xF)||(setup->DmaChannelCtrl[i].SMemOfst > 0x100000))",
         [](CSL_SimcopDmaChan& c) { c.SMemOfst = 8, c.BufAddr = 1; }},
        {"((setup->DmaChannelCtrl[i].BufAddr & 0xF)||(setup->DmaChannelCtrl[i].BufAddr > 0x1000000))",
         [](CSL_SimcopDmaChan& c) { c.BufAddr = 0x1000010u, c.BufOfst = 1; }},
        {"((setup->DmaChannelCtrl[i].BufOfst & 0xF)||(setup->DmaChannelCtrl[i].BufOfst > 0x1000000))",
         [](CSL_SimcopDmaChan& c) { c.BufOfst = 4; }},
        {"((setup->DmaChannelCtrl[i].ChanBlkSize.YNUM == 0 )||(setup->DmaChannelCtrl[i].ChanBlkSize.YNUM > MAX_13BIT ))",
         [](CSL_SimcopDmaChan& c) { c.ChanBlkSize.YNUM = 8192, c.ChanBlkSize.XNUM = 0; }},
        {"((setup->DmaChannelCtrl[i].ChanBlkSize.XNUM == 0 )||(setup->DmaChannelCtrl[i].ChanBlkSize.XNUM > MAX_14BIT ))",
         [](CSL_SimcopDmaChan& c) { c.ChanBlkSize.XNUM = 0; }},
        {"((setup->DmaChannelCtrl[i].ChanBlkStep.YSTEP < -8192 )||(setup->DmaChannelCtrl[i].ChanBlkStep.YSTEP > 8191 ))",
         [](CSL_SimcopDmaChan& c) { c.ChanBlkStep.YSTEP = -8193; }},
        {"((setup->DmaChannelCtrl[i].ChanBlkStep.XSTEP < -16384 )||(setup->DmaChannelCtrl[i].ChanBlkStep.XSTEP > 16383 ))",
         [](CSL_SimcopDmaChan& c) { c.ChanBlkStep.XSTEP = 16384; }},
        {"((setup->DmaChannelCtrl[i].Frame.YCNT == 0 )||(setup->DmaChannelCtrl[i].Frame.YCNT > MAX_10BIT ))",
         [](CSL_SimcopDmaChan& c) { c.Frame.YCNT = 1024; }},
        {"((setup->DmaChannelCtrl[i].Frame.XCNT == 0 )||(setup->DmaChannelCtrl[i].Frame.XCNT > MAX_10BIT ))",
         [](CSL_SimcopDmaChan& c) { c.Frame.XCNT = 0; }},
    };
    for (const Case& c : cases) {
        CSL_Status st = 0;
        const std::string out = on_board([&] {
            CSL_UnitObj d{};
            CSL_simcopDmaOpen(&d, 0, 0);
            CSL_SimcopDmaSetup s = dma_setup();
            // Only channel 0 is spoiled; it is the one channel dma_setup marks as present, and so
            // the one that is checked.
            c.spoil(s.chan[0]);
            st = CSL_simcopDmaHwSetup(&d, &s);
        });
        EXPECT_EQ(st, CSL_ESYS_INVPARAMS) << c.text;
        EXPECT_TRUE(has(out, std::string("Exiting because : ") + c.text + "\n")) << c.text << "\n" << out;
    }
    // The edges pass.
    CSL_Status st = -1;
    // The offset and address limits are inclusive: 0x100000 and 0x1000000 themselves pass. The
    // sizes, steps and frame counts stand at the last value of their fields, or at 1 for XCNT, the
    // lowest allowed.
    on_board([&] {
        CSL_UnitObj d{};
        CSL_simcopDmaOpen(&d, 0, 0);
        CSL_SimcopDmaSetup s = dma_setup();
        CSL_SimcopDmaChan& c = s.chan[0];
        c.SMemOfst = 0x100000, c.BufAddr = 0x1000000, c.BufOfst = 0x1000000;
        c.ChanBlkSize.YNUM = 8191, c.ChanBlkSize.XNUM = 16383;
        c.ChanBlkStep.YSTEP = -8192, c.ChanBlkStep.XSTEP = -16384;
        c.Frame.YCNT = 1023, c.Frame.XCNT = 1;
        st = CSL_simcopDmaHwSetup(&d, &s);
    });
    EXPECT_EQ(st, CSL_SOK);
}

// Channel 0's registers and the line enables from the channel table; a
// disabled channel with fields no check would pass is neither read nor
// written.
TEST(CslDma, GoldenChannelAndDisabledChannelsUntouched) {
    uint32_t r[10] = {}, en0 = 0, en1 = 0;
    uint64_t ch1 = 0;
    on_board(
        [&] {
            CSL_UnitObj d{};
            CSL_simcopDmaOpen(&d, 0, 0);
            CSL_SimcopDmaSetup s = dma_setup();
            // Joins the frame-done enable already in dma_setup, so two different event bits of the
            // same channel are expected in each line register.
            s.chan[0].IRQConfig.BlockDone.IRQEnableSet = 1;
            s.OCP_ERROR = 1;
            CSL_SimcopDmaChan& off = s.chan[1];
            off.present = 0;
            off.ChanBlkSize.XNUM = 0;  // would be refused if examined
            off.enable = 1;
            // Copies the channel with its zero XNUM and its enable, so channel 5 would be refused
            // too if a present value of 2 counted as present.
            s.chan[5] = s.chan[1];
            s.chan[5].present = 2;  // only 1 programmes a channel
            EXPECT_EQ(CSL_simcopDmaHwSetup(&d, &s), CSL_SOK);
            // Ten words from 0x80 reach 0xA4 and channel 1 begins at 0xB0, so these reads do not
            // disturb the zero count expected for channels 1 and 5.
            for (uint32_t k = 0; k < 10; ++k) r[k] = hw_read32(D + 0x80 + 4 * k);
            en0 = hw_read32(D + 0x28), en1 = hw_read32(D + 0x38);
        },
        [&](sim::Board& b) {
            // Reads are counted along with writes, since a read-modify-write that put back the
            // same value would leave the contents unchanged.
            for (uint32_t c : {1u, 5u})
                for (uint32_t off = 0; off < 0x30; off += 4)
                    ch1 += b.bus().reads(D + 0x80 + 0x30 * c + off) + b.bus().writes(D + 0x80 + 0x30 * c + off);
        });
    EXPECT_EQ(ch1, 0u);
    // Bit 0 is left out of the comparison. The rest is trigA at bit 17, chain at bit 12 and
    // direction at bit 5.
    EXPECT_EQ(r[0] & ~1u, (4u << 17) | (0x11u << 12) | (1u << 5));
    EXPECT_EQ(r[1], 0x80001000u);
    EXPECT_EQ(r[2], 640u);
    // The buffer side has its offset before its address, the reverse of the system-memory pair at
    // 0x84 and 0x88. The values 64 and 0x8000 differ, so an exchange would be noticed.
    EXPECT_EQ(r[3], 64u) << "BufOfst at 0x8C";
    EXPECT_EQ(r[4], 0x8000u) << "BufAddr at 0x90";
    EXPECT_EQ(r[5], (16u << 16) | 64u);
    EXPECT_EQ(r[6], (30u << 16) | 10u);
    // line 0 and line 1: frame done 24 and block done 16 of channel 0; the
    // OCP error (bit 0) on line 1 only
    EXPECT_EQ(en0, (1u << 24) | (1u << 16));
    EXPECT_EQ(en1, (1u << 24) | (1u << 16) | 1u);
}

TEST(CslDma, StepsAreSignedFields) {
    uint32_t step = 0;
    on_board([&] {
        CSL_UnitObj d{};
        CSL_simcopDmaOpen(&d, 0, 0);
        CSL_SimcopDmaSetup s = dma_setup();
        EXPECT_EQ(CSL_simcopDmaHwSetup(&d, &s), CSL_SOK);
        step = hw_read32(D + 0x80 + 0x24);
    });
    // -64 cut to 15 bits is 0x7FC0, giving 0x00107FC0. Uncut, the sign bits would fill the upper
    // half and destroy the YSTEP of 16.
    EXPECT_EQ(step, (16u << 16) | (uint32_t(-64) & 0x7FFFu));
}

TEST(CslDma, InterruptEnableSetter) {
    // The bit is 16 + channel for block done and 24 + channel for frame done, so channel 3 gives
    // bit 19 and channel 7 bit 31. The OCP error is bit 0 whatever the channel. Channel 8 and
    // event 3 are refused with their own codes and must leave the register at 0.
    struct Case {
        uint32_t line, chan, event, value;
        CSL_Status want;
        uint32_t reg, bits;
    } cases[] = {{1, 3, CSL_DMA_BLOCK_DONE, 1, CSL_SOK, 0x38, 1u << 19},
                 {0, 7, CSL_DMA_FRAME_DONE, 3, CSL_SOK, 0x28, 1u << 31},
                 {1, 6, CSL_DMA_OCP_ERROR, 1, CSL_SOK, 0x38, 1u},
                 {0, 2, CSL_DMA_FRAME_DONE, 2, CSL_SOK, 0x28, 0},  // bit 0 of the value
                 {0, 8, CSL_DMA_FRAME_DONE, 1, CSL_ESYS_BADCHAN, 0x28, 0},
                 {0, 1, 3, 1, CSL_ESYS_BADEVENT, 0x28, 0}};
    for (const Case& c : cases) {
        CSL_Status st = 0, stNull = 0;
        uint32_t reg = 0;
        on_board([&] {
            CSL_UnitObj d{};
            CSL_simcopDmaOpen(&d, 0, 0);
            st = _CSL_simcopDmaIRQEnableSet_Set(&d, c.line, c.chan, c.event, c.value);
            // Follows the valid call on the same board, so the register read next also shows that
            // a null handle disturbed nothing.
            stNull = _CSL_simcopDmaIRQEnableSet_Set(nullptr, c.line, c.chan, c.event, c.value);
            reg = hw_read32(D + c.reg);
        });
        EXPECT_EQ(st, c.want) << c.chan << " " << c.event;
        EXPECT_EQ(stNull, CSL_ESYS_INVPARAMS);
        EXPECT_EQ(reg, c.bits) << c.chan << " " << c.event;
    }
}

TEST(CslDma, InitWritesTheResetValues) {
    uint32_t ctrl = 0, sysc = 0, chan = 0, bsize = 0;
    CSL_Status st = 0, stNull = 0;
    on_board([&] {
        CSL_UnitObj d{};
        CSL_simcopDmaOpen(&d, 0, 0);
        // Puts a non-zero value into channel 4's block size first, so that the 0 read afterwards
        // is proof that the init call cleared it.
        hw_write32(D + 0x80 + 0x30 * 4 + 0x14, 0x12345678u);
        st = CSL_simcopDmaInit(&d);
        stNull = CSL_simcopDmaInit(nullptr);
        ctrl = hw_read32(D + 0x1C), sysc = hw_read32(D + 0x10), chan = hw_read32(D + 0x80 + 0x30 * 4);
        bsize = hw_read32(D + 0x80 + 0x30 * 4 + 0x14);
    });
    EXPECT_EQ(st, CSL_SOK);
    // A null handle gives a different code here than in the interrupt setter, which answers
    // CSL_ESYS_INVPARAMS.
    EXPECT_EQ(stNull, CSL_ESYS_BADHANDLE);
    // 0x30 puts 3 into the tag count of bits 4-7, the highest count that the bound test above
    // accepts.
    EXPECT_EQ(ctrl, 0x30u);
    EXPECT_EQ(sysc, 0x20u);
    EXPECT_EQ(chan, 0u);
    EXPECT_EQ(bsize, 0u);
}

// ---- variable-length coder ---------------------------------------------------------------

CSL_VlcdjSetup vlcd_setup(uint8_t mode) {
    // Fills encoder and decoder fields with values that pass, whichever direction is chosen,
    // because the range checks cover both halves of the record in either mode.
    CSL_VlcdjSetup s;
    memset(&s, 0, sizeof s);
    s.reg0 = 0x5A;
    // 0 encodes and 1 decodes; 2 is used by one test as a direction that does not exist.
    s.mode = mode;
    s.nRben = 1;
    s.nEncNmcus = 7;
    s.pEncBitptr = 8;
    s.pEncCbufEnd = 3072;
    s.pEncQmr = 128;
    s.pEncVlctbl = 0x400;
    s.nDecNmcus = 63;
    s.pDecBitptr = 8;
    s.pDecCbufStart = 1024;
    // 0xFFC is the highest multiple of 4 that fits in 12 bits, so this entry sits right on the
    // limit of its check.
    s.pDecDcdtbl[3] = 0xFFC;
    s.nDecDcpred[1] = 0x123, s.nDecDcpred[2] = 0xABC;
    return s;
}

// Fields of the direction not in use are still checked, as the first case and the misaligned
// decoder table show. The pairs around a limit, 8 and 9 for pEncBitptr and 1024 and 1000 for
// pDecCbufStart, separate the accepted from the refused side.
TEST(CslVlcd, RangeChecksBothDirections) {
    struct Case {
        const char* name;
        uint8_t mode;
        std::function<void(CSL_VlcdjSetup&)> change;
        const char* text;  // nullptr: passes
    } cases[] = {
        {"decoder with an encoder field out of range", 1, [](CSL_VlcdjSetup& s) { s.nEncRstPhase = 1024; },
         "(setup->nEncRstPhase <= MAX_10BIT)"},
        {"pEncBitptr 8", 0, [](CSL_VlcdjSetup& s) { s.pEncBitptr = 8; }, nullptr},
        {"pEncBitptr 9", 0, [](CSL_VlcdjSetup& s) { s.pEncBitptr = 9; }, "(setup->pEncBitptr <= 8)"},
        {"pDecCbufStart 1024", 1, [](CSL_VlcdjSetup& s) { s.pDecCbufStart = 1024; }, nullptr},
        {"pDecCbufStart 1000", 1, [](CSL_VlcdjSetup& s) { s.pDecCbufStart = 1000; },
         "((setup->pDecCbufStart <= MAX_12BIT) && ((setup->pDecCbufStart % 1024) == 0))"},
        {"encoder with a decoder table misaligned", 0, [](CSL_VlcdjSetup& s) { s.pDecDcdtbl[2] = 2; },
         "((setup->pDecDcdtbl[2] <= MAX_12BIT) && ((setup->pDecDcdtbl[2] % 4) == 0))"},
        {"nClrrb 2 before nEncNmcus 64", 0, [](CSL_VlcdjSetup& s) { s.nClrrb = 2, s.nEncNmcus = 64; },
         "(setup->nClrrb <= MAX_1BIT)"},
        {"pEncQmr 512", 0, [](CSL_VlcdjSetup& s) { s.pEncQmr = 512; },
         "((setup->pEncQmr <= MAX_9BIT) && ((setup->pEncQmr % 128) == 0))"},
    };
    for (const Case& c : cases) {
        CSL_Status st = 0;
        const std::string out = on_board([&] {
            CSL_UnitObj v{};
            CSL_VlcdjOpen(&v, 0, 0);
            CSL_VlcdjSetup s = vlcd_setup(c.mode);
            c.change(s);
            st = CSL_VlcdjHwSetup(&v, &s);
        });
        if (!c.text) {
            EXPECT_EQ(st, CSL_SOK) << c.name << out;
            continue;
        }
        EXPECT_EQ(st, CSL_ESYS_INVPARAMS) << c.name;
        // This unit prints no space between "Error ::" and the status name, unlike the others, so
        // the search text cannot be shared with them.
        EXPECT_TRUE(has(out, "Error ::CSL_ESYS_INVPARAMS:: ")) << c.name << out;
        // The text here is the condition that has to hold, followed by "requirement is not met";
        // the other units print the condition that was found to be true and caused the refusal.
        EXPECT_TRUE(has(out, std::string(" : CSL_VlcdjHwSetup : ")) &&
                    has(out, std::string(":: Exiting because : ") + c.text + " ::requirement is not met\n"))
            << c.name << "\n" << out;
    }
}

// An unknown direction passes the range checks and is only turned down once registers 0x00 and
// 0x04 are written. The caller gets an error status without a console line, and a partly
// programmed unit.
TEST(CslVlcd, DirectionTwoAfterTheCommonRegisters) {
    CSL_Status st = 0;
    uint32_t r0 = 0, r4 = 0;
    uint64_t enc = 0, dec = 0;
    const std::string out = on_board(
        [&] {
            CSL_UnitObj v{};
            CSL_VlcdjOpen(&v, 0, 0);
            CSL_VlcdjSetup s = vlcd_setup(2);
            st = CSL_VlcdjHwSetup(&v, &s);
            r0 = hw_read32(CSL_VLCDJ_REGS), r4 = hw_read32(CSL_VLCDJ_REGS + 4);
        },
        [&](sim::Board& b) {
            // The loops count writes in the encoder's registers, 0x08 to 0x2C, and the decoder's,
            // 0x40 to 0x60; neither block may be touched.
            for (uint32_t off = 0x08; off <= 0x2C; off += 4) enc += b.bus().writes(CSL_VLCDJ_REGS + off);
            for (uint32_t off = 0x40; off <= 0x60; off += 4) dec += b.bus().writes(CSL_VLCDJ_REGS + off);
        });
    EXPECT_EQ(st, CSL_ESYS_INVPARAMS);
    EXPECT_FALSE(has(out, "Error ::")) << out;
    EXPECT_EQ(r0, 0x5Au);
    EXPECT_EQ(r4, 1u << 6) << "nRben; the direction bit takes bit 0 of 2";
    EXPECT_EQ(enc + dec, 0u);
}

// The decoder's registers from the register table.
TEST(CslVlcd, GoldenDecoderImage) {
    // Indexed by offset / 4, so each expectation below can name the register's offset. Apart from
    // r[1], only the decoder's registers are read.
    uint32_t r[0x68 / 4] = {};
    on_board([&] {
        CSL_UnitObj v{};
        CSL_VlcdjOpen(&v, 0, 0);
        CSL_VlcdjSetup s = vlcd_setup(1);
        s.nDecFormat = 2, s.nDecRsten = 1;
        s.nDecDcpred[0] = 0x7FF;
        s.pDecByteptr = 0x345, s.pDecBitptr = 5;
        s.pDecCbufEnd = 3072;
        s.pDecDct = 0x2A0, s.pDecQmr = 0x180;
        s.pDecCtrltbl = 0x800;
        s.pDecDcdtbl[0] = 4, s.pDecDcdtbl[1] = 8, s.pDecDcdtbl[2] = 12;
        EXPECT_EQ(CSL_VlcdjHwSetup(&v, &s), CSL_SOK);
        for (uint32_t off = 0x40; off < 0x64; off += 4) r[off / 4] = hw_read32(CSL_VLCDJ_REGS + off);
        r[1] = hw_read32(CSL_VLCDJ_REGS + 4);
    });
    // The decoder direction sets bit 1, and nRben from vlcd_setup sets bit 6.
    EXPECT_EQ(r[1], (1u << 1) | (1u << 6));
    // Format 2 in the low bits, nDecRsten at bit 2 and the 63 of nDecNmcus from bit 8.
    EXPECT_EQ(r[0x40 / 4], 2u | (1u << 2) | (63u << 8));
    EXPECT_EQ(r[0x44 / 4], 0x7FFu);
    // The first predictor has a word to itself, while the second and third share this one.
    EXPECT_EQ(r[0x48 / 4], 0x123u | (0xABCu << 16));
    EXPECT_EQ(r[0x4C / 4], 0x345u | (5u << 16));
    EXPECT_EQ(r[0x50 / 4], 1024u | (3072u << 16));
    EXPECT_EQ(r[0x54 / 4], 0x2A0u | (0x180u << 16));
    EXPECT_EQ(r[0x58 / 4], 0x800u);
    // The four table addresses are packed two to a word, the even index in the lower half.
    EXPECT_EQ(r[0x5C / 4], 4u | (8u << 16));
    EXPECT_EQ(r[0x60 / 4], 12u | (0xFFCu << 16));
}

// ---- transform and rotation ----------------------------------------------------------------

TEST(CslDctRot, FieldsIntoTheirBits) {
    uint32_t dct[5] = {}, rotA[10] = {}, rotB[10] = {};
    CSL_Status nul[3] = {};
    const std::string out = on_board([&] {
        CSL_UnitObj d{}, r{};
        CSL_dctOpen(&d, 0, 0);
        CSL_rotOpen(&r, 0, 0);
        CSL_DctSetup ds{};
        ds.reg04Bit0 = 1, ds.bit5 = 1, ds.nMcus = 0x3F, ds.direction = 1, ds.colorFormat = 3;
        // Both positions are wider than their fields, so the expected words show which bits
        // survive.
        ds.srcPos = 0x1FF, ds.dstPos = 0xFFFF;
        EXPECT_EQ(CSL_dctHwSetup(&d, &ds), CSL_SOK);
        for (uint32_t k = 0; k < 5; ++k) dct[k] = hw_read32(CSL_DCT_REGS + 4 * k);
        // Known values go into the two chroma address registers before any set-up, so that leaving
        // them alone can be seen.
        hw_write32(CSL_ROT_REGS + 0x20, 0x1111u);
        hw_write32(CSL_ROT_REGS + 0x24, 0x2222u);
        // The order matters: format 3 must run first, while the planted chroma values are still
        // there, because format 4 overwrites them.
        for (uint8_t fmt : {3, 4}) {
            CSL_RotSetup rs{};
            rs.reg04Bit0 = 1, rs.bit9 = 1, rs.rotation = 2, rs.format = fmt, rs.nMcus = 0xF;
            rs.width = 0xFFF, rs.height = 16, rs.srcLuma = 0xFFFF, rs.srcPitch = 0xFFFF, rs.dstLuma = 0x100;
            rs.dstPitch = 32, rs.srcChroma = 0x3333, rs.dstChroma = 0x4444;
            EXPECT_EQ(CSL_rotHwSetup(&r, &rs), CSL_SOK);
            uint32_t* o = fmt == 3 ? rotA : rotB;
            for (uint32_t k = 0; k < 10; ++k) o[k] = hw_read32(CSL_ROT_REGS + 4 * k);
        }
        // A handle that exists but has no register address; it must be refused as well, with a
        // text of its own.
        CSL_UnitObj empty{};
        CSL_RotSetup rs{};
        nul[0] = CSL_rotHwSetup(nullptr, &rs);
        nul[1] = CSL_rotHwSetup(&empty, &rs);
        // The handle is valid here, so the refusal is due to the missing record alone.
        nul[2] = CSL_dctHwSetup(&d, nullptr);
    });
    EXPECT_EQ(dct[1], 1u);
    EXPECT_EQ(dct[2], 1u | (3u << 1) | (1u << 5) | (0x3Fu << 8));
    // 0x1FF loses its top bit, and the remaining 0xFF moved up by 5 gives 0x1FE0.
    EXPECT_EQ(dct[3], 0x1FE0u) << "the low 8 bits of field 6 in bits 5-12";
    // From 0xFFFF only bits 4 to 13 are left.
    EXPECT_EQ(dct[4], 0x3FF0u);
    EXPECT_EQ(rotA[2], 2u | (3u << 4) | (1u << 9) | (0xFu << 12));
    EXPECT_EQ(rotA[3], 0xFFFu | (16u << 16));
    // The luma address is cut to 14 bits, while the pitch in the next word keeps all 16.
    EXPECT_EQ(rotA[4], 0x3FFFu);
    EXPECT_EQ(rotA[5], 0xFFFFu);
    EXPECT_EQ(rotA[6], 0x100u);
    EXPECT_EQ(rotA[7], 32u);
    EXPECT_EQ(rotA[8], 0x1111u) << "kept: field 4 is not 4";
    EXPECT_EQ(rotA[9], 0x2222u);
    EXPECT_EQ(rotB[8], 0x3333u);
    // 0x4444 without its top two bits is 0x0444; 0x3333 already fits and comes through whole.
    EXPECT_EQ(rotB[9], 0x0444u) << "14 bits";
    for (CSL_Status s : nul) EXPECT_EQ(s, CSL_ESYS_INVPARAMS);
    EXPECT_TRUE(has(out, "Exiting because : (hndl == NULL)\n"));
    EXPECT_TRUE(has(out, "Exiting because : (hndl->regs == NULL)\n"));
    EXPECT_TRUE(has(out, " : CSL_dctHwSetup : ") && has(out, "Exiting because : (setup == NULL)\n"));
}

// ---- lens-distortion correction -----------------------------------------------------------

CSL_LdcSetup ldc_setup() {
    // Gives a record that passes every check. Data format 1 with Bayer format 1 demands a block
    // width that is a multiple of 64, and the frame of 640 by 480 divides evenly into blocks of 64
    // by 16.
    CSL_LdcSetup s;
    memset(&s, 0, sizeof s);
    s.en = 1;
    s.data_format = 1, s.bayer_format = 1;
    // Bases and line offsets must be multiples of 32, as the checks with 0x1F require; 1280 is 40
    // times 32.
    s.frame_rdbase = 0x80000000u, s.frame_rdoffset = 1280;
    s.frame_sizeh = 480, s.frame_sizew = 640;
    s.ld_inity = 2, s.ld_initx = 4;
    s.frame_wrbase = 0x80100000u, s.frame_wroffset = 1280;
    s.ld_rth = 16383, s.ld_const_md = 1, s.ld_yint_typ = 1, s.ld_initc = 3, s.ld_t = 15;
    s.ld_v0 = 240, s.ld_h0 = 320;
    // ld_khL is wider than its 8-bit field on purpose: 0x144 must arrive as 0x44 without touching
    // ld_khR next to it.
    s.ld_kvL = 0x11, s.ld_kvU = 0x22, s.ld_khR = 0x33, s.ld_khL = 0x144;
    s.ld_pixelpad = 4, s.ld_obh = 16, s.ld_obw = 64;
    // The coefficients sit at or near the ends of their ranges and include negative ones, so both
    // the cutting to field width and the sign are exercised.
    s.affine_a = 4096, s.affine_b = -4096, s.affine_c = -2, s.affine_d = 8191, s.affine_e = -8192, s.affine_f = 0x7FFF;
    // Each entry differs from its neighbours, so a table written with a shift or a wrong stride
    // would be noticed.
    for (int i = 0; i < 256; ++i) s.ld_lut[i] = uint16_t(8192 + i);
    return s;
}

CSL_UnitObj ldc_handle() {
    // Filled in by hand instead of by an open call; the set-up then works from these three fields,
    // with instance and open mode 0.
    CSL_UnitObj h{};
    h.blockId = CSL_BLOCK_LDC, h.regs = CSL_LDC_REGS, h.mem = CSL_LDC_LUT;
    return h;
}

// Where a case breaks two rules, the text expected is that of the earlier check: frame height
// before start column, column before row, write base before read base. Width 1000 with block width
// 48 also breaks the multiple-of-64 rule, yet the remainder check answers first. A block width of
// 0 must be caught by the range check, since the remainder would divide by zero.
TEST(CslLdc, ChecksInOrderWithTheirLines) {
    struct Case {
        const char* name;
        std::function<void(CSL_LdcSetup&)> change;
        const char* text;  // nullptr: passes
    } cases[] = {
        {"Bayer 1, block width 32", [](CSL_LdcSetup& s) { s.ld_obw = 32; }, "setup->ld_obw & 0x3F"},
        {"Bayer 1, block width 64", [](CSL_LdcSetup& s) { s.ld_obw = 64; }, nullptr},
        {"Bayer 2, block width 32", [](CSL_LdcSetup& s) { s.bayer_format = 2, s.ld_obw = 32; }, nullptr},
        {"Bayer 0, block width 16", [](CSL_LdcSetup& s) { s.bayer_format = 0, s.ld_obw = 16; }, nullptr},
        {"4:2:0, block width 16", [](CSL_LdcSetup& s) { s.data_format = 2, s.ld_obw = 16; }, "setup->ld_obw & 0x1F"},
        {"format 0, block width 8", [](CSL_LdcSetup& s) { s.data_format = 0, s.ld_obw = 8; }, "setup->ld_obw & 0xF"},
        {"block height 0", [](CSL_LdcSetup& s) { s.ld_obh = 0; },
         "setup->ld_obh < 1 || setup->ld_obh & 0x1 || setup->ld_obh > setup->frame_sizeh"},
        {"block width 0", [](CSL_LdcSetup& s) { s.ld_obw = 0; }, "setup->ld_obw < 1 || setup->ld_obw > setup->frame_sizew"},
        {"width 1000, block width 48", [](CSL_LdcSetup& s) { s.frame_sizew = 1000, s.ld_obw = 48; },
         "(setup->frame_sizew % setup->ld_obw)"},
        {"height above 16383 first", [](CSL_LdcSetup& s) { s.frame_sizeh = 16384, s.ld_initx = 1; },
         "(setup->frame_sizeh > 16383)"},
        {"odd start column", [](CSL_LdcSetup& s) { s.ld_initx = 3, s.ld_inity = 1; }, "(setup->ld_initx & 0x1)"},
        {"odd start row", [](CSL_LdcSetup& s) { s.ld_inity = 1; }, "(setup->ld_inity & 0x0001)"},
        {"write base before read base", [](CSL_LdcSetup& s) { s.frame_wrbase += 16, s.frame_rdbase += 16; },
         "setup->frame_wrbase & 0x1F"},
        {"read offset", [](CSL_LdcSetup& s) { s.frame_rdoffset = 1290; }, "setup->frame_rdoffset & 0x1F"},
        {"chroma base ignored outside 4:2:0", [](CSL_LdcSetup& s) { s.frame_rdbase420c = 3; }, nullptr},
        {"chroma read base in 4:2:0", [](CSL_LdcSetup& s) { s.data_format = 2, s.frame_rdbase420c = 3; },
         "setup->frame_rdbase420c & 0x1F"},
        {"right shift 16", [](CSL_LdcSetup& s) { s.ld_t = 16; }, "setup->ld_t > 15"},
        {"pixel padding 1", [](CSL_LdcSetup& s) { s.ld_pixelpad = 1; }, "setup->ld_pixelpad < 2 || setup->ld_pixelpad > 15"},
        {"odd block height", [](CSL_LdcSetup& s) { s.ld_obh = 15, s.frame_sizeh = 450; },
         "setup->ld_obh < 1 || setup->ld_obh & 0x1 || setup->ld_obh > setup->frame_sizeh"},
        {"affine a 8192", [](CSL_LdcSetup& s) { s.affine_a = 8192; }, "setup->affine_a < -8192 || setup->affine_a > 8191"},
        {"affine e -8193", [](CSL_LdcSetup& s) { s.affine_e = -8193; }, "setup->affine_e < -8192 || setup->affine_e > 8191"},
        {"affine c and f unchecked", [](CSL_LdcSetup& s) { s.affine_c = -32768, s.affine_f = 32767; }, nullptr},
    };
    for (const Case& c : cases) {
        CSL_Status st = 0;
        uint64_t writes = 0;
        const std::string out = on_board(
            [&] {
                CSL_UnitObj h = ldc_handle();
                CSL_LdcSetup s = ldc_setup();
                // Applied to a good record. The odd block height also sets the frame height to
                // 450, a multiple of 15, so that only the oddness is wrong.
                c.change(s);
                st = CSL_ldcHwSetup(&h, &s);
            },
            [&](sim::Board& b) {
                for (uint32_t off = 0; off < 0x50; off += 4) writes += b.bus().writes(CSL_LDC_REGS + off);
            });
        if (!c.text) {
            EXPECT_EQ(st, CSL_SOK) << c.name << out;
            continue;
        }
        EXPECT_EQ(st, CSL_ESYS_INVPARAMS) << c.name;
        EXPECT_TRUE(has(out, "Error :: CSL_ESYS_INVPARAMS:: ") && has(out, " : CSL_ldcHwSetup : ") &&
                    has(out, std::string(":: Exiting because : ") + c.text + "\n"))
            << c.name << "\n" << out;
        // Unlike the direction check of the variable-length coder, a refusal here leaves the unit
        // entirely as it was.
        EXPECT_EQ(writes, 0u) << c.name << ": checks come before every write";
    }
}

TEST(CslLdc, GoldenImageAndTheTable) {
    // The set-up must succeed with mapping off as well as on; the flag appears in bit 1 of 0x04
    // and decides whether the table is loaded.
    for (uint8_t mapen : {0, 1}) {
        uint32_t r[0x50 / 4] = {};
        uint16_t lut[3] = {};
        uint64_t lutWrites = 0;
        on_board(
            [&] {
                // Starting from all ones shows both failures: a field not cleared before it is
                // written, and a neighbouring bit cleared by mistake.
                for (uint32_t off = 0; off < 0x50; off += 4) hw_write32(CSL_LDC_REGS + off, 0xFFFFFFFFu);
                CSL_UnitObj h = ldc_handle();
                CSL_LdcSetup s = ldc_setup();
                s.ldmapen = mapen;
                EXPECT_EQ(CSL_ldcHwSetup(&h, &s), CSL_SOK);
                for (uint32_t off = 0; off < 0x50; off += 4) r[off / 4] = hw_read32(CSL_LDC_REGS + off);
                // The first, second and last entries; entries are 16 bits wide, so number 255 lies
                // at byte 510.
                lut[0] = hw_read16(CSL_LDC_LUT), lut[1] = hw_read16(CSL_LDC_LUT + 2), lut[2] = hw_read16(CSL_LDC_LUT + 510);
            },
            [&](sim::Board& b) {
                for (uint32_t off = 0; off < 512; off += 2) lutWrites += b.bus().writes(CSL_LDC_LUT + off);
            });
        // From the register table; bits outside the fields keep the 1s
        // written before.
        EXPECT_EQ(r[0x04 / 4], 0xFFFFFF84u | 1u | (uint32_t(mapen) << 1) | (1u << 3) | (1u << 5)) << int(mapen);
        EXPECT_EQ(r[0x08 / 4], 0x80000000u);
        EXPECT_EQ(r[0x0C / 4], 1280u);
        // The mask keeps the top two bits of each half, as width and height are 14-bit fields.
        EXPECT_EQ(r[0x10 / 4], 0xC000C000u | 640u | (480u << 16));
        EXPECT_EQ(r[0x14 / 4], 0xC000C000u | 4u | (2u << 16));
        EXPECT_EQ(r[0x18 / 4], 0x80100000u);
        EXPECT_EQ(r[0x1C / 4], 1280u);
        EXPECT_EQ(r[0x20 / 4], 0xFFFFFFFFu) << "the chroma bases only in 4:2:0";
        EXPECT_EQ(r[0x28 / 4], 0xC000FF00u | 15u | (3u << 4) | (1u << 6) | (1u << 7) | (16383u << 16));
        EXPECT_EQ(r[0x2C / 4], 0xC000C000u | 320u | (240u << 16));
        EXPECT_EQ(r[0x30 / 4], 0x44u | (0x33u << 8) | (0x22u << 16) | (0x11u << 24));
        EXPECT_EQ(r[0x34 / 4], 0xFFF00000u | 64u | (16u << 8) | (4u << 16));
        // -4096 is 0xF000 in 16 bits and 0x3000 once cut to 14 bits.
        EXPECT_EQ(r[0x44 / 4], 0xC000C000u | 0x1000u | (0x3000u << 16)) << "-4096 as 0x3000";
        // affine_c takes the full 16 bits, so -2 is 0xFFFE, and affine_d takes 14. The same holds
        // for affine_f and affine_e in the next word, which is why c and f need no range check:
        // every 16-bit value fits.
        EXPECT_EQ(r[0x48 / 4], 0xC0000000u | 0xFFFEu | (0x1FFFu << 16));
        EXPECT_EQ(r[0x4C / 4], 0x0000C000u | 0x2000u | (0x7FFFu << 16));
        if (mapen) {
            EXPECT_EQ(lutWrites, 256u);
            EXPECT_EQ(lut[0], 8192u);
            EXPECT_EQ(lut[1], 8193u);
            EXPECT_EQ(lut[2], 8192u + 255u);
        } else {
            EXPECT_EQ(lutWrites, 0u) << "ldmapen 0 leaves the table memory alone";
        }
    }
}

TEST(CslLdc, SettersChangeOnlyTheirField) {
    uint32_t v = 0;
    CSL_Status nul = 0, nullTable = 0;
    on_board([&] {
        CSL_UnitObj h = ldc_handle();
        hw_write32(CSL_LDC_REGS + 0x30, 0x12345678u);
        // Only the low 8 bits of 0x1AB are used, and they replace bits 8-15: 0x12345678 becomes
        // 0x1234AB78.
        EXPECT_EQ(_CSL_ldcSetScalingFactorKhr(&h, 0x1AB), CSL_SOK);
        v = hw_read32(CSL_LDC_REGS + 0x30);
        nul = _CSL_ldcSetOBW(nullptr, 1);
        // The handle is good and the table is missing, which gives a different code from the null
        // handle above.
        nullTable = _CSL_ldcSetLUT(&h, nullptr);
    });
    EXPECT_EQ(v, 0x1234AB78u);
    EXPECT_EQ(nul, CSL_ESYS_BADHANDLE);
    EXPECT_EQ(nullTable, CSL_ESYS_INVPARAMS);
}

// ---- noise filter -------------------------------------------------------------------------

TEST(CslNsf, GroupsThenTheEnableAndFieldWidths) {
    // Most values are wider than their fields, so the register image reveals each field's width;
    // those that fit, such as 0x1234, must come through unchanged.
    uint16_t addr[7] = {0xFFFF, 0x1234, 2, 3, 4, 5, 0xBEEF};
    uint16_t thr[18], shd[16], ee[12], ds[4] = {0xFF, 0xFF, 0xFFFF, 0x155};
    for (int i = 0; i < 18; ++i) thr[i] = 0xFFFF;
    for (int i = 0; i < 16; ++i) shd[i] = 0xFFFF;
    // The first entry of each group of four goes into a 3-bit field and is given one bit too many.
    // The others carry their index, so an entry in the wrong register would be recognised.
    for (int i = 0; i < 12; ++i) ee[i] = uint16_t(i % 4 == 0 ? 0xF : 0x1000 + i);
    std::vector<sim::Bus::LoggedWrite> log;
    uint16_t r[0x6A / 2] = {};
    on_board(
        [&] {
            CSL_UnitObj n{};
            CSL_nf2Open(&n, 0, 0);
            CSL_Nf2Setup s{};
            for (int f = 0; f < 15; ++f) s.flag[f] = 1;
            // Has a register of its own, 0x48, and the value 2 tells it from the other flags,
            // which are all 1.
            s.flag[14] = 2;
            s.address_config = addr, s.threshold_config = thr, s.shading_config = shd, s.edge_config = ee;
            s.desaturation_config = ds;
            EXPECT_EQ(CSL_nf2HwSetup(&n, &s), CSL_SOK);
            for (uint32_t off = 0; off < 0x6A; off += 2) r[off / 2] = hw_read16(CSL_NSF_REGS + off);
        },
        [&](sim::Board& b) { log = b.bus().logged_writes(); },
        [&](sim::Board& b) { b.bus().log_writes(CSL_NSF_REGS, 0x80); });
    // An empty log has no last write, so the test has to stop here before it calls back().
    ASSERT_FALSE(log.empty());
    // Bit 0 of 0x00 is set by the last write alone.
    for (size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].addr == CSL_NSF_REGS) {
            EXPECT_EQ(log[i].value & 1u, 0u) << "write " << i;
        }
    // The enabling write must be the very last one, so the filter is never switched on with part
    // of its configuration still missing.
    EXPECT_EQ(log.back().addr, CSL_NSF_REGS);
    EXPECT_EQ(log.back().value & 1u, 1u);
    // Bit 6 is the only one of bits 0-14 left clear, as no flag is stored there: 0x7FFF without
    // 0x40 is 0x7FBF.
    EXPECT_EQ(r[0], 0x7FBFu) << "flags 1-13 at bits 1-5, 7, 8, 9-14 and the enable";
    EXPECT_EQ(r[0x48 / 2], 2u);
    EXPECT_EQ(r[1], 0x3FFFu);
    EXPECT_EQ(r[2], 0x1234u);
    EXPECT_EQ(r[0x62 / 2], 0xBEEFu);
    EXPECT_EQ(r[0x0E / 2], 0x3FFu) << "an even threshold cut to 10 bits";
    EXPECT_EQ(r[0x10 / 2], 0x1FFu) << "an odd threshold cut to 9 bits";
    // Threshold i lies at 0x0E + 2 i, so number 17 is at 0x30; it is odd and therefore 9 bits
    // wide.
    EXPECT_EQ(r[0x30 / 2], 0x1FFu) << "threshold 17";
    EXPECT_EQ(r[0x32 / 2], 0x3FFFu);
    EXPECT_EQ(r[0x36 / 2], 0x1FFFu);
    EXPECT_EQ(r[0x3E / 2], 0x3FFFu);
    EXPECT_EQ(r[0x40 / 2], 0x3FF0u);
    EXPECT_EQ(r[0x42 / 2], 0xFFu);
    EXPECT_EQ(r[0x44 / 2], 0x1FFFu);
    EXPECT_EQ(r[0x46 / 2], 0x1FFu);
    EXPECT_EQ(r[0x4A / 2], 7u);
    EXPECT_EQ(r[0x4C / 2], 0x1001u);
    EXPECT_EQ(r[0x5A / 2], 7u);
    EXPECT_EQ(r[0x60 / 2], 0x100Bu);
    // The first two desaturation values share one word with 6 bits each, so 0xFF and 0xFF become
    // 0x3F3F.
    EXPECT_EQ(r[0x64 / 2], 0x3F3Fu);
    EXPECT_EQ(r[0x66 / 2], 0x3FFu);
    EXPECT_EQ(r[0x68 / 2], 0x155u);
}

TEST(CslNsf, AMissingGroupStopsBeforeTheEnable) {
    CSL_Status st = 0;
    // Starts with bit 0 set, so the check for a clear enable fails if the register was never read.
    uint16_t r0 = 0xFFFF;
    // One zero array stands in for several groups; 18 entries are enough for the longest, the
    // thresholds.
    uint16_t g[18] = {};
    const std::string out = on_board([&] {
        CSL_UnitObj n{};
        CSL_nf2Open(&n, 0, 0);
        CSL_Nf2Setup s{};
        s.flag[0] = 1;
        // The edge and desaturation groups are null too, from the zeroed record. That the
        // threshold call is the one reported shows it comes before them.
        s.address_config = g, s.shading_config = g, s.threshold_config = nullptr;
        st = CSL_nf2HwSetup(&n, &s);
        r0 = hw_read16(CSL_NSF_REGS);
    });
    EXPECT_EQ(st, CSL_ESYS_INVPARAMS);
    EXPECT_EQ(r0 & 1u, 0u);
    // The text quotes the group call that failed inside the set-up, not the null pointer itself.
    EXPECT_TRUE(has(out, "Exiting because : (_CSL_nsfThrConfig(hndl, setup->threshold_config)!= CSL_SOK)\n")) << out;
}

// ---- face detect ---------------------------------------------------------------------------

CSL_UnitObj fd_handle() {
    CSL_UnitObj h{};
    h.blockId = CSL_BLOCK_FD, h.regs = CSL_FD_REGS;
    return h;
}

// Cases with two bad values expect the earlier check: start X before start Y, and minimum size
// before threshold. The width is refused by its setter, so its text is the failed call and not a
// comparison.
TEST(CslFd, SetupChecksAndFields) {
    struct Case {
        const char* name;
        std::function<void(CSL_FdHwSetup&)> change;
        const char* text;
    } cases[] = {
        {"start X 160", [](CSL_FdHwSetup& s) { s.ImageStartX = 160; }, nullptr},
        {"start X 161", [](CSL_FdHwSetup& s) { s.ImageStartX = 161, s.ImageStartY = 121; }, "setup->ImageStartX > 160"},
        {"start Y 121", [](CSL_FdHwSetup& s) { s.ImageStartY = 121; }, "setup->ImageStartY > 120"},
        {"minimum size 4", [](CSL_FdHwSetup& s) { s.MinfaceSize = 4, s.ThresholdValue = 10; }, "setup->MinfaceSize > 3"},
        {"threshold 10", [](CSL_FdHwSetup& s) { s.ThresholdValue = 10; }, "setup->ThresholdValue > 9"},
        {"direction 3", [](CSL_FdHwSetup& s) { s.Face_Direction = 3; }, "setup->Face_Direction > 2"},
        {"width 512", [](CSL_FdHwSetup& s) { s.SizeX = 512; }, "(_CSL_fdSetSizeX(hndl, setup->SizeX) != CSL_SOK)"},
    };
    for (const Case& c : cases) {
        CSL_Status st = 0;
        uint32_t cond = 0, x = 0, w = 0;
        const std::string out = on_board([&] {
            CSL_UnitObj h = fd_handle();
            CSL_FdHwSetup s{1, 2, 40, 30, 320, 240, 5, 3};
            c.change(s);
            st = CSL_fdHwSetup(&h, &s);
            cond = hw_read32(CSL_FD_REGS + CSL_FD_CONDITION), x = hw_read32(CSL_FD_REGS + CSL_FD_STARTX);
            w = hw_read32(CSL_FD_REGS + CSL_FD_SIZEX);
        });
        if (!c.text) {
            EXPECT_EQ(st, CSL_SOK) << c.name << out;
            // The minimum size 3 lies in the low bits and the direction 2 from bit 2. Only the
            // case with start X 160, the inclusive limit, gets here.
            EXPECT_EQ(cond, 3u | (2u << 2));
            EXPECT_EQ(x, 160u);
            EXPECT_EQ(w, 320u);
            continue;
        }
        EXPECT_EQ(st, CSL_ESYS_INVPARAMS) << c.name;
        EXPECT_TRUE(has(out, " : CSL_fdHwSetup : ") && has(out, std::string(":: Exiting because : ") + c.text + "\n"))
            << c.name << "\n" << out;
    }
}

// Each face has 16 bytes of result registers, so face 2 starts at 32. The values are planted by
// hand with extra bits set above the fields, to show that the getters mask what they return.
TEST(CslFd, SettersAndGetters) {
    struct Out {
        CSL_Status st[8];
        uint32_t conf, size, cx, angle, pic, thr;
    } o{};
    on_board([&] {
        CSL_UnitObj h = fd_handle();
        // face 2's result registers
        hw_write32(CSL_FD_REGS + CSL_FD_RESULT + 32 + 8, (10u << 8) | 55u | 0xFFFFF000u);
        hw_write32(CSL_FD_REGS + CSL_FD_RESULT + 32, 0xFFFFF1FFu);
        hw_write32(CSL_FD_REGS + CSL_FD_RESULT + 32 + 12, 0x2345u);
        o.st[0] = _CSL_fdGetConfidence(&h, &o.conf, 2);
        o.st[1] = _CSL_fdGetSize(&h, &o.size, 2);
        o.st[2] = _CSL_fdGetCenterX(&h, &o.cx, 2);
        o.st[3] = _CSL_fdGetAngle(&h, &o.angle, 2);
        o.st[4] = _CSL_fdGetSize(&h, nullptr, 2);
        // The output is passed although the handle is null; size must still be 55 afterwards, so
        // the refused call may not write to it.
        o.st[5] = _CSL_fdGetSize(nullptr, &o.size, 2);
        // Sets some of the low five bits beforehand, since the address setter must replace only
        // the bits above them: 0x80001234 contributes 0x80001220.
        hw_write32(CSL_FD_REGS + CSL_FD_PICTURE, 0x15u);
        EXPECT_EQ(_CSL_fdSetPictureAddress(&h, 0x80001234u), CSL_SOK);
        o.pic = hw_read32(CSL_FD_REGS + CSL_FD_PICTURE);
        EXPECT_EQ(_CSL_fdSetThresholdValue(&h, 9), CSL_SOK);
        o.st[6] = _CSL_fdSetThresholdValue(&h, 10);
        // Read after the refused 10, so the 9 of the accepted call has to be still in place.
        o.thr = hw_read32(CSL_FD_REGS + CSL_FD_THRESHOLD);
        o.st[7] = _CSL_fdSetFace_Direction(nullptr, 0);
    });
    EXPECT_EQ(o.st[0], CSL_SOK);
    EXPECT_EQ(o.conf, 10u);
    EXPECT_EQ(o.size, 55u);
    EXPECT_EQ(o.cx, 0x1FFu);
    // 0x2345 cut to 9 bits is 0x145.
    EXPECT_EQ(o.angle, 0x145u);
    EXPECT_EQ(o.st[4], CSL_ESYS_INVPARAMS);
    EXPECT_EQ(o.st[5], CSL_ESYS_BADHANDLE);
    EXPECT_EQ(o.pic, 0x80001220u | 0x15u) << "the register's own low five bits stay";
    EXPECT_EQ(o.st[6], CSL_ESYS_INVPARAMS) << "an out-of-range value is refused";
    EXPECT_EQ(o.thr, 9u) << "and changes nothing";
    EXPECT_EQ(o.st[7], CSL_ESYS_BADHANDLE);
}

// The engine model: a scripted run of three faces, its status bit and its
// one interrupt; the soft reset clears itself.
TEST(CslFd, ScriptedRunOnTheModel) {
    // The values are centre X, centre Y, size, confidence and angle, in the same order in which
    // rec is filled and compared below. The angle 270 needs more than 8 bits.
    const std::vector<sim::simcop::Model::Face> faces = {
        {100, 80, 40, 9, 0}, {200, 120, 24, 5, 90}, {300, 200, 60, 7, 270}};
    struct {
        uint32_t count, status, st, stBefore;
        uint32_t rec[3][5];
        CSL_Status reset;
    } o{};
    uint32_t irqs = 0;
    on_board(
        [&] {
            CSL_UnitObj h = fd_handle();
            CSL_FdHwSetup s{1, 0, 0, 0, 320, 240, 5, 0};
            // Despite its name this member keeps the status of the set-up; the soft reset's own
            // status is checked where it is called.
            o.reset = CSL_fdHwSetup(&h, &s);
            EXPECT_EQ(_CSL_fdInt0Enable(&h, 1), CSL_SOK);
            // Taken before the start, so that the finished bit found later must come from this
            // run.
            o.stBefore = hw_read32(CSL_FD_REGS + CSL_FD_STATUS);
            EXPECT_EQ(_CSL_fdRun(&h, 1), CSL_SOK);
            // Waits for bit 8, the finished flag, for at most 100 sleeps. If it never comes the
            // loop just ends, and the check of o.status reports it.
            for (int i = 0; i < 100 && !(hw_read32(CSL_FD_REGS + CSL_FD_STATUS) & 0x100u); ++i) VKMM_OSAL_SleepTask(1);
            o.status = hw_read32(CSL_FD_REGS + CSL_FD_STATUS);
            _CSL_fdGetFaceCount(&h, &o.count);
            // The records are fetched before the soft reset further down, so the test does not
            // depend on what a reset does to them.
            for (uint32_t i = 0; i < 3; ++i) {
                _CSL_fdGetCenterX(&h, &o.rec[i][0], i);
                _CSL_fdGetCenterY(&h, &o.rec[i][1], i);
                _CSL_fdGetSize(&h, &o.rec[i][2], i);
                _CSL_fdGetConfidence(&h, &o.rec[i][3], i);
                _CSL_fdGetAngle(&h, &o.rec[i][4], i);
            }
            hw_write32(CSL_FD_REGS + CSL_FD_STATUS, 0x100u);
            EXPECT_EQ(_CSL_fdInt0EnableClear(&h, 1), CSL_SOK);
            EXPECT_EQ(_CSL_fdSoftReset(&h, 1), CSL_SOK);
            o.st = hw_read32(CSL_FD_REGS + CSL_FD_RESET);
        },
        [&](sim::Board& b) { irqs = b.simcop()->fd_interrupts(); },
        [&](sim::Board& b) { b.simcop()->fd_script(faces, 500000); });
    EXPECT_EQ(o.reset, CSL_SOK);
    EXPECT_EQ(o.stBefore & 0x100u, 0u);
    EXPECT_EQ(o.status & 0x100u, 0x100u);
    EXPECT_EQ(o.count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(o.rec[i][0], faces[i].centerX) << i;
        EXPECT_EQ(o.rec[i][1], faces[i].centerY) << i;
        EXPECT_EQ(o.rec[i][2], faces[i].size) << i;
        EXPECT_EQ(o.rec[i][3], faces[i].confidence) << i;
        EXPECT_EQ(o.rec[i][4], faces[i].angle) << i;
    }
    // Counted over the whole session: one interrupt for the run, not one for each of the three
    // faces.
    EXPECT_EQ(irqs, 1u);
    EXPECT_EQ(o.st & 1u, 0u) << "the reset bit clears itself";
}

}  // namespace
