// The coprocessor run-time on the coprocessor model: pipeline sizes from a
// stage list, the three sequencer programmes as the registers hold them
// after registration, the DMA set-up, the bus tags, and frames run by the
// task "IP_RUN" through the sequencer's event 14.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fw_test.h"
#include "hw_access.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "soc/imaging.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// The checks reach registers as offsets from this base: DMA channel c has its control word at G +
// 0x280 + 0x30 * c.
constexpr uint32_t G = 0x50020000;

// A record with its sub-blocks, owned by the test.
struct Algo {
    // The record points into the object that holds it (stages, enable, app, nsf), so an Algo must
    // stay where it was built: a copy would still point at the source's arrays.
    IP_RUN_AlgoObj r{};
    IP_RUN_Stage stages[8]{};
    uint8_t enable[7]{};
    IP_RUN_AppHandle app{};
    IP_RUN_NsfParams nsf{};
    Algo() {
        r.pStages = stages, r.pModuleEnable = enable, r.hApp = &app, r.pNsfParams = &nsf;
        // The two iMX A programmes are different addresses, which selects the distinct-programme
        // case; a test that wants the shared-programme case has to make them equal itself.
        r.ImxAProg[0] = 0x50026000, r.ImxAProg[1] = 0x50026100;
        r.ImxBProg[0] = r.ImxBProg[1] = 0x50024000;
        r.FrameXCnt = 1, r.FrameYCnt = 10;
        // With these two values registration puts the input channels on group 0x200 (code 5) and
        // the output channels on group 0x100 (code 4).
        r.InDmaStage = 1, r.OutDmaStage = 0;
    }
    // Stages {0x200 at 0, iMX A at 1, 0x100 at 2}, masks {3, 12} / {12, 3}.
    void pipeline() {
        // A mask is picked by the step's number modulo the cycle of 2, and its bits name the
        // buffers. One row of data lands in buffers 0 and 1 in step 0 (mask 3), iMX A works on
        // them in step 1 (its second mask, 3), and group 0x100 takes them out in step 2 (mask 3
        // again). The masks of iMX A are swapped so that it and the DMA hold different pairs in
        // every step.
        stages[0] = {0x200, 0, {3, 12, 0, 0}};
        stages[1] = {IP_RUN_IMXA, 1, {12, 3, 0, 0}};
        stages[2] = {0x100, 2, {3, 12, 0, 0}};
    }
    // All eight descriptors of each side are filled whatever the counts say, so a test can ask for
    // too many channels without leaving fields unset. Inputs sit 0x100000 above the outputs: entry
    // 2 is 0x80020000 out and 0x80120000 in.
    void buffers(uint32_t outs, uint32_t ins) {
        r.NumOutBufs = uint16_t(outs), r.NumInBufs = uint16_t(ins);
        for (uint32_t i = 0; i < 8; ++i) {
            IP_RUN_BufDesc b{};
            b.Addr = 0x80000000u + 0x10000u * i, b.SMemOfst = 640, b.BlkStepX = 64, b.BlkStepY = 16;
            b.BufAddr = 0x8000, b.BufOfst = 64, b.BlkW = 64, b.BlkH = 16;
            r.OutBuf[i] = b;
            b.Addr += 0x100000u;
            r.InBuf[i] = b;
        }
    }
};

int g_callbacks = 0;
void callback() { ++g_callbacks; }

// Runs fn on a board whose imaging interrupt managers are set up as the
// camera bring-up sets them up, with group-1 traces on; gives the console.
std::string on_board(const std::function<void()>& fn) {
    // Each call gets its own board, so register values do not carry over from one call to the
    // next; what a test wants to check later must be copied out inside fn.
    fwtest::Board b;
    EXPECT_TRUE(b.run([&] {
        VKMM_OSAL_SetTraceGroup(1);
        ISS_IRQ_resetForTest_P();
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        g_callbacks = 0;
        // iMX A's programmes: the end command alone
        hw_write16(0x50026000, 0x8000);
        hw_write16(0x50026100, 0x8000);
        fn();
    }));
    return b.console();
}

