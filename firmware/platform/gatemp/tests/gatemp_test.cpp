// Inter-processor gates on one processor (the host, region 0's owner):
// the reserved area and the records as other processors read them, the
// resource pools, opening by address, refusing damaged records, naming, and
// local exclusion between tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "GateMP.h"
#include "NameServer.h"
#include "harness.h"
#include "ipc_test.h"

using namespace ipctest;

namespace {

sim::Spinlocks* g_locks;
bool lock_taken(uint32_t n) { return g_locks->taken(int(n)); }

GateMP_Handle make_gate(GateMP_RemoteLevel remote, GateMP_LocalLevel local = GateMP_LocalLevel_TASK,
                        const char* name = nullptr, Kbx_ErrorBlock* eb = nullptr, uint16_t region = 1) {
    GateMP_Params p;
    GateMP_Params_init(&p);
    p.remoteProtect = remote;
    p.localProtect = local;
    p.name = name;
    p.regionId = region;
    return GateMP_create(&p, eb);
}

// A record as a peer writes it when it creates a gate.
void write_peer_record(uint32_t a, uint16_t mask, uint16_t creator, uint32_t resource) {
    set_u16(a, mask);
    set_u16(a + 2, creator);
    set_u32(a + 4, resource);
    set_u32(a + 8, GateMP_CREATED);
}

}  // namespace

// The area and the default gate's record, byte by byte where the start-up
// layout puts them: version 1 at 0x200, the spinlock table at 0x280 (the
// default gate holds lock 5), the Peterson table at 0x300, and the default
// gate's record at 0x380: mask 0x0102 (spinlock, software interrupts),
// creator 3, lock 5, created.
TEST(GateMPLayout, ReservedAreaAndDefaultGateRecord) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        EXPECT_EQ(GateMP_reservedSize(), 384u);
        EXPECT_EQ(u32(kGateArea), 1u);
        for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(u8(kGateArea + 128 + i), i == 5 ? 1 : 0) << "lock " << i;
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(u8(kGateArea + 256 + i), 0) << "slot " << i;
        EXPECT_EQ(u16(kDefaultGateAttrs), 0x0102);
        EXPECT_EQ(u16(kDefaultGateAttrs + 2), 3);
        EXPECT_EQ(u32(kDefaultGateAttrs + 4), 5u);
        EXPECT_EQ(u32(kDefaultGateAttrs + 8), 0x11202009u);
        GateMP_Handle dg = GateMP_getDefaultGate();
        ASSERT_NE(dg, nullptr);
        EXPECT_EQ(GateMP_sharedAddress(dg), 0x380u);  // region 0, offset 0x380
        // The region heap that start-up created after the area uses it too.
        EXPECT_EQ(u32(kHeap0 + 16), 0x380u);
    }));
}

TEST(GateMPLayout, SharedSizes) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        GateMP_Params p;
        GateMP_Params_init(&p);
        p.localProtect = GateMP_LocalLevel_SWI;
        struct Case {
            GateMP_RemoteLevel remote;
            uint32_t size;
        } cases[] = {{GateMP_RemoteLevel_SYSTEM, 128},
                     {GateMP_RemoteLevel_CUSTOM1, 128 + 512},
                     {GateMP_RemoteLevel_CUSTOM2, 128 + 512},
                     {GateMP_RemoteLevel_NONE, 128}};
        for (const Case& c : cases) {
            p.remoteProtect = c.remote;
            EXPECT_EQ(GateMP_sharedSize(&p), c.size) << "remote " << c.remote;
        }
    }));
}

// A created gate's record: mask, creator, resource and status at 0, 2, 4
// and 8 of its shared memory; a Peterson gate's state follows 128 bytes on.
TEST(GateMPLayout, CreatedRecordsAndPetersonState) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        GateMP_Handle g = make_gate(GateMP_RemoteLevel_CUSTOM1, GateMP_LocalLevel_INTERRUPT);
        ASSERT_NE(g, nullptr);
        uint32_t a = kRegion1 + (GateMP_sharedAddress(g) & 0x3FFFFFFFu);
        EXPECT_EQ(GateMP_sharedAddress(g) >> 30, 1u);
        EXPECT_EQ(u16(a), 0x0201);
        EXPECT_EQ(u16(a + 2), 3);
        EXPECT_EQ(u32(a + 4), 0u);  // first Peterson slot
        EXPECT_EQ(u32(a + 8), 0x11202009u);
        EXPECT_EQ(u16(a + 128), 3);       // Peterson creator id
        EXPECT_EQ(u16(a + 128 + 2), 0xFFFF);  // no opener
        GateMP_delete(&g);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(u32(a + 8), 0u);
    }));
}

