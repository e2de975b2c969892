// System print: the 1024-byte buffered output flushed after every message.
#include "fake_port.h"

#include <string>

using kbx_test::KbxTest;

namespace {

// A text in which every position can be told apart: "00000,00006,00012,...".
std::string numbered(size_t n) {
    std::string s;
    while (s.size() < n) {
        char b[16];
        std::snprintf(b, sizeof b, "%05zu,", s.size());
        s += b;
    }
    s.resize(n);
    return s;
}

std::string g_sunk;
void test_sink(const char* text, size_t len) {
    g_sunk.append(text, len);
}

}  // namespace

TEST_F(KbxTest, EveryMessageReachesTheConsoleAtOnceWithTheGateHeld) {
    Kbx_SystemPrintf("[ERR=%d] %s:[%d]:", 7, "src/mmsw_platform", 211);
    EXPECT_EQ(main_.console, "[ERR=7] src/mmsw_platform:[211]:");
    Kbx_SystemPrintf("Ipc_start failed!! status = %d\n\r\n", -1);
    EXPECT_EQ(main_.console, "[ERR=7] src/mmsw_platform:[211]:Ipc_start failed!! status = -1\n\r\n");
    Kbx_SystemFlush();  // nothing left over to flush
    EXPECT_EQ(main_.console, "[ERR=7] src/mmsw_platform:[211]:Ipc_start failed!! status = -1\n\r\n");
    EXPECT_EQ(main_.writesUnlocked, 0);
}

TEST_F(KbxTest, LongMessageKeepsItsLast1024Characters) {
    for (size_t n : {1u, 1023u, 1024u, 1025u, 1500u, 2048u, 2049u, 5000u}) {
        SCOPED_TRACE(n);
        main_.console.clear();
        std::string text = numbered(n);
        EXPECT_EQ(Kbx_SystemPrintf("%s", text.c_str()), static_cast<int>(n));
        std::string kept = n > 1024 ? text.substr(n - 1024) : text;
        EXPECT_EQ(main_.console, kept);
        // The buffer starts clean for the next message.
        Kbx_SystemPrintf("next %d", 1);
        EXPECT_EQ(main_.console, kept + "next 1");
    }
    EXPECT_EQ(main_.writesUnlocked, 0);
}

TEST_F(KbxTest, SinkCanBeReplacedPerProcessor) {
    g_sunk.clear();
    Kbx_SystemSetSink(test_sink);
    std::string text = numbered(3000);
    Kbx_SystemPrintf("%s", text.c_str());
    EXPECT_EQ(g_sunk, text.substr(3000 - 1024));
    EXPECT_EQ(main_.console, "");

    // The runtime's standard output still goes to the console, whole.
    Kbx_Printf("%s", text.c_str());
    EXPECT_EQ(main_.console, text);

    // Another processor keeps the console sink.
    kbx_test::FakeProc other;
    kbx_test::use_proc(&other);
    Kbx_SystemPrintf("on other");
    EXPECT_EQ(other.console, "on other");
    Kbx_StateRelease(&other.slot);
    kbx_test::use_proc(&main_);

    Kbx_SystemSetSink(nullptr);
    Kbx_SystemPrintf("back");
    EXPECT_EQ(main_.console, text + "back");
}

TEST_F(KbxTest, SnprintfTruncatesAndReportsTheFullLength) {
    char buf[8];
    EXPECT_EQ(Kbx_Snprintf(buf, sizeof buf, "E_%s:%d", "maxReached", 42), 15);
    EXPECT_STREQ(buf, "E_maxRe");
    EXPECT_EQ(Kbx_Snprintf(buf, sizeof buf, "%u", 12u), 2);
    EXPECT_STREQ(buf, "12");
}
