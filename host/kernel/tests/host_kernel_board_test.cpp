// The host kernel on a board: a program named in the board's options runs
// in its own process, sees the board's registry, writes below the board
// root and prints on the MPU console, which shows its exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "board/board.h"

namespace {

TEST(HostKernelBoard, ProgramRunsInItsOwnProcess) {
    std::string base = testing::TempDir() + "host_kernel_board_" + std::to_string(getpid());
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base + "/root/Temp");
    std::ofstream(base + "/host.reg") << "[HKEY_LOCAL_MACHINE\\Software\\Hello]\n\"Greeting\"=\"hi\"\n";
    sim::Board board;
    board.set_option("host.root", base + "/root");
    board.set_option("host.modules", HOST_KERNEL_TEST_MODULES);
    board.set_option("host.registry", base + "/host.reg");
    board.set_option("host.register", "hello_program.dll");
    board.set_option("host.programs", "hello_program.exe one two");
    std::string err;
    ASSERT_TRUE(board.load_image(sim::kProcMpu, HOST_IMAGE, &err)) << err;
    sim::ActiveScope me(board.clock());
    ASSERT_TRUE(board.start_image(sim::kProcMpu));
    bool done = board.clock().run_until(
        [&] { return board.console(sim::kProcMpu).find("exited with code") != std::string::npos; },
        board.clock().now_ns() + 10 * 1000 * sim::kNsPerMs);
    std::string console = board.console(sim::kProcMpu);
    ASSERT_TRUE(done) << console;
    EXPECT_NE(console.find("hello: hi, process 2, args 'one two', registered 1"), std::string::npos) << console;
    EXPECT_NE(console.find("host: process 2 (hello_program.exe) exited with code 3"), std::string::npos) << console;
    std::string text;
    std::getline(std::ifstream(base + "/root/Temp/hello.txt"), text);
    EXPECT_EQ(text, "hello");
    std::filesystem::remove_all(base);
}

} // namespace
