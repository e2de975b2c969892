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
#include "camera_devices.h"
#include "camera_control.h"

using namespace cameratest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

std::vector<std::pair<uint32_t, uint8_t>> parse(const std::string& text) {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const unsigned long reg = strtoul(p, &end, 16);
        const unsigned long val = strtoul(end + 1, &end, 16);
        out.emplace_back(uint32_t(reg), uint8_t(val));
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return out;
}

TEST(CameraModuleBoard, Imx060OpenedPoweredSetToModeOneAndExposed) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("camera.socket0", "imx060");
    // The clocks as the boot leaves them: the system clock 38.4 MHz and
    // clock generator 2 locked at 48 MHz (38.4 MHz / 2 x 5 x 2 / 4), the
    // source of the modules' external clocks. Nothing of the board's own
    // start-up programs the generators.
    board.bus().preset(0xAA306110u, 7);
    board.bus().preset(0xAA008100u + 0x44, 1);
    board.bus().preset(0xAA008100u + 0x4C, (5u << 8) | 1);
    board.bus().preset(0xAA008100u + 0x54, 4);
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

    // The sensor saw a software reset, its initial list, the mode-1 list
    // and the exposure: 33000 us are 985 lines of 33.49 us.
    sim::Imx060Model& imx = *board.cameras().imx060();
    const auto expected = parse(
        "0307=1B, 302B=4B, 30E5=04, 3300=00, 0101=03, 300A=80, 3014=08, 3015=37, 3017=60, 301C=01, 3031=28, "
        "3040=00, 3041=60, 3051=24, 3053=34, 3055=3B, 3057=C0, 3060=30, 3065=00, 30AA=88, 30AB=1C, 30B0=32, "
        "30B2=83, 30D3=04, 30D8=C0, 30E5=04, 3106=50, 3108=A5, 310A=A9, 310C=0C, 310E=55, 3126=CC, 312E=83, "
        "313C=C7, 313E=07, 3140=32, 3142=35, 3144=35, 3148=73, 314A=80, 3166=BE, 3168=BD, 316F=82, 3171=BC, "
        "3173=82, 3175=BC, 3177=0C, 3179=2C, 317B=83, 317D=AF, 317F=83, 3181=AF, 3184=06, 3185=BA, 3187=BE, "
        "31A4=D8, 31A6=17, 31AC=CF, 31AE=F1, 31B4=D8, 31B6=17, 3254=09, 3256=C5, 3258=84, 325A=6C, 3260=0B, "
        "3262=09, 3304=05, 3305=04, 3306=15, 3307=03, 3308=13, 3309=05, 330A=0B, 330B=04, 330C=0B, 330D=06, "
        "0100=01, "
        "0307=1E, 0340=04, 0341=59, 0344=00, 0345=4F, 0346=01, 0347=9F, 0348=0F, 0349=6F, 034A=0A, 034B=2F, "
        "034C=07, 034D=90, 034E=04, 034F=48, 0381=01, 0383=03, 0385=01, 0387=03, 3016=46, 30E8=86, 3301=01, "
        "0202=03, 0203=D9");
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