// The width must stay below 32, as the shift that builds the mask is undefined at 32. For example
// field(0x1122, 8, 4) is 1.
uint32_t field(uint32_t v, unsigned shift, unsigned bits) { return (v >> shift) & ((1u << bits) - 1u); }

// ---- sizes -------------------------------------------------------------------------------

TEST(IpRunSizes, FromTheStageList) {
    Algo a;
    a.pipeline();
    on_board([&] { EXPECT_EQ(IP_RUN_Get_Enabled_Modules(&a.r), 0); });
    // The highest position in the list is 2, so there are 3 steps, and 2 of them pass before all
    // stages run together. The cycle is 2 because each stage uses two masks and leaves the other
    // two zero.
    EXPECT_EQ(a.r.NumPipeSteps, 3u);
    EXPECT_EQ(a.r.PipeDepth, 2u);
    EXPECT_EQ(a.r.DrainSteps, 2u);
    EXPECT_EQ(a.r.CyclePeriod, 2u);
    const uint8_t want[7] = {1, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(a.enable[i], want[i]) << i;
}

// ---- sequencer programmes ---------------------------------------------------------------------

// Step s's word k of a programme image.
uint32_t w(const uint32_t* regs, uint32_t s, uint32_t k) { return regs[4 * s + k]; }

// Ten rows through three positions take 12 steps: 0 and 1 are pipe up, 2 to 9 pipe full, 10 and 11
// pipe down. Word 1 of a step has four bits per buffer, buffer 0 lowest, where 1 gives the buffer
// to the DMA and 2 to iMX A.
TEST(IpRunProgrammes, WorkedExampleFromTheRegisters) {
    Algo a;
    a.pipeline();
    a.buffers(1, 1);
    a.r.pfnCallback = callback;
    int32_t st = -1;
    on_board([&] {
        // The sizes must be worked out before registration, which uses them: the frame counts of
        // chained passes, for one, are made from NumPipeSteps.
        IP_RUN_Get_Enabled_Modules(&a.r);
        st = IP_RUN_RegisterAlgo(&a.r);
    });
    // A refused registration leaves no programmes worth reading, so the test stops here.
    ASSERT_EQ(st, 0);
    // pipe up: two steps
    EXPECT_EQ(a.r.UpSeqCtrl >> 16, 2u);
    // The trigger code in bits 5 to 7 names the set of DMA groups, not a single one: 5 is 0x200
    // alone, 4 is 0x100 alone and 1 is both.
    EXPECT_EQ(field(w(a.r.UpStepRegs, 0, 0), 5, 3), 5u) << "group 0x200 alone";
    EXPECT_EQ(w(a.r.UpStepRegs, 0, 1), 0x11u) << "buffers 0 and 1 to the DMA";
    EXPECT_EQ(field(w(a.r.UpStepRegs, 0, 2), 15, 1), 0u) << "no iMX A in step 0";
    EXPECT_EQ(field(w(a.r.UpStepRegs, 0, 0), 9, 2), 1u) << "next step 1";
    EXPECT_EQ(field(w(a.r.UpStepRegs, 1, 0), 5, 3), 5u);
    EXPECT_EQ(w(a.r.UpStepRegs, 1, 1), 0x1122u) << "buffers 2, 3 to the DMA, 0, 1 to iMX A";
    EXPECT_EQ(field(w(a.r.UpStepRegs, 1, 0), 28, 3), 2u) << "DMA offset: its lowest buffer";
    // The second programme starts 0x100 bytes after the first, which is 0x80 commands of 16 bits.
    EXPECT_EQ(w(a.r.UpStepRegs, 1, 2), (1u << 15) | 0x80u) << "iMX A from its position-1 programme";
    EXPECT_EQ(field(w(a.r.UpStepRegs, 1, 3), 0, 3), 2u);
    EXPECT_EQ(field(w(a.r.UpStepRegs, 1, 0), 11, 2), 0u) << "distinct programmes: offset 0";
    EXPECT_EQ(field(w(a.r.UpStepRegs, 1, 0), 9, 2), 0u) << "next step 0";
    // pipe full: 10 - 2 steps in a cycle of 2, both groups in each step
    EXPECT_EQ(a.r.FullSeqCtrl >> 16, 8u);
    EXPECT_EQ(field(w(a.r.FullStepRegs, 0, 0), 5, 3), 1u) << "groups 0x100 and 0x200";
    // Step 0 of this programme is step 2 of the frame, an even one, so the first masks apply: the
    // DMA has buffers 0 and 1 (mask 3) and iMX A has 2 and 3 (mask 12). The odd step after it
    // swaps the pairs and gives 0x1122.
    EXPECT_EQ(w(a.r.FullStepRegs, 0, 1), 0x2211u);
    EXPECT_EQ(w(a.r.FullStepRegs, 1, 1), 0x1122u);
    EXPECT_EQ(field(w(a.r.FullStepRegs, 0, 0), 9, 2), 1u);
    EXPECT_EQ(field(w(a.r.FullStepRegs, 1, 0), 9, 2), 0u);
    // pipe down: iMX A with group 0x100, then 0x100 alone
    EXPECT_EQ(a.r.DownSeqCtrl >> 16, 2u);
    // The input group has read its last row by now, so only the output code is left. iMX A still
    // works on the row read in the step before.
    EXPECT_EQ(field(w(a.r.DownStepRegs, 0, 0), 5, 3), 4u);
    EXPECT_EQ(field(w(a.r.DownStepRegs, 0, 2), 15, 1), 1u);
    EXPECT_EQ(w(a.r.DownStepRegs, 0, 1), 0x2211u);
    EXPECT_EQ(field(w(a.r.DownStepRegs, 1, 0), 5, 3), 4u);
    EXPECT_EQ(field(w(a.r.DownStepRegs, 1, 2), 15, 1), 0u);
    // The last step is step 11, an odd one: the DMA's mask is 12 and iMX A is idle, so only the
    // nibbles of buffers 2 and 3 are set.
    EXPECT_EQ(w(a.r.DownStepRegs, 1, 1), 0x1100u);
    // none of the programmes starts the sequencer
    EXPECT_EQ(a.r.UpSeqCtrl & 1u, 0u);
}

TEST(IpRunProgrammes, EqualProgrammesPassModeAndBadGroups) {
    Algo same;
    same.pipeline();
    same.buffers(1, 1);
    same.r.pfnCallback = callback;
    same.r.ImxAProg[1] = same.r.ImxAProg[0];
    Algo pass;
    pass.pipeline();
    pass.buffers(1, 1);
    pass.r.pfnCallback = callback;
    // In pass mode the columns become separate passes, so FrameXCnt 4 does not enter the step
    // count: it is the 10 rows alone.
    pass.r.PassMode = 1, pass.r.ChainedPass = 1, pass.r.FrameXCnt = 4;
    Algo bad;
    bad.stages[0] = {0x100, 0, {1, 0, 0, 0}};
    // Both groups stand at position 0 and so fall into the same step, which has room for one
    // trigger code only.
    bad.stages[1] = {0x400, 0, {2, 0, 0, 0}};
    bad.stages[2] = {0x100, 1, {1, 0, 0, 0}};
    // Each status starts at a value its own check would reject, so a call that was not reached
    // cannot pass.
    int32_t s1 = -1, s2 = -1, s3 = 0;
    IP_RUN_HwseqCtrl c{};
    on_board([&] {
        IP_RUN_Get_Enabled_Modules(&same.r);
        s1 = IP_RUN_RegisterAlgo(&same.r);
        IP_RUN_Get_Enabled_Modules(&pass.r);
        s2 = IP_RUN_RegisterAlgo(&pass.r);
        IP_RUN_Get_Enabled_Modules(&bad.r);
        // Pipe up is built straight into a zeroed control record, which lets the test see that the
        // refusal leaves the trigger field untouched.
        s3 = IP_RUN_Pipe_Up(&c, &bad.r);
    });
    ASSERT_EQ(s1, 0);
    // pipe full step 0: iMX A on buffers 2 and 3, offset 3 / 2 = 1... the lowest buffer 2 / 2
    EXPECT_EQ(field(w(same.r.FullStepRegs, 0, 0), 11, 2), 1u);
    EXPECT_EQ(field(w(same.r.UpStepRegs, 1, 0), 11, 2), 0u) << "buffers 0 and 1";
    ASSERT_EQ(s2, 0);
    EXPECT_EQ(pass.r.FullSeqCtrl >> 16, 10u) << "chained passes hold no steps back";
    EXPECT_EQ(s3, IP_RUN_INVPARAMS) << "0x100 with 0x400 has no trigger code";
    EXPECT_EQ(c.step[0].DmaTrig, 0u);
}

// ---- registration ---------------------------------------------------------------------------

TEST(IpRunRegister, ChannelCountsPassSidesAndCallback) {
    // Each row changes a set-up that would otherwise register, so a refusal can be put down to
    // that one change. The channel limit is on the sum of both sides: 5 + 3 is accepted, 5 + 4 is
    // not.
    struct Case {
        const char* name;
        uint32_t outs, ins;
        std::function<void(Algo&)> change;
        int32_t want;
    } cases[] = {
        {"5 outputs and 4 inputs", 5, 4, nullptr, IP_RUN_INVPARAMS},
        {"8 channels in all", 5, 3, nullptr, 0},
        {"flags on both sides", 1, 1, [](Algo& a) { a.r.OutBuf[0].PassFlag = a.r.InBuf[0].PassFlag = 1; },
         IP_RUN_INVPARAMS},
        {"a flag in pass mode", 1, 1, [](Algo& a) { a.r.InBuf[0].PassFlag = 1, a.r.PassMode = 1; }, IP_RUN_INVPARAMS},
        {"chained without pass mode", 1, 1, [](Algo& a) { a.r.ChainedPass = 1; }, IP_RUN_INVPARAMS},
        {"no callback", 1, 1, [](Algo& a) { a.r.pfnCallback = nullptr; }, IP_RUN_INVPARAMS},
    };
    for (const Case& c : cases) {
        Algo a;
        a.pipeline();
        a.buffers(c.outs, c.ins);
        a.r.pfnCallback = callback;
        if (c.change) c.change(a);
        int32_t st = 99;
        on_board([&] {
            IP_RUN_Get_Enabled_Modules(&a.r);
            st = IP_RUN_RegisterAlgo(&a.r);
            // This runs after refused registrations too, so unregistering has to cope with a
            // record that was not registered.
            IP_RUN_UnRegisterAlgo(&a.r);
        });
        EXPECT_EQ(st, c.want) << c.name;
    }
}

// The channels as registration programmes them: outputs first, each side a
// chain started by its group's code; chained passes grow the frame count.
TEST(IpRunRegister, DmaChannelsAsAChainPerSide) {
    for (uint8_t chained : {0, 1}) {
        Algo a;
        a.pipeline();
        a.buffers(2, 2);
        a.r.pfnCallback = callback;
        // The two flags go together because chaining without pass mode is refused.
        a.r.PassMode = chained, a.r.ChainedPass = chained;
        uint32_t ctrl[4] = {}, frame[4] = {}, tag = 0;
        on_board([&] {
            IP_RUN_Get_Enabled_Modules(&a.r);
            EXPECT_EQ(IP_RUN_RegisterAlgo(&a.r), 0);
            for (uint32_t c = 0; c < 4; ++c) {
                // Channels are 0x30 bytes apart, with the frame counts 0x18 into each: channel 2
                // has 0x2E0 and 0x2F8.
                ctrl[c] = hw_read32(G + 0x280 + 0x30 * c);
                frame[c] = hw_read32(G + 0x298 + 0x30 * c);
            }
            tag = hw_read32(G + 0x21C);
        });
        // outputs: channels 0, 1 (group 0x100, code 4); inputs: 2, 3 (code 5)
        EXPECT_EQ(field(ctrl[0], 17, 3), 4u);
        // 0x10 marks a link and the low bits name the next channel, so 0x11 leads to channel 1 and
        // 0x13 to channel 3. The last channel of a chain has 0. The group's code is in bits 17 to
        // 19 of the first channel and bits 20 to 22 of the last.
        EXPECT_EQ(field(ctrl[0], 12, 5), 0x11u);
        EXPECT_EQ(field(ctrl[1], 20, 3), 4u);
        EXPECT_EQ(field(ctrl[1], 12, 5), 0u);
        EXPECT_EQ(field(ctrl[0], 5, 1), 1u) << "outputs go to memory";
        EXPECT_EQ(field(ctrl[2], 17, 3), 5u);
        EXPECT_EQ(field(ctrl[2], 12, 5), 0x13u);
        EXPECT_EQ(field(ctrl[3], 20, 3), 5u);
        EXPECT_EQ(field(ctrl[2], 5, 1), 0u);
        EXPECT_EQ(field(tag, 4, 4), 3u);
        // Frame counts: 10 rows; chained passes add NumPipeSteps - s - 1:
        // outputs (stage at step 2) 0, inputs (step 0) 2; pass mode: 1 column
        EXPECT_EQ(field(frame[0], 16, 10), 10u);
        EXPECT_EQ(field(frame[2], 16, 10), chained ? 12u : 10u);
        EXPECT_EQ(field(frame[0], 0, 10), 1u);
    }
}

// The lens-distortion and noise-filter engines programmed from their
// parameter blocks; the LDC's enable bit in 0x60 comes back as it was.
TEST(IpRunRegister, LensDistortionAndNoiseFilter) {
    Algo a;
    a.stages[0] = {0x200, 0, {3, 12, 0, 0}};
    a.stages[1] = {IP_RUN_LDC, 1, {0x10, 0x20, 0, 0}};
    a.stages[2] = {IP_RUN_NSF, 2, {0x40, 0x80, 0, 0}};
    a.stages[3] = {0x100, 3, {3, 12, 0, 0}};
    a.buffers(1, 1);
    a.r.pfnCallback = callback;
    IP_RUN_LdcParams ldc{};
    ldc.dataFormat = 1, ldc.bayerFormat = 1, ldc.frameHeight = 480, ldc.frameWidth = 640;
    ldc.initX = 4, ldc.initY = 2, ldc.pixelPad = 4, ldc.lensV0 = 240, ldc.lensH0 = 320;
    ldc.frameReadBase = 0x80000000u, ldc.obw = 64, ldc.obh = 16, ldc.readOffset = 1280;
    ldc.affine[0] = 4096, ldc.affine[4] = 4096;
    a.r.pLdcParams = &ldc;
    // Zero tables are enough here, as the checks read sizes and addresses and not the table
    // contents.
    static const uint16_t thr[18] = {}, shd[16] = {}, ee[12] = {}, ds[4] = {};
    a.nsf.blkW = 64, a.nsf.blkH = 32, a.nsf.formatFlag = 0;
    a.nsf.table[0] = thr, a.nsf.table[1] = shd, a.nsf.table[2] = ee, a.nsf.table[3] = ds;
    int32_t st = -9;
    uint32_t size = 0, wroff = 0, blocks = 0, ctrl = 0, en60 = 0, clocks = 0;
    uint16_t addr[7] = {};
    on_board([&] {
        // The bit is set beforehand, otherwise the later check could not tell a restored bit from
        // one that registration cleared.
        hw_write32(G + 0x60, 1u << 8);
        IP_RUN_Get_Enabled_Modules(&a.r);
        st = IP_RUN_RegisterAlgo(&a.r);
        size = hw_read32(0x50020110), wroff = hw_read32(0x5002011C), blocks = hw_read32(0x50020134);
        ctrl = hw_read32(0x50020104), en60 = hw_read32(G + 0x60), clocks = hw_read32(G + 0x64);
        for (uint32_t i = 0; i < 6; ++i) addr[i] = hw_read16(0x50020782 + 2 * i);
        addr[6] = hw_read16(0x500207E2);
    });
    ASSERT_EQ(st, 0);
    EXPECT_EQ(size, 640u | (480u << 16));
    EXPECT_EQ(wroff, 64u * 3 / 2) << "Bayer format 1";
    EXPECT_EQ(blocks & 0xFFFFu, 64u | (16u << 8));
    EXPECT_EQ(ctrl & 1u, 0u) << "registered, not enabled";
    EXPECT_EQ(field(ctrl, 3, 2), 1u);
    EXPECT_EQ(en60 & (1u << 8), 1u << 8);
    EXPECT_EQ(clocks & 0x13u, 0x13u) << "DMA, LDC and NSF clocks";
    const uint16_t wantAddr[7] = {64, 32, 0, 128, 0, 64, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(addr[i], wantAddr[i]) << i;
}

// In the accepted rows the LDC's offset is the count itself and its own share is the rest of 15: a
// count of 2 gives offset 2 and 13 tags. A count of 16 is refused.
TEST(IpRunRegister, BusTags) {
    struct Case {
        uint32_t count;
        int32_t want;
        uint32_t dmaTags, ldcCount, ldcOfst;
    } cases[] = {{15, 0, 3, 0, 15}, {2, 0, 1, 13, 2}, {0, 0, 3, 15, 0}, {16, IP_RUN_INVPARAMS, 0xA, 0x5, 0x7}};
    for (const Case& c : cases) {
        int32_t st = 0;
        uint32_t dma = 0, ctl = 0;
        const std::string out = on_board([&] {
            // These starting values (0xA, 5 and 7) differ from every accepted result, so finding
            // them again after the refused count shows that nothing was written.
            hw_write32(G + 0x21C, 0xA0u);
            hw_write32(G + 0x60, (0x5u << 21) | (0x7u << 16));
            Algo a;
            st = IP_RUN_Change_OCPTags(c.count, &a.r);
            dma = hw_read32(G + 0x21C), ctl = hw_read32(G + 0x60);
        });
        EXPECT_EQ(st, c.want) << c.count;
        EXPECT_EQ(field(dma, 4, 4), c.dmaTags) << c.count;
        EXPECT_EQ(field(ctl, 21, 4), c.ldcCount) << c.count;
        EXPECT_EQ(field(ctl, 16, 4), c.ldcOfst) << c.count;
        // The error line reaches the console because on_board switches the group-1 traces on.
        if (c.want) {
            EXPECT_NE(out.find("Error :: IP_RUN_INVPARAMS:: src/ip_run : IP_RUN_Change_OCPTags : "), std::string::npos)
                << out;
        }
    }
}

// ---- the task -------------------------------------------------------------------------------

TEST(IpRunTask, InitCountsAndDeinitStops) {
    uint32_t alive[4] = {};
    on_board([&] {
        IP_Run_Init();
        IP_Run_Init();
        alive[0] = IP_RUN_TaskAlive();
        IP_Run_Deinit();
        alive[1] = IP_RUN_TaskAlive();
        IP_Run_Deinit();
        alive[2] = IP_RUN_TaskAlive();
        // If this call took the count below zero, the next IP_Run_Init would not bring it back to
        // one user and the task would stay down; alive[3] checks for that.
        IP_Run_Deinit();  // unpaired: nothing
        IP_Run_Init();
        alive[3] = IP_RUN_TaskAlive();
        IP_Run_Deinit();
    });
    EXPECT_EQ(alive[0], 1u);
    EXPECT_EQ(alive[1], 1u);
    EXPECT_EQ(alive[2], 0u);
    EXPECT_EQ(alive[3], 1u);
}

// Frames through the sequencer: the callback comes once per frame; the
// sequencer ran pipe up, pipe full and (unless chained) pipe down.
void* g_done = nullptr;
void frame_done() {
    // Counting comes before the release, so the count already includes the frame when the waiting
    // test wakes.
    ++g_callbacks;
    VKMM_OSAL_ReleaseSemaphore(g_done);
}

int32_t g_failRegistrations = 0;
// Takes the place of the real registration call in IP_RUN_Irq, refuses as many calls as
// g_failRegistrations says and passes the rest on.
int32_t failing_register(uint32_t e, ISS_IRQ_HandlerRecord* r) {
    if (g_failRegistrations > 0) {
        --g_failRegistrations;
        return -1;
    }
    return SIMCOP_IRQ_registerHandler(e, r);
}

TEST(IpRunTask, FramesPhasesAndARegistrationFailure) {
    struct Case {
        const char* name;
        uint8_t chained;
        uint16_t passMode, xcnt, lastW;
        int failures;
        // A pass costs three sequences, or two when chained because pipe down is left out: four
        // plain passes give 12, two chained ones 4.
        uint32_t wantSequences;  // per frame
    } cases[] = {
        {"plain", 0, 0, 1, 0, 0, 3},
        {"pass mode, four passes", 0, 1, 4, 0, 0, 12},
        {"chained passes", 1, 1, 2, 0, 0, 4},
        {"one pass with a last-pass width", 0, 1, 1, 32, 0, 3},
        {"event 14 refused once", 0, 0, 1, 0, 1, 3},
    };
    for (const Case& c : cases) {
        Algo a;
        a.pipeline();
        a.buffers(1, 1);
        a.r.pfnCallback = frame_done;
        a.r.ChainedPass = c.chained, a.r.PassMode = c.passMode, a.r.FrameXCnt = c.xcnt;
        a.nsf.lastPassBlkW = c.lastW;
        uint32_t status[2] = {9, 9}, seq[2] = {0, 0}, width = 0, alive = 0;
        int callbacks = 0;
        fwtest::Board b;
        EXPECT_TRUE(b.run([&] {
            ISS_IRQ_resetForTest_P();
            ISS_IRQ_init(sim::kIssBase);
            SIMCOP_IRQ_init();
            hw_write16(0x50026000, 0x8000);
            hw_write16(0x50026100, 0x8000);
            g_callbacks = 0;
            VKMM_OSAL_CreateSemaphore(&g_done, 0);
            IP_Run_Init();
            // Stopping and starting the task once before the frames checks that a restarted task
            // still serves them.
            IP_Run_Deinit();
            IP_Run_Init();
            IP_RUN_Get_Enabled_Modules(&a.r);
            EXPECT_EQ(IP_RUN_RegisterAlgo(&a.r), 0);
            g_failRegistrations = c.failures;
            // The failing hook goes in after IP_RUN_RegisterAlgo has succeeded, so the refusal
            // falls on the first frame and not on the set-up.
            IP_RUN_Irq.registerHandler = failing_register;
            for (int f = 0; f < 2; ++f) {
                // The model's count keeps running, so a frame's share is the difference around it.
                const uint32_t before = b.board().simcop()->sequences();
                IP_Run_Start(&a.r);
                EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(g_done, 5000), VKMM_OSAL_ERR_NONE) << c.name;
                // The frame runs in the task, so its status is read only after the callback has
                // released the semaphore.
                status[f] = a.r.FrameStatus;
                seq[f] = b.board().simcop()->sequences() - before;
                if (f == 0) width = hw_read32(G + 0x294) & 0x3FFFu;
            }
            // The hook table is global; left in place, the failing version would serve the
            // following tests as well.
            IP_RUN_Irq.registerHandler = SIMCOP_IRQ_registerHandler;
            callbacks = g_callbacks;
            IP_RUN_UnRegisterAlgo(&a.r);
            IP_Run_Deinit();
            alive = IP_RUN_TaskAlive();
            // The semaphore goes last, once the task that could release it has stopped.
            VKMM_OSAL_DeleteSemaphore(g_done);
        }));
        // Two callbacks are expected even where the first frame failed: a refused event still
        // reports the frame as finished, with the reason in FrameStatus, so a waiting caller is
        // not left hanging.
        EXPECT_EQ(callbacks, 2) << c.name;
        EXPECT_EQ(status[0], c.failures ? uint32_t(IP_RUN_FRAME_IRQ) : 0u) << c.name;
        EXPECT_EQ(status[1], 0u) << c.name << ": the next frame runs";
        EXPECT_EQ(seq[0], c.failures ? 0u : c.wantSequences) << c.name;
        EXPECT_EQ(seq[1], c.wantSequences) << c.name;
        if (c.lastW) {
            EXPECT_EQ(width, c.lastW) << c.name << ": the output channel took the last-pass width";
        }
        EXPECT_EQ(alive, 0u) << c.name;
        // The streamed text is evaluated only when the check fails, so faults()[0] does not index
        // an empty list.
        EXPECT_TRUE(b.board().simcop()->faults().empty()) << c.name << ": " << b.board().simcop()->faults()[0];
    }
}

}  // namespace
