/*
 * Drives the device models as firmware and host would, mostly through bus reads and writes, and
 * checks register values, interrupt levels and notification counts. An access passes from the bus
 * to a model, which updates its state and raises or drops a line on one of three interrupt
 * controllers; a controller with a newly deliverable line calls the notifier, which bumps a
 * counter in the fixture. Several reads have side effects (they take a lock or pop a FIFO), so the
 * order of the expectations is part of each test. The tick and encoding tables call static
 * functions and need no board.
 */
#include "soc/devices.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "board/services.h"
#include "board/scheduler.h"

namespace sim {
namespace {

// The chip as the board wires it: one controller per processor, every model
// installed at its address.
class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs against a board
        // whose models are not at their addresses.
        ASSERT_TRUE(devs.installed());
        // The controller's address picks its counter: SysM3 gets notes[0], AppM3 notes[1], MPU
        // notes[2].
        for (IrqController* c : {&sysm3, &appm3, &mpu})
            c->attach(&DevicesTest::count, &notes[c == &sysm3 ? 0 : c == &appm3 ? 1 : 2]);
    }
    // The counters are plain ints. The one test that starts threads touches just a spinlock, so no
    // two threads count at once.
    static void count(void* arg) { ++*static_cast<int*>(arg); }

    uint32_t rd(uint32_t addr, unsigned bytes = 4, int master = kProcSysM3) {
        return bus.read(master, addr, bytes);
    }
    // The value comes second here but last in Bus::write; the order keeps the common 32-bit SysM3
    // write down to two arguments.
    void wr(uint32_t addr, uint32_t v, unsigned bytes = 4, int master = kProcSysM3) {
        bus.write(master, addr, bytes, v);
    }

    // Members are built in this order and destroyed in reverse. devs is handed the clock, the bus
    // and the controllers, so it must stay below them.
    Scheduler clock;
    Bus bus;
    IrqController sysm3, appm3, mpu;
    Devices devs{bus, clock, sysm3, appm3, mpu};
    int notes[3] = {}; // SysM3, AppM3, MPU
};

// Locks sit one 32-bit word apart: lock 5 is at kSpinlockBase + 20.
constexpr uint32_t lock_reg(int n) { return kSpinlockBase + 4 * uint32_t(n); }
constexpr uint32_t mbox(uint32_t off) { return kMailboxBase + off; }

// ---- Spinlocks ----------------------------------------------------------

TEST_F(DevicesTest, SpinlockReadTakesAFreeLockAndWriteZeroFreesIt) {
    for (int n : {0, 4, 5, 31}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rd(lock_reg(n), 4, kProcAppM3), 0u); // taken by this read
        EXPECT_EQ(rd(lock_reg(n), 4, kProcMpu), 1u);   // others see it taken
        EXPECT_EQ(rd(lock_reg(n), 4, kProcAppM3), 1u); // the holder too: no nesting
        EXPECT_TRUE(devs.spinlocks.taken(n));
        wr(lock_reg(n), 1); // only 0 frees
        EXPECT_TRUE(devs.spinlocks.taken(n));
        // The MPU frees a lock the AppM3 took: the model keeps no owner, so releasing one's own
        // locks is up to the software.
        wr(lock_reg(n), 0, 4, kProcMpu);
        EXPECT_FALSE(devs.spinlocks.taken(n));
        // This read takes the lock again, hence the write of 0 after it, which leaves the lock
        // free.
        EXPECT_EQ(rd(lock_reg(n), 4, kProcMpu), 0u);
        wr(lock_reg(n), 0);
    }
    // Locks are independent.
    EXPECT_EQ(rd(lock_reg(1)), 0u);
    // taken() looks without taking, unlike a bus read, so lock 2 is still free for the read that
    // follows.
    EXPECT_FALSE(devs.spinlocks.taken(2));
    EXPECT_EQ(rd(lock_reg(2)), 0u);
}

