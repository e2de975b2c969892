// The name server's remote driver on the host (processor 3) towards AppM3
// (1): the host asks in slot 1 (offset 384) and answers AppM3's questions,
// which the test writes into slot 0 as AppM3 would - including questions a
// faulty peer could write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NameServer.h"
#include "NameServerRemoteNotify.h"
#include "NotifyDriverShm.h"
#include "ipc_test.h"

namespace {

uint8_t* g_area;   // the pair's 768 bytes in region 0
NameServerRemoteNotify_Handle g_h;

uint32_t at(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, g_area + off, 4);
    return v;
}
void put(uint32_t off, uint32_t v) { std::memcpy(g_area + off, &v, 4); }

// Region 0's owner start-up, AppM3's notify line and the driver over an
// area whose bytes start as 0xEE.
void set_up() {
    Thalos_IHeap* heap = SharedRegion_getHeap(0);
    static uint8_t notifyArea[8448] __attribute__((aligned(128)));
    std::memset(notifyArea, 0, sizeof(notifyArea));
    ASSERT_EQ(NotifySetup_attachProcessor(1, notifyArea), 0);
    g_area = static_cast<uint8_t*>(Thalos_MemAlloc(heap, NameServerRemoteNotify_SHAREDSIZE, 128));
    ASSERT_NE(g_area, nullptr);
    std::memset(g_area, 0xEE, NameServerRemoteNotify_SHAREDSIZE);
    ASSERT_EQ(NameServerRemoteNotify_attachProcessor(1, g_area), 0);
    g_h = NameServerRemoteNotify_handle(1);
    ASSERT_NE(g_h, nullptr);
}

TEST(NameServerRemoteNotify, AnswersThePeersQuestionsAndRefusesWhatDoesNotFit) {
    fwtest::Board b;
    ASSERT_TRUE(ipctest::run(b, [] {
        set_up();
        // Only the own slot (1, at 384) is initialised; AppM3's is left.
        EXPECT_EQ(at(384 + 0), 0u);
        EXPECT_EQ(at(384 + 16), 0u);
        EXPECT_EQ(g_area[384 + 20], 0u);
        EXPECT_EQ(at(0), 0xEEEEEEEEu);
        EXPECT_TRUE(NameServer_hasRemoteDriver(1));

        NameServer_Params p;
        NameServer_Params_init(&p);
        p.maxValueLen = 8;
        p.maxNameLen = 32;
        NameServer_Handle t = NameServer_create("NsUnit", &p);
        const uint32_t four = 0x4444, eight[2] = {0x88880001, 0x88880002};
        NameServer_add(t, "four", &four, 4);
        NameServer_add(t, "eight", eight, 8);

        struct Case {
            const char* what;
            const char* table;   // null: 32 characters, unterminated
            const char* entry;
            uint32_t room;
            uint32_t found, len;
            bool inWord;
        };
        const Case cases[] = {
            {"word", "NsUnit", "four", 4, 1, 4, true},
            {"bytes", "NsUnit", "eight", 8, 1, 8, false},
            {"shortInBytes", "NsUnit", "four", 8, 1, 4, false},
            {"roomTooSmall", "NsUnit", "eight", 4, 0, 4, false},
            {"noTable", "Nope", "four", 4, 0, 4, false},
            {"noEntry", "NsUnit", "five", 4, 0, 4, false},
            {"unterminatedName", nullptr, "four", 4, 0, 4, false},
            {"roomTooLarge", "NsUnit", "four", 1000, 0, 1000, false},
        };
        for (const Case& c : cases) {
            std::memset(g_area, 0xEE, 384);
            put(0, 1);   // asked
            put(4, 0);
            put(8, 0);
            put(16, c.room);
            if (c.table)
                std::memcpy(g_area + 20, c.table, std::strlen(c.table) + 1);
            else
                std::memset(g_area + 20, 'N', 32);
            std::memcpy(g_area + 52, c.entry, std::strlen(c.entry) + 1);
            // AppM3's receiver is not ready here: the answer's event is not
            // sent, which is logged, and the host goes on.
            NameServerRemoteNotify_serve(reinterpret_cast<uintptr_t>(g_h), 0);
            EXPECT_EQ(at(0), 0u) << c.what;   // asked
            EXPECT_EQ(at(4), 1u) << c.what;   // answered
            EXPECT_EQ(at(8), c.found) << c.what;
            EXPECT_EQ(at(16), c.len) << c.what;
            if (c.found && c.inWord) {
                EXPECT_EQ(at(12), 0x4444u) << c.what;
                EXPECT_EQ(at(84), 0xEEEEEEEEu) << c.what;
            } else if (c.found) {
                EXPECT_EQ(at(12), 0xEEEEEEEEu) << c.what;
                EXPECT_EQ(std::memcmp(g_area + 84, c.len == 4 ? &four : eight, c.len), 0) << c.what;
            }
        }
        // The own slot saw no answer: no reply is posted.
        EXPECT_EQ(Thalos_SemaphoreGetCount(&g_h->semRemoteWait), 0);

        // A question whose event cannot be sent (AppM3 not ready) is
        // withdrawn: -5, asked and valueLen 0. A name that does not fit the
        // slot is refused the same way.
        uint32_t v = 0, len = 4;
        EXPECT_EQ(NameServerRemoteNotify_ask(g_h, "MessageQ", "RSrv_Corvan1", &v, &len), -5);
        EXPECT_EQ(at(384 + 0), 0u);
        EXPECT_EQ(at(384 + 16), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(g_area + 384 + 20)), "MessageQ");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(g_area + 384 + 52)), "RSrv_Corvan1");
        len = 4;
        EXPECT_EQ(NameServerRemoteNotify_ask(g_h, "MessageQ", std::string(40, 'x').c_str(), &v, &len), -5);
        EXPECT_EQ(at(384 + 0), 0u);
    }));
}

TEST(NameServerRemoteNotify, RoomAbove300StopsTheProcessor) {
    fwtest::Board b;
    EXPECT_FALSE(ipctest::run(b, [] {
        set_up();
        uint32_t v[80], len = 300;
        EXPECT_EQ(NameServerRemoteNotify_ask(g_h, "MessageQ", "x", v, &len), -5);
        len = 301;
        NameServerRemoteNotify_ask(g_h, "MessageQ", "x", v, &len);
    }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, "A_invalidValueLen: Invalid valueLen (too large)");
}

}  // namespace
