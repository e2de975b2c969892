// The encoder core's register images, resources and stepping, the model's
// self-checks and the services the core relies on.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "fake_platform.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "jpeg_enc_fixture.h"
#include "soc/memory.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using namespace jpege_test;

// The letters are base addresses that the checks add raw register offsets to. The helpers below
// read the registers directly, so a test sees what a configuration call left in the hardware model
// and not what the record claims.
constexpr uint32_t G = CSL_SIMCOP_REGS, D = CSL_SIMCOP_DMA_REGS, V = CSL_VLCDJ_REGS, R = CSL_ROT_REGS, T = CSL_DCT_REGS;
uint32_t ch(uint32_t c, uint32_t off) { return D + CSL_DMA_CHAN(c) + off; }
// Sequencer steps lie 16 bytes apart from 0x80, with the control word first and the switch word 4
// bytes on: step 3 is at 0xB0 and 0xB4. In the control words checked below, the low bits start the
// units (2 DCT, 4 VLC, 0x10 ROT, 0x80 DMA), bits 9 up name the next step and bits 28 up the buffer
// the DMA fills.
uint32_t step_ctrl(int i) { return hw_read32(G + 0x80 + 0x10 * uint32_t(i)); }
// The switch word has one nibble per buffer, buffer 0 lowest, naming the unit that owns it in that
// step. In the values checked below, 1 is the DMA, 6 and 7 the source and result of the rotation,
// and 5 the DCT's coefficient side; 4 is the coder on buffers 0 to 3 but the DCT's pixel side on
// buffers 4 and 5.
uint32_t step_sw(int i) { return hw_read32(G + 0x84 + 0x10 * uint32_t(i)); }
// The upper half of register 0x68 is the number of steps to run. The low half holds the start bit,
// the busy bit 0x80 and the first step, so tests that force a count mask with 0xFFFF to keep them.
uint32_t count() { return hw_read32(G + 0x68) >> 16; }
uint32_t first() { return (hw_read32(G + 0x68) >> 11) & 3u; }

// A record for a geometry, opened with the stand-in resource manager.
struct Core {
    JPEG_ENC_PARAMS p{};
    uint32_t steps[9]{};
    explicit Core(const Geometry& g) {
        // The log is global and is replaced for each Core, so after construction rm.calls begins
        // with this record's own JPEG_init. It also drops any failure a previous test armed.
        rm = RmLog{};
        JPEG_resetForTest_P();
        fill_record(&p, g, steps);
        p.pInput = sim::kArenaSpare;
        p.pOutput = sim::kArenaSpare + 0x100000;
        p.nOutputLimit = 0x100000;
        // A failed init is recorded as a test failure but construction goes on, and the destructor
        // still calls JPEG_deinit on the record.
        EXPECT_EQ(JPEG_init(&p, client()), JPEG_ENC_SOK);
    }
    // Deinit runs at the end of the enclosing scope, so its entries can be read from rm.calls
    // after the block, until another Core replaces the log. A test that has already called
    // JPEG_deinit itself gets a second call here on the same record.
    ~Core() { JPEG_deinit(&p, client()); }
};

class CoreTest : public testing::Test {
protected:
    void run(std::function<void()> f) {
        // The body runs as firmware on the simulated board, with the interrupts set up first. An
        // ASSERT inside it leaves only the lambda: code after run() in the test still executes.
        b.run([&] {
            setup_interrupts();
            f();
        });
    }
    // The model belongs to the board and not to the run, so its recorded faults can still be read
    // after run() has returned.
    sim::simcop::Model& model() { return *b.h.board.simcop(); }
    i2c_test::FwBoard b;
};

// ---- sequencer programmes ------------------------------------------------------------