// Lock numbers come from one table: after the default gate's 5, creations
// take 6, 7, ... up to 31; then "E_gateUnavailable". A deleted gate's
// number is the next one handed out.
TEST(GateMPResources, SpinlockNumbersRunOutAndComeBack) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        std::vector<GateMP_Handle> gates;
        for (uint32_t n = 6; n < 32; ++n) {
            GateMP_Handle g = make_gate(GateMP_RemoteLevel_SYSTEM);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(GateMP_getResourceId(g), n);
            EXPECT_EQ(u8(kGateArea + 128 + n), 1);
            gates.push_back(g);
        }
        Kbx_ErrorBlock eb;
        Kbx_ErrorInit(&eb);
        EXPECT_EQ(make_gate(GateMP_RemoteLevel_SYSTEM, GateMP_LocalLevel_TASK, nullptr, &eb), nullptr);
        EXPECT_TRUE(Kbx_ErrorIs(&eb, "E_gateUnavailable"));
        EXPECT_STREQ(Kbx_ErrorGetMsg(&eb), "E_gateUnavailable: No gates of requested type are available");

        GateMP_delete(&gates[7]);  // lock 13
        EXPECT_EQ(u8(kGateArea + 128 + 13), 0);
        GateMP_Handle again = make_gate(GateMP_RemoteLevel_SYSTEM);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(GateMP_getResourceId(again), 13u);
        gates[7] = again;
        for (GateMP_Handle& g : gates) GateMP_delete(&g);
        for (uint32_t n = 6; n < 32; ++n) EXPECT_EQ(u8(kGateArea + 128 + n), 0);
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "E_gateUnavailable: No gates of requested type are available"));
}

// Custom 1 and custom 2 take their slots from the one 16-slot table.
TEST(GateMPResources, PetersonLevelsShareOneTable) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        GateMP_Handle c1 = make_gate(GateMP_RemoteLevel_CUSTOM1);
        GateMP_Handle c2 = make_gate(GateMP_RemoteLevel_CUSTOM2);
        GateMP_Handle c1b = make_gate(GateMP_RemoteLevel_CUSTOM1);
        ASSERT_TRUE(c1 && c2 && c1b);
        EXPECT_EQ(GateMP_getResourceId(c1), 0u);
        EXPECT_EQ(GateMP_getResourceId(c2), 1u);
        EXPECT_EQ(GateMP_getResourceId(c1b), 2u);
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(u8(kGateArea + 256 + i), i < 3 ? 1 : 0);
        GateMP_delete(&c1);
        GateMP_delete(&c2);
        GateMP_delete(&c1b);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(u8(kGateArea + 256 + i), 0);
    }));
}

// A spinlock gate a peer created, opened twice here: one object, counted;
// the first close leaves it usable, the second ends the local object but
// not the gate.
TEST(GateMPOpen, PeerGateOpenedTwiceIsOneCountedObject) {
    fwtest::Board b;
    g_locks = &b.board().devices().spinlocks;
    ASSERT_TRUE(run(b, [] {
        const uint32_t rec = kRegion1 + 0x4000;
        write_peer_record(rec, 0x0103, 2, 9);
        GateMP_Handle g1 = nullptr, g2 = nullptr;
        ASSERT_EQ(GateMP_openByAddress(at(rec), &g1), 0);
        ASSERT_EQ(GateMP_openByAddress(at(rec), &g2), 0);
        EXPECT_EQ(g1, g2);
        EXPECT_EQ(GateMP_getNumOpens(g1), 2u);
        EXPECT_EQ(GateMP_getResourceId(g1), 9u);
        EXPECT_EQ(GateMP_getLocalProtect(g1), GateMP_LocalLevel_TASK);
        EXPECT_EQ(GateMP_close(&g2), 0);
        EXPECT_EQ(g2, nullptr);
        EXPECT_EQ(GateMP_getNumOpens(g1), 1u);
        intptr_t key = GateMP_enter(g1);
        EXPECT_TRUE(lock_taken(9)) << "the enter holds lock 9";
        GateMP_leave(g1, key);
        EXPECT_FALSE(lock_taken(9));
        EXPECT_EQ(GateMP_close(&g1), 0);
        EXPECT_EQ(u32(rec + 8), GateMP_CREATED) << "closing never ends the peer's gate";
        // A new open makes a new object.
        ASSERT_EQ(GateMP_openByAddress(at(rec), &g1), 0);
        EXPECT_EQ(GateMP_getNumOpens(g1), 1u);
        GateMP_close(&g1);
    }));
}

