// Three processors, each with its own copy of the messaging stack, attach
// for real and exchange notify events: the host's event reaches AppM3 only
// through SysM3's forwarding of the mailbox interrupt (AppM3 takes no
// mailbox interrupt), AppM3 answers the host through the host's mailbox
// queue, and AppM3 and SysM3 talk over the inter-core interrupt. Then both
// ask AppM3's name server through their remote drivers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "notify_control.h"

using namespace notifytest;

namespace {

uint32_t word(uint32_t i) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(kControl + 4 * i)), 4);
    return v;
}

TEST(NotifyBoard, EventsTravelBetweenHostAppM3AndSysM3) {
    sim::Board board;
    sim::ActiveScope scope(board.clock());
    std::memset(reinterpret_cast<void*>(uintptr_t(kControl)), 0, 4 * kNumWords);
    ASSERT_TRUE(sim::test::boot_images(board, {NOTIFY_IMAGE_MPU, NOTIFY_IMAGE_SYSM3, NOTIFY_IMAGE_APPM3}));

    auto halted = [&] { return sim::test::any_halted(board); };
    sim::test::run_for(board, [&] { return halted() || (word(kHostGot) != 0 && word(kSysGot) != 0 && word(kNsDone) == 2); });
    std::string consoles = sim::test::consoles(board);
    EXPECT_FALSE(halted()) << consoles;
    EXPECT_EQ(word(kAppFromHost), kHostPayload) << consoles;
    EXPECT_EQ(word(kAppFromSys), kSysPayload) << consoles;
    EXPECT_EQ(word(kAppEventNum), kRequestEvent);
    EXPECT_EQ(word(kHostGot), kHostPayload + 1) << consoles;
    EXPECT_EQ(word(kSysGot), kSysPayload + 1) << consoles;
    EXPECT_EQ(word(kErrors), 0u);

    // Remote name-server questions to AppM3, answered from its table: a
    // 4-byte value, an 8-byte one, the 8-byte one asked with a room of 4
    // (not found, and AppM3 goes on) and a missing name.
    EXPECT_EQ(word(kHostNsFour), kNsFourValue) << consoles;
    EXPECT_EQ(word(kHostNsEight), kNsEightLow);
    EXPECT_EQ(word(kHostNsEightLen), 8u);
    EXPECT_EQ(int32_t(word(kHostNsSmallRoom)), -5);
    EXPECT_EQ(int32_t(word(kHostNsMissing)), -5);
    EXPECT_EQ(word(kSysNsFour), kNsFourValue);
    board.stop_images();
}

}  // namespace
