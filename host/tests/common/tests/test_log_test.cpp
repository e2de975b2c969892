// The test log library on the platform stand-in: levels, counts, the line
// prefix, the summary and the command-line helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_log.h"
#include "wince/kernel.h"

namespace {

// Runs the log library and the command-line helpers on a simulated kernel and checks the text and
// counts that come out. Each log test starts the log with an output function that collects lines
// in a shared list, or with none, so that they land in the kernel's debug output. The scheduler is
// declared first because the kernel and the active scope are built from it.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
};

struct Line {
    DWORD level;
    std::string text;
};
// Global because the output function is a plain function with no context argument; SetUp empties
// it before each test.
std::vector<Line> g_lines;
void capture(DWORD level, LPCWSTR line) { g_lines.push_back({level, wince::narrow(line)}); }

struct LogTest : ::testing::Test {
    Host h;
    void SetUp() override { g_lines.clear(); }
    void start(DWORD verbosity = 10, TestLogOutput out = capture) { TestLogStart(u"spi", verbosity, out); }
    // Built from the calling thread's id, so call it on the thread that logs.
    std::string prefix() {
        char id[16];
        snprintf(id, sizeof id, "%08x", unsigned(GetCurrentThreadId()));
        return std::string(id) + ": spi: ";
    }
};

TEST_F(LogTest, LevelsPrefixesAndCounts) {
    start();
    TestLogDebug(u"debug %d\r\n", 1);
    // At verbosity 10 both are held back; a verbose line passes once it is raised to 15.
    TestLogVerbose(u"verbose\r\n");
    EXPECT_TRUE(g_lines.empty());
    TestLogError(u"bad %s\r\n", u"thing");
    TestLogWarning(u"careful\r\n");
    TestLog(5, u"level five\r\n");
    TestLogMessage(u"hello\r\n");
    ASSERT_EQ(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[0].text, prefix() + "ERROR: bad thing\r\n");
    EXPECT_EQ(g_lines[0].level, 2u);
    EXPECT_EQ(g_lines[1].text, prefix() + "Wrn: careful\r\n");
    EXPECT_EQ(g_lines[2].text, prefix() + "Wrn: level five\r\n");
    EXPECT_EQ(g_lines[3].text, prefix() + "Msg: hello\r\n");
    EXPECT_EQ(TestLogErrorCount(), 1u);
    EXPECT_EQ(TestLogWarningCount(), 1u);   // only level 3 counts

    // Below verbosity 2 an error is neither written nor counted.
    TestLogSetVerbosity(1);
    TestLogError(u"hidden\r\n");
    EXPECT_EQ(TestLogErrorCount(), 1u);
    EXPECT_EQ(g_lines.size(), 4u);
    TestLogSetVerbosity(15);
    TestLogVerbose(u"now\r\n");
    EXPECT_EQ(g_lines.back().text, prefix() + "Vbs: now\r\n");
    TEST_LOG_RECORD rec{u"one", u"two"};
    TestLogRecord(&rec, 1);
    EXPECT_EQ(g_lines.back().text, prefix() + "Msg: Tamb Test: one, two,, F");
    TestLogResult();
}

TEST_F(LogTest, ResultWritesSummaryOnlyWhenSwitchedOn) {
    start();
    TestLogResult();
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(h.k.debug_output().find("@@@@@@"), std::string::npos);

    start();
    TestLogSetSummary(TRUE);
    // Simulated time passes; the summary drops the rest, 3723 / 1000 = 3 s, and shows the full
    // milliseconds beside it.
    Sleep(3723);
    TestLogResult();
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].text.find("0 h 0 min 3 s (3723 ms)"), std::string::npos) << g_lines[0].text;
    EXPECT_NE(g_lines[1].text.find("PASSED"), std::string::npos) << g_lines[1].text;
    // The result line goes straight to the debug output, never to the output function.
    EXPECT_EQ(h.k.debug_output(), "@@@@@@0\r\n");

    // The debug output accumulates, so the first result must go before the exact comparison below.
    h.k.clear_debug_output();
    start();
    TestLogSetSummary(TRUE);
    // One error turns the verdict to FAILED and the result digit from 0 to 1.
    TestLogError(u"x\r\n");
    TestLogResult();
    EXPECT_NE(g_lines.back().text.find("FAILED"), std::string::npos);
    EXPECT_EQ(h.k.debug_output(), "@@@@@@1\r\n");
}

