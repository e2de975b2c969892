// The power manager end to end: AppM3 (a test image with the power
// manager), the SysM3 stand-in and the host's link image with its
// power-manager server. Grants and refusals come from the host's own
// bookkeeping; a host thread reports a process death; an injected fault
// reaches the host as a system error. Both cores hibernate twice in a row.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power.h"
#include "pm_control.h"
#include "slpm.h"

using namespace pmtest;
using sim::test::symbol;

namespace {

uint32_t word(uint32_t i) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(kControl + 4 * i)), 4);
    return v;
}

struct Pm {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Pm() {
        std::memset(reinterpret_cast<void*>(uintptr_t(kControl)), 0, 4 * kNumWords);
        EXPECT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, PM_IMAGE_APPM3}));
        EXPECT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    }
    ~Pm() { board.stop_images(); }
    bool halted() { return sim::test::any_halted(board); }
    // Waits in board time, up to a bound, until pred holds or a processor
    // halts (AppM3 only when appHaltEnds: after an injected fault its halt is
    // expected, and what the host does about it comes later).
    bool wait(const std::function<bool()>& pred, uint64_t ms = 20000, bool appHaltEnds = true) {
        const uint64_t limit = board.clock().now_ns() + ms * sim::kNsPerMs;
        auto stopped = [&] {
            return appHaltEnds ? halted()
                               : board.status(sim::kProcMpu).halted || board.status(sim::kProcSysM3).halted;
        };
        board.run_until([&] { return pred() || stopped(); }, limit);
        return pred();
    }
    std::string consoles() {
        auto a16 = [](uint32_t off) { uint16_t v; std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(0xA0000400u + off)), 2); return unsigned(v); };
        char flags[128];
        snprintf(flags, sizeof flags, "flags 0x%x idle 0x%x due sys %u app %u\n", a16(SLPM_OFF_FLAGS),
                 a16(SLPM_OFF_IDLECTRL), a16(SLPM_OFF_DUE_SYS), a16(SLPM_OFF_DUE_APP));
        return flags + sim::test::consoles(board);
    }
};

TEST(PmBoard, GrantsDeathAndSystemError) {
    Pm pm;
    ASSERT_TRUE(pm.wait([] { return word(kAppReady) == 1; })) << pm.consoles();

    // The host's grants and refusals.
    EXPECT_EQ(word(kGpioStatus), 0u);
    EXPECT_EQ(word(kGpioBase), 0xA8055000u);
    EXPECT_EQ(word(kGpioMask), 0x2000u);
    EXPECT_EQ(word(kDmaStatus1), 0u);
    EXPECT_EQ(word(kDmaChannels1), 0x03020100u);   // the host's channels 0-3 come first
    EXPECT_EQ(word(kDmaStatus2), 0u);
    EXPECT_EQ(word(kDmaStatus3), LinkPower_E_NOTENOUGH);
    EXPECT_EQ(word(kTimerStatus1), 0u);
    EXPECT_EQ(word(kTimerBase), 0xA8036000u);
    EXPECT_EQ(word(kTimerStatus2), LinkPower_E_BUSY);
    EXPECT_EQ(word(kI2cStatus), 0u);
    EXPECT_EQ(word(kI2cBase), 0xA8072000u);
    EXPECT_EQ(word(kI2cLock), 1u);
    EXPECT_EQ(word(kClockStatus), LinkPower_E_NORESOURCE);
    EXPECT_EQ(word(kConstraintStatus), 0u);
    EXPECT_EQ(word(kReleaseStatus), 0u);
    auto grants = symbol<uint32_t (*)(uint16_t)>(HOST_LINK_IMAGE, "LinkPower_grants");
    ASSERT_NE(grants, nullptr);
    EXPECT_EQ(grants(1), 0u);

    // A host process died: reported from this (plain host) thread.
    auto died = symbol<int32_t (*)(uint32_t)>(HOST_LINK_IMAGE, "LinkPower_processDied");
    ASSERT_NE(died, nullptr);
    EXPECT_EQ(died(0x777), 0) << pm.consoles();
    EXPECT_EQ(word(kDeathPid), 0x777u);
    EXPECT_EQ(word(kDeathCalls), 1u);

    // A fault on AppM3: the exception hook tells the host, AppM3 halts.
    auto inject = symbol<void (*)()>(PM_IMAGE_APPM3, "pmtest_inject_exception");
    auto errors = symbol<uint32_t (*)(uint16_t)>(HOST_LINK_IMAGE, "LinkPower_systemErrors");
    ASSERT_NE(inject, nullptr);
    ASSERT_NE(errors, nullptr);
    inject();
    ASSERT_TRUE(pm.wait([&] { return errors(1) == 1 && pm.board.status(sim::kProcAppM3).halted; }, 20000, false)) << pm.consoles();
    EXPECT_EQ(pm.board.status(sim::kProcAppM3).reason, "exception");
    EXPECT_TRUE(pm.wait(
        [&] {
            return pm.board.console(sim::kProcMpu).find("link: system error notification from AppM3") !=
                   std::string::npos;
        },
        20000, false))
        << pm.consoles();
    EXPECT_FALSE(pm.board.status(sim::kProcSysM3).halted);
    EXPECT_FALSE(pm.board.status(sim::kProcMpu).halted);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

uint8_t hibernating_bits() {
    uint8_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(0xA0000400u + SLPM_OFF_HIBFLAGS)), 1);
    return uint8_t(v & (SLPM_HIB_SYSM3 | SLPM_HIB_APPM3));
}