// Four threads each add 1 to a shared counter 1500 times under lock 5. If two ever held the lock
// together, both could read the same value and one increment would be lost, leaving the total
// below 6000.
TEST_F(DevicesTest, SpinlockGivesMutualExclusionUnderContention) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 1500;
    // volatile makes each load and store a real access, so the compiler cannot fold the rounds
    // into one addition and hide a lost update.
    volatile uint32_t shared = 0; // deliberately not atomic
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Testing and taking happen in the same read: 0 means this thread now holds the
                // lock, 1 means try again.
                while (bus.read(t, lock_reg(5), 4) != 0)
                    std::this_thread::yield();
                uint32_t v = shared;
                if ((i & 7) == 0)
                    std::this_thread::yield(); // widen the window a broken lock would expose
                shared = v + 1;
                // The release must come after the store to shared; freeing the lock earlier would
                // let another thread read the old value.
                bus.write(t, lock_reg(5), 4, 0);
            }
        });
    }
    // Joining comes before the final check, so every increment is finished and visible, and no
    // thread outlives the locals it captured by reference.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(shared, uint32_t(kThreads * kRounds));
    EXPECT_FALSE(devs.spinlocks.taken(5));
}

// ---- Mailbox ------------------------------------------------------------

TEST_F(DevicesTest, HostMessageRaisesInterrupt50OnSysM3OnlyWhileEnabledAndWaiting) {
    sysm3.enable(kIrqMailbox, true);
    // The AppM3's line is enabled too, so its zero notifications below show that the mailbox does
    // not reach it, not that a disabled line kept quiet.
    appm3.enable(kIrqMailbox, true);

    wr(mbox(Mailbox::kFromHost), 0x00010000, 4, kProcMpu);
    EXPECT_EQ(rd(mbox(Mailbox::kCountFromHost)), 1u);
    EXPECT_FALSE(sysm3.asserted(kIrqMailbox)); // enable bit not set yet

    // The word is already queued, so setting the enable bit is itself what raises the line; no new
    // arrival is needed.
    wr(mbox(Mailbox::kIrqEnableSet), Mailbox::kBitFromHost);
    EXPECT_EQ(rd(mbox(Mailbox::kIrqEnableSet)), Mailbox::kBitFromHost);
    EXPECT_TRUE(sysm3.asserted(kIrqMailbox));
    EXPECT_EQ(notes[0], 1);
    EXPECT_FALSE(appm3.asserted(kIrqMailbox));
    EXPECT_FALSE(appm3.pending(kIrqMailbox));
    EXPECT_EQ(notes[1], 0);

    wr(mbox(Mailbox::kFromHost), 0x00020000, 4, kProcMpu);
    EXPECT_EQ(rd(mbox(Mailbox::kCountFromHost)), 2u);

    // The SysM3 handler: take, pop, acknowledge, done.
    ASSERT_EQ(sysm3.take(), kIrqMailbox);
    EXPECT_EQ(rd(mbox(Mailbox::kFromHost)), 0x00010000u);
    wr(mbox(Mailbox::kIrqStatusClr), Mailbox::kBitFromHost);
    EXPECT_TRUE(sysm3.asserted(kIrqMailbox)); // a second word waits
    // The level is still high, so done() latches the line again and the next take() returns it for
    // the second word.
    sysm3.done(kIrqMailbox);
    ASSERT_EQ(sysm3.take(), kIrqMailbox);
    EXPECT_EQ(rd(mbox(Mailbox::kFromHost)), 0x00020000u);
    // Popping the last word drops the level without an acknowledge, so the done() that follows has
    // nothing to latch again.
    EXPECT_FALSE(sysm3.asserted(kIrqMailbox));
    sysm3.done(kIrqMailbox);
    EXPECT_FALSE(sysm3.pending(kIrqMailbox));
    EXPECT_EQ(rd(mbox(Mailbox::kCountFromHost)), 0u);
    EXPECT_EQ(rd(mbox(Mailbox::kFromHost)), 0u); // empty FIFO reads 0

    // Clearing the enable bit drops the line with a message waiting.
    wr(mbox(Mailbox::kFromHost), 3, 4, kProcMpu);
    EXPECT_TRUE(sysm3.asserted(kIrqMailbox));
    wr(mbox(Mailbox::kIrqEnableClr), Mailbox::kBitFromHost);
    EXPECT_FALSE(sysm3.asserted(kIrqMailbox));
    EXPECT_EQ(rd(mbox(Mailbox::kIrqEnableClr)), 0u);
    EXPECT_FALSE(mpu.asserted(kMpuMailboxLine));
}

