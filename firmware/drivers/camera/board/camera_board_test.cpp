// The camera module drivers inside the booted product: the host's link
// image, the SysM3 stand-in and mediacore with the test module of
// camera_module.cpp, on a board with an IMX060 module on socket 0. The
// module's task opens the sensor's resources from its descriptor, powers
// it, reads its chip id, sets mode 1 and exposes 33000 us; the sensor's
// model shows the register writes and the board's power device the
// auxiliary power switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "board/board_cameras.h"
#include "camera_control.h"
#include "register_writes.h"

using namespace cameratest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

TEST(CameraModuleBoard, Imx060OpenedPoweredSetToModeOneAndExposed) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("camera.socket0", "imx060");
    board.set_option("appm3.modules", CAMERA_TEST_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; })) << sim::test::consoles(board);

    EXPECT_EQ(words()[kDescriptor], 0u);
    // Entries 1-5: the clock, the two GPIO lines, the sensor and its EEPROM.
    EXPECT_EQ(words()[kOpened], 0x3Eu) << sim::test::consoles(board);
    EXPECT_EQ(words()[kPowered], 0u);
    EXPECT_EQ(words()[kIdStatus], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kId], 0x0060u);
    EXPECT_EQ(words()[kMode], 0u);
    EXPECT_EQ(words()[kExposure], 0u);
    EXPECT_EQ(words()[kClosed], 0x3Eu);
    EXPECT_EQ(words()[kBusUse], 0u) << "every device freed";
    // The sensor's external clock (output 1): 24 MHz from clock generator 2
    // (source 2) at the 48 MHz the boot leaves it: divider 2; off again.
    const uint32_t extclk = board.bus().peek(0xAA30A314u);
    EXPECT_EQ((extclk >> 16) & 0xF, 2u) << std::hex << extclk;
    EXPECT_EQ((extclk >> 1) & 3, 2u) << std::hex << extclk;
    EXPECT_EQ(extclk & (1u << 8), 0u) << std::hex << extclk;

    // The sensor saw a software reset, its initial list, the mode-1 list
    // and the exposure: 33000 us are 985 lines of 33.49 us.
    sim::Imx060Model& imx = *sim::board_cameras(board).imx060();
    auto expected = camera_test::parse_writes(camera_test::kImxInitial);
    for (const char* more : {camera_test::kImxMode1, "0202=03, 0203=D9"}) {
        const auto w = camera_test::parse_writes(more);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(imx.log(), expected);
    EXPECT_EQ(imx.released().get16(0x0202), 985u);
    EXPECT_EQ(imx.output().exposure_lines, 985u);
    // The auxiliary power: bit 2 of the power device's register 0x1E cleared.
    bool aux = false;
    for (const auto& [reg, value] : board.companion().writes())
        if (reg == 0x4B001Eu) aux = !(value & 0x04);
    EXPECT_TRUE(aux);
    // Powered down: the sensor answers no more.
    EXPECT_FALSE(imx.powered());
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    board.stop_images();
}

}  // namespace
