// The access operations against the accelerator's model: what each writes
// where, the load roads into the sequencers, and every clock and standby
// form at its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fw_test.h"
#include "hw_access.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"

namespace {

constexpr uint32_t kReg = 0xBA000000;
constexpr uint32_t kMem = 0xBB000000;

IRES_VXACC2_Obj handle() {
    IRES_VXACC2_Obj h{};
    h.id = 0;
    h.registerBaseAddress = kReg;
    h.memoryBaseAddress = kMem;
    h.resetControlAddress = 0xAA306F10;
    return h;
}

struct Access : ::testing::Test {
    Access() { b.translate(); }
    fwtest::Board b;
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
    uint32_t reg(uint32_t off) { return b.board().bus().read(sim::kMasterPreset, kReg + off, 4); }
    uint64_t writes(uint32_t off) { return b.board().bus().writes(kReg + off); }
    uint64_t reads(uint32_t off) { return b.board().bus().reads(kReg + off); }
};

TEST_F(Access, TransferDescriptorsWriteTheirOwnWords) {
    ASSERT_TRUE(b.run([] {
        MVXHD_SetTransferDescriptor(0x84001000, kMem + 0x40, 0x80, MVXHD_XFER_OUT, 1, kReg);
    }));
    for (uint32_t off = 0; off < 0x20; off += 4) EXPECT_EQ(writes(0x51000 + off), 0u) << off;
    EXPECT_EQ(writes(0x51020), 1u);
    EXPECT_EQ(writes(0x51024), 1u);
    EXPECT_EQ(writes(0x51028), 0u);   // words 2 to 4 are not written
    EXPECT_EQ(reg(0x51034), 0x84001000u);
    EXPECT_EQ(reg(0x51038), 0x40u);
    EXPECT_EQ(reg(0x5103C), 0xA1600080u);
}

TEST_F(Access, TypeTwoDescriptorMasksTheAcceleratorSide) {
    ASSERT_TRUE(b.run([] { MVXHD_SetTransferDescriptor(kMem + 0x100, 0x84ABCDE0, 0x40, MVXHD_XFER_IN, 0, kReg); }));
    EXPECT_EQ(reg(0x51014), 0x000100u);
    EXPECT_EQ(reg(0x51018), 0x84ABCDE0u);
    EXPECT_EQ(reg(0x5101C), 0xC0600040u);   // bit 24 clear for descriptor 0
    for (uint32_t off = 0; off < 0x20; off += 4) EXPECT_EQ(writes(0x51020 + off), 0u);
}

TEST_F(Access, LoadDmaSetupMasksAndStartWords) {
    std::vector<uint32_t> starts;
    ASSERT_TRUE(b.run([&] {
        starts.push_back(MVXHD_SeqLoadDmaSetup(kMem + 0x26A00, 0x2900, 0x100, MVXHD_LOAD_SAVE, 0, kReg, 2));
        starts.push_back(MVXHD_SeqLoadDmaSetup(0, kMem, 1, MVXHD_LOAD_DATA, 1, kReg, 0));
        starts.push_back(MVXHD_SeqLoadDmaSetup(0, kMem, 0x9A0, MVXHD_LOAD_DATA, 1, kReg, 0));
        starts.push_back(MVXHD_SeqLoadDmaSetup(0x400200, kMem + 0x80, 0x20, MVXHD_LOAD_PROGRAM, 1, kReg, 1));
    }));
    EXPECT_EQ(reg(MVXHD_LOAD_DMA(0, 2)), 0x2900u);
    EXPECT_EQ(reg(MVXHD_LOAD_DMA(0, 2) + 4), 0x26A00u);
    EXPECT_EQ(reg(MVXHD_LOAD_DMA(1, 1)), 0x80u);
    EXPECT_EQ(reg(MVXHD_LOAD_DMA(1, 1) + 4), 0x200u);   // the data-memory form loses 0x400000
    EXPECT_EQ(starts, (std::vector<uint32_t>{0x40100, 16, 0x9A0, 0x10020}));
}

TEST_F(Access, MailboxPostAndAcknowledge) {
    uint32_t got = 0, ackAfter = 0xFF;
    ASSERT_TRUE(b.run([&] {
        MVXHD_MailboxPost(kReg, 1);
        got = MVXHD_MailboxWaitAck(1, kReg);
        ackAfter = hw_read32(kReg + MVXHD_MBX_ACK_STATUS);
    }));
    EXPECT_EQ(reg(MVXHD_MBX_REQUEST), 2u);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(ackAfter & 2u, 0u);
    EXPECT_EQ(b.board().bus().peek(kReg + MVXHD_MBX_ACK_CLEAR), 0u);   // a model register, not storage
    EXPECT_EQ(writes(MVXHD_MBX_ACK_CLEAR), 1u);
}

TEST_F(Access, ClockUpdateWithoutPollingWhenTheFirstReadMatches) {
    model().set_clock_lag(0);
    model().set_clock_status(0);
    bool ok = false;
    ASSERT_TRUE(b.run([&] {
        IRES_VXACC2_Obj h = handle();
        ok = MVXHD_ClockUpdateLow3(&h) == 0;
    }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(reads(MVXHD_CLOCK_STATUS), 2u);   // the status before the write and one after
    EXPECT_EQ(reg(MVXHD_CLOCK_CONTROL), 0x7F8u);
}

// Each form succeeds when the awaited value comes on the last read its
// bound allows and fails when it comes one read later.
TEST_F(Access, EveryClockAndStandbyFormAtItsBound) {
    struct ClockCase {
        const char* name;
        uint32_t before;
        int bound;
        bool (*run)(IRES_VXACC2_Handle);
    };
    const ClockCase clocks[] = {
        {"low three", 0, 1000, [](IRES_VXACC2_Handle h) { return MVXHD_ClockUpdateLow3(h) == 0; }},
        {"encoder", 0x7FF, 1000, MVXHD_ClockUpdateEncoder},
        {"sub-modules", 0, 1000, MVXHD_ClockUpdateSubModules},
        {"all", 0, 2000, MVXHD_ClockUpdateAll},
    };
    struct StandbyCase {
        const char* name;
        int bound;
        bool (*run)(IRES_VXACC2_Handle);
    };
    const StandbyCase standbys[] = {
        {"single read", 1, [](IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyOnce(h) == 0; }},
        {"VP6", 10000, [](IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyVp6(h) == 0; }},
        {"H.264 decoder", 2000, [](IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyH264Dec(h) == 0; }},
        {"MPEG-4 decoder", 1000, [](IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyMpeg4Dec(h) == 0; }},
        {"encoder", 1000, MVXHD_CheckStandbyEncoder},
    };
    sim::mvxhd::Model& m = model();
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        IRES_VXACC2_Obj h = handle();
        for (const ClockCase& c : clocks) {
            for (int late = 0; late <= 1; late++) {
                m.set_clock_status(c.before);
                m.set_clock_lag(c.bound - 1 + late);
                if (c.run(&h) != (late == 0)) wrong.push_back(std::string("clock ") + c.name + (late ? " late" : " in time"));
            }
        }
        for (const StandbyCase& c : standbys) {
            for (int late = 0; late <= 1; late++) {
                m.arm_standby_busy(c.bound - 1 + late);
                if (c.run(&h) != (late == 0)) wrong.push_back(std::string("standby ") + c.name + (late ? " late" : " in time"));
                m.arm_standby_busy(0);
            }
        }
    }));
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

// Images go into accelerator memory by a type-2 descriptor and on into the
// sequencers' memories by load DMA, with both sequencers in reset; a type-4
// load brings data memory back out. Leaving reset with the test codec's
// programs gives its personality; the boot program alone leaves it idle.
TEST_F(Access, LoadsIntoTheSequencersAndThePersonality) {
    sim::mvxhd::Model& m = model();
    std::vector<uint8_t> back(MVXHD_TESTCODECTABLE_SIZE);
    std::string idle, test;
    ASSERT_TRUE(b.run([&] {
        IRES_VXACC2_Obj h = handle();
        // Image data must lie in memory the accelerator reaches: the arena.
        auto* stage = static_cast<uint8_t*>(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)));
        auto load = [&](const uint32_t* img, uint32_t size, uint32_t seqOff, uint32_t type, uint8_t seq) {
            std::memcpy(stage, img, size);
            MVXHD_LoadImage(&h, stage, size, 0x30000, seqOff, type, seq, 2, 0);
        };
        hw_write32(0xAA306F10, hw_read32(0xAA306F10) | 3u);
        for (uint8_t s = 0; s < 2; s++) load(MVXHD_BootProgram, MVXHD_BOOTPROGRAM_SIZE, 0, MVXHD_LOAD_PROGRAM, s);
        hw_write32(0xAA306F10, hw_read32(0xAA306F10) & ~3u);
        idle = m.personality() + "|";
        hw_write32(0xAA306F10, hw_read32(0xAA306F10) | 3u);
        load(MVXHD_TestCodecSeq0, MVXHD_TESTCODECSEQ0_SIZE, 0, MVXHD_LOAD_PROGRAM, 0);
        load(MVXHD_TestCodecSeq1, MVXHD_TESTCODECSEQ1_SIZE, 0, MVXHD_LOAD_PROGRAM, 1);
        load(MVXHD_TestCodecTable, MVXHD_TESTCODECTABLE_SIZE, 0x400100, MVXHD_LOAD_DATA, 0);
        uint32_t start = MVXHD_SeqLoadDmaSetup(kMem + 0x20000, 0x400100, MVXHD_TESTCODECTABLE_SIZE, MVXHD_LOAD_SAVE, 0, kReg, 2);
        MVXHD_SeqLoadDmaStart(start, 0, kReg, 2);
        MVXHD_SeqLoadDmaWait(0, kReg, 2);
        MVXHD_CopyOut(&h, stage, 0x20000, MVXHD_TESTCODECTABLE_SIZE, 1);
        std::memcpy(back.data(), stage, back.size());
        hw_write32(0xAA306F10, hw_read32(0xAA306F10) & ~3u);
        test = m.personality();
    }));
    EXPECT_EQ(m.errors(), "");
    EXPECT_EQ(idle, "|");
    EXPECT_EQ(test, "test");
    EXPECT_EQ(std::memcmp(back.data(), MVXHD_TestCodecTable, back.size()), 0);
    EXPECT_EQ(std::memcmp(m.prog_mem(0), MVXHD_TestCodecSeq0, MVXHD_TESTCODECSEQ0_SIZE), 0);
    EXPECT_EQ(std::memcmp(m.prog_mem(1), MVXHD_TestCodecSeq1, MVXHD_TESTCODECSEQ1_SIZE), 0);
    EXPECT_EQ(std::memcmp(m.data_mem(0) + 0x100, MVXHD_TestCodecTable, MVXHD_TESTCODECTABLE_SIZE), 0);
    auto log = m.load_log();
    ASSERT_EQ(log.size(), 6u);
    struct Want { int seq, type; uint32_t dst, codec, role, size; const uint32_t* img; };
    const Want want[] = {
        {0, 1, 0, 0, 0, MVXHD_BOOTPROGRAM_SIZE, MVXHD_BootProgram},
        {1, 1, 0, 0, 0, MVXHD_BOOTPROGRAM_SIZE, MVXHD_BootProgram},
        {0, 1, 0, 0x7E57, 1, MVXHD_TESTCODECSEQ0_SIZE, MVXHD_TestCodecSeq0},
        {1, 1, 0, 0x7E57, 2, MVXHD_TESTCODECSEQ1_SIZE, MVXHD_TestCodecSeq1},
        {0, 0, 0x100, 0x7E57, 3, MVXHD_TESTCODECTABLE_SIZE, MVXHD_TestCodecTable},   // data memory, 0x400100 form
        {0, 4, 0x20000, 0x7E57, 3, MVXHD_TESTCODECTABLE_SIZE, MVXHD_TestCodecTable}, // back out to accelerator memory
    };
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(log[i].ok);
        EXPECT_EQ(log[i].seq, want[i].seq);
        EXPECT_EQ(log[i].type, want[i].type);
        EXPECT_EQ(log[i].dst, want[i].dst);
        EXPECT_TRUE(log[i].has_header);
        EXPECT_EQ(log[i].codec, want[i].codec);
        EXPECT_EQ(log[i].role, want[i].role);
        // The boot program is 56 bytes: the load moves it rounded to 16.
        uint32_t moved = (want[i].size + 15) & ~15u;
        EXPECT_EQ(log[i].size, moved);
        if (moved == want[i].size) {
            EXPECT_EQ(log[i].crc, sim::mvxhd::crc32(want[i].img, want[i].size));
        }
    }
    // The CRC in each header is that of the bytes after it.
    EXPECT_EQ(MVXHD_TestCodecSeq0[5], sim::mvxhd::crc32(MVXHD_TestCodecSeq0 + 8, MVXHD_TESTCODECSEQ0_SIZE - 32));
    auto xfers = m.transfer_log();
    for (auto& t : xfers) EXPECT_TRUE(t.ok);
    EXPECT_EQ(m.bytes_out(1), MVXHD_TESTCODECTABLE_SIZE);
}