TEST_F(CoreTest, UnrotatedProgrammes) {
    run([] {
        Core c({640, 64, 0, 0});  // 40 MCU columns, 8 per run: 5 runs
        // The pattern marks steps 2 and 3, which an unrotated line does not use. It must survive
        // stage 0, yet stage 1 must write zeros over it.
        for (int i = 2; i < 4; ++i) hw_write32(G + 0x80 + 0x10 * uint32_t(i), 0xA5A5A5A5u);
        c.p.nPipelineStage = 0;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        EXPECT_EQ(step_ctrl(0), 0x40000280u) << "DMA 4, next 1";
        EXPECT_EQ(count(), 2u);
        EXPECT_EQ(step_ctrl(2), 0xA5A5A5A5u) << "the first set-up leaves unused steps alone";
        // The mask includes bit 11, the same bit the model's self-check sets to hand the Huffman
        // memory to the coprocessor.
        EXPECT_EQ(hw_read32(G + 0x60) & 0x01FF0C00u, (6u << 16) | (6u << 21) | 0xC00u);
        EXPECT_EQ(hw_read32(G + 0x64) & 0xFFu, 0x0Du);
        // The mask takes in bit 7, the busy bit polled elsewhere, and the expected 0x150 has it
        // clear: the set-up programmes the sequencer without starting it.
        EXPECT_EQ(hw_read32(G + 0x68) & 0x3F0u, (5u << 4) | (1u << 8));
        // stage 1 by direct writes
        c.p.nRowIndex = 1;
        c.p.nPipelineStage = 1;
        c.p.bContinuous = 0;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        // 0x40050286 splits into DMA to buffer 4, DCT source 5 (0x40000) with result from buffer
        // 0, VLC from buffer 2 (2 << 15), next step 1 (1 << 9) and the start bits 0x80, 4 and 2.
        // Step 1 is the mirror image: DMA to 5, DCT 4 to 2+3, VLC 0+1. No buffer has two owners
        // within a step.
        EXPECT_EQ(step_ctrl(0), 0x40050286u);
        EXPECT_EQ(step_sw(0), 0x00414455u);
        EXPECT_EQ(step_ctrl(1), 0x50200086u);
        EXPECT_EQ(step_sw(1), 0x00145544u);
        EXPECT_EQ(step_ctrl(2), 0u) << "direct writes clear unused steps";
        EXPECT_EQ(step_ctrl(3), 0u);
        // Each run passes DMA, DCT and VLC in successive steps, so 5 runs need 5 + 2 steps: 2 in
        // stage 0, 3 here and 2 in the drain.
        EXPECT_EQ(count(), 3u);
        EXPECT_EQ(first(), 0u);
        // continuous lines alternate the first step; the drain variant is it
        c.p.bContinuous = 1;
        // Only the first-step field is forced to 1; the count is kept. A line of 5 steps that
        // starts on step 1 goes 1 0 1 0 1, so the next line has to start on 0, and the one after
        // that on 1 again. Starting on the wrong step would make the units work on each other's
        // buffers.
        hw_write32(G + 0x68, (hw_read32(G + 0x68) & ~0x1800u) | (1u << 11));
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        EXPECT_EQ(count(), 5u) << "a continued line runs all its runs in the full programme";
        EXPECT_EQ(first(), 0u);
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        EXPECT_EQ(first(), 1u);
        c.p.nPipelineStage = 2;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        // a = (1 + 1) % 2 = 0 = v: step 0 DCT 5->0+1, VLC 2+3; step 1 VLC 0+1
        EXPECT_EQ(first(), 0u);
        // The preceding line started on step 1 and ended there too, leaving its last run in buffer
        // 5 and the coefficients of the run before in 2+3. The drain therefore transforms 5 and
        // codes 2+3, then codes 0+1. A drain built for the other ending would use stale buffers.
        EXPECT_EQ(step_ctrl(0), 0x00050206u);
        EXPECT_EQ(step_ctrl(1), 0x00000004u);
        EXPECT_EQ(count(), 2u);
    });
}

TEST_F(CoreTest, LineOfOneRunSkipsStageOneAndDrainsWithVariantOne) {
    run([] {
        Core c({128, 32, 0, 0});  // 8 columns: one run of 8
        c.p.nPipelineStage = 0;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        EXPECT_EQ(count(), 1u);
        c.p.nRowIndex = 1;
        c.p.nPipelineStage = 1;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        // The one run was already fetched in stage 0, so there is nothing left to overlap. The
        // total is still runs + 2: 1 + 0 + 2 steps.
        EXPECT_EQ(count(), 0u);
        c.p.nPipelineStage = 2;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        // No earlier run has left coefficients behind, so the VLC start bit 4 is absent and
        // buffers 0 and 1 have no owner in the switch word. Coding here would add data of a run
        // that does not exist.
        EXPECT_EQ(step_ctrl(0), 0x00200202u) << "DCT 4->2+3 without the Multi entry";
        EXPECT_EQ(step_sw(0), 0x00045500u);
        EXPECT_EQ(step_ctrl(1), 0x00010004u) << "VLC 2+3";
        EXPECT_EQ(step_sw(1), 0x00004400u);
    });
}