TEST_F(LogTest, WithoutOutputLinesGoToTheDebugOutputAndLongMessagesAreCut) {
    start(10, nullptr);
    TestLogMessage(u"to the debugger\r\n");
    EXPECT_EQ(h.k.debug_output(), prefix() + "Msg: to the debugger\r\n");
    h.k.clear_debug_output();
    // The prefix takes 15 characters and the label 5, so 2025 of the 5000 remain.
    std::u16string big(5000, u'z');
    TestLogMessage(u"%s", big.c_str());
    std::string out = h.k.debug_output();
    // Prefix and message fill the room: 2045 characters in all.
    EXPECT_EQ(out.size(), 2045u);
    EXPECT_EQ(out.substr(0, prefix().size() + 5), prefix() + "Msg: ");
    TestLogResult();
}

// Works on a copy because the splitter writes into its text; n goes in as the capacity and comes
// back as the count.
std::vector<std::string> split(const char16_t* line, int capacity = 16) {
    std::u16string copy = line;
    std::vector<LPWSTR> argv(size_t(capacity) + 1);
    int n = capacity;
    TestCommandLineSplit(copy.data(), &n, argv.data());
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(wince::narrow(argv[i]));
    return out;
}

TEST(TestCommandLine, SplitsInPlace) {
    Host h;
    // The opening quote is dropped, but the blank inside still separates and the closing quote
    // stays on b.
    EXPECT_EQ(split(u"\"a b\" c"), (std::vector<std::string>{"a", "b\"", "c"}));
    EXPECT_EQ(split(u"  -v  12 \t x  "), (std::vector<std::string>{"-v", "12", "x"}));
    EXPECT_EQ(split(u""), std::vector<std::string>{});
    EXPECT_EQ(split(u"a b c d", 2), (std::vector<std::string>{"a", "b"}));
}

TEST(TestCommandLine, OptionValues) {
    Host h;
    // Here left counts the arguments remaining once the option and its value are taken out: "a -v
    // 3 b" gives 3 and leaves 2. An option without a number gives 0; 99 comes back when it is
    // absent.
    struct Case {
        const char16_t* line;
        LONG want;
        int left;
    } cases[] = {
        {u"/v12", 12, 0},    {u"-V 12", 12, 0},   {u"/v 0xC", 12, 0}, {u"x /v", 0, 1},  {u"x", 99, 1},
        {u"-v-7", -7, 0},    {u"-v +0x1f", 31, 0}, {u"-vq", 0, 0},     {u"a -v 3 b", 3, 2},
    };
    for (const auto& c : cases) {
        std::u16string copy = c.line;
        LPWSTR argv[16];
        int n = 16;
        TestCommandLineSplit(copy.data(), &n, argv);
        EXPECT_EQ(TestCommandLineGetValue(&n, argv, u"v", 99), c.want) << wince::narrow(c.line);
        EXPECT_EQ(n, c.left) << wince::narrow(c.line);
    }
    std::u16string copy = u"a /Temp b -tempx";
    LPWSTR argv[8];
    int n = 8;
    TestCommandLineSplit(copy.data(), &n, argv);
    EXPECT_TRUE(TestCommandLineHasOption(&n, argv, u"temp"));
    EXPECT_FALSE(TestCommandLineHasOption(&n, argv, u"temp"));   // "-tempx" is not it
    // The match ignores case and removed /Temp, so four arguments became three and b moved to
    // index 1.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(wince::narrow(argv[1]), "b");
    EXPECT_TRUE(TestCommandLineIsSwitch(u'/') && TestCommandLineIsSwitch(u'-') && !TestCommandLineIsSwitch(u'a'));
}

} // namespace
