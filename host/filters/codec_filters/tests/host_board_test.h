// A booted board for the tests of the host's graphs: a scratch folder with
// the host root, the board's modules with some registered at boot, and the
// test's host image beside the SysM3 stand-in and mediacore, attached.
// The including test defines SYSM3_IMAGE, MEDIACORE_IMAGE and MODULE_DIR.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"

namespace rig {

class HostBoardTest : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::string base;   // the scratch folder; the host root is base + "/root"

    // `register_` lists the modules registered at boot; with `surfaces` the
    // display converts tiled pictures (surface mode 1 in the host registry).
    void Boot(const char* name, const char* image, const char* register_, bool surfaces) {
        m_image = image;
        base = testing::TempDir() + name + "_" + std::to_string(getpid());
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base + "/root");
        if (surfaces) {
            std::ofstream(base + "/host.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                 "[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Primary]\n"
                                                 "\"SurfaceMgr\"=dword:00000001\n";
            board.set_option("host.registry", base + "/host.reg");
        }
        board.set_option("app.autostart", "0");
        board.set_option("host.root", base + "/root");
        board.set_option("host.modules", MODULE_DIR);
        board.set_option("host.register", register_);
        ASSERT_TRUE(sim::test::load_images(board, {image, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(image), 0) << sim::test::consoles(board);
    }
    ~HostBoardTest() override {
        board.stop_images();
        if (!base.empty()) std::filesystem::remove_all(base);
    }
    // The host image's entry point `name`.
    template <class F>
    F entry(const char* name) {
        F f = nullptr;
        EXPECT_TRUE(sim::test::find(m_image, name, f)) << name;
        return f;
    }
    std::string consoles() { return sim::test::consoles(board); }

private:
    const char* m_image = nullptr;
};

}  // namespace rig
