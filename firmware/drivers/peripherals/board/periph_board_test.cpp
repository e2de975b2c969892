// The providers that take resources, inside the booted firmware: the host's
// link image, the SysM3 stand-in and mediacore_periphtest (mediacore with
// the firmware task of periph_task.cpp). The host gives the task a 64 KB
// block of its tiled-memory server; the task moves 64 KB into it through
// MSP.SDMA on channel 24, waits for MSP.TIMER's callback on timer 2, drives
// pin 33 high through MSP.GPIO, and closes and de-initialises all three on
// the image's own resource manager. Then the host's view of the block holds
// the bytes, the callback came one period of board time after the start,
// the pin model is high, and the resource manager has no client more than
// before.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_tiledmem_test.h"
#include "periph_control.h"

using namespace periphtest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

TEST(PeripheralsBoard, DmaTimerAndGpioFromAFirmwareTaskOfTheBootedImage) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, PERIPHTEST_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kReady] == 1; })) << sim::test::consoles(board);

    // A 1-D block of the host's tiled-memory server for AppM3.
    sim::test::HostTiledBlock block;
    ASSERT_TRUE(block.alloc(HOST_LINK_IMAGE, kBytes));
    const auto* host = reinterpret_cast<const uint32_t*>(block.host());
    words()[kTiled] = block.fw_addr();

    // The timer's callback one period (32 counts of 32768 Hz) after its start.
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kTimerArmed] == 1; })) << sim::test::consoles(board);
    const uint64_t armed = board.clock().now_ns();
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kTimerFired] != 0; })) << sim::test::consoles(board);
    const uint64_t fired = board.clock().now_ns();
    const uint64_t period = 32ull * 1000000000ull / 32768;
    EXPECT_GE(fired - armed, period);
    EXPECT_LT(fired - armed, period + 50000);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; })) << sim::test::consoles(board);

    std::vector<uint32_t> r;
    for (uint32_t k = 0; k < kNumResults; ++k) r.push_back(uint32_t(words()[kResult0 + k]));
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}))
        << sim::test::consoles(board);
    std::vector<uint32_t> held;
    for (uint32_t k = 0; k < 6; ++k) held.push_back(uint32_t(words()[kHeld0 + k]));
    EXPECT_EQ(held, (std::vector<uint32_t>{1, 1, 1, 0, 0, 0})) << "each provider held one resource until its close";
    EXPECT_EQ(words()[kClientsAfter], words()[kClientsBefore]) << "the providers' clients are gone";
    EXPECT_EQ(words()[kTimerFired], 1u);

    // What the channel moved, in the host's view of the block.
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kBytes / 4; ++i) wrong += host[i] != i * 2654435761u;
    EXPECT_EQ(wrong, 0u);
    // Pin 33 is bank 1's pin 1; it stays driven after the close.
    EXPECT_TRUE(board.peripherals().gpio(1).pin_level(1));
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    EXPECT_EQ(block.release(), 0);
    board.stop_images();
}

}  // namespace