// A descriptor naming memory that is not mapped (0xFFFFFFFF from a failed
// translation) is refused and logged, its acknowledge still comes, and the
// next transfer works.
TEST_F(Access, UnmappedTransferIsRefusedAndTheNextWorks) {
    uint32_t errAfterBad = 0, errAfterGood = 9;
    auto* buf = reinterpret_cast<uint8_t*>(uintptr_t(sim::kArenaSpare));
    ASSERT_TRUE(b.run([&] {
        MVXHD_SetTransferDescriptor(kMem + 0x100, 0xFFFFFFFFu, 0x40, MVXHD_XFER_IN, 0, kReg);
        MVXHD_MailboxPost(kReg, 0);
        errAfterBad = hw_read32(kReg + 0x5002C);
        MVXHD_MailboxWaitAck(0, kReg);
        std::memset(buf, 0x5A, 0x40);
        IRES_VXACC2_Obj h = handle();
        MVXHD_CopyIn(&h, 0x100, buf, 0x40, 0);
        errAfterGood = hw_read32(kReg + 0x5002C);
    }));
    EXPECT_EQ(errAfterBad, 1u);
    EXPECT_EQ(errAfterGood, 0u);
    auto log = model().transfer_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].ok);
    EXPECT_TRUE(log[1].ok);
    EXPECT_NE(model().errors().find("0xFFFFFFFF"), std::string::npos);
    EXPECT_EQ(model().mem()[0x100], 0x5A);
}

} // namespace

