// The command library's operations and steps on the coprocessor model: the
// presets' pipelines, the images' block steps, programme reloads (counted as
// bus writes into the command and coefficient memories), the step-done
// signal, and a luma plane copied block by block through the sequencer, the
// DMA and the image buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "cpis.h"
#include "cpis_lib.h"
#include "fw_test.h"
#include "hw_access.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "soc/imaging.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kW = 640, kH = 480;
constexpr uint32_t kSrc = sim::kArenaSpare, kDst = sim::kArenaSpare + 0x80000;

// The imaging interrupt managers as the camera bring-up sets them up.
void interrupts() {
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

CPIS_IMAGE* images(uint32_t n, const CPIS_IMAGE& im) {
    auto* a = static_cast<CPIS_IMAGE*>(VKMM_OSAL_Malloc(n * sizeof(CPIS_IMAGE), 1, 4, 0, nullptr));
    for (uint32_t i = 0; i < n; ++i) a[i] = im;
    return a;
}

// A plane of kW x kH in 64 x 16 blocks.
CPIS_IMAGE plane(uint32_t addr) {
    CPIS_IMAGE im{};
    im.address = addr, im.lineOffset = kW, im.blockStepX = 64, im.blockStepY = 16 * kW;
    im.bufferOffset = 0, im.bufferLineOffset = 64, im.blockWidth = 64, im.blockHeight = 16;
    return im;
}

// A one-step operation copying a plane: iMX A runs an empty programme (the
// end command at word `prog`), so what the input channel loads into a
// buffer the output channel writes back.
CPIS_STEP* copy_op(CPIS_OPERATION** op, uint16_t preset, uint16_t prog, uint16_t tableBytes = 0) {
    CPIS_STEP* s = CPIS_newOperation(op);
    if (!s) return nullptr;
    s->in = images(1, plane(kSrc)), s->numIn = 1;
    s->out = images(1, plane(kDst)), s->numOut = 1;
    s->blockRows = kH / 16, s->blockCols = kW / 64;
    s->imxAOffset = prog;
    s->program->preset = preset;
    s->program->imxASize = 2;
    s->program->table1Size = tableBytes, s->program->table1Addr = 0x50030100;
    hw_write32(0x50020060, hw_read32(0x50020060) & ~0xF000u);
    hw_write16(0x50026000 + 2u * prog, 0x8000);
    return s;
}

void fill_source() {
    auto* p = reinterpret_cast<uint8_t*>(uintptr_t(kSrc));
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) p[y * kW + x] = uint8_t((x * 7 + y * 13 + (x * y >> 5)) & 0xFF);
    memset(reinterpret_cast<void*>(uintptr_t(kDst)), 0xEE, kW * kH);
}

int32_t mismatches() {
    const auto* a = reinterpret_cast<const uint8_t*>(uintptr_t(kSrc));
    const auto* b = reinterpret_cast<const uint8_t*>(uintptr_t(kDst));
    int32_t n = 0;
    for (uint32_t i = 0; i < kW * kH; ++i) n += a[i] != b[i];
    return n;
}

// ---- set-up ----------------------------------------------------------------------------

TEST(CpisStep, PresetPipelines) {
    struct Want {
        uint16_t type, step, mask[3];
    };
    const std::vector<std::vector<Want>> want = {
        {{0x200, 0, {3, 12, 0}}, {1, 1, {12, 3, 0}}, {0x100, 2, {3, 12, 0}}},
        {{0x200, 0, {0x33, 0xCC, 0}}, {1, 1, {12, 3, 0}}, {2, 1, {0xC0, 0x30, 0}}, {0x100, 2, {0x33, 0xCC, 0}}},
        {{0x200, 0, {3, 12, 48}}, {1, 1, {48, 3, 12}}, {2, 2, {12, 48, 3}}, {0x100, 3, {3, 12, 48}}},
        {{0x200, 0, {3, 12, 0}}, {2, 1, {12, 3, 0}}, {0x100, 2, {3, 12, 0}}},
    };
    const uint16_t period[4] = {2, 2, 3, 2};
    for (uint16_t preset = 0; preset < 4; ++preset) {
        fwtest::Board b;
        std::vector<IP_RUN_Stage> got;
        int32_t st = -9;
        uint16_t cycle = 0;
        uint8_t en[7] = {};
        EXPECT_TRUE(b.run([&] {
            interrupts();
            CPIS_init();
            CPIS_OPERATION* op = nullptr;
            CPIS_STEP* s = copy_op(&op, preset, 0);
            if (preset == 1) s->numIn = s->numOut = 1;  // two halves each: 4 images
            st = CPIS_setupStep(s, 0);
            for (int e = 0; e < 8; ++e) got.push_back(s->record.pStages[e]);
            cycle = s->record.CyclePeriod;
            memcpy(en, s->record.pModuleEnable, 7);
            CPIS_freeOperation(op);
            CPIS_releaseRunTime();
        }));
        EXPECT_EQ(st, 0) << preset;
        EXPECT_EQ(cycle, period[preset]) << preset;
        for (size_t e = 0; e < 8; ++e) {
            const Want w = e < want[preset].size() ? want[preset][e] : Want{0, 0, {0, 0, 0}};
            EXPECT_EQ(got[e].Type, w.type) << preset << " " << e;
            EXPECT_EQ(got[e].Step, w.step) << preset << " " << e;
            for (int j = 0; j < 3; ++j) EXPECT_EQ(got[e].BufMask[j], w.mask[j]) << preset << " " << e << " " << j;
        }
        const uint8_t wantEn[7] = {1, 1, 1, 1, 0, 0, 0};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(en[i], wantEn[i]) << preset << " flag " << i;
    }
}