TEST_F(CoreTest, RotatedProgrammesStepForStep) {
    run([] {
        struct Want {
            bool slice;
            uint8_t stage;
            int step;
            uint32_t ctrl, sw;
        };
        // Rotation adds a unit to the chain, and the programme cycles through four steps. In the
        // unsliced rows the DMA keeps to buffers 0 and 1 and the coefficients to 2 and 3; in the
        // slice rows all four take turns. For example 0x00745416 read from the low nibble gives
        // ROT source 0, DMA 1, VLC 2, DCT result 3, DCT source 4 and ROT result 5.
        const Want want[] = {
            {false, 0, 0, 0x00000280u, 0x00000001u},  // DMA 0
            {false, 0, 3, 0x14310096u, 0x00745416u},  // DMA 1, ROT 0->5, DCT 4->3, VLC 2
            {false, 1, 0, 0x01258296u, 0x00474561u},  // DMA 0, ROT 1->4, DCT 5->2, VLC 3
            {true, 0, 1, 0x30000490u | 0x04000000u, 0x00701006u},  // DMA 3, ROT 0->5
            {true, 1, 1, 0x34110496u, 0x00741456u},  // DMA 3, ROT 0->5, DCT 4->1, VLC 2
            {true, 1, 3, 0x16300096u, 0x00745614u},  // DMA 1, ROT 2->5, DCT 4->3, VLC 0
        };
        for (const Want& w : want) {
            // A fresh record for each row, destroyed before the next is built, so that first-step
            // or row state from one geometry cannot carry over to the next.
            Core c({640, 640, 0, 90, w.slice});
            c.p.nPipelineStage = w.stage;
            c.p.nRowIndex = 1;
            c.p.bContinuous = 0;
            ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
            EXPECT_EQ(step_ctrl(w.step), w.ctrl) << "slice " << w.slice << " stage " << int(w.stage) << " step " << w.step;
            EXPECT_EQ(step_sw(w.step), w.sw) << "slice " << w.slice << " stage " << int(w.stage) << " step " << w.step;
        }
        // a remainder run with rotation: count 1, drain variant 1 without Multi
        Core c({272, 64, 0, 180});
        // 272 pixels are 17 MCUs, 4 runs of 4 and one left over. That last MCU is programmed as a
        // line of its own with a single fetch; the drain then takes three steps, one each for ROT,
        // DCT and VLC.
        c.p.bRemainderRun = 1;
        c.p.nRowIndex = 1;
        c.p.nPipelineStage = 0;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        EXPECT_EQ(count(), 1u);
        c.p.nPipelineStage = 2;
        ASSERT_EQ(SIMCOP_Config(&c.p), JPEG_ENC_SOK);
        EXPECT_EQ(count(), 3u);
        EXPECT_EQ(step_ctrl(0), 0x04000210u) << "ROT 0->5 only";
        EXPECT_EQ(step_ctrl(1), 0x00240402u) << "DCT 5->2 only";
        EXPECT_EQ(step_ctrl(2), 0x00010004u) << "VLC 2";
    });
}

// ---- DMA set-up --------------------------------------------------------------------------

TEST_F(CoreTest, InputChannelGeometry) {
    struct Row {
        int format, rotation;
        bool slice;
        uint32_t bofst, ynum, xnum;
        int32_t ystep, xstep;
        uint32_t ycnt, xcnt;
    };
    // 272 x 272: 17 MCUs on the run axis, 4 per run with a remainder of 1
    // (4:2:2 turned sideways: 34 MCUs of 8 lines up a 16-pixel column, a
    // remainder of 2)
    const Row rows[] = {
        {0, 0, false, 64, 16, 64, 16, 64, 17, 5},      {0, 90, false, 16, 64, 16, -64, 0, 5, 1},
        {0, 180, false, 64, 16, 64, -16, -64, 1, 5},   {0, 270, false, 16, 64, 16, 64, -16, 5, 1},
        {1, 0, false, 128, 8, 128, 8, 128, 1, 5},      {1, 90, false, 32, 32, 32, -32, 32, 9, 1},
        {1, 180, false, 128, 8, 128, -8, -128, 1, 5},  {1, 270, false, 32, 32, 32, 32, -32, 9, 1},
        {0, 0, true, 64, 16, 64, 16, 64, 1, 5},
    };
    run([&] {
        for (const Row& r : rows) {
            Core c({272, 272, r.format, r.rotation, r.slice});
            c.p.nPipelineStage = 0;
            ASSERT_EQ(DMA_Config(&c.p), JPEG_ENC_SOK);
            std::string at = "format " + std::to_string(r.format) + " rotation " + std::to_string(r.rotation);
            EXPECT_EQ(hw_read32(ch(0, CSL_DMA_BOFST)), r.bofst) << at;
            EXPECT_EQ(hw_read32(ch(0, CSL_DMA_BSIZE)), (r.ynum << 16) | r.xnum) << at;
            uint32_t st = hw_read32(ch(0, CSL_DMA_BSTEP));
            // Both steps are signed fields in one register. Shifting left by 17 and back
            // sign-extends bits 0 to 14, so 0x7FC0 reads as -64; the next check does the same for
            // bits 16 to 29. Without the sign extension the turned rows would compare as large
            // positive numbers.
            EXPECT_EQ(int32_t(st << 17) >> 17, r.xstep) << at;
            EXPECT_EQ(int32_t(st << 2) >> 18, r.ystep) << at;
            EXPECT_EQ(hw_read32(ch(0, CSL_DMA_FRAME)), (r.ycnt << 16) | r.xcnt) << at;
            EXPECT_EQ(hw_read32(ch(0, CSL_DMA_BADDR)), 0x8000u) << at;
            EXPECT_EQ(hw_read32(ch(0, CSL_DMA_CTRL)) & 1u, 0u) << "left disabled: " << at;
            if (r.format == 0) {
                // The luma of a run is 4 MCUs of 16 x 16 = 1024 bytes, so chroma starts at 0x8400.
                // Its block is 8 lines high, or 4 x 8 = 32 when a quarter turn stacks the run's
                // MCUs vertically.
                EXPECT_EQ(hw_read32(ch(1, CSL_DMA_BADDR)), 0x8000u + 256 * 4) << "chroma right after the luma block";
                EXPECT_EQ(hw_read32(ch(1, CSL_DMA_BSIZE)) >> 16, r.rotation == 90 || r.rotation == 270 ? 32u : 8u) << at;
            }
        }
        // a run axis that is a multiple of M: no +1
        Core c({256, 64, 0, 0});
        c.p.nPipelineStage = 0;
        ASSERT_EQ(DMA_Config(&c.p), JPEG_ENC_SOK);
        // 256 pixels are 16 MCUs in 2 runs of 8, so no extra block is counted; a third one would
        // fetch past the end of the line.
        EXPECT_EQ(c.p.nRemainderMcus, 0u);
        EXPECT_EQ(hw_read32(ch(0, CSL_DMA_FRAME)) & 0x3FFu, 2u);
        EXPECT_EQ(hw_read32(ch(0, CSL_DMA_CTRL)) & 0x007FF000u, (4u << 17) | (0x11u << 12));
        EXPECT_EQ(hw_read32(ch(1, CSL_DMA_CTRL)) & 0x007FF000u, 4u << 20);
    });
}

