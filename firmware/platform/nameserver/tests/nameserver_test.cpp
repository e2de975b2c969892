// Name server: the build's instances, adding and looking up values, the
// duplicate and length rules, removal, run-time instances with preallocated
// entries, and questions to other processors through remote drivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MultiProc.h"
#include "NameServer.h"
#include "NameServer_internal.h"
#include "fw_test.h"

namespace {

TEST(NameServer, BuildTimeInstancesAndWordValues) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        NameServer_resetForTest_P();
        for (const char* n : {"GateMP", "MessageQ", "ListMP", "HeapBufMP", "HeapMemMP"}) {
            NameServer_Handle h = NameServer_findHandle(n);
            ASSERT_NE(h, nullptr) << n;
            EXPECT_STREQ(NameServer_getName(h), n);
        }
        EXPECT_EQ(NameServer_findHandle("gatemp"), nullptr);
        EXPECT_EQ(NameServer_findHandle(nullptr), nullptr);

        NameServer_Handle q = NameServer_findHandle("MessageQ");
        ASSERT_NE(NameServer_addWord(q, "RSrv_Corvan1", 0x00010080u), nullptr);
        ASSERT_NE(NameServer_addWord(q, "other", 7), nullptr);
        uint32_t v = 0;
        EXPECT_EQ(NameServer_getLocalWord(q, "RSrv_Corvan1", &v), 0);
        EXPECT_EQ(v, 0x00010080u);
        EXPECT_EQ(NameServer_getLocalWord(q, "rsrv_corvan1", &v), -5);
        // A 4-byte instance keeps the whole first word, whatever len says.
        const uint32_t word = 0x11223344u;
        ASSERT_NE(NameServer_add(q, "short", &word, 2), nullptr);
        uint32_t len = 4;
        v = 0;
        EXPECT_EQ(NameServer_getLocal(q, "short", &v, &len), 0);
        EXPECT_EQ(len, 4u);
        EXPECT_EQ(v, 0x11223344u);

        // "GateMP" carries 8-byte values.
        NameServer_Handle g = NameServer_findHandle("GateMP");
        const uint32_t gv[2] = {0x380, (3u << 16) | 1};
        ASSERT_NE(NameServer_add(g, "gate", gv, 8), nullptr);
        uint32_t out[2] = {};
        len = 8;
        EXPECT_EQ(NameServer_getLocal(g, "gate", out, &len), 0);
        EXPECT_EQ(len, 8u);
        EXPECT_EQ(out[0], gv[0]);
        EXPECT_EQ(out[1], gv[1]);
    }));
}

// A duplicate is refused with its error event and the first entry stays.
TEST(NameServer, DuplicateNameRefused) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        NameServer_resetForTest_P();
        NameServer_Handle h = NameServer_findHandle("ListMP");
        ASSERT_NE(NameServer_addWord(h, "list0", 1), nullptr);
        EXPECT_EQ(NameServer_addWord(h, "list0", 2), nullptr);
        uint32_t v = 0;
        EXPECT_EQ(NameServer_getLocalWord(h, "list0", &v), 0);
        EXPECT_EQ(v, 1u);
    }));
    EXPECT_NE(b.console().find("E_entryExists: list0 name already in table "), std::string::npos) << b.console();
}

// Removing an entry makes the name free again; other entries stay in order.
TEST(NameServer, RemoveEntryAndRemoveByName) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        NameServer_resetForTest_P();
        NameServer_Handle h = NameServer_findHandle("HeapBufMP");
        NameServer_TableEntry* a = NameServer_addWord(h, "Heap0", 0x1000);
        ASSERT_NE(NameServer_addWord(h, "Heap1", 0x2000), nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(NameServer_removeEntry(h, a), 0);
        uint32_t v = 0;
        EXPECT_EQ(NameServer_getLocalWord(h, "Heap0", &v), -5);
        EXPECT_EQ(NameServer_getLocalWord(h, "Heap1", &v), 0);
        EXPECT_EQ(v, 0x2000u);
        ASSERT_NE(NameServer_addWord(h, "Heap0", 0x3000), nullptr);
        EXPECT_EQ(NameServer_getLocalWord(h, "Heap0", &v), 0);
        EXPECT_EQ(v, 0x3000u);
        EXPECT_EQ(NameServer_remove(h, "Heap1"), 0);
        EXPECT_EQ(NameServer_remove(h, "Heap1"), -5);
    }));
}

