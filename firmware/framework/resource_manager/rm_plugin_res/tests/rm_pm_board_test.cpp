// The resource plug-ins end to end: AppM3 (a test image with the resource
// manager and the real power client), the SysM3 stand-in and the host's
// link image with its power-manager server. A firmware task holds the
// handles of a video component; the host's server sees the grants and the
// constraints that the totals give, and their withdrawal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_images.h"
#include "rm_pm_control.h"
#include "slpm.h"

using namespace rmpmtest;
using sim::test::symbol;

namespace {

uint32_t word(uint32_t i) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(kControl + 4 * i)), 4);
    return v;
}
void set_word(uint32_t i, uint32_t v) { std::memcpy(reinterpret_cast<void*>(uintptr_t(kControl + 4 * i)), &v, 4); }

struct Rig {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Rig() {
        std::memset(reinterpret_cast<void*>(uintptr_t(kControl)), 0, 4 * kNumWords);
        EXPECT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, RM_PM_IMAGE_APPM3}));
        EXPECT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    }
    ~Rig() { board.stop_images(); }
    bool wait(const std::function<bool()>& pred, uint64_t ms = 20000) {
        const uint64_t limit = board.clock().now_ns() + ms * sim::kNsPerMs;
        board.run_until([&] { return pred() || sim::test::any_halted(board); }, limit);
        return pred();
    }
    // Runs one command of the image's task to its end.
    bool command(Command c) {
        set_word(kDone, kCmdNone);
        set_word(kCommand, c);
        return wait([c] { return word(kDone) == c; });
    }
};

const uint16_t kAppM3 = 1;

}  // namespace

TEST(RmPowerBoard, VideoComponentHandlesReachTheHost) {
    Rig rig;
    ASSERT_TRUE(rig.wait([] { return word(kReady) == 1; })) << sim::test::consoles(rig.board);
    auto grants = symbol<uint32_t (*)(uint16_t)>(HOST_LINK_IMAGE, "LinkPower_grants");
    auto constraint = symbol<int (*)(uint16_t, uint32_t, uint32_t, uint32_t*)>(HOST_LINK_IMAGE, "LinkPower_constraint");
    ASSERT_NE(grants, nullptr);
    ASSERT_NE(constraint, nullptr);
    uint32_t v = 0;
    ASSERT_TRUE(rig.command(kCmdOpen)) << sim::test::consoles(rig.board);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kStatus0 + i), 0u) << i;
    // The accelerator with its sequencers, the application core and the
    // L3 bus are granted; the accelerator is booted.
    EXPECT_EQ(grants(kAppM3), 5u);
    ASSERT_NE(rig.board.mvxhd(), nullptr);
    for (int seq = 0; seq < 2; ++seq)
        EXPECT_EQ(std::memcmp(rig.board.mvxhd()->prog_mem(seq), MVXHD_BootProgram, MVXHD_BOOTPROGRAM_SIZE), 0);
    // The constraints the totals give: Hz, latency as asked, kB/s; the
    // cores' constraints reach the host as the aggregate (resource 1).
    struct Want {
        uint32_t resource, kind, value;
    } const want[] = {{5, 1, 247000000u}, {5, 2, 10}, {1, 1, 40000000u}, {1, 2, 400}, {8, 4, 740000u}};
    for (const Want& w : want) {
        EXPECT_EQ(constraint(kAppM3, w.resource, w.kind, &v), 1) << w.resource << " " << w.kind;
        EXPECT_EQ(v, w.value) << w.resource << " " << w.kind;
    }

    ASSERT_TRUE(rig.command(kCmdClose)) << sim::test::consoles(rig.board);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kStatus0 + i), 0u) << i;
    EXPECT_EQ(grants(kAppM3), 0u);
    for (const Want& w : want) EXPECT_EQ(constraint(kAppM3, w.resource, w.kind, &v), 0) << w.resource << " " << w.kind;
}