TEST_F(CoreTest, OutputChannelFrameAndRefusedSetUp) {
    run([] {
        struct Lim {
            uint32_t limit, y, x;
        } lims[] = {{2049, 1, 1}, {4095, 1, 1}, {3u << 20, 3, 511}};
        for (const Lim& l : lims) {
            Core c({256, 64, 0, 0});
            c.p.nOutputLimit = l.limit;
            c.p.nPipelineStage = 0;
            ASSERT_EQ(DMA_Config(&c.p), JPEG_ENC_SOK);
            EXPECT_EQ(hw_read32(ch(2, CSL_DMA_FRAME)), (l.y << 16) | l.x) << l.limit;
            // 0xFF800 is -2048 in 20-bit two's complement, the size of one block with its sign
            // turned.
            EXPECT_EQ(hw_read32(ch(2, CSL_DMA_SOFST)), 0xFF800u);
            EXPECT_EQ(hw_read32(ch(2, CSL_DMA_BSIZE)), (1u << 16) | 2048u);
            // The frame must not cover more than the buffer holds, otherwise the channel could
            // write beyond its end.
            EXPECT_LE(l.y * l.x * 2048, l.limit);
            EXPECT_NE(hw_read32(D + 0x28) & (1u << 26), 0u) << "event 26 enabled";
        }
        EXPECT_EQ(3u * 511 * 2048, 3139584u);
        // refused by the register layer: a block size of 0, an unaligned offset
        for (int which = 0; which < 2; ++which) {
            Core c({256, 64, 0, 0});
            // The accepted set-ups above leave event 26 enabled. It is cleared first so that a set
            // bit afterwards can only come from the refused call.
            SIMCOP_DMA_IRQ_disableEvent(26);
            if (which == 0) c.p.nMcusPerRun = 0;
            else c.p.nStride = 1000;
            // The record is altered after init, so the bad value reaches the register layer
            // through DMA_Config. The refusal has to be passed up as EFAIL before the output event
            // is enabled.
            c.p.nPipelineStage = 0;
            EXPECT_EQ(DMA_Config(&c.p), JPEG_ENC_EFAIL);
            EXPECT_EQ(hw_read32(D + 0x28) & (1u << 26), 0u) << "event 26 stays disabled";
        }
        EXPECT_EQ(DMA_Config(nullptr), JPEG_ENC_EINVAL);
    });
}

// ---- entropy coder, DCT, rotation --------------------------------------------------------

