// The resource plug-ins end to end: AppM3 (a test image with the resource
// manager and the real power client), the SysM3 stand-in and the host's
// link image with its power-manager server. A firmware task holds the
// handles of a video component; the host's server sees the grants and the
// constraints that the totals give, and their withdrawal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power.h"
#include "link_power_board.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_images.h"
#include "rm_pm_control.h"
#include "slpm.h"

using namespace rmpmtest;
using sim::test::symbol;

namespace {

uint32_t word(uint32_t i) { return linkpower_test::word_at(kControl, i); }

struct Rig : linkpower_test::CommandRig {
    Rig() : CommandRig(RM_PM_IMAGE_APPM3, {kControl, kNumWords, kCommand, kDone, kCmdNone}) {}
};

const uint16_t kAppM3 = 1;

using linkpower_test::clear_host_log;
using linkpower_test::Log;
Log host_log() { return linkpower_test::host_log(kAppM3); }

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

    // In the server's log: the accelerator and its sequencers once, with
    // the accelerator's MHz and latency, the application core with the
    // cores' aggregate, the L3 bus with its bandwidth.
    Log log = host_log();
    EXPECT_EQ(log.text, "3:5 3:6 3:7 11:5 11:5 3:3 11:1 11:1 3:8 11:8");
    for (const LinkPower_LogEntry& e : log.entries) EXPECT_EQ(e.code, 0u) << int(e.type) << ":" << int(e.resource);
    if (log.entries.size() == 10) {
        EXPECT_EQ(log.entries[3].data[0], 1u);
        EXPECT_EQ(log.entries[3].data[1], 247000000u);
        EXPECT_EQ(log.entries[4].data[0], 2u);
        EXPECT_EQ(log.entries[4].data[2], 10u);
        EXPECT_EQ(log.entries[6].data[1], 40000000u);
        EXPECT_EQ(log.entries[7].data[2], 400u);
        EXPECT_EQ(log.entries[9].data[0], 4u);
        EXPECT_EQ(log.entries[9].data[3], 740000u);
    }
    clear_host_log();

    ASSERT_TRUE(rig.command(kCmdClose)) << sim::test::consoles(rig.board);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kStatus0 + i), 0u) << i;
    EXPECT_EQ(grants(kAppM3), 0u);
    for (const Want& w : want) EXPECT_EQ(constraint(kAppM3, w.resource, w.kind, &v), 0) << w.resource << " " << w.kind;
    // The accelerator's totals go to 0 and are withdrawn before 7, 6 and 5
    // are released; SL2 finds nothing left to release; the core and the
    // bus likewise.
    EXPECT_EQ(host_log().text, "11:5 11:5 10:5 10:5 4:7 4:6 4:5 11:1 11:1 10:1 10:1 4:3 10:1 11:8 10:8 4:8");
    clear_host_log();

    // Resource 6 refused by the board option: the accelerator's get-handle
    // fails with 32 (the accelerator itself stays granted until the next
    // try gives it back); with the option lifted the next one succeeds.
    rig.board.set_option("link.power.refuse", "6");
    ASSERT_TRUE(rig.command(kCmdOpenAccel));
    EXPECT_EQ(word(kStatus0), 32u);
    log = host_log();
    EXPECT_EQ(log.text, "3:5 3:6");
    if (log.entries.size() == 2) {
        EXPECT_EQ(log.entries[1].code, LinkPower_E_REFUSED);
    }
    rig.board.set_option("link.power.refuse", "");
    clear_host_log();
    ASSERT_TRUE(rig.command(kCmdOpenAccel));
    EXPECT_EQ(word(kStatus0), 0u);
    EXPECT_EQ(host_log().text, "4:5 3:5 3:6 3:7 11:5 11:5");
    EXPECT_EQ(grants(kAppM3), 3u);
    ASSERT_TRUE(rig.command(kCmdCloseAccel));
    EXPECT_EQ(word(kStatus0), 0u);
    EXPECT_EQ(grants(kAppM3), 0u);
}
