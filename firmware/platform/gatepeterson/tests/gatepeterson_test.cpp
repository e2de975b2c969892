// The Peterson gate's shared state, read at the offsets of its wire
// layout, and its creator / opener rules. Peers are played by writing their
// part of the shared state as they would.
#include <gtest/gtest.h>

#include <string>

#include "GatePeterson.h"
#include "ipc_test.h"

using namespace ipctest;

namespace {

// State at a line-aligned address of region 1 (128-byte lines).
constexpr uint32_t kState = kRegion1 + 0x8000;
constexpr uint32_t kCreatorId = kState, kOpenerId = kState + 2;
constexpr uint32_t kFlag0 = kState + 128, kFlag1 = kState + 256, kTurn = kState + 384;

// A local gate that counts; after `releaseAfter` pauses it drops the
// peer's flag, as the peer's leave would.
struct Local {
    GateMP_LocalGate gate;
    int enters = 0, leaves = 0, pauses = 0, releaseAfter = -1;
    uint32_t peerFlag = 0;
};
Local* g_local;
intptr_t l_enter(GateMP_LocalGate*) { return ++g_local->enters; }
void l_leave(GateMP_LocalGate*, intptr_t) { ++g_local->leaves; }
void l_pause(GateMP_LocalGate*) {
    if (++g_local->pauses == g_local->releaseAfter) set_u16(g_local->peerFlag, 0);
}

class Peterson : public ::testing::Test {
protected:
    void SetUp() override {
        g_local = &local;
        local.gate = GateMP_LocalGate{l_enter, l_leave, l_pause, 1, nullptr};
    }
    fwtest::Board b;
    Local local;
};

}  // namespace

// Created with 128-byte lines: ids at 0 and 2, flag[0] at 128, flag[1] at
// 256, turn at 384. The creator's enter raises flag[0] and gives the turn
// to side 1; its leave drops flag[0].
TEST_F(Peterson, CreatorLayoutAndEnter) {
    ASSERT_TRUE(run(b, [this] {
        EXPECT_EQ(GatePeterson_sharedMemReq(1), 512u);
        set_u16(kTurn, 0x55);
        GatePeterson_Handle h = GatePeterson_create(&local.gate, at(kState), 1, false);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(u16(kCreatorId), 3);
        EXPECT_EQ(u16(kOpenerId), 0xFFFF);
        EXPECT_EQ(u16(kFlag0), 0);
        EXPECT_EQ(u16(kFlag1), 0);
        EXPECT_EQ(u16(kTurn), 0);
        intptr_t k = GatePeterson_enter(h);
        EXPECT_EQ(u16(kFlag0), 1);
        EXPECT_EQ(u16(kTurn), 1);
        intptr_t k2 = GatePeterson_enter(h);  // nested: shared state untouched
        GatePeterson_leave(h, k2);
        EXPECT_EQ(u16(kFlag0), 1);
        GatePeterson_leave(h, k);
        EXPECT_EQ(u16(kFlag0), 0);
        EXPECT_EQ(local.enters, 2);
        EXPECT_EQ(local.leaves, 2);
        GatePeterson_delete(&h);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(u16(kOpenerId), 0xFFFF) << "deleting a created gate writes nothing";
        EXPECT_FALSE(GatePeterson_query(GateMP_QUALITY_BLOCKING));
        EXPECT_TRUE(GatePeterson_query(GateMP_QUALITY_PREEMPTING));
        EXPECT_FALSE(GatePeterson_query(7));
    }));
}

// Opened on a gate SysM3 created: this processor takes the opener's place
// and side 1. With SysM3 wanting the gate and the turn given to it, the
// enter spins (holding its local gate) until SysM3 drops its flag.
TEST_F(Peterson, OpenerWaitsForTheCreatorSide) {
    local.releaseAfter = 4;
    local.peerFlag = kFlag0;
    ASSERT_TRUE(run(b, [this] {
        set_u16(kCreatorId, 2);
        set_u16(kOpenerId, 0xFFFF);
        set_u16(kFlag0, 1);
        GatePeterson_Handle h = GatePeterson_create(&local.gate, at(kState), 1, true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(u16(kOpenerId), 3);
        intptr_t k = GatePeterson_enter(h);
        EXPECT_EQ(local.pauses, 4);
        EXPECT_EQ(local.enters, 1) << "the local gate is held while spinning";
        EXPECT_EQ(u16(kFlag1), 1);
        EXPECT_EQ(u16(kTurn), 0);
        GatePeterson_leave(h, k);
        EXPECT_EQ(u16(kFlag1), 0);
        // Reopened by the recorded opener: nothing changes.
        GatePeterson_Handle again = GatePeterson_create(&local.gate, at(kState), 1, true);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(u16(kCreatorId), 2);
        EXPECT_EQ(u16(kOpenerId), 3);
        GatePeterson_delete(&again);
        EXPECT_EQ(u16(kOpenerId), 0xFFFF) << "the opener's delete gives its place back";
        GatePeterson_delete(&h);
    }));
}

// SysM3 created it and AppM3 opened it: a third processor is refused, and
// once AppM3 has given its place back the third one gets in.
TEST_F(Peterson, ThirdOpenerRefusedUntilThePlaceIsFree) {
    ASSERT_TRUE(run(b, [this] {
        set_u16(kCreatorId, 2);
        set_u16(kOpenerId, 1);
        EXPECT_EQ(GatePeterson_create(&local.gate, at(kState), 1, true), nullptr);
        EXPECT_EQ(u16(kOpenerId), 1);
        set_u16(kOpenerId, 0xFFFF);
        GatePeterson_Handle h = GatePeterson_create(&local.gate, at(kState), 1, true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(u16(kOpenerId), 3);
        GatePeterson_delete(&h);
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu),
                         "E_gateRemotelyOpened: Gate already in use by two other processors: creator: 2, opener: 1"));
}

// Through GateMP: a Peterson gate's open that finds the place taken fails
// the GateMP open with -1, and nothing is left in the open-gate table.
TEST_F(Peterson, GateMPOpenOfAClaimedGateFails) {
    ASSERT_TRUE(run(b, [] {
        const uint32_t rec = kRegion1 + 0x9000;
        set_u16(rec, 0x0203);
        set_u16(rec + 2, 2);
        set_u32(rec + 4, 4);
        set_u32(rec + 8, GateMP_CREATED);
        set_u16(rec + 128, 2);
        set_u16(rec + 130, 1);
        GateMP_Handle g = reinterpret_cast<GateMP_Handle>(1);
        EXPECT_EQ(GateMP_openByAddress(at(rec), &g), GateMP_E_FAIL);
        EXPECT_EQ(g, nullptr);
        set_u16(rec + 130, 0xFFFF);
        ASSERT_EQ(GateMP_openByAddress(at(rec), &g), 0);
        EXPECT_EQ(GateMP_getNumOpens(g), 1u);
        EXPECT_EQ(u16(rec + 130), 3);
        GateMP_close(&g);
        EXPECT_EQ(u16(rec + 130), 0xFFFF) << "the last close gives the place back";
    }));
}

TEST_F(Peterson, NullSharedAddressHalts) {
    EXPECT_FALSE(run(b, [this] { GatePeterson_create(&local.gate, nullptr, 1, false); }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, "A_invParam: Invalid configuration parameter supplied");
}