TEST_F(CoreTest, UnitRegisters) {
    run([] {
        Core c({640, 64, 1, 0});  // 4:2:2: 40 columns, 8 per run... 16 -> 10 -> 8
        c.p.nPipelineStage = 0;
        ASSERT_EQ(JPEG_config(&c.p, client()), JPEG_ENC_SOK);
        uint32_t M = c.p.nMcusPerRun;
        EXPECT_EQ(hw_read32(V + 0x00) & 0xFFu, 16u);
        EXPECT_EQ(hw_read32(V + 0x04) & 0xFFu, 0x7Cu & ~0x80u);
        // With M = 8 this is 0x705. Run lengths are stored as M - 1 here and in the DCT register,
        // whereas the restart interval below is M itself.
        EXPECT_EQ(hw_read32(V + 0x08), 1u | 4u | ((M - 1) << 8));
        EXPECT_EQ(hw_read32(V + 0x14), 8u << 16);
        EXPECT_EQ(hw_read32(V + 0x18), 0xC00u << 16);
        // The low bits hold the restart interval, so each run ends a restart segment. Bits 24 to
        // 26 are the first marker number, 0 here, and bits 28 to 30 the step between numbers, 1
        // for a picture coded in order.
        EXPECT_EQ(hw_read32(V + 0x1C), M | (1u << 28));
        EXPECT_EQ(hw_read32(V + 0x20), 0u);
        EXPECT_EQ(hw_read32(V + 0x28), 0xFC0u);
        EXPECT_EQ(hw_read32(V + 0x2C), c.p.pOutput);
        EXPECT_EQ(hw_read32(T + 0x08), 2u | 0x38u | ((M - 1) << 8));
        EXPECT_EQ(hw_read32(T + 0x0C), 0u);
        Core r({256, 256, 0, 90});
        r.p.nPipelineStage = 0;
        ASSERT_EQ(ROT_Config(&r.p), JPEG_ENC_SOK);
        EXPECT_EQ(hw_read32(R + 0x08), 1u | (4u << 4) | 0x300u);
        // The source block is 16 pixels wide and 4 MCUs of 16 lines high. Turned, it becomes lines
        // of 64 bytes, which is the value at 0x1C, and chroma follows at 256 x 4 = 1024.
        EXPECT_EQ(hw_read32(R + 0x0C), 16u | ((16u * 4) << 16));
        EXPECT_EQ(hw_read32(R + 0x14), 16u);
        EXPECT_EQ(hw_read32(R + 0x1C), 64u);
        EXPECT_EQ(hw_read32(R + 0x20), 256u * 4);
        // 4:2:2 a quarter turn: a 16-pixel column of 4 MCUs of 8 lines into
        // 4 MCUs of 8 x 16 side by side
        Core r2({256, 256, 1, 270});
        r2.p.nPipelineStage = 0;
        ASSERT_EQ(ROT_Config(&r2.p), JPEG_ENC_SOK);
        EXPECT_EQ(hw_read32(R + 0x08), 3u | (3u << 4) | 0x300u);
        EXPECT_EQ(hw_read32(R + 0x0C), 16u | ((8u * 4) << 16));
        // A 16-pixel line takes 32 bytes in 4:2:2, at two bytes a pixel.
        EXPECT_EQ(hw_read32(R + 0x14), 32u);
        EXPECT_EQ(hw_read32(R + 0x1C), 32u * 4);
        EXPECT_EQ(ROT_Config(nullptr), JPEG_ENC_EINVAL);
        // The units differ in their answer to a null record: DMA_Config and ROT_Config return
        // EINVAL, VLCDJ_Config returns EFAIL.
        EXPECT_EQ(VLCDJ_Config(nullptr), JPEG_ENC_EFAIL);
    });
}

TEST_F(CoreTest, RotatedSliceRestartNumbering) {
    run([] {
        // 640 x 48 in slices: W 40, H 3
        Core c180({640, 48, 0, 180, true});
        ASSERT_EQ(VLCDJ_Config(&c180.p), JPEG_ENC_SOK);
        uint32_t r7 = hw_read32(V + 0x1C);
        // Turned by 180 degrees, the first MCU coded is the last of the picture: (120 - 1) % 8 =
        // 7. The step of 7 is -1 modulo 8, so the numbers count down. An interval of 1 makes each
        // MCU its own segment, so the scan can be put back in picture order.
        EXPECT_EQ((r7 >> 24) & 7u, (40u * 3 - 1) % 8);
        EXPECT_EQ((r7 >> 28) & 7u, 7u);
        EXPECT_EQ(r7 & 0x3FFu, 1u);
        EXPECT_EQ(hw_read32(V + 0x08) & 0xCu, 0xCu) << "markers and restart locations";
        Core c90({640, 48, 0, 90, true});
        ASSERT_EQ(VLCDJ_Config(&c90.p), JPEG_ENC_SOK);
        r7 = hw_read32(V + 0x1C);
        // A quarter turn makes the picture 3 MCUs wide, and a source row becomes a column. MCUs
        // coded one after the other land 3 apart in the final order, hence step 3; the first row
        // becomes the last column, hence start 2.
        EXPECT_EQ((r7 >> 28) & 7u, 3u % 8);
        EXPECT_EQ((r7 >> 24) & 7u, 2u);
        const uint32_t expect[] = {1, 0, 7, 6};
        for (uint32_t want : expect) {
            // The start number moves on with each call even though nRowIndex stays at 1, so the
            // set-up must be called once per slice. The sequence 2, 1, 0, 7, 6 also shows the wrap
            // below zero, which the three slices of this picture would not reach.
            c90.p.nRowIndex = 1;
            ASSERT_EQ(VLCDJ_Config(&c90.p), JPEG_ENC_SOK);
            EXPECT_EQ((hw_read32(V + 0x1C) >> 24) & 7u, want) << "each new slice starts one lower";
        }
    });
}

// ---- resources ---------------------------------------------------------------------------

