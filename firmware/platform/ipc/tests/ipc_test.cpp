// Inter-processor start-up and attach on AppM3, which owns no region: the
// start-up block and the region-0-ready check, the reserved layout every
// processor computes, the pair records, the two handshake phases, and an
// attach that waits for the host.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Ipc.h"
#include "Ipc_internal.h"
#include "MultiProc.h"
#include "SharedRegion.h"
#include "SharedRegion_internal.h"
#include "fw_test.h"

namespace {

constexpr uint32_t kR0 = 0xA0000000u;
using fwtest::set_word;
using fwtest::word;

uint32_t off_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)) - kR0; }

void fresh_start(uint32_t ready) {
    Ipc_resetForTest_P();
    SharedRegion_resetForTest_P();
    _Ipc_ResetVector[Ipc_RESETVECTOR_READY] = ready;
}

// The start-up block carries the build's values (word 2 is the host's);
// until the host writes word 2 the start-up fails and reserves nothing.
TEST(IpcStart, WithoutTheHostsFlagFailsAndReservesNothing) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        const uint32_t image[20] = {128, 80, 0, 1, 1, 1, 1, 2, 0xA0000000u, 0x54000u, 3, 0, 1, 128,
                                    0xA0054000u, 0xAC000u, 3, 1, 1, 128};
        EXPECT_EQ(sizeof _Ipc_ResetVector, 80u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(_Ipc_ResetVector[i], image[i]) << "word " << i;
        fresh_start(0);
        EXPECT_EQ(Ipc_start(), -1);
        EXPECT_EQ(SharedRegion_getReservedSize(0), 0u);
        EXPECT_EQ(Ipc_pairRecord(1, 3), nullptr);
        // Attaching before a successful start fails too.
        EXPECT_EQ(Ipc_attach(3), -1);
    }));
}

// With the flag set (any non-zero value) the reserved area is laid out from
// region 0's start: Ipc area, gate area, default gate, power block; the heap
// follows at 0x900. AppM3 does not own region 0, so nothing is cleared.
TEST(IpcStart, LaysOutTheReservedAreaOfRegion0) {
    fwtest::Board b;
    std::memset(reinterpret_cast<void*>(uintptr_t(kR0)), 0x5A, 0x900);
    ASSERT_TRUE(b.run([] {
        fresh_start(0x12345678);
        EXPECT_EQ(Ipc_start(), 0);
        EXPECT_EQ(SharedRegion_getReservedSize(0), 0x900u);
        EXPECT_EQ(SharedRegion_getReservedSize(1), 0u);
        EXPECT_EQ(off_of(Ipc_getPmBlock()), 0x400u);
        EXPECT_EQ(word(kR0), 0x5A5A5A5Au);
        EXPECT_EQ(word(kR0 + 0x8FC), 0x5A5A5A5Au);
        // Pair records: L's is block L index H - 1, H's is block H index L.
        struct Pair { uint16_t self, peer; uint32_t off; };
        const Pair pairs[] = {
            {1, 0, 0x080}, {0, 1, 0x000}, {1, 2, 0x094}, {2, 1, 0x114}, {1, 3, 0x0A8}, {3, 1, 0x194},
            {0, 3, 0x028}, {3, 0, 0x180}, {2, 3, 0x128}, {3, 2, 0x1A8},
        };
        for (const Pair& p : pairs)
            EXPECT_EQ(off_of(Ipc_pairRecord(p.self, p.peer)), p.off) << p.self << "-" << p.peer;
        EXPECT_EQ(Ipc_pairRecord(1, 1), nullptr);
        EXPECT_EQ(Ipc_pairRecord(1, 4), nullptr);
        // A second start changes nothing.
        EXPECT_EQ(Ipc_start(), 1);
        EXPECT_EQ(SharedRegion_getReservedSize(0), 0x900u);
    }));
}

