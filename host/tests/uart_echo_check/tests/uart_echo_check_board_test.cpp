// uart_echo_check on a board with the wired serial ports' stand-in
// "COM2:"/"COM3:".
#include "harness_board.h"

namespace {

using harness_test::count;
using harness_test::HarnessBoard;

const char kPassed[] = "SUCCESS: Serial port loopback test passed\r\n";
const char kFailed[] = "FAILURE: Serial port loopback test failed\r\n";

TEST(UartEchoCheck, ChunkSizes) {
    HarnessBoard b;
    auto* com = b.standin_log<ComStandInLog>(u"compair.dll", COM_STANDIN_LOG_SYMBOL);
    ASSERT_NE(com, nullptr);
    // Sizes outside 1-8191 and text that is no number fall back to 200. The number of chunks is
    // 8192 divided by the size, rounded down: 8192 / 200 gives 40, 8192 / 8191 gives 1.
    struct Case {
        const char16_t* args;
        int chunk, chunks;
    } cases[] = {{u"", 200, 40},    {u"4096", 4096, 2}, {u"8191", 8191, 1},
                 {u"8192", 200, 40}, {u"0", 200, 40},    {u"x", 200, 40}};
    for (const auto& c : cases) {
        com->clear();
        std::string out = b.run(u"uart_echo_check.exe", c.args);
        std::string what = wince::narrow(c.args);
        // The verdict has to be the very end of the output; anything printed after it fails the
        // check.
        EXPECT_EQ(out.rfind(kPassed), out.size() - strlen(kPassed)) << what << out;
        EXPECT_EQ(out.find("UART2/3 Loopback Test\r\n\r\n"), 0u) << what;
        std::string w = "Writing chunk of " + std::to_string(c.chunk) + " bytes...\r\n";
        EXPECT_EQ(count(out, w), size_t(c.chunks)) << what;
        EXPECT_EQ(count(out, "OK, data matches\r\n"), size_t(c.chunks)) << what;
        // Only whole chunks are sent: 200 * 40 is 8000 bytes, so the last 192 bytes of the buffer
        // stay unsent.
        EXPECT_EQ(com->bytes_written, uint64_t(c.chunk) * c.chunks) << what;
        EXPECT_EQ(b.exit_code, 0u);
    }
    // Both ports were set to 115200 8N1 with the loopback time-outs.
    ASSERT_GE(com->states.size(), 2u);
    const DCB& d = com->states.back();
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_TRUE(d.fBinary && d.fParity && d.fTXContinueOnXoff);
    EXPECT_EQ(d.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(d.fRtsControl, RTS_CONTROL_DISABLE);
    ASSERT_GE(com->timeouts.size(), 2u);
    const COMMTIMEOUTS& t = com->timeouts.back();
    EXPECT_EQ(t.ReadIntervalTimeout, 5000u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 5000u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 5000u);
}

TEST(UartEchoCheck, SendsTheSameBytesOnEveryRun) {
    HarnessBoard b;
    auto* com = b.standin_log<ComStandInLog>(u"compair.dll", COM_STANDIN_LOG_SYMBOL);
    ASSERT_NE(com, nullptr);
    b.run(u"uart_echo_check.exe", u"8191");
    // A copy, because the log is cleared before the second run.
    std::vector<uint8_t> first = com->sent;
    ASSERT_EQ(first.size(), 8191u);
    // The platform's generator seeded with 300.
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 4), (std::vector<uint8_t>{0xFA, 0xF1, 0x89, 0xB7}));
    com->clear();
    b.run(u"uart_echo_check.exe", u"8191");
    EXPECT_EQ(com->sent, first);
}

TEST(SerialPorts, ReadWithAllIntervalBitsAnswersAtOnce) {
    HarnessBoard b;
    HANDLE com2 = CreateFileW(u"COM2:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE com3 = CreateFileW(u"COM3:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(com2, INVALID_HANDLE_VALUE);
    ASSERT_NE(com3, INVALID_HANDLE_VALUE);
    // An interval of MAXDWORD with both read totals at 0 makes a read return with the bytes
    // already received, even if there are none, instead of waiting for more.
    COMMTIMEOUTS at_once{MAXDWORD, 0, 0, 0, 0}, back{};
    ASSERT_TRUE(SetCommTimeouts(com2, &at_once));
    ASSERT_TRUE(GetCommTimeouts(com2, &back));
    EXPECT_EQ(back.ReadIntervalTimeout, MAXDWORD);
    BYTE hello[4] = {1, 2, 3, 4}, got[8] = {};
    DWORD n = 0;
    uint64_t t0 = b.now_ms();
    ASSERT_TRUE(WriteFile(com3, hello, 4, &n, nullptr));
    // Asks for 8 bytes when 4 were sent: the read still succeeds, with n at 4, and the board's
    // clock must not move.
    ASSERT_TRUE(ReadFile(com2, got, 8, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(got[3], 4);
    EXPECT_EQ(b.now_ms(), t0);
    DCB bad{};
    ASSERT_TRUE(GetCommState(com2, &bad));
    EXPECT_EQ(bad.DCBlength, sizeof(DCB));
    // The other fields are what the port itself reported, so the refusal comes down to the 9 data
    // bits.
    bad.ByteSize = 9;
    EXPECT_FALSE(SetCommState(com2, &bad));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(com2);
    CloseHandle(com3);
}

TEST(UartEchoCheck, WithTheWireMissingEachReadWaitsItsTimeOut) {
    HarnessBoard b({{"com.wire", "0"}});
    auto* com = b.standin_log<ComStandInLog>(u"compair.dll", COM_STANDIN_LOG_SYMBOL);
    ASSERT_NE(com, nullptr);
    uint64_t t0 = b.now_ms();
    std::string out = b.run(u"uart_echo_check.exe");
    EXPECT_NE(out.find("Reading back 200 bytes...\r\nERROR: Read incorrect number of bytes (0)\r\n"
                       "ERROR: Error while writing to COM3 or reading from COM2\r\n" +
                       std::string(kFailed)),
              std::string::npos)
        << out;
    EXPECT_EQ(b.exit_code, 0u);
    // The program gives up at its first failed chunk, so one read is logged instead of 40.
    ASSERT_EQ(com->reads.size(), 1u);
    EXPECT_EQ(com->reads[0].port, 2u);
    EXPECT_EQ(com->reads[0].got, 0u);
    // The constant plus the multiplier for each byte asked for: 5000 + 10 * 200 = 7000 ms.
    EXPECT_EQ(com->reads[0].waited_ms, 5000u + 10u * 200u);
    EXPECT_GE(b.now_ms() - t0, 7000u);
}

} // namespace