TEST_F(CoreTest, Resources) {
    run([] {
        auto has = [](const std::string& s) {
            for (auto& c : rm.calls)
                if (c == s) return true;
            return false;
        };
        {
            Core c({256, 64, 0, 0});
            EXPECT_EQ(rm.calls[0], "get 14 28 20 1");
            // A handle for unit 11, which only the turned picture acquires, is obtained for any
            // geometry; whether it is acquired is decided later.
            EXPECT_EQ(rm.calls[4], "get 11 28 20 1");
            ASSERT_EQ(JPEG_AcquireResource(&c.p, client()), JPEG_ENC_SOK);
            ASSERT_EQ(JPEG_ReleaseResource(&c.p, client()), JPEG_ENC_SOK);
            EXPECT_FALSE(has("acquire 11"));
            EXPECT_FALSE(has("release 11"));
            // The release order is fixed and not the reverse of the acquire order, which is 14,
            // 10, 13, 12.
            std::vector<std::string> want = {"release 13", "release 12", "release 10", "release 14"};
            EXPECT_EQ(std::vector<std::string>(rm.calls.end() - 4, rm.calls.end()), want);
        }
        EXPECT_TRUE(has("free 11")) << "its handle is freed by deinit";
        {
            Core c({256, 256, 0, 180});
            ASSERT_EQ(JPEG_AcquireResource(&c.p, client()), JPEG_ENC_SOK);
            EXPECT_TRUE(has("acquire 11"));
            rm.calls.clear();
            ASSERT_EQ(JPEG_ReleaseResource(&c.p, client()), JPEG_ENC_SOK);
            EXPECT_EQ(rm.calls, (std::vector<std::string>{"release 13", "release 12", "release 11", "release 10", "release 14"}));
        }
        {
            Core c({256, 64, 0, 0});
            rm.calls.clear();
            rm.failAcquireId = 12;
            EXPECT_EQ(JPEG_AcquireResource(&c.p, client()), JPEG_ENC_ERM);
            // The failing unit 12 is logged but not released, since it was never held. The three
            // taken before it are given back, so a failed acquire leaves nothing locked.
            EXPECT_EQ(rm.calls, (std::vector<std::string>{"acquire 14", "acquire 10", "acquire 13", "acquire 12",
                                                          "release 13", "release 10", "release 14"}));
            // deinit skips a handle that is already null
            c.p.hResVlcd = nullptr;
            rm.calls.clear();
            EXPECT_EQ(JPEG_deinit(&c.p, client()), JPEG_ENC_SOK);
            EXPECT_EQ(rm.calls, (std::vector<std::string>{"free 13", "free 11", "free 10", "free 14"}));
            EXPECT_EQ(c.p.Simcophndl, nullptr);
        }
        // Read once no Core is alive, so that the later comparisons count only what the failing
        // inits allocate and free.
        uint32_t live = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(JPEG_init(nullptr, client()), JPEG_ENC_EINVAL);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), live) << "nothing allocated";
        // the third unit's handle fails: what was obtained goes back in reverse
        rm = RmLog{};
        // The index counts from zero: gets 14 and 10 succeed and get 13 fails. It is logged as
        // attempted but has no handle to free.
        rm.failGetAt = 2;
        JPEG_ENC_PARAMS p{};
        EXPECT_EQ(JPEG_init(&p, client()), JPEG_ENC_ERM);
        EXPECT_EQ(rm.calls, (std::vector<std::string>{"get 14 28 20 1", "get 10 28 20 1", "get 13 28 20 1", "free 10", "free 14"}));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), live) << "the unit objects are freed";
        EXPECT_EQ(p.Simcophndl, nullptr);
        EXPECT_EQ(p.SimcopDmahndl, nullptr);
        EXPECT_EQ(p.hResSimcop, nullptr);
    });
}

// ---- stepping ----------------------------------------------------------------------------

MSP_ERROR_TYPE refuse(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_TYPE(1); }
MSP_ERROR_TYPE accept(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_TYPE(0); }