// Names may have up to 31 characters in the build's instances.
TEST(NameServer, NameOf31CharactersAccepted) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        NameServer_resetForTest_P();
        NameServer_Handle h = NameServer_findHandle("HeapMemMP");
        std::string n31(31, 'n');
        EXPECT_NE(NameServer_addWord(h, n31.c_str(), 5), nullptr);
        uint32_t v = 0;
        EXPECT_EQ(NameServer_getLocalWord(h, n31.c_str(), &v), 0);
        EXPECT_EQ(v, 5u);
    }));
}

struct Violation {
    const char* what;
    void (*call)();
    const char* reason;
};
class NameServerPrecondition : public ::testing::TestWithParam<Violation> {};

TEST_P(NameServerPrecondition, StopsTheProcessorWithItsMessage) {
    fwtest::Board b;
    const Violation& v = GetParam();
    EXPECT_FALSE(b.run([&] {
        NameServer_resetForTest_P();
        v.call();
    }));
    EXPECT_EQ(b.status().reason, v.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Asserts, NameServerPrecondition,
    ::testing::Values(
        Violation{"name32",
                  [] { NameServer_addWord(NameServer_findHandle("HeapMemMP"), std::string(32, 'n').c_str(), 1); },
                  "A_invalidLen: Invalid length"},
        Violation{"valueTooLong",
                  [] {
                      uint32_t v[3] = {};
                      NameServer_add(NameServer_findHandle("GateMP"), "g", v, 12);
                  },
                  "A_invalidLen: Invalid length"},
        Violation{"roomTooSmall",
                  [] {
                      NameServer_Handle g = NameServer_findHandle("GateMP");
                      uint32_t v[2] = {1, 2};
                      NameServer_add(g, "g", v, 8);
                      uint32_t len = 4;
                      NameServer_getLocal(g, "g", v, &len);
                  },
                  "A_invalidLen: Invalid length"},
        Violation{"setDriverId4", [] { NameServer_setRemoteDriver(nullptr, 4); }, "A_invArgument: Invalid argument supplied"},
        Violation{"hasDriverInvalid", [] { NameServer_hasRemoteDriver(MultiProc_INVALIDID); },
                  "A_invArgument: Invalid argument supplied"}),
    [](const ::testing::TestParamInfo<Violation>& i) { return std::string(i.param.what); });

// A run-time instance with preallocated entries hands them out until none is
// left, then refuses with its error event; a removed entry is reused.
TEST(NameServer, PreallocatedEntriesRunOut) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        NameServer_resetForTest_P();
        NameServer_Params p;
        NameServer_Params_init(&p);
        p.maxRuntimeEntries = 2;
        p.maxValueLen = 12;
        p.maxNameLen = 8;
        NameServer_Handle h = NameServer_create("small", &p);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(NameServer_findHandle("small"), h);
        EXPECT_EQ(NameServer_create("small", &p), nullptr);
        const uint8_t v1[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        NameServer_TableEntry* e1 = NameServer_add(h, "a", v1, 12);
        ASSERT_NE(e1, nullptr);
        ASSERT_NE(NameServer_add(h, "b", v1, 3), nullptr);
        EXPECT_EQ(NameServer_add(h, "c", v1, 3), nullptr);
        uint8_t out[12] = {};
        uint32_t len = sizeof(out);
        EXPECT_EQ(NameServer_getLocal(h, "b", out, &len), 0);
        EXPECT_EQ(len, 3u);
        EXPECT_EQ(out[2], 3);
        EXPECT_EQ(NameServer_removeEntry(h, e1), 0);
        ASSERT_NE(NameServer_add(h, "c", v1 + 4, 8), nullptr);
        len = sizeof(out);
        EXPECT_EQ(NameServer_getLocal(h, "c", out, &len), 0);
        EXPECT_EQ(len, 8u);
        EXPECT_EQ(out[0], 5);
        NameServer_delete(&h);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(NameServer_findHandle("small"), nullptr);
    }));
    EXPECT_NE(b.console().find("E_maxReached: All entries in use. NameServer.maxRuntimeEntries is 2"),
              std::string::npos)
        << b.console();
}