// Two hibernations in a row over both cores: the host wakes the idle cores,
// each runs its sequence and suspends, SysM3 alone tells the host (ready),
// each leaves the two inter-core gates behind it; the host wakes the cores
// again and both serve a host notification before the next round.
TEST(PmBoard, TwoHibernationsInARowOverBothCores) {
    Pm pm;
    ASSERT_TRUE(pm.wait([] { return word(kAppReady) == 1; })) << pm.consoles();
    auto hibernate = symbol<int32_t (*)(uint32_t)>(HOST_LINK_IMAGE, "LinkPower_hibernate");
    auto wake = symbol<int32_t (*)(uint32_t)>(HOST_LINK_IMAGE, "LinkPower_wake");
    auto from = symbol<uint32_t (*)(uint16_t)>(HOST_LINK_IMAGE, "LinkPower_hibernationMessagesFrom");
    auto died = symbol<int32_t (*)(uint32_t)>(HOST_LINK_IMAGE, "LinkPower_processDied");
    ASSERT_TRUE(hibernate && wake && from && died);
    auto suspending = [&](int proc) {
        return occurrences(pm.board.console(proc), "** Hibernation Process Suspending Mbx(0) IM3 (0)**");
    };
    auto resumed = [&](int proc) { return occurrences(pm.board.console(proc), "After Hibernation..."); };

    for (uint32_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(hibernate(5000), int32_t(SLPM_HIB_READY)) << pm.consoles();
        EXPECT_EQ(from(sim::kProcSysM3), round);
        EXPECT_EQ(from(sim::kProcAppM3), 0u);
        ASSERT_TRUE(pm.wait([&] { return suspending(sim::kProcSysM3) == round && suspending(sim::kProcAppM3) == round; }))
            << pm.consoles();
        // Both suspended: the kernel's dual-core gate (0) and the power
        // manager's (2) are free, and both still count as hibernating.
        for (int gate : {0, 2}) {
            EXPECT_TRUE(pm.board.board_lock_try(gate)) << "gate " << gate;
            pm.board.board_lock_release(gate);
        }
        EXPECT_EQ(hibernating_bits(), SLPM_HIB_SYSM3 | SLPM_HIB_APPM3);
        EXPECT_EQ(resumed(sim::kProcSysM3), round - 1);
        EXPECT_EQ(resumed(sim::kProcAppM3), round - 1);

        ASSERT_EQ(wake(5000), 0) << pm.consoles();
        EXPECT_EQ(resumed(sim::kProcSysM3), round);
        EXPECT_EQ(resumed(sim::kProcAppM3), round);
        EXPECT_EQ(hibernating_bits(), 0u);

        // Awake and serving: both cores answer, AppM3's callback runs.
        EXPECT_EQ(died(0x100 + round), 0) << pm.consoles();
        EXPECT_EQ(word(kDeathPid), 0x100 + round);
        EXPECT_EQ(word(kDeathCalls), round);
    }
    EXPECT_EQ(occurrences(pm.board.console(sim::kProcAppM3), "Hibernation Process sending"), 0u);
    EXPECT_EQ(occurrences(pm.consoles(), "Hibernation Process Aborted"), 0u);
    EXPECT_FALSE(pm.halted()) << pm.consoles();
}

}  // namespace