TEST_F(CoreTest, Stepping) {
    run([this] {
        void* ev = nullptr;
        VKMM_OSAL_CreateEvent(&ev);
        // two runs per line: stage 1 has no steps, the same call drains
        Core c({256, 32, 0, 0});
        // JPEG_SequentialEventRun takes no arguments and works on the record and event reached
        // through these globals, so they have to point at live objects before it is called.
        pActiveParams = &c.p;
        c.p.nPipelineStage = 0;
        ASSERT_EQ(JPEG_config(&c.p, client()), JPEG_ENC_SOK);
        pJpegEventObject = ev;
        model().clear_faults();
        // incomplete sequence: nothing advances
        hw_write32(G + 0x68, (hw_read32(G + 0x68) & 0xFFFFu) | (5u << 16));
        // 0x6C reports in its upper half how many steps have completed; it is set through the
        // model. Two completed against five programmed must be refused without moving the stage,
        // as the next stage would reuse buffers still in work.
        b.h.board.imaging().simcop.set(0x6C, 2u << 16);
        EXPECT_EQ(JPEG_SequentialEventRun(), JPEG_ENC_EFAIL);
        EXPECT_EQ(c.p.nPipelineStage, 0u);
        EXPECT_NE(b.console().find("HWSeq Steps NOT completed"), std::string::npos);
        hw_write32(G + 0x68, (hw_read32(G + 0x68) & 0xFFFFu) | (2u << 16));
        b.h.board.imaging().simcop.set(0x6C, 2u << 16);
        EXPECT_EQ(JPEG_SequentialEventRun(), JPEG_ENC_SOK);
        // 256 pixels make two runs, both fetched in stage 0. Stopping at stage 1 with a count of 0
        // would start no sequence, and no later interrupt would come to move the line on.
        EXPECT_EQ(c.p.nPipelineStage, 2u) << "stage 1 had no steps: drained in the same call";
        EXPECT_EQ(count(), 2u);
        while (hw_read32(G + 0x68) & 0x80u) Thalos_TaskSleep(1);
        // slices: a refused buffer stays held, an accepted one is returned
        MSP_COMPONENT_TYPE h{};
        uint32_t buffer[22] = {0};
        for (auto cb : {refuse, accept}) {
            Core s({256, 32, 0, 0, true});
            pActiveParams = &s.p;
            hJpegeMsp = &h;
            h.MSP_callback = cb;
            pCurrentInputBuffer = buffer;
            pJpegEventObject = ev;
            bInputReady = 1;
            // Starting in the drain stage of row 0 makes the next call finish the slice, which
            // advances the row and offers the input buffer back through the callback.
            s.p.nPipelineStage = 2;
            s.p.nRowIndex = 0;
            // With no steps programmed the completion check passes without a sequence having run.
            hw_write32(G + 0x68, hw_read32(G + 0x68) & 0xFFFFu);
            EXPECT_EQ(JPEG_SequentialEventRun(), JPEG_ENC_SOK);
            EXPECT_EQ(s.p.nRowIndex, 1u);
            // A nonzero answer from the callback means the buffer was not taken back, so
            // bInputReady has to stay set. pReturnBuffer names the buffer in both cases.
            EXPECT_EQ(bInputReady, cb == refuse ? 1 : 0);
            EXPECT_EQ(pReturnBuffer, static_cast<void*>(buffer));
        }
        // h lives on this lambda's stack, so the global must not keep its address.
        hJpegeMsp = nullptr;
        VKMM_OSAL_DeleteEvent(ev);
    });
}

// ---- the model's self-checks ---------------------------------------------------------------

TEST_F(CoreTest, ModelRecordsFirmwareFaults) {
    run([this] {
        model().clear_faults();
        hw_write32(G + 0x64, 0x0Du);
        // DMA into buffer 4, which the switch word gives to the DCT's coefficient side
        hw_write32(ch(0, CSL_DMA_SADDR), sim::kArenaSpare);
        hw_write32(ch(0, CSL_DMA_SOFST), 16);
        hw_write32(ch(0, CSL_DMA_BOFST), 16);
        hw_write32(ch(0, CSL_DMA_BADDR), 0x8000);
        hw_write32(ch(0, CSL_DMA_BSIZE), (1u << 16) | 16u);
        hw_write32(ch(0, CSL_DMA_FRAME), (1u << 16) | 1u);
        hw_write32(ch(0, CSL_DMA_CTRL), (4u << 17) | 1u);
        hw_write32(G + 0x80, (4u << 5) | (4u << 28));
        // Nibble 4 of the switch word is 5 where a DMA transfer into buffer 4 would need 1. The
        // rest of the channel set-up is a plain transfer of one 16-byte line, so ownership is the
        // only thing wrong.
        hw_write32(G + 0x84, 5u << 16);
        hw_write32(G + 0x68, (1u << 16) | 1u);
        while (hw_read32(G + 0x68) & 0x80u) Thalos_TaskSleep(1);
        // the DCT started with its clock off
        hw_write32(G + 0x64, 0x09u);
        hw_write32(G + 0x80, 2u);
        hw_write32(G + 0x84, (4u << 16) | 0x55u);
        hw_write32(G + 0x68, (1u << 16) | 1u);
        while (hw_read32(G + 0x68) & 0x80u) Thalos_TaskSleep(1);
        // a CPU write into the Huffman memory while the coprocessor holds it
        hw_write32(G + 0x60, 1u << 11);
        hw_write32(0x50022000u, 0x12345678u);
        // The write made while the coprocessor holds the memory must have no effect. The same
        // write after bit 11 is cleared goes through, which shows that the address itself is good.
        EXPECT_EQ(hw_read32(0x50022000u), 0u);
        hw_write32(G + 0x60, 0);
        hw_write32(0x50022000u, 0x12345678u);
        EXPECT_EQ(hw_read32(0x50022000u), 0x12345678u);
        EXPECT_EQ(hw_read32(G + 0x6C) & 1u, 1u) << "the sequence ended with an error";
    });
    std::vector<std::string> f = model().faults();
    // Exactly three faults are expected, in the order provoked: an extra one from the valid
    // accesses in between fails the test as well.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NE(f[0].find("buffer 4"), std::string::npos) << f[0];
    EXPECT_NE(f[1].find("clock"), std::string::npos) << f[1];
    EXPECT_NE(f[2].find("Huffman"), std::string::npos) << f[2];
}