// Golden layout of a pair record, from its table: five little-endian words,
// key at 0, notify at 4, name-server remote at 8, transport at 12,
// configuration list at 16; block b of the Ipc area at b * 128, record i of
// a block at i * 20.
TEST(IpcLayout, PairRecordFieldsAtTheirOffsets) {
    fwtest::Board b;
    std::memset(reinterpret_cast<void*>(uintptr_t(kR0)), 0, 0x200);
    ASSERT_TRUE(b.run([] {
        fresh_start(1);
        ASSERT_EQ(Ipc_start(), 0);
        for (uint16_t self = 0; self < 4; ++self)
            for (uint16_t peer = 0; peer < 4; ++peer) {
                if (self == peer) continue;
                Ipc_PairRecord* r = Ipc_pairRecord(self, peer);
                uint32_t at = kR0 + self * 128 + (self < peer ? peer - 1 : peer) * 20;
                ASSERT_EQ(uint32_t(reinterpret_cast<uintptr_t>(r)), at);
                r->startKey = 0x01000000u | self << 8 | peer;
                r->notifySrPtr = 0x11111111u;
                r->nsrnSrPtr = 0x22222222u;
                r->transportSrPtr = 0x33333333u;
                r->configListHead = 0x44444444u;
                const uint8_t* raw = reinterpret_cast<const uint8_t*>(uintptr_t(at));
                EXPECT_EQ(raw[0], peer);  // little-endian
                EXPECT_EQ(raw[1], self);
                EXPECT_EQ(raw[3], 1);
                EXPECT_EQ(word(at + 4), 0x11111111u);
                EXPECT_EQ(word(at + 8), 0x22222222u);
                EXPECT_EQ(word(at + 12), 0x33333333u);
                EXPECT_EQ(word(at + 16), 0x44444444u);
            }
        // The twelve records fill whole blocks without overlapping: 240
        // bytes written, the last 68 bytes of each block untouched.
        for (uint32_t blk = 0; blk < 4; ++blk)
            for (uint32_t off = 60; off < 128; off += 4) EXPECT_EQ(word(kR0 + blk * 128 + off), 0u);
    }));
}

struct BeginCase {
    const char* what;
    uint16_t self, remote;
    uint32_t ownKey, otherKey;  // before
    int result;
    uint32_t ownKeyAfter;
};

class IpcBeginPairSync : public ::testing::TestWithParam<BeginCase> {};