TEST(CpisStep, ImageBlockSteps) {
    struct Case {
        const char* name;
        uint16_t preset;
        int32_t line, stepX, stepY;
        uint32_t ins, outs;
        int32_t want;
        uint16_t flag, blkStepX, blkStepY;
    } cases[] = {
        {"blocks along the line", 0, 640, 64, 10240, 1, 1, 0, 0, 64, 16},
        {"block step X across lines", 0, 512, 2048, 128, 1, 0, 0, 1, 128, 4},
        {"block step Y not a multiple", 0, 512, 64, 1000, 1, 1, -3, 0, 0, 0},
        {"block step X not a multiple", 0, 512, 1000, 64, 1, 1, -3, 0, 0, 0},
        {"preset 1 with 5 images", 1, 640, 64, 10240, 3, 2, -3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        fwtest::Board b;
        int32_t st = 9;
        IP_RUN_BufDesc in{};
        EXPECT_TRUE(b.run([&] {
            interrupts();
            CPIS_init();
            CPIS_OPERATION* op = nullptr;
            CPIS_STEP* s = copy_op(&op, c.preset, 0);
            CPIS_IMAGE im = plane(kSrc);
            im.lineOffset = c.line, im.blockStepX = c.stepX, im.blockStepY = c.stepY;
            VKMM_OSAL_Free(s->in), VKMM_OSAL_Free(s->out);
            s->in = images(c.ins, im), s->numIn = uint16_t(c.ins);
            s->out = images(c.outs ? c.outs : 1, plane(kDst)), s->numOut = uint16_t(c.outs);
            st = CPIS_setupStep(s, 0);
            in = s->record.InBuf[0];
            CPIS_freeOperation(op);
            CPIS_releaseRunTime();
        }));
        EXPECT_EQ(st, c.want) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(in.PassFlag, c.flag) << c.name;
            EXPECT_EQ(in.BlkStepX, c.blkStepX) << c.name;
            EXPECT_EQ(in.BlkStepY, c.blkStepY) << c.name;
            EXPECT_EQ(in.BufAddr, 0x8000u) << c.name;
            EXPECT_EQ(in.SMemOfst, uint32_t(c.line)) << c.name;
        }
    }
}

// ---- reloads and the step-done signal ----------------------------------------------------

TEST(CpisStep, ReloadsOnlyAfterAnotherStep) {
    fwtest::Board b;
    std::vector<uint64_t> writes;  // per run: command and coefficient memory writes
    EXPECT_TRUE(b.run([&] {
        interrupts();
        fill_source();
        CPIS_init();
        CPIS_OPERATION *opA = nullptr, *opB = nullptr;
        CPIS_STEP* A = copy_op(&opA, 0, 0, 8);
        CPIS_STEP* B = copy_op(&opB, 0, 16, 8);
        ASSERT_EQ(CPIS_setupStep(A, 0), 0);
        ASSERT_EQ(CPIS_setupStep(B, 0), 0);  // B is loaded now
        auto count = [&] {
            uint64_t n = 0;
            for (uint32_t a = 0x50026000; a < 0x50026040; a += 2) n += b.board().bus().writes(a);
            for (uint32_t a = 0x50030100; a < 0x50030108; a += 2) n += b.board().bus().writes(a);
            return n;
        };
        for (CPIS_STEP* s : {B, B, A, A, B, A}) {
            const uint64_t before = count();
            CPIS_runStep(s);
            CPIS_waitStepDone();
            writes.push_back(count() - before);
        }
        CPIS_freeOperation(opA);
        CPIS_freeOperation(opB);
        CPIS_releaseRunTime();
    }));
    // a reload: the programme (1 word) and the table (4 words)
    EXPECT_EQ(writes, (std::vector<uint64_t>{0, 0, 5, 0, 5, 5}));
    EXPECT_TRUE(b.board().simcop()->faults().empty());
}

