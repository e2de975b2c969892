// The board option omx.fake=1: the codec filters' OpenMAX imports reach the
// test component's stand-in, so a filter made by CLSID on a board without
// the firmware's components has its pins; without the option the host
// image's own core answers (here none: no pins).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "board/board.h"

namespace {

std::string boot(bool fake) {
    std::string base = testing::TempDir() + "omx_fake_board_" + std::to_string(getpid());
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base + "/root");
    sim::Board board;
    board.set_option("host.root", base + "/root");
    board.set_option("host.modules", MODULE_DIR);
    board.set_option("host.register", "quartz.dll;imaging.dll;codec_filters.dll");
    board.set_option("host.programs", "omx_fake_check.exe");
    if (fake) board.set_option("omx.fake", "1");
    std::string err;
    EXPECT_TRUE(board.load_image(sim::kProcMpu, HOST_IMAGE, &err)) << err;
    sim::ActiveScope me(board.clock());
    EXPECT_TRUE(board.start_image(sim::kProcMpu));
    board.clock().run_until([&] { return board.console(sim::kProcMpu).find("exited with code") != std::string::npos; },
                            board.clock().now_ns() + 10 * 1000 * sim::kNsPerMs);
    std::filesystem::remove_all(base);
    return board.console(sim::kProcMpu);
}

TEST(OmxFakeBoard, TheOptionPutsTheTestComponentBehindTheFilters) {
    const std::string with = boot(true);
    EXPECT_NE(with.find("omx_fake_check: created 0, 2 pins, OMX Port In H.264, OMX Port Out RAW"), std::string::npos)
        << with;
    const std::string without = boot(false);
    EXPECT_NE(without.find("omx_fake_check: created 0, 0 pins"), std::string::npos) << without;
}

}  // namespace