// First phase: the lower side writes 1 and passes once the peer shows 1;
// the higher side writes 1 only once one of the two shows 1 and passes once
// the lower side shows 2. The configuration-list word becomes "no list".
TEST_P(IpcBeginPairSync, KeysAndResult) {
    fwtest::Board b;
    const BeginCase& c = GetParam();
    ASSERT_TRUE(b.run([&c] {
        fresh_start(1);
        ASSERT_EQ(Ipc_start(), 0);
        Ipc_PairRecord* own = Ipc_pairRecord(c.self, c.remote);
        Ipc_PairRecord* other = Ipc_pairRecord(c.remote, c.self);
        own->startKey = c.ownKey;
        own->configListHead = 0x1234;
        other->startKey = c.otherKey;
        Ipc_PeerState* peer = Ipc_peerState_P(c.remote);
        EXPECT_EQ(Ipc_beginPairSync_P(peer, c.self, c.remote), c.result);
        EXPECT_EQ(own->startKey, c.ownKeyAfter);
        EXPECT_EQ(other->startKey, c.otherKey);
        EXPECT_EQ(own->configListHead, 0xFFFFFFFFu);
        EXPECT_EQ(peer->localConfigList, &own->configListHead);
        EXPECT_EQ(peer->remoteConfigList, &other->configListHead);
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, IpcBeginPairSync,
    ::testing::Values(BeginCase{"lowerPeerNotStarted", 1, 3, 0, 0, -1, 1},
                      BeginCase{"lowerPeerStarted", 1, 3, 0, 1, 0, 1},
                      BeginCase{"lowerPeerFinished", 1, 3, 1, 2, -1, 1},
                      BeginCase{"lowerPeerGarbage", 1, 2, 0, 0xDEADBEEF, -1, 1},
                      BeginCase{"higherNeitherStarted", 3, 1, 0, 0, -1, 0},
                      BeginCase{"higherStaleOwnKey", 3, 1, 2, 0, -1, 2},
                      BeginCase{"higherLowerStarted", 3, 1, 0, 1, -1, 1},
                      BeginCase{"higherBothStarted", 3, 1, 1, 1, -1, 1},
                      BeginCase{"higherLowerFinished", 3, 1, 1, 2, 0, 1},
                      BeginCase{"higherFinishedWithoutOwnStart", 3, 1, 0, 2, -1, 0},
                      BeginCase{"higherStaleKeyLowerStarted", 2, 1, 2, 1, -1, 1}),
    [](const ::testing::TestParamInfo<BeginCase>& i) { return std::string(i.param.what); });

// Second phase: 2 into the own key. The lower side then waits for the peer's
// 2; only if it has to wait, it does so at priority 1 and gets its own
// priority back afterwards.
TEST(IpcEndPairSync, LowerSideWaitsAtPriorityOneOnlyWhenItMust) {
    fwtest::Board b;
    ASSERT_TRUE(b.run(
        [] {
            fresh_start(1);
            ASSERT_EQ(Ipc_start(), 0);
            Thalos_TaskHandle me = Thalos_TaskSelf();
            Ipc_PairRecord* own = Ipc_pairRecord(1, 3);
            Ipc_PairRecord* other = Ipc_pairRecord(3, 1);

            // Peer already finished: no wait, priority untouched.
            other->startKey = 2;
            EXPECT_EQ(Ipc_endPairSync_P(Ipc_peerState_P(3), 1, 3), 0);
            EXPECT_EQ(own->startKey, 2u);
            EXPECT_EQ(Thalos_TaskGetPri(me), 5);

            // Higher side: writes 2 and does not wait.
            Ipc_pairRecord(1, 2)->startKey = 0;
            Ipc_pairRecord(2, 1)->startKey = 1;
            EXPECT_EQ(Ipc_endPairSync_P(Ipc_peerState_P(1), 2, 1), 0);
            EXPECT_EQ(Ipc_pairRecord(2, 1)->startKey, 2u);

            // Peer not finished: a task of priority 1 plays the peer and
            // finishes after a few rounds; it sees the waiter at priority 1.
            other->startKey = 1;
            static std::atomic<int> seenPri;
            seenPri = -1;
            static Thalos_TaskHandle waiter;
            waiter = me;
            testing_board::spawn(1, [] {
                for (int i = 0; i < 5; ++i) Thalos_TaskYield();
                seenPri = Thalos_TaskGetPri(waiter);
                Ipc_pairRecord(3, 1)->startKey = 2;
            });
            EXPECT_EQ(Ipc_endPairSync_P(Ipc_peerState_P(3), 1, 3), 0);
            EXPECT_EQ(seenPri.load(), 1);
            EXPECT_EQ(Thalos_TaskGetPri(me), 5);
        },
        sim::kProcAppM3, 5));
}

// Towards the host AppM3 is the lower side: its attach fails with -1, key 1
// left in its record (block 1 index 2), until the host has written key 1 in
// block 3 index 1. Then it goes on to open the default gate, which needs
// the gate area the host lays out (here it has not: the firmware stops).
TEST(IpcAttach, WaitsForTheHostsKeyThenOpensTheDefaultGate) {
    fwtest::Board b;
    ASSERT_FALSE(b.run([] {
        fresh_start(1);
        ASSERT_EQ(Ipc_start(), 0);
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(Ipc_attach(3), -1);
            EXPECT_EQ(word(kR0 + 0xA8), 1u);
            EXPECT_EQ(word(kR0 + 0xA8 + 16), 0xFFFFFFFFu);
        }
        EXPECT_EQ(Ipc_attach(2), -1);
        EXPECT_EQ(word(kR0 + 0x94), 1u);
        EXPECT_FALSE(Ipc_isAttached(3));
        set_word(kR0 + 0x194, 1);
        Ipc_attach(3);
    }));
    EXPECT_EQ(b.status().reason, "E_versionMismatch: IPC Module version mismatch: creator: 0, opener: 1")
        << b.console();
}

struct Violation {
    const char* what;
    void (*call)();
    const char* reason;
};
class IpcPrecondition : public ::testing::TestWithParam<Violation> {};

TEST_P(IpcPrecondition, StopsTheProcessorWithItsMessage) {
    fwtest::Board b;
    const Violation& v = GetParam();
    EXPECT_FALSE(b.run([&] {
        fresh_start(1);
        Ipc_start();
        v.call();
    }));
    EXPECT_EQ(b.status().reason, v.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Asserts, IpcPrecondition,
    ::testing::Values(Violation{"invalidId", [] { Ipc_attach(MultiProc_INVALIDID); },
                                "A_invalidMultiProcId: Invalid MultiProc id"},
                      Violation{"idFour", [] { Ipc_attach(4); }, "A_invalidMultiProcId: Invalid MultiProc id"},
                      Violation{"localId", [] { Ipc_attach(1); }, "A_invArgument: Invalid argument supplied"}),
    [](const ::testing::TestParamInfo<Violation>& i) { return std::string(i.param.what); });

}  // namespace