TEST(CpisStep, StepDoneSignal) {
    fwtest::Board b;
    uint64_t waited = ~0ull;
    uint32_t pendingAfter = 9, seqs[3] = {};
    EXPECT_TRUE(b.run([&] {
        interrupts();
        fill_source();
        CPIS_init();
        // a step done before the wait: the wait returns at once
        CPIS_OPERATION* one = nullptr;
        CPIS_STEP* s = copy_op(&one, 0, 0);
        ASSERT_EQ(CPIS_setupStep(s, 0), 0);
        CPIS_runFirstStep(one);
        VKMM_OSAL_SleepTask(50);
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000000);
        CPIS_waitStepDone();
        waited = VKMM_OSAL_GetTimeInUnits(1000000) - t0;
        CPIS_freeOperation(one);
        // three steps: three posts, each step started after the one before
        CPIS_OPERATION* op = nullptr;
        CPIS_STEP* first = copy_op(&op, 0, 0);
        for (uint32_t k = 1; k < 3; ++k) {
            CPIS_OPERATION* tmp = nullptr;
            op->steps[k] = copy_op(&tmp, 0, uint16_t(16 * k));
            VKMM_OSAL_Free(tmp);
        }
        op->numSteps = 3;
        for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(CPIS_setupStep(op->steps[k], 0), 0);
        (void)first;
        const uint32_t base = b.board().simcop()->sequences();
        CPIS_runFirstStep(op);
        CPIS_runRemainingSteps(op);
        seqs[0] = b.board().simcop()->sequences() - base;
        pendingAfter = CPIS_pendingDone();
        CPIS_freeOperation(op);
        CPIS_releaseRunTime();
    }));
    EXPECT_LT(waited, 1000u) << "microseconds of board time";
    EXPECT_EQ(seqs[0], 9u) << "three steps of pipe up, pipe full and pipe down";
    EXPECT_EQ(pendingAfter, 0u);
}

// ---- sessions ----------------------------------------------------------------------------------

// One session's plane copy, its step waited for: the copy's mismatches, or
// -1 when the session could not open. `nested` opens a second session
// around the copy and closes it before the step runs.
int32_t copy_in_a_session(fwtest::Board& b, bool nested, uint32_t* leftAllocated) {
    interrupts();
    fill_source();
    const uint32_t before = VKMM_OSAL_GetMemCounter();
    if (CPIS_init() != 0) return -1;
    if (nested && CPIS_init() != 0) return -1;
    CPIS_OPERATION* op = nullptr;
    CPIS_STEP* s = copy_op(&op, 0, 0);
    if (!s || CPIS_setupStep(s, 0) != 0) return -1;
    if (nested) CPIS_releaseRunTime();  // the outer session keeps the signal
    CPIS_BUFFERS bufs{};
    bufs.tInBuf[0] = kSrc, bufs.tOutBuf[0] = kDst;
    CPIS_setOperationBuffers(op, &bufs);
    const uint32_t seq = b.board().simcop()->sequences();
    CPIS_runFirstStep(op);
    CPIS_runRemainingSteps(op);
    const bool ran = b.board().simcop()->sequences() - seq == 3;
    CPIS_freeOperation(op);
    CPIS_releaseRunTime();
    *leftAllocated = VKMM_OSAL_GetMemCounter() - before;
    return ran ? mismatches() : -1;
}

// Sessions on two boards, one after the other in one process: the second
// board's session must not wait on a semaphore of the first board's kernel,
// and a closed session leaves no allocation of its own behind.
TEST(CpisSession, TwoBoardsOneAfterTheOther) {
    for (bool nested : {false, true}) {
        for (int board = 0; board < 2; ++board) {
            fwtest::Board b;
            b.translate();  // the heap in the arena, where both boards put it
            int32_t bad = -2;
            uint32_t left = ~0u, alive = 9;
            EXPECT_TRUE(b.run([&] {
                bad = copy_in_a_session(b, nested, &left);
                alive = IP_RUN_TaskAlive();
            })) << board << b.console();
            const std::string name = "board " + std::to_string(board) + (nested ? ", nested" : "");
            EXPECT_EQ(bad, 0) << name;
            EXPECT_EQ(left, 0u) << name;
            EXPECT_EQ(alive, 0u) << name << ": the run-time stops with the last session";
        }
    }
}