TEST(GateMPOpen, NothingCreatedOrDeletedGivesNotFound) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        GateMP_Handle h = reinterpret_cast<GateMP_Handle>(1);
        EXPECT_EQ(GateMP_openByAddress(at(kRegion1 + 0x4000), &h), GateMP_E_NOTFOUND);
        EXPECT_EQ(h, nullptr);
        GateMP_Handle g = make_gate(GateMP_RemoteLevel_SYSTEM);
        ASSERT_NE(g, nullptr);
        void* rec = SharedRegion_toAddress(GateMP_sharedAddress(g));
        GateMP_delete(&g);
        h = reinterpret_cast<GateMP_Handle>(1);
        EXPECT_EQ(GateMP_openByAddress(rec, &h), GateMP_E_NOTFOUND);
        EXPECT_EQ(h, nullptr);
    }));
}

// Records that carry the created mark but fields no creator writes are
// refused with -1 and a logged error; the processor goes on.
TEST(GateMPOpen, DamagedRecordsAreRefused) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        GateMP_Handle mine = make_gate(GateMP_RemoteLevel_SYSTEM);
        ASSERT_NE(mine, nullptr);
        uint32_t mineLock = GateMP_getResourceId(mine);
        struct Case {
            const char* what;
            uint16_t mask;
            uint16_t creator;
            uint32_t resource;
        } cases[] = {
            {"lock number past the 32 locks", 0x0103, 2, 40},
            {"lock number of a fixed user", 0x0103, 2, 4},
            {"huge lock number", 0x0103, 2, 0xFFFFFFF0u},
            {"Peterson slot past the 16 slots", 0x0203, 2, 16},
            {"custom 2 slot past the 16 slots", 0x0303, 2, 300},
            {"unknown remote level", 0x0703, 2, 6},
            {"unknown local level", 0x0109, 2, 6},
            {"lock of another gate of this processor", 0x0103, 2, mineLock},
            {"local gate of another processor", 0x0003, 2, 0x1000},
            {"local gate naming no gate object", 0x0003, 3, 0xA0054100u},
        };
        const uint32_t rec = kRegion1 + 0x5000;
        for (const Case& c : cases) {
            write_peer_record(rec, c.mask, c.creator, c.resource);
            GateMP_Handle h = reinterpret_cast<GateMP_Handle>(1);
            EXPECT_EQ(GateMP_openByAddress(at(rec), &h), GateMP_E_FAIL) << c.what;
            EXPECT_EQ(h, nullptr) << c.what;
        }
        GateMP_delete(&mine);
    }));
    std::string con = b.console(sim::kProcMpu);
    EXPECT_TRUE(contains(con, "GateMP_openByAddress: damaged gate record"));
    EXPECT_TRUE(contains(con, "E_localGate: Only creator can open local Gate"));
}

// A local gate (remote level 0) keeps its record in the default heap; only
// its creator opens it, getting the same object.
TEST(GateMPLocal, LocalGateOpenedByItsCreator) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        GateMP_Handle g = make_gate(GateMP_RemoteLevel_NONE, GateMP_LocalLevel_INTERRUPT, "localGate");
        ASSERT_NE(g, nullptr);
        NameServer_Handle ns = NameServer_findHandle("GateMP");
        ASSERT_NE(ns, nullptr);
        uint32_t v[2] = {0, 0};
        uint32_t len = sizeof v;
        ASSERT_EQ(NameServer_getLocal(ns, "localGate", v, &len), 0);
        EXPECT_EQ(len, 8u);
        EXPECT_EQ(v[1], 3u << 16);
        auto* rec = reinterpret_cast<GateMP_SharedAttrs*>(uintptr_t(v[0]));
        EXPECT_EQ(rec->mask, 0x0001);
        EXPECT_EQ(rec->creatorProcId, 3);
        EXPECT_EQ(rec->status, GateMP_CREATED);
        GateMP_Handle o = nullptr;
        ASSERT_EQ(GateMP_openByAddress(rec, &o), 0);
        EXPECT_EQ(o, g);
        EXPECT_EQ(GateMP_getNumOpens(g), 1u);
        intptr_t k1 = GateMP_enter(g);
        intptr_t k2 = GateMP_enter(g);
        GateMP_leave(g, k2);
        GateMP_leave(g, k1);
        GateMP_close(&o);
        GateMP_delete(&g);
        len = sizeof v;
        EXPECT_EQ(NameServer_getLocal(ns, "localGate", v, &len), -5) << "deleting removes the name";
    }));
}

