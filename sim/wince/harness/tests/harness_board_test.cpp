// The test harness on a board: it runs the three test DLLs against the
// stand-ins of "SPI1:" and "QNB1:" and the board root, passes their log
// lines to its log object and prints each test's verdict.
#include <cstdlib>
#include <cstring>

#include "harness_board.h"

namespace {

using harness_test::count;
using harness_test::HarnessBoard;

// Each test builds a board of its own, with options that take a device away or change it, and most
// then run the harness program on a test DLL. What happened is read from three places: the debug
// output with the verdicts, the exit code, and the log file that receives the DLL's own lines. The
// SPI test also reads the driver's record of its calls. The remaining tests call the kernel
// directly, to check the idle times and file paths such programs rely on.
const char kQnbVerdictPass[] = "harness: test 1 \"VANTRAHAL Basic Test\": PASSED\r\n";

TEST(Harness, BridgeSuitePassesWithTheLinkHalAndFailsWithoutIt) {
    {
        // The block ends this board before the next is made. Both use the same root folder, named
        // after the process id, and a new board empties it.
        HarnessBoard b;
        std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt bridge_suite.dll");
        EXPECT_NE(out.find(kQnbVerdictPass), std::string::npos) << out;
        EXPECT_NE(out.find("harness: 1 passed, 0 failed\r\n"), std::string::npos) << out;
        EXPECT_EQ(b.exit_code, 0u);
    }
    // With this option QNB_Init returns 0, so the device does not come up and the suite's open
    // must fail.
    HarnessBoard b({{"qnb.present", "0"}});
    std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt bridge_suite.dll");
    EXPECT_NE(out.find("harness: test 1 \"VANTRAHAL Basic Test\": FAILED\r\n"), std::string::npos) << out;
    EXPECT_EQ(b.exit_code, 1u);
    std::string log = b.host_file("Temp/log.txt");
    // The number in brackets is the level the DLL passed, which log_line puts before the text in
    // the file only.
    EXPECT_NE(log.find("[10] "), std::string::npos) << log;
    EXPECT_NE(log.find(": vantrahal: Msg: VantraHAL_Open()  failed\r\n"), std::string::npos) << log;
}

TEST(Harness, SerialBusSuiteWritesAndReadsBackThroughTheSpiDriver) {
    // With "0" the driver refuses to hand out its function table, and the suite has to use the
    // write and I/O control calls. Apart from the by_table flag, the same traffic is expected both
    // ways.
    for (const char* table : {"1", "0"}) {
        HarnessBoard b({{"spi.interface", table}});
        std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt serial_bus_suite.dll -v 10");
        EXPECT_NE(out.find("harness: test 1 \"SPI Send/Receive Test\": PASSED\r\n"), std::string::npos) << out;
        // The first word read back, bytes CD 20 00 02 with the lowest first, which makes
        // 0x020020CD.
        EXPECT_NE(out.find("TEST[0] = 0x20020cd \r\n"), std::string::npos) << out;
        std::string log = b.host_file("Temp/log.txt");
        EXPECT_NE(log.find(": spi: Msg: Open SPI1:: device driver\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find(": spi: Msg: Done\r\n"), std::string::npos) << log;
        // The exact counts below need a log that starts empty for each board, as SPI_Init does not
        // clear it.
        auto* spi = b.standin_log<SpiStandInLog>(u"spi.dll", SPI_STANDIN_LOG_SYMBOL);
        ASSERT_NE(spi, nullptr);
        bool by_table = table[0] == '1';
        std::vector<DWORD> words;
        for (auto& c : spi->configs) {
            EXPECT_EQ(c.channel, 0u);
            EXPECT_EQ(c.by_table, by_table);
            words.push_back(c.word);
        }
        // The order counts as well as the values. There are as many configurations as writes and
        // transfers together: two and three.
        EXPECT_EQ(words, (std::vector<DWORD>{0x123D4, 0x107D4, 0x12FD4, 0x10FD4, 0x10FD4}));
        ASSERT_EQ(spi->writes.size(), 2u);
        EXPECT_EQ(spi->writes[0].bytes, (std::vector<uint8_t>{0x06}));
        // Two words, lowest byte first: 0x020020CD and 0x11335577.
        EXPECT_EQ(spi->writes[1].bytes, (std::vector<uint8_t>{0xCD, 0x20, 0x00, 0x02, 0x77, 0x55, 0x33, 0x11}));
        EXPECT_EQ(spi->writes[1].by_table, by_table);
        ASSERT_EQ(spi->transfers.size(), 3u);
        EXPECT_EQ(spi->transfers[0].sent, (std::vector<uint8_t>{0x00, 0x05}));
        EXPECT_EQ(spi->transfers[1].sent, (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x03}));
        EXPECT_EQ(spi->transfers[2].received, (std::vector<uint8_t>{0x77, 0x55, 0x33, 0x11}));
    }
}

TEST(Harness, SerialBusSuiteFailsWithoutTheDriverAndMakesNoSpiCall) {
    HarnessBoard b({{"spi.present", "0"}});
    std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt serial_bus_suite.dll");
    EXPECT_NE(out.find("harness: test 1 \"SPI Send/Receive Test\": FAILED\r\n"), std::string::npos) << out;
    std::string log = b.host_file("Temp/log.txt");
    EXPECT_NE(log.find("[2] "), std::string::npos) << log;
    EXPECT_NE(log.find(": spi: ERROR: Failed open SPI1: device driver!\r\n"), std::string::npos) << log;
    // The suite must stop at the failed open and not go on to its closing line.
    EXPECT_EQ(log.find("Msg: Done"), std::string::npos) << log;
    // The driver did not come up: its module is not even loaded.
    EXPECT_EQ(GetModuleHandleW(u"spi.dll"), nullptr);
}

TEST(Harness, ALongCommandLineFailsTheShellInformationAndStartsNoLog) {
    HarnessBoard b;
    std::u16string line = u"-l \\Temp\\log.txt bridge_suite.dll ";
    // The longest command line the DLL accepts. The blank between its name and the arguments is
    // dropped by the harness and does not count.
    std::u16string dll_args(1023, u'x');
    std::string out = b.run(u"test_harness.exe", (line + dll_args).c_str());
    EXPECT_NE(out.find(kQnbVerdictPass), std::string::npos) << out;   // 1023 characters are still taken
    // One character more, 1024 in all, and the DLL refuses SPM_SHELL_INFO.
    std::string out2 = b.run(u"test_harness.exe", (line + dll_args + u"y").c_str());
    EXPECT_NE(out2.find("harness: bridge_suite.dll failed the shell information\r\n"), std::string::npos) << out2;
    // Both runs open the same file and append to it, so a count of zero covers the two of them.
    size_t lines = count(b.host_file("Temp/log.txt"), "\n");
    EXPECT_EQ(lines, 0u);   // nothing reached the log (the first run passed without a line)
    // The harness leaves before its test loop, so no verdict is printed and the exit code keeps
    // its initial 1.
    EXPECT_EQ(out2.find("harness: test"), std::string::npos) << out2;
    EXPECT_EQ(b.exit_code, 1u);
}

TEST(Harness, ShellMessagesThreadsAndExceptions) {
    HarnessBoard b;
    // The probe DLL prints what it received. In its lines, result 3 is TPR_PASS and 4 is TPR_FAIL,
    // and the sum 6 is 1 + 2 + 3, the numbers of the three threads.
    std::string out = b.run(u"test_harness.exe", u"harness_probe_suite.dll");
    // Each of the three threads ran with its number; the throwing test
    // failed and its exception was reported.
    EXPECT_NE(out.find("end 1 result 3 threads 3 sum 6\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("harness: test 1 \"Three threads\": PASSED\r\n"), std::string::npos) << out;
    // Zero threads means that the procedure ran on the harness's own thread.
    EXPECT_NE(out.find("end 2 result 4 threads 0 sum 6\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("harness: test 2 \"Throws\": FAILED\r\n"), std::string::npos) << out;
    // Loading, information, registration, script and group start come first (1 3 4 5 7). Then 9 10
    // is the first test and 9 11 10 the second, whose exception arrives between its begin and end.
    // Last come group end, script stop and unloading (8 6 2).
    EXPECT_NE(out.find("messages 1 3 4 5 7 9 10 9 11 10 8 6 2 \r\n"), std::string::npos) << out;
    EXPECT_EQ(b.exit_code, 1u);
}

TEST(Harness, ResultLineGoesToTheDebugOutputNotTheLog) {
    HarnessBoard b({{"qnb.present", "0"}});
    std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt bridge_suite.dll");
    // The DLL does not switch its summary on: no result line at all.
    EXPECT_EQ(out.find("@@@@@@"), std::string::npos) << out;
    // The file holds what the DLL sends to the log object; the harness prints its verdicts
    // straight to the debug output.
    EXPECT_EQ(count(b.host_file("Temp/log.txt"), "VantraHAL_Open()"), 1u);
}

TEST(Harness, StorageBenchRunsFiveTimesInTheTempFolder) {
    HarnessBoard b;
    std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt storage_bench.dll -temp");
    EXPECT_NE(out.find("harness: test 1 \"File copy: CPU load measurement\": PASSED\r\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "Test file: \\Temp\\sdhc_test_file.txt\r\n"), 5u) << out;
    EXPECT_EQ(count(out, "Finished writing file\r\n"), 5u);
    EXPECT_EQ(count(out, "Finished reading file\r\n"), 5u);
    std::string log = b.host_file("Temp/log.txt");
    for (int run = 0; run < 5; run++)
        EXPECT_EQ(count(log, "Msg: \r\n SDHC host test number " + std::to_string(run) + "\r\n"), 1u) << log;
    // One core without the kernel harness: one per-core line per run.
    EXPECT_EQ(count(log, "   CPU core #0:  read CPU load "), 5u) << log;
    // No line for a second core may appear, since a board without the kernel harness reports one
    // processor.
    EXPECT_EQ(count(log, "   CPU core #1:"), 0u) << log;
    // The summary labels appear once for the whole test, not once for each of the five runs.
    for (const char* avg : {" SDHC host write total first CPU core load:  min:", " SDHC host average write transfer rate:  ",
                            " SDHC host read total first CPU core load:  min:", " SDHC host average read transfer rate:  "})
        EXPECT_EQ(count(log, avg), 1u) << avg << log;
    // The rates are of wall time: the file work takes no board time, yet
    // each direction reports a rate.
    for (const char* avg : {" SDHC host average write transfer rate:  ", " SDHC host average read transfer rate:  "}) {
        size_t at = log.find(avg);
        ASSERT_NE(at, std::string::npos) << avg;
        // strtod reads the number right behind the label; text that is no number would give 0 and
        // fail here.
        EXPECT_GT(std::strtod(log.c_str() + at + std::strlen(avg), nullptr), 0.0) << avg << log;
    }
    // The suite has to delete its test file when it is done.
    EXPECT_FALSE(std::filesystem::exists(b.root + "/Temp/sdhc_test_file.txt"));
}

TEST(Harness, StorageBenchMeasuresEachCoreOfTheKernelUpToFour) {
    struct Case {
        const char* cores;
        int lines;
    } cases[] = {{"2", 2}, {"6", 4}};
    // Two cores give two lines per run; six give four, because the suite stops at its fourth core.
    for (const auto& c : cases) {
        HarnessBoard b({{"oal.cores", c.cores}}, "", OAL_MODULE);
        ASSERT_TRUE(b.harness->booted());
        // The kernel reports all six cores, so the limit of four belongs to the suite.
        EXPECT_EQ(CeGetTotalProcessors(), DWORD(atoi(c.cores)));
        std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt storage_bench.dll -temp");
        EXPECT_NE(out.find("\": PASSED\r\n"), std::string::npos) << out;
        std::string log = b.host_file("Temp/log.txt");
        // A measured core has one line in each of the five runs and the others none. With two
        // cores, #0 and #1 give 5 while #2 and #3 give 0.
        for (int core = 0; core < 4; core++)
            EXPECT_EQ(count(log, "   CPU core #" + std::to_string(core) + ":  read CPU load "), core < c.lines ? 5u : 0u)
                << c.cores << " cores\n" << log;
        EXPECT_EQ(count(log, "   CPU core #4:"), 0u);
    }
}

TEST(Processors, IdleTimeFollowsTheKernelsIdleAccounting) {
    HarnessBoard b({}, "", OAL_MODULE);
    EXPECT_EQ(CeGetTotalProcessors(), 2u);
    DWORD core1 = 0, core2 = 0, later1 = 0, later2 = 0;
    // Processors are numbered from 1 here, which is why 0 and 3 are refused at the end of the
    // test.
    ASSERT_TRUE(CeGetIdleTimeEx(1, &core1));
    ASSERT_TRUE(CeGetIdleTimeEx(2, &core2));
    DWORD t0 = GetTickCount();
    // The kernel idles meanwhile; an idle period counts once it has ended
    // (the kernel wakes in the millisecond after the sleep), so a second
    // short sleep lets the first one's idle end.
    Sleep(500);
    Sleep(2);
    ASSERT_TRUE(CeGetIdleTimeEx(1, &later1));
    ASSERT_TRUE(CeGetIdleTimeEx(2, &later2));
    DWORD spent = GetTickCount() - t0;
    EXPECT_LE(later1 - core1, spent);
    // Ten milliseconds are allowed for the work around the sleeps: if 502 passed, the first core
    // must have idled for 492 to 502.
    EXPECT_GE(later1 - core1, spent - 10);
    EXPECT_EQ(later2 - core2, spent);   // the second core runs nothing
    EXPECT_FALSE(CeGetIdleTimeEx(3, &core1));
    EXPECT_FALSE(CeGetIdleTimeEx(0, &core1));
    // Checks the error of the latest call, the one for processor 0.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Processors, WithoutTheKernelHarnessOneCoreNeverIdles) {
    HarnessBoard b;
    EXPECT_EQ(CeGetTotalProcessors(), 1u);
    // A value other than zero shows that the call really wrote its answer.
    DWORD idle = 7;
    Sleep(100);
    ASSERT_TRUE(CeGetIdleTimeEx(1, &idle));
    EXPECT_EQ(idle, 0u);
}

TEST(BoardRoot, TempAndStorageCardPathsTakeTheUnbufferedFlags) {
    HarnessBoard b;
    // Paths with and without the leading backslash must both end up below the board root.
    for (const char16_t* path : {u"\\Temp\\a.bin", u"Storage Card\\a.bin", u"\\Storage Card\\b.bin"}) {
        HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << wince::narrow(path);
        DWORD n = 0;
        // Three bytes are no whole sector, yet the write must succeed despite
        // FILE_FLAG_NO_BUFFERING.
        EXPECT_TRUE(WriteFile(f, "abc", 3, &n, nullptr));
        CloseHandle(f);
    }
    // Read through the host's file system, which shows that the files lie in the board's root
    // folder.
    EXPECT_EQ(b.host_file("Temp/a.bin"), "abc");
    EXPECT_EQ(b.host_file("Storage Card/a.bin"), "abc");
    EXPECT_EQ(b.host_file("Storage Card/b.bin"), "abc");
}

TEST(Harness, StorageBenchEndsAtAFailedOpen) {
    HarnessBoard b;
    // "Storage Card2" does not exist on this board.
    std::string out = b.run(u"test_harness.exe", u"-l \\Temp\\log.txt storage_bench.dll -sd2");
    EXPECT_NE(out.find("Cannot open Storage Card2\\sdhc_test_file.txt\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("test failed\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FAILED\r\n"), std::string::npos) << out;
    std::string log = b.host_file("Temp/log.txt");
    EXPECT_NE(log.find("Msg:  SDHC test failed\r\n"), std::string::npos) << log;
    // No numbered run may be logged, so the suite gave up at the open instead of going on with its
    // five runs.
    EXPECT_EQ(log.find("SDHC host test number"), std::string::npos) << log;
}

} // namespace