// A fake remote driver that answers from a little table and records who was
// asked.
struct FakeDriver {
    NameServer_RemoteDriver base;
    uint16_t proc;
    int status;             // answer when the name is not "known"
    uint32_t value;
    std::vector<uint16_t>* asked;
};

int fake_get(NameServer_RemoteDriver* d, const char* inst, const char* name, void* value, uint32_t* len) {
    auto* f = reinterpret_cast<FakeDriver*>(d);
    f->asked->push_back(f->proc);
    if (std::string(inst) != "MessageQ") return -5;
    if (std::string(name) != "known") return f->status == 0 ? -5 : f->status;
    if (f->status != 0) return f->status;
    std::memcpy(value, &f->value, 4);
    *len = 4;
    return 0;
}

// Without a list the local table comes first, then processors 0, 2, 3 in
// that order, skipping those without a driver; the first answer wins and a
// failure other than "not found" ends the search.
TEST(NameServer, GetAsksRemoteDriversInIdOrder) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        NameServer_resetForTest_P();
        std::vector<uint16_t> asked;
        FakeDriver halvo{{fake_get}, 0, 0, 0, &asked};   // answers -5 for "known"
        FakeDriver mpu{{fake_get}, 3, 0, 0xC0FFEEu, &asked};
        halvo.status = -5;
        EXPECT_FALSE(NameServer_hasRemoteDriver(0));
        EXPECT_EQ(NameServer_setRemoteDriver(&halvo.base, 0), 0);
        EXPECT_EQ(NameServer_setRemoteDriver(&mpu.base, 3), 0);
        EXPECT_EQ(NameServer_setRemoteDriver(&mpu.base, 3), -1);
        EXPECT_TRUE(NameServer_hasRemoteDriver(3));
        EXPECT_FALSE(NameServer_hasRemoteDriver(2));
        NameServer_Handle q = NameServer_findHandle("MessageQ");

        uint32_t v = 0;
        EXPECT_EQ(NameServer_getWord(q, "known", &v, nullptr), 0);
        EXPECT_EQ(v, 0xC0FFEEu);
        EXPECT_EQ(asked, (std::vector<uint16_t>{0, 3}));

        // Held locally: nobody is asked.
        asked.clear();
        NameServer_addWord(q, "local", 9);
        EXPECT_EQ(NameServer_getWord(q, "local", &v, nullptr), 0);
        EXPECT_EQ(v, 9u);
        EXPECT_TRUE(asked.empty());

        // A list gives the order; the local id means the local table.
        asked.clear();
        const uint16_t order[] = {3, 0, MultiProc_INVALIDID};
        EXPECT_EQ(NameServer_getWord(q, "nowhere", &v, order), -5);
        EXPECT_EQ(asked, (std::vector<uint16_t>{3, 0}));
        const uint16_t localFirst[] = {1, 3, MultiProc_INVALIDID};
        asked.clear();
        EXPECT_EQ(NameServer_getWord(q, "local", &v, localFirst), 0);
        EXPECT_TRUE(asked.empty());

        // An error other than -5 stops the search at once.
        asked.clear();
        halvo.status = -6;
        EXPECT_EQ(NameServer_getWord(q, "known", &v, nullptr), -6);
        EXPECT_EQ(asked, (std::vector<uint16_t>{0}));

        NameServer_clearRemoteDriver(0);
        NameServer_clearRemoteDriver(3);
        EXPECT_FALSE(NameServer_hasRemoteDriver(3));
    }));
}

}  // namespace