namespace {

// A test build bounds every accelerator wait: one that outlives the
// watchdog stops the processor with a line that names the wait, in board
// time, while the board goes on.
TEST_F(Access, WatchdogNamesAWaitThatNeverEnds) {
    model().arm_standby_busy(1 << 30);
    MVXHD_PollWatchdogTicks = 3;
    bool returned = b.run([] { MVXHD_WaitStandby(kReg); });
    MVXHD_PollWatchdogTicks = 0;
    EXPECT_FALSE(returned);
    EXPECT_TRUE(b.status().halted);
    EXPECT_EQ(b.status().reason, "mvxhd: wait standby did not end within 3 ticks");
    EXPECT_GE(b.board().clock().now_ns(), 30 * sim::kNsPerMs);
    EXPECT_LT(b.board().clock().now_ns(), 100 * sim::kNsPerMs);
}

} // namespace

namespace {

// A test-only personality whose controllers watch one word of accelerator
// memory: once the host has set it, they clear it and write the board time
// they saw it at into the next two words.
constexpr uint32_t kWatchCodec = 0x7E59;
constexpr uint32_t kTrigger = 0x2000;

class WatchPersonality : public sim::mvxhd::Personality {
public:
    const char* name() const override { return "watch-test"; }
    void command(sim::mvxhd::Model&, uint32_t) override {}
    void poll(sim::mvxhd::Model& m) override {
        uint8_t* w = m.mem() + kTrigger;
        uint32_t v;
        std::memcpy(&v, w, 4);
        if (v != 1) return;
        uint64_t now = m.clock().now_ns();
        std::memset(w, 0, 4);
        std::memcpy(w + 4, &now, 8);
    }
};

// The firmware sets the trigger and polls for its clearing without any
// register access: the model's poll hook sees the word at the first poll,
// and the wait ends with that poll's quantum.
TEST_F(Access, AWordWrittenWhilePollingIsAnsweredWithinOnePollQuantum) {
    sim::mvxhd::Model::register_personality(kWatchCodec, [](sim::mvxhd::Model&, const sim::mvxhd::ImageHeader&,
                                                            const sim::mvxhd::ImageHeader&) {
        return std::unique_ptr<sim::mvxhd::Personality>(new WatchPersonality);
    });
    for (int s = 0; s < 2; ++s) {
        sim::mvxhd::ImageHeader h{sim::mvxhd::kImageMagic, kWatchCodec, uint32_t(s + 1), 1, 32, 0, {0, 0}};
        std::memcpy(model().prog_mem(s), &h, sizeof h);
    }
    sim::Scheduler& clock = b.board().clock();
    struct Round {
        int spins;            // polls before the trigger is set
        uint64_t wrote = 0, done = 0, seen = 0, polls = 0;
    } rounds[] = {{0}, {3}, {20}};
    MVXHD_PollWatchdogTicks = 100;   // a trigger never seen ends the run, named
    bool returned = b.run([&] {
        hw_write32(0xAA306F10, 4);   // both sequencers leave reset
        auto* w = reinterpret_cast<volatile uint32_t*>(uintptr_t(kMem + kTrigger));
        for (Round& r : rounds) {
            for (int k = 0; k < r.spins; ++k) MVXHD_PollRound("spin", uint32_t(k) + 1);
            uint64_t polls = clock.stats().polls;
            r.wrote = clock.now_ns();
            *w = 1;
            MVXHD_PollMem("test trigger", w, 0xFFFFFFFFu, 0);
            r.done = clock.now_ns();
            r.polls = clock.stats().polls - polls;
            std::memcpy(&r.seen, const_cast<uint32_t*>(w + 1), 8);
        }
    });
    MVXHD_PollWatchdogTicks = 0;
    ASSERT_TRUE(returned) << b.status().reason;
    EXPECT_EQ(model().personality(), "watch-test");
    for (const Round& r : rounds) {
        EXPECT_EQ(r.seen, r.wrote) << r.spins;   // at the poll that followed the write
        // One poll, so one quantum (which grows with the spin before it).
        EXPECT_EQ(r.polls, 1u) << r.spins;
        EXPECT_GE(r.done - r.wrote, sim::kPollFirstNs) << r.spins;
        EXPECT_LE(r.done - r.wrote, sim::kPollMaxNs) << r.spins;
    }
}

} // namespace