// Pairs FIFOs with enable bits, matching and crossed. The FIFO towards the DSP raises nothing on
// the SysM3 even with both bits set.
TEST_F(DevicesTest, EachIncomingFifoAnswersOnlyToItsOwnEnableBit) {
    struct Case {
        uint32_t fifo;
        uint32_t enable;
        bool line;
    };
    const Case cases[] = {
        {Mailbox::kFromHost, Mailbox::kBitFromHost, true},
        {Mailbox::kFromHost, Mailbox::kBitFromDsp, false},
        {Mailbox::kFromDsp, Mailbox::kBitFromDsp, true},
        {Mailbox::kFromDsp, Mailbox::kBitFromHost, false},
        {Mailbox::kToDsp, Mailbox::kBitFromHost | Mailbox::kBitFromDsp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fifo " << c.fifo << " enable " << c.enable);
        wr(mbox(Mailbox::kIrqEnableSet), c.enable);
        // host_push names the FIFO by its register offset, the same number the bus accesses add to
        // the mailbox base.
        EXPECT_TRUE(devs.mailbox.host_push(c.fifo, 9));
        EXPECT_EQ(sysm3.asserted(kIrqMailbox), c.line);
        // The count registers lie in the same order and spacing as the FIFO registers, so a FIFO's
        // distance from kToHost is also its count's distance from kCountToHost.
        EXPECT_EQ(rd(mbox(Mailbox::kCountToHost + (c.fifo - Mailbox::kToHost))), 1u);
        EXPECT_EQ(rd(mbox(c.fifo)), 9u);
        EXPECT_FALSE(sysm3.asserted(kIrqMailbox));
        // Clears whatever the row enabled. The read above emptied the FIFO, so the next row starts
        // with no word and no enable bit.
        wr(mbox(Mailbox::kIrqEnableClr), 0xFFFFFFFF);
    }
}

// Sends two words more than fit. The newest words are the ones lost: the reads at the end still
// give 1 up to kFifoDepth in order, and a refused host_push adds a third drop.
TEST_F(DevicesTest, FullFifoDropsAndCountsAndKeepsOrder) {
    for (uint32_t w = 1; w <= Mailbox::kFifoDepth + 2; ++w)
        wr(mbox(Mailbox::kFromDsp), w, 4, kProcDsp);
    EXPECT_EQ(devs.mailbox.count(Mailbox::kFromDsp), Mailbox::kFifoDepth);
    EXPECT_EQ(rd(mbox(Mailbox::kCountFromDsp)), Mailbox::kFifoDepth);
    EXPECT_EQ(devs.mailbox.dropped(Mailbox::kFromDsp), 2u);
    EXPECT_FALSE(devs.mailbox.host_push(Mailbox::kFromDsp, 99));
    EXPECT_EQ(devs.mailbox.dropped(Mailbox::kFromDsp), 3u);
    for (uint32_t w = 1; w <= Mailbox::kFifoDepth; ++w)
        EXPECT_EQ(rd(mbox(Mailbox::kFromDsp)), w);
    EXPECT_EQ(devs.mailbox.dropped(Mailbox::kFromHost), 0u);
}

TEST_F(DevicesTest, MessageToHostHoldsTheMpuLineUntilTheHostPopsIt) {
    // No mailbox enable bit is written in this test: the line to the MPU follows the to-host FIFO
    // alone.
    mpu.enable(kMpuMailboxLine, true);
    EXPECT_EQ(rd(mbox(Mailbox::kCountToHost)), 0u);
    wr(mbox(Mailbox::kToHost), kProcSysM3);
    EXPECT_EQ(rd(mbox(Mailbox::kCountToHost)), 1u);
    EXPECT_TRUE(mpu.asserted(kMpuMailboxLine));
    EXPECT_EQ(notes[2], 1);
    EXPECT_FALSE(sysm3.asserted(kIrqMailbox));
    EXPECT_FALSE(sysm3.pending(kMpuMailboxLine));

    wr(mbox(Mailbox::kToHost), kProcAppM3);
    uint32_t w = 0;
    // Takes the older of two words. One remains, so the MPU line must stay high until the bus read
    // below pops it.
    ASSERT_TRUE(devs.mailbox.host_pop(w));
    EXPECT_EQ(w, uint32_t(kProcSysM3));
    EXPECT_TRUE(mpu.asserted(kMpuMailboxLine));
    EXPECT_EQ(rd(mbox(Mailbox::kToHost), 4, kProcMpu), uint32_t(kProcAppM3)); // a read pops too
    EXPECT_FALSE(mpu.asserted(kMpuMailboxLine));
    EXPECT_FALSE(devs.mailbox.host_pop(w));
}

// Status bits are set on arrival even with no interrupt enabled. Writing a 1 clears a bit once its
// FIFO is empty; while a word waits, the write has no effect.
TEST_F(DevicesTest, MailboxStatusLatchesOnArrivalAndClearsOnceEmpty) {
    EXPECT_EQ(rd(mbox(Mailbox::kIrqStatusClr)), 0u);
    wr(mbox(Mailbox::kFromHost), 1, 4, kProcMpu);
    wr(mbox(Mailbox::kFromDsp), 2, 4, kProcDsp);
    EXPECT_EQ(rd(mbox(Mailbox::kIrqStatusClr)), Mailbox::kBitFromHost | Mailbox::kBitFromDsp);
    wr(mbox(Mailbox::kIrqStatusClr), Mailbox::kBitFromHost); // word still waits
    EXPECT_EQ(devs.mailbox.irq_status(), Mailbox::kBitFromHost | Mailbox::kBitFromDsp);
    // Read for its side effect: it pops the word, so the same acknowledge that failed above now
    // works.
    rd(mbox(Mailbox::kFromHost));
    wr(mbox(Mailbox::kIrqStatusClr), Mailbox::kBitFromHost);
    EXPECT_EQ(devs.mailbox.irq_status(), Mailbox::kBitFromDsp);
    // Words beside the registers are plain storage of the model.
    wr(mbox(0x10), 0xABCD);
    EXPECT_EQ(rd(mbox(0x10)), 0xABCDu);
}

// ---- Inter-core registers -----------------------------------------------

TEST_F(DevicesTest, InterCoreBitPendsLine19OnItsCoreUntilWrittenBack) {
    struct Case {
        uint32_t addr;
        IrqController* target;
        IrqController* other;
        // The two 16-bit registers share one 32-bit word, with core 1's in the upper half, so its
        // bit 0 reads as 1 << 16 = 0x00010000.
        uint32_t word32; // the 32-bit read at the base while set
    };
    const Case cases[] = {
        {kInterCoreBase + InterCore::kToCore1, &appm3, &sysm3, 0x00010000},
        {kInterCoreBase + InterCore::kToCore0, &sysm3, &appm3, 0x00000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "register " << c.addr);
        c.target->enable(kIrqInterCore, true);
        // Read-modify-write as the raising core does it.
        wr(c.addr, rd(c.addr, 2) | 1, 2);
        EXPECT_TRUE(c.target->asserted(kIrqInterCore));
        EXPECT_TRUE(c.target->pending(kIrqInterCore));
        EXPECT_FALSE(c.other->asserted(kIrqInterCore));
        EXPECT_FALSE(c.other->pending(kIrqInterCore));
        EXPECT_EQ(rd(c.addr, 2), 1u);
        EXPECT_EQ(rd(kInterCoreBase, 4), c.word32);

        // The receiver takes it; the bit still reads 1 and the line pends again.
        ASSERT_EQ(c.target->take(), kIrqInterCore);
        // done() with the bit still set latches the line again, so a receiver that forgets to
        // clear the register is interrupted again.
        c.target->done(kIrqInterCore);
        EXPECT_TRUE(c.target->pending(kIrqInterCore));
        ASSERT_EQ(c.target->take(), kIrqInterCore);
        wr(c.addr, rd(c.addr, 2) & ~1u, 2); // the receiver clears it
        EXPECT_FALSE(c.target->asserted(kIrqInterCore));
        c.target->done(kIrqInterCore);
        EXPECT_FALSE(c.target->pending(kIrqInterCore));
        EXPECT_EQ(rd(kInterCoreBase, 4), 0u);
    }
    // Two per controller: one when the bit was set, one when done() latched the line again. The
    // last done() came after the bit was cleared and adds none.
    EXPECT_EQ(notes[0], 2);
    EXPECT_EQ(notes[1], 2);
}

TEST_F(DevicesTest, InterCoreRegistersAreIndependentHalves) {
    wr(kInterCoreBase + InterCore::kToCore0, 1, 2);
    wr(kInterCoreBase + InterCore::kToCore1, 0x8001, 2);
    EXPECT_EQ(rd(kInterCoreBase, 4), 0x80010001u);
    // A 16-bit write of 0 to the lower half must leave 0x8001 in the upper half, or one core's
    // acknowledge would lose the other's signal.
    wr(kInterCoreBase + InterCore::kToCore0, 0, 2);
    EXPECT_FALSE(sysm3.asserted(kIrqInterCore));
    EXPECT_TRUE(appm3.asserted(kIrqInterCore));
    EXPECT_EQ(rd(kInterCoreBase + InterCore::kToCore1, 2), 0x8001u);
    wr(kInterCoreBase + InterCore::kToCore1, 0x8000, 2); // other bits: stored, no line
    EXPECT_FALSE(appm3.asserted(kIrqInterCore));
    EXPECT_EQ(rd(kInterCoreBase, 4), 0x80000000u);
}

// ---- 32 kHz counter -----------------------------------------------------

TEST(Counter32k, TicksAreFloorOfBoardTimeWithoutOverflow) {
    // Ticks are ns * 32768 / 10^9, cut to 32 bits. The plain 64-bit product overflows from 2^49
    // ns, about 6.5 days, so the last two rows fail if the conversion multiplies first in 64 bits.
    struct Case {
        uint64_t ns;
        uint32_t ticks;
    };
    const Case cases[] = {
        {0, 0},
        {30517, 0},                      // just below one tick (30517.578 ns)
        {30518, 1},
        {1000000000, 32768},
        {1500000000, 49152},
        {131072ull * 1000000000, 0},     // 2^32 ticks: wrapped
        {131072ull * 1000000000 + 30518, 1},
        {1000000000000000000ull, 0x65000000u}, // 10^9 s: 32768e9 mod 2^32
        {UINT64_MAX, 0x7D04DAD2u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Counter32k::ticks_at(c.ns), c.ticks) << c.ns;
}

TEST_F(DevicesTest, CounterFollowsTheBoardClockAndWraps) {
    ActiveScope me(clock);
    // Nothing signals this event, so each wait ends by timeout and returns false, having moved the
    // clock by the full time asked for.
    BoardEvent never(clock);
    EXPECT_EQ(rd(kCounter32kAddr), 0u);
    EXPECT_FALSE(never.wait(1000000000)); // the clock jumps one second
    EXPECT_EQ(clock.now_ns(), 1000000000u);
    EXPECT_EQ(rd(kCounter32kAddr), 32768u);

    // At one second the raw count is 32768, so this offset makes the register read exactly
    // 0xFFFFFFF0, 16 ticks before it wraps.
    devs.counter.set_offset(0xFFFFFFF0u - 32768);
    uint32_t before = rd(kCounter32kAddr);
    EXPECT_EQ(before, 0xFFFFFFF0u);
    // Board time is now 1.001 s, or 32800 whole ticks, 32 more than before: 0xFFFFFFF0 + 32 wraps
    // to 0x10.
    EXPECT_FALSE(never.wait(kNsPerMs)); // 32.768 more ticks
    uint32_t after = rd(kCounter32kAddr);
    EXPECT_EQ(after, 0x10u);
    // Unsigned subtraction gives the true distance across the wrap: 0x10 - 0xFFFFFFF0 = 32.
    EXPECT_EQ(after - before, 32u);
}

// ---- Address-translation unit -------------------------------------------

TEST(AtuEncode, EncodesEachPageSizeAndRefusesOthers) {
    struct Case {
        uint32_t virt, phys, size;
        bool ok;
        uint32_t virt_word, phys_word;
    };
    // The low two bits of the virtual word hold the page size: 0 for 1 MB, 1 for 64 KB, 2 for 4
    // KB, 3 for 16 MB. Alignment to the page keeps those bits free in the address.
    const Case cases[] = {
        {0x00000000, 0x9D000000, 0x100000, true, 0x00000000, 0x9D000000},
        {0x00400000, 0x55020000, 0x10000, true, 0x00400001, 0x55020000},
        {0x40000000, 0x55080000, 0x1000, true, 0x40000002, 0x55080000},
        {0xA0000000, 0x9E000000, 0x1000000, true, 0xA0000003, 0x9E000000},
        {0x80000000, 0x9D000000, 0x2000, false, 0, 0},        // not a page size
        {0x80080000, 0x9D000000, 0x100000, false, 0, 0},      // virt not aligned
        {0x80000000, 0x9D008000, 0x10000, false, 0, 0},       // phys not aligned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "virt " << c.virt << " size " << c.size);
        AtuEntry e;
        ASSERT_EQ(Atu::encode(c.virt, c.phys, c.size, e), c.ok);
        // A refused row has no words to compare.
        if (!c.ok)
            continue;
        EXPECT_EQ(e.virt_word, c.virt_word);
        EXPECT_EQ(e.phys_word, c.phys_word);
        EXPECT_EQ(Atu::page_size(e.virt_word & 3), c.size);
    }
}

// The firmware's translation walk, done through the registers.
uint32_t walk(Bus& bus, uint32_t addr) {
    // The index register is shared state, so it is saved here and put back at the end, whether or
    // not an entry matched.
    uint32_t saved = bus.read(kProcAppM3, kAtuIndexAddr, 4);
    uint32_t result = 0xFFFFFFFF;
    for (uint32_t i = 0; i < 32 && result == 0xFFFFFFFF; ++i) {
        // Replaces just the six index bits, 4 to 9, and keeps the rest of the register as found.
        bus.write(kProcAppM3, kAtuIndexAddr, 4, (saved & ~(0x3Fu << 4)) | (i << 4));
        uint32_t v = bus.read(kProcAppM3, kAtuVirtAddr, 4);
        uint32_t p = bus.read(kProcAppM3, kAtuPhysAddr, 4);
        uint32_t base = v & 0xFFFFF000, size = Atu::page_size(v & 3);
        // Comparing addr - base with size avoids computing base + size, which would wrap to 0 for
        // a page that ends at the top of the address space.
        if (addr >= base && addr - base < size)
            result = (p & 0xFFFFF000) + (addr - base);
    }
    bus.write(kProcAppM3, kAtuIndexAddr, 4, saved);
    return result;
}

TEST_F(DevicesTest, AtuIndexSelectsTheEntryTheWordsShow) {
    struct Map {
        uint32_t virt, phys, size;
    };
    const Map maps[] = {
        {0x00000000, 0x9D000000, 0x100000},
        {0x81000000, 0x9E000000, 0x1000000},
        {0xA0000000, 0x9D100000, 0x100000},
        {0x40000000, 0x55080000, 0x1000},
    };
    for (int i = 0; i < Atu::kEntries; ++i) {
        // Unused entries repeat the first, as a board would fill them.
        AtuEntry e;
        const Map& m = maps[i < 4 ? i : 0];
        ASSERT_TRUE(Atu::encode(m.virt, m.phys, m.size, e));
        devs.atu.set_entry(i, e.virt_word, e.phys_word);
    }
    bus.preset(kAtuIndexAddr, 0x8000000F | (5u << 4)); // other bits the walk must keep

    EXPECT_EQ(walk(bus, 0x00000400), 0x9D000400u);
    // Entry 1 matches: 0x81FF0008 - 0x81000000 = 0xFF0008, inside 16 MB, and 0x9E000000 + 0xFF0008
    // = 0x9EFF0008.
    EXPECT_EQ(walk(bus, 0x81FF0008), 0x9EFF0008u);
    EXPECT_EQ(walk(bus, 0xA0054000), 0x9D154000u);
    EXPECT_EQ(walk(bus, 0x40000FFC), 0x55080FFCu);
    // One byte past the 4 KB page at 0x40000000, and in no other entry, so the walk reports no
    // match.
    EXPECT_EQ(walk(bus, 0x40001000), 0xFFFFFFFFu);
    EXPECT_EQ(rd(kAtuIndexAddr), 0x8000000Fu | (5u << 4));

    // Entry 2 through the window; an index above 31 shows zeros.
    wr(kAtuIndexAddr, 2u << 4);
    EXPECT_EQ(rd(kAtuVirtAddr), 0xA0000000u);
    EXPECT_EQ(rd(kAtuPhysAddr), 0x9D100000u);
    // 40 fits the six-bit field but is past the last entry.
    wr(kAtuIndexAddr, 40u << 4);
    EXPECT_EQ(rd(kAtuVirtAddr), 0u);
    EXPECT_EQ(rd(kAtuPhysAddr), 0u);
}

} // namespace
} // namespace sim
