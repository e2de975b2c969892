// The hardware-spinlock gate against the board's lock registers, with a
// local gate that records what the proxy does with it.
#include <gtest/gtest.h>

#include <string>

#include "GateHWSpinlock.h"
#include "hw_access.h"
#include "ipc_test.h"

using namespace ipctest;

namespace {

// A local gate that logs enters, leaves and pauses; after `freeAfter`
// pauses it frees lock `lock`, as its holder on another processor would.
struct Recorder {
    GateMP_LocalGate gate;
    std::string log;
    int nextKey = 100;
    int pauses = 0;
    int freeAfter = -1;
    uint32_t lock = 0;
};
Recorder* g_rec;
sim::Bus* g_bus;

void free_lock() { g_bus->write(sim::kProcSysM3, kSpinlockBase + 4 * g_rec->lock, 4, 0); }

intptr_t rec_enter(GateMP_LocalGate*) {
    int k = g_rec->nextKey++;
    g_rec->log += "E" + std::to_string(k) + " ";
    return k;
}
void rec_leave(GateMP_LocalGate*, intptr_t key) { g_rec->log += "L" + std::to_string(key) + " "; }
void rec_pause(GateMP_LocalGate*) {
    g_rec->log += "P ";
    if (++g_rec->pauses == g_rec->freeAfter) free_lock();
}

void take_as_sysm3(uint32_t n) { ASSERT_EQ(g_bus->read(sim::kProcSysM3, kSpinlockBase + 4 * n, 4), 0u); }
}  // namespace

class SpinlockGate : public ::testing::Test {
protected:
    void SetUp() override {
        g_bus = &b.board().bus();
        g_rec = &rec;
        rec.gate = GateMP_LocalGate{rec_enter, rec_leave, rec_pause, 1, nullptr};
    }
    fwtest::Board b;
    Recorder rec;
};

// Nested enters read the lock register once; the inner leave keeps the
// lock and the outer one writes 0, before it drops the local protection.
// Each leave gets back its own enter's key.
TEST_F(SpinlockGate, NestedEntersTakeTheLockOnce) {
    ASSERT_TRUE(run(b, [this] {
        GateHWSpinlock_Handle h = GateHWSpinlock_create(&rec.gate, 9, false);
        ASSERT_NE(h, nullptr);
        uint32_t reg = kSpinlockBase + 4 * 9;
        g_bus->reset_counts();
        intptr_t k1 = GateHWSpinlock_enter(h);
        intptr_t k2 = GateHWSpinlock_enter(h);
        EXPECT_EQ(g_bus->reads(reg), 1u);
        EXPECT_TRUE(b.board().devices().spinlocks.taken(9));
        GateHWSpinlock_leave(h, k2);
        EXPECT_EQ(g_bus->writes(reg), 0u);
        EXPECT_TRUE(b.board().devices().spinlocks.taken(9));
        GateHWSpinlock_leave(h, k1);
        EXPECT_EQ(g_bus->writes(reg), 1u);
        EXPECT_FALSE(b.board().devices().spinlocks.taken(9));
        EXPECT_EQ(rec.log, "E100 E101 L101 L100 ");
        GateHWSpinlock_delete(&h);
        EXPECT_EQ(h, nullptr);
    }));
}

// Lock 12 held by SysM3: every failed attempt leaves the local gate, lets
// others run and enters again; the enter returns as soon as the register
// reads 0 and holds the lock from then on.
TEST_F(SpinlockGate, HeldElsewhereRetriesWithLocalGateDropped) {
    rec.lock = 12;
    rec.freeAfter = 3;
    ASSERT_TRUE(run(b, [this] {
        take_as_sysm3(12);
        GateHWSpinlock_Handle h = GateHWSpinlock_create(&rec.gate, 12, false);
        intptr_t k = GateHWSpinlock_enter(h);
        EXPECT_EQ(rec.log, "E100 L100 P E101 L101 P E102 L102 P E103 ");
        EXPECT_EQ(k, 103);
        EXPECT_TRUE(b.board().devices().spinlocks.taken(12));
        GateHWSpinlock_leave(h, k);
        EXPECT_FALSE(b.board().devices().spinlocks.taken(12));
        GateHWSpinlock_delete(&h);
    }));
}

TEST_F(SpinlockGate, QueriesAndSharedSize) {
    ASSERT_TRUE(run(b, [] {
        EXPECT_FALSE(GateHWSpinlock_query(GateMP_QUALITY_BLOCKING));
        EXPECT_TRUE(GateHWSpinlock_query(GateMP_QUALITY_PREEMPTING));
        EXPECT_FALSE(GateHWSpinlock_query(0));
        EXPECT_FALSE(GateHWSpinlock_query(3));
        EXPECT_EQ(GateHWSpinlock_sharedMemReq(0), 0u);
    }));
}

// Region 0's owner frees every lock when it starts; its default gate then
// takes lock 5.
TEST_F(SpinlockGate, OwnerStartFreesAllLocks) {
    ASSERT_TRUE(run(b, [this] {
        for (uint32_t n : {0u, 4u, 17u, 31u}) take_as_sysm3(n);
        GateHWSpinlock_start();
        for (int n = 0; n < 32; ++n) EXPECT_EQ(b.board().devices().spinlocks.taken(n), false) << n;
    }));
}

TEST_F(SpinlockGate, LockNumberPastTheLastHalts) {
    EXPECT_FALSE(run(b, [this] { GateHWSpinlock_create(&rec.gate, 32, false); }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, "A_invSpinLockNum: Invalid hardware spinlock number");
}