// ---- data through the coprocessor ----------------------------------------------------------

TEST(CpisStep, CopiesAPlaneBlockByBlock) {
    fwtest::Board b;
    int32_t bad = -1, st = -1;
    uint32_t seq = 0;
    EXPECT_TRUE(b.run([&] {
        interrupts();
        fill_source();
        if (CPIS_init() != 0) return;
        CPIS_OPERATION* op = nullptr;
        CPIS_STEP* s = copy_op(&op, 0, 0);
        st = CPIS_setupStep(s, 0);
        CPIS_BUFFERS bufs{};
        bufs.tInBuf[0] = kSrc, bufs.tOutBuf[0] = kDst;
        CPIS_setOperationBuffers(op, &bufs);
        const uint32_t before = b.board().simcop()->sequences();
        CPIS_runFirstStep(op);
        CPIS_runRemainingSteps(op);
        seq = b.board().simcop()->sequences() - before;
        CPIS_freeOperation(op);
        CPIS_releaseRunTime();
        bad = mismatches();
    }));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(seq, 3u);
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(b.board().simcop()->faults().empty()) << b.board().simcop()->faults()[0];
    EXPECT_TRUE(b.board().simcop()->errors().empty()) << b.board().simcop()->errors()[0];
}

// The same copy in pass mode: four passes of 160-byte columns, each a whole
// pipeline over its 30 blocks, the buffers moved on between passes.
void* g_frame = nullptr;
void frame_done() { VKMM_OSAL_ReleaseSemaphore(g_frame); }

TEST(CpisStep, CopiesAPlaneInFourPasses) {
    fwtest::Board b;
    int32_t bad = -1, st = -1;
    uint32_t seq = 0;
    EXPECT_TRUE(b.run([&] {
        interrupts();
        fill_source();
        VKMM_OSAL_CreateSemaphore(&g_frame, 0);
        hw_write16(0x50026000, 0x8000);
        IP_Run_Init();
        IP_RUN_AlgoObj r{};
        IP_RUN_Stage stages[8]{};
        stages[0] = {0x200, 0, {3, 12, 0, 0}};
        stages[1] = {IP_RUN_IMXA, 1, {12, 3, 0, 0}};
        stages[2] = {0x100, 2, {3, 12, 0, 0}};
        uint8_t en[7]{};
        IP_RUN_AppHandle app{};
        IP_RUN_NsfParams nsf{};
        r.pStages = stages, r.pModuleEnable = en, r.hApp = &app, r.pNsfParams = &nsf;
        r.ImxAProg[0] = r.ImxAProg[1] = 0x50026000;
        r.PassMode = 1, r.FrameXCnt = 4, r.FrameYCnt = kH / 16;
        r.NumInBufs = r.NumOutBufs = 1, r.InDmaStage = 1, r.OutDmaStage = 0;
        IP_RUN_BufDesc d{};
        d.SMemOfst = kW, d.BlkStepX = 160, d.BlkStepY = 16, d.BufAddr = 0x8000, d.BufOfst = 160, d.BlkW = 160,
        d.BlkH = 16;
        r.InBuf[0] = d, r.OutBuf[0] = d;
        r.InBuf[0].Addr = kSrc, r.OutBuf[0].Addr = kDst;
        r.pfnCallback = frame_done;
        IP_RUN_Get_Enabled_Modules(&r);
        st = IP_RUN_RegisterAlgo(&r);
        const uint32_t before = b.board().simcop()->sequences();
        IP_Run_Start(&r);
        VKMM_OSAL_ObtainSemaphore(g_frame, VKMM_OSAL_SUSPEND);
        seq = b.board().simcop()->sequences() - before;
        IP_RUN_UnRegisterAlgo(&r);
        IP_Run_Deinit();
        VKMM_OSAL_DeleteSemaphore(g_frame);
        bad = mismatches();
    }));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(seq, 12u);
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(b.board().simcop()->faults().empty()) << b.board().simcop()->faults()[0];
    EXPECT_TRUE(b.board().simcop()->errors().empty()) << b.board().simcop()->errors()[0];
}

}  // namespace