namespace {

// Without the watchdog, every wait ends at its bound of 1 s of board time
// with the last value read, and the failure is recorded once for the
// completion wait to take; a wait that sees its value records nothing.
TEST_F(Access, AWaitThatNeverEndsStopsAtItsBoundAndIsRecorded) {
    model().arm_standby_busy(1 << 30);
    sim::Scheduler& clock = b.board().clock();
    struct Wait {
        const char* what;
        uint64_t took = 0;
        uint32_t last = 0xDEAD;
        bool failed = false, again = true;
    } waits[] = {{"standby register"}, {"memory word"}, {"a word already as awaited"}};
    ASSERT_TRUE(b.run([&] {
        auto* w = reinterpret_cast<volatile uint32_t*>(uintptr_t(kMem + 0x3000));
        *w = 5;
        for (Wait& x : waits) {
            uint64_t t0 = clock.now_ns();
            std::string what = x.what;
            if (what == "standby register") x.last = MVXHD_PollReg("standby", kReg + MVXHD_STANDBY_STATUS, 7u, 7u);
            else if (what == "memory word") x.last = MVXHD_PollMem("word", w, 0xFFFFFFFFu, 0);
            else x.last = MVXHD_PollMem("word", w, 0xFFFFFFFFu, 5);
            x.took = clock.now_ns() - t0;
            x.failed = MVXHD_PollTakeFailure();
            x.again = MVXHD_PollTakeFailure();
        }
    })) << b.status().reason;
    EXPECT_EQ(waits[0].last & 7u, 0u);
    EXPECT_EQ(waits[1].last, 5u);
    EXPECT_EQ(waits[2].last, 5u);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(waits[k].what);
        EXPECT_GE(waits[k].took, 990 * sim::kNsPerMs);
        EXPECT_LE(waits[k].took, 1010 * sim::kNsPerMs);
        EXPECT_TRUE(waits[k].failed);
        EXPECT_FALSE(waits[k].again);
    }
    EXPECT_EQ(waits[2].took, 0u);
    EXPECT_FALSE(waits[2].failed);
    EXPECT_FALSE(b.status().halted);
}

} // namespace