// A named remote gate publishes {its record's shared pointer, creator << 16
// | 1}; a second gate of that name fails and leaves nothing behind.
TEST(GateMPLocal, NamedGateAndFailedCreationLeavesNothing) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        GateMP_Handle g = make_gate(GateMP_RemoteLevel_SYSTEM, GateMP_LocalLevel_TASK, "shared");
        ASSERT_NE(g, nullptr);
        NameServer_Handle ns = NameServer_findHandle("GateMP");
        uint32_t v[2] = {0, 0};
        uint32_t len = sizeof v;
        ASSERT_EQ(NameServer_getLocal(ns, "shared", v, &len), 0);
        EXPECT_EQ(v[0], GateMP_sharedAddress(g));
        EXPECT_EQ(v[1], (3u << 16) | 1u);

        Thalos_HeapStats before;
        Thalos_MemGetStats(SharedRegion_getHeap(1), &before);
        uint32_t nextLock = GateMP_getResourceId(g) + 1;
        Kbx_ErrorBlock eb;
        Kbx_ErrorInit(&eb);
        EXPECT_EQ(make_gate(GateMP_RemoteLevel_SYSTEM, GateMP_LocalLevel_TASK, "shared", &eb), nullptr);
        EXPECT_TRUE(Kbx_ErrorCheck(&eb));
        EXPECT_EQ(u8(kGateArea + 128 + nextLock), 0) << "its lock number was given back";
        Thalos_HeapStats after;
        Thalos_MemGetStats(SharedRegion_getHeap(1), &after);
        EXPECT_EQ(after.totalFreeSize, before.totalFreeSize) << "its shared memory was given back";
        GateMP_delete(&g);
    }));
}

// Three tasks of one processor, each incrementing a counter with yields
// between its read and its write, nested twice: the gate's local
// protection (a task mutex) keeps them apart, and the lock is released
// only by the outermost leave.
TEST(GateMPLocal, TasksOfOneProcessorAreExcluded) {
    fwtest::Board b;
    g_locks = &b.board().devices().spinlocks;
    static std::atomic<int> finished;
    static int counter;
    static GateMP_Handle g;
    finished = 0;
    counter = 0;
    ASSERT_TRUE(run(b, [] {
        g = make_gate(GateMP_RemoteLevel_SYSTEM, GateMP_LocalLevel_TASK);
        ASSERT_NE(g, nullptr);
        uint32_t lock = GateMP_getResourceId(g);
        crowd(3, [] { return finished == 3; });
        for (int t = 0; t < 3; ++t) {
            testing_board::spawn(3, [lock] {
                for (int i = 0; i < 50; ++i) {
                    intptr_t k1 = GateMP_enter(g);
                    intptr_t k2 = GateMP_enter(g);
                    int v = counter;
                    Thalos_TaskYield();
                    GateMP_leave(g, k2);
                    // Still held: the inner leave keeps the lock.
                    EXPECT_TRUE(lock_taken(lock));
                    Thalos_TaskYield();
                    counter = v + 1;
                    GateMP_leave(g, k1);
                    Thalos_TaskYield();
                }
                ++finished;
            });
        }
        while (finished < 3) Thalos_TaskSleep(1);
        GateMP_delete(&g);
    }, 5)) << b.status(sim::kProcMpu).reason;
    EXPECT_EQ(counter, 150);
}

// On AppM3 (not region 0's owner): the start does nothing; the attach
// checks the version word the owner wrote and opens the default gate from
// its record; a second attach answers 1.
TEST(GateMPAttach, OpensTheOwnersDefaultGate) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        SharedRegion_resetForTest_P();
        GateMP_resetForTest_P();
        EXPECT_EQ(GateMP_start(at(kGateArea)), 0);
        EXPECT_EQ(GateMP_getDefaultGate(), nullptr);
        EXPECT_EQ(u32(kGateArea), 0u) << "only the owner writes the area";
        set_u32(kGateArea, 1);
        write_peer_record(kDefaultGateAttrs, 0x0102, 3, 5);
        EXPECT_EQ(GateMP_attach(3, at(kGateArea)), 0);
        GateMP_Handle dg = GateMP_getDefaultGate();
        ASSERT_NE(dg, nullptr);
        EXPECT_EQ(GateMP_getResourceId(dg), 5u);
        EXPECT_EQ(GateMP_getLocalProtect(dg), GateMP_LocalLevel_SWI);
        EXPECT_EQ(GateMP_getNumOpens(dg), 1u);
        EXPECT_EQ(GateMP_attach(2, at(kGateArea)), 1);
        // Resource ids now come from the owner's tables, under the gate.
        GateMP_Params p;
        GateMP_Params_init(&p);
        p.sharedAddr = at(kRegion1 + 0x4000);
        *static_cast<volatile uint8_t*>(at(kGateArea + 128 + 5)) = 1;
        GateMP_Handle g = GateMP_create(&p, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(GateMP_getResourceId(g), 6u);
        EXPECT_EQ(u16(kRegion1 + 0x4000 + 2), 1) << "created by AppM3";
        GateMP_delete(&g);
    }));
}

TEST(GateMPAttach, VersionMismatchStopsTheProcessor) {
    fwtest::Board b;
    EXPECT_FALSE(b.run([] {
        GateMP_resetForTest_P();
        set_u32(kGateArea, 2);
        GateMP_attach(3, at(kGateArea));
    }));
    EXPECT_EQ(b.status().reason, "E_versionMismatch: IPC Module version mismatch: creator: 2, opener: 1");
}
