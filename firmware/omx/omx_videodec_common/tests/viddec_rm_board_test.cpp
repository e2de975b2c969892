// The decoder's resource-manager bridge end to end: AppM3 (a test image with
// the decoder made through the component table, the resource manager, its
// resource plug-ins and the real power client), the SysM3 stand-in and the
// host's link image with its power-manager server. The four handles of a
// 1920 x 1080 at 30 decoder reach the host as the accelerator's 331 MHz and
// latency 10; deleting them withdraws the requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power.h"
#include "link_power_board.h"
#include "viddec_rm_control.h"

using namespace viddecrmtest;
using sim::test::symbol;

namespace {

uint32_t word(uint32_t i) { return linkpower_test::word_at(kControl, i); }

struct Rig : linkpower_test::CommandRig {
    Rig() : CommandRig(VIDDEC_RM_IMAGE_APPM3, {kControl, kNumWords, kCommand, kDone, kCmdNone}) {}
};

const uint16_t kAppM3 = 1;

using linkpower_test::clear_host_log;
using linkpower_test::Log;
Log host_log() { return linkpower_test::host_log(kAppM3); }

bool contains(const std::string& t, const std::string& n) { return t.find(n) != std::string::npos; }

}  // namespace

TEST(VidDecRmBoard, FullHdDecoderHandlesBringTheAcceleratorTo331MHz) {
    Rig rig;
    ASSERT_TRUE(rig.wait([] { return word(kReady) == 1; })) << sim::test::consoles(rig.board);
    auto grants = symbol<uint32_t (*)(uint16_t)>(HOST_LINK_IMAGE, "LinkPower_grants");
    auto constraint = symbol<int (*)(uint16_t, uint32_t, uint32_t, uint32_t*)>(HOST_LINK_IMAGE, "LinkPower_constraint");
    ASSERT_NE(grants, nullptr);
    ASSERT_NE(constraint, nullptr);
    clear_host_log();

    ASSERT_TRUE(rig.command(kCmdOpen)) << sim::test::consoles(rig.board);
    EXPECT_EQ(word(kMHz), 331u);
    EXPECT_EQ(word(kLatency), 10u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kStatus0 + i), 0u) << i << "\n" << sim::test::consoles(rig.board);
    EXPECT_EQ(word(kHeld), 4u);
    // The accelerator with its sequencers, the application core and the L3
    // bus are granted.
    EXPECT_EQ(grants(kAppM3), 5u);
    // The accelerator plug-in's totals: 331 MHz with latency 10; the core
    // at the components' 40 MHz and 400; the bus at 8100 macroblocks' 740 MB/s.
    struct Want {
        uint32_t resource, kind, value;
    } const want[] = {{5, 1, 331000000u}, {5, 2, 10}, {1, 1, 40000000u}, {1, 2, 400}, {8, 4, 740000u}};
    uint32_t v = 0;
    for (const Want& w : want) {
        EXPECT_EQ(constraint(kAppM3, w.resource, w.kind, &v), 1) << w.resource << " " << w.kind;
        EXPECT_EQ(v, w.value) << w.resource << " " << w.kind;
    }
    // The power requests in the order the host received them.
    Log log = host_log();
    EXPECT_EQ(log.text, "3:5 3:6 3:7 11:5 11:5 3:3 11:1 11:1 3:8 11:8");
    for (const LinkPower_LogEntry& e : log.entries) EXPECT_EQ(e.code, 0u) << int(e.type) << ":" << int(e.resource);
    if (log.entries.size() == 10) {
        EXPECT_EQ(log.entries[3].data[0], 1u);
        EXPECT_EQ(log.entries[3].data[1], 331000000u);
        EXPECT_EQ(log.entries[4].data[0], 2u);
        EXPECT_EQ(log.entries[4].data[2], 10u);
    }
    // The accelerator plug-in's own trace of the totals it set.
    const std::string con = sim::test::consoles(rig.board);
    EXPECT_TRUE(contains(con, "Request:: Setting MVXHD Mhz:331")) << con;
    EXPECT_TRUE(contains(con, "Request:: Setting MVXHD Latency:10")) << con;
    clear_host_log();

    // Callbacks naming resource id 4 or a handle that is not the kept one
    // are refused and leave the handles and the host's requests alone.
    ASSERT_TRUE(rig.command(kCmdCallback));
    EXPECT_EQ(word(kStatus0), 1u);
    EXPECT_EQ(word(kStatus1), 1u);
    EXPECT_EQ(word(kUnchanged), 1u);
    EXPECT_EQ(word(kHeld), 4u);
    EXPECT_EQ(host_log().text, "");
    EXPECT_EQ(constraint(kAppM3, 5, 1, &v), 1);
    EXPECT_EQ(v, 331000000u);

    // Deleting the four handles drops every request and grant.
    ASSERT_TRUE(rig.command(kCmdClose)) << sim::test::consoles(rig.board);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kStatus0 + i), 0u) << i;
    EXPECT_EQ(word(kHeld), 0u);
    EXPECT_EQ(grants(kAppM3), 0u);
    for (const Want& w : want) EXPECT_EQ(constraint(kAppM3, w.resource, w.kind, &v), 0) << w.resource << " " << w.kind;
    // The accelerator's totals go to 0 and are withdrawn before 7, 6 and 5
    // are released; the core and the bus likewise.
    EXPECT_EQ(host_log().text, "11:5 11:5 10:5 10:5 4:7 4:6 4:5 11:1 11:1 10:1 10:1 4:3 10:1 11:8 10:8 4:8");
    const std::string end = sim::test::consoles(rig.board);
    EXPECT_FALSE(contains(end, "Memory leak detected")) << end;
}