int g_hitsA, g_hitsB;
void hit_a(uint32_t, void*, void*) { ++g_hitsA; }
void hit_b(uint32_t, void*, void*) { ++g_hitsB; }

TEST_F(CoreTest, DmaHandlersSurviveAnotherProvidersInit) {
    run([this] {
        g_hitsA = g_hitsB = 0;
        ISS_IRQ_HandlerRecord a{nullptr, 1, 3, hit_a, nullptr, nullptr}, bb{nullptr, 1, 3, hit_b, nullptr, nullptr};
        // Two providers register their own record for the same event, each followed by an init.
        // The second init must not empty the handler list, so a single raised event has to reach
        // both handlers once.
        ASSERT_EQ(SIMCOP_DMA_IRQ_registerHandler(26, &a), 0);
        EXPECT_EQ(SIMCOP_DMA_IRQ_init(), 0);
        ASSERT_EQ(SIMCOP_DMA_IRQ_registerHandler(26, &bb), 0);
        EXPECT_EQ(SIMCOP_DMA_IRQ_init(), 0);
        SIMCOP_DMA_IRQ_enableEvent(26);
        b.h.board.imaging().simcop_dma.raise_event(26);
        Thalos_TaskSleep(1);
        EXPECT_EQ(g_hitsA, 1);
        EXPECT_EQ(g_hitsB, 1);
        // Both records are locals of this lambda, so they are taken off the list before it
        // returns.
        SIMCOP_DMA_IRQ_unregisterHandler(26, &a);
        SIMCOP_DMA_IRQ_unregisterHandler(26, &bb);
    });
}

// ---- services the core and its provider rely on -----------------------------------------------

void* g_irqEvent;
// Handlers are plain functions without captures, so the event is reached through a global. It is
// set from interrupt context, where waiting is not possible.
void set_from_irq(uint32_t, void*, void*) { VKMM_OSAL_SetEvent(g_irqEvent, 0x4000, VKMM_OSAL_EVENT_OR); }

TEST_F(CoreTest, OsalContract) {
    run([this] {
        for (uint32_t align : {4u, 16u, 32u, 64u}) {
            void* m = VKMM_OSAL_Malloc(100, 1, align, 0, nullptr);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(uintptr_t(m) % align, 0u) << align;
            VKMM_OSAL_Free(m);
        }
        void* pipe = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreatePipe(&pipe, 5, 4, 1), 0u);
        uint32_t msg = 7;
        EXPECT_EQ(VKMM_OSAL_WriteToPipe(pipe, &msg, 4, 0), 0u);
        // The pipe was created for one 4-byte message. With a timeout of 0 the second write
        // reports an error at once and does not block.
        EXPECT_EQ(VKMM_OSAL_WriteToPipe(pipe, &msg, 4, 0), 0x80020000u) << "room for one message";
        VKMM_OSAL_DeletePipe(pipe);
        void* sem = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&sem, 0), 0u);
        Thalos_TaskSleep(1);  // start on a tick
        // The wait counts in 10 ms ticks, and 15 ms rounds up to two. The sleep before it aligns
        // the start with a tick; begun in the middle of one, the measured time could differ from
        // 20.
        uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, 15), 0x80040000u);
        EXPECT_EQ(VKMM_OSAL_GetTimeInUnits(1000) - t0, 20u) << "15 ms rounded up to two 10 ms ticks";
        VKMM_OSAL_DeleteSemaphore(sem);
        // an event set from interrupt context wakes the waiting task
        ASSERT_EQ(VKMM_OSAL_CreateEvent(&g_irqEvent), 0u);
        ISS_IRQ_HandlerRecord r{nullptr, 1, 3, set_from_irq, nullptr, nullptr};
        SIMCOP_IRQ_registerHandler(5, &r);
        SIMCOP_IRQ_enableEvent(5);
        b.h.board.imaging().simcop.raise_event(5);
        uint32_t got = 0;
        // The interrupt is raised before the task starts to wait. The flag stays set until it is
        // retrieved, so the wake-up is not lost whichever comes first; the consuming mode then
        // clears it.
        EXPECT_EQ(VKMM_OSAL_RetrieveEvent(g_irqEvent, 0x4000, VKMM_OSAL_EVENT_OR_CONSUME, &got, 100), 0u);
        EXPECT_EQ(got, 0x4000u);
        SIMCOP_IRQ_unregisterHandler(5, &r);
        VKMM_OSAL_DeleteEvent(g_irqEvent);
    });
}

}  // namespace
