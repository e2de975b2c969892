// The main board's drivers: the board that tools/run boots (its
// description's options, with the driver check program as the host's
// program) loads every board driver of its registry, in order, each in the
// device manager's active list with its Init context; every device opens
// by name, and each peripheral driver answers one request on the board's
// own device models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "board/board_peripherals.h"

namespace {

using sim::kNsPerMs;

constexpr const char* kCheck = "board_drivers_check: ";
// The drivers whose Init context starts with a tag of the driver's own.
constexpr const char* kTagged = "PPM1: EMF1: HDM1: HDQ1: LTG1: PDM1:";

struct MainBoard {
    sim::Board board;
    sim::PeripheralModels* models = nullptr;
    std::string err;
    MainBoard() {
        sim::apply_description(board, MAIN_BOARD,
                               {{"host.programs", std::string("board_drivers_check.exe ") + kTagged},
                                {"host.modules", MODULE_DIR}});
        models = sim::board_peripherals(board);
    }
    std::string out() { return board.console(sim::kProcMpu); }
    bool seen(const std::string& text) { return out().find(text) != std::string::npos; }
    bool run_until_seen(const std::string& text, uint64_t ms) {
        board.run_until([&] { return seen(text); }, board.clock().now_ns() + ms * kNsPerMs);
        return seen(text);
    }
    // The check program's lines that start with `what`, without the prefix.
    std::vector<std::string> lines(const std::string& what) {
        std::vector<std::string> v;
        const std::string o = out(), head = kCheck + what;
        for (size_t at = o.find(head); at != std::string::npos; at = o.find(head, at + 1)) {
            size_t end = o.find_first_of("\r\n", at);
            v.push_back(o.substr(at + strlen(kCheck), end - at - strlen(kCheck)));
        }
        return v;
    }
};

TEST(MainBoardDrivers, EveryDriverLoadsOpensAndAnswersOnTheBoardsModels) {
    MainBoard b;
    ASSERT_NE(b.models, nullptr) << "the main board's description makes no peripheral models";
    // The battery gauge on the HDQ wire reports 87 % in its register 0x2C.
    b.models->gauge.set_reg(0x2C, 87);
    ASSERT_TRUE(b.board.load_image(sim::kProcMpu, HOST_IMAGE, &b.err)) << b.err;
    sim::ActiveScope me(b.board.clock());
    ASSERT_TRUE(b.board.start_image(sim::kProcMpu));
    ASSERT_TRUE(b.run_until_seen(std::string(kCheck) + "ready for the devices", 20000)) << b.out();
    // A sink on the HDMI port, the EMIF's alert configuration cleared (the
    // notice below writes it again), a 50 ms contact on the touch panel.
    const unsigned samples_before = b.models->touch.samples_read();
    b.models->emif1.set(sim::Emif::kAlertConfig, 0);
    b.models->hdmi.hot_plug(true);
    b.models->touch.touch(300, 400);
    b.board.run_until([] { return false; }, b.board.clock().now_ns() + 50 * kNsPerMs);
    b.models->touch.release();
    ASSERT_TRUE(b.run_until_seen(std::string(kCheck) + "done", 20000)) << b.out();
    const std::string out = b.out();

    // The active devices in load order: ascending Order (built-in drivers,
    // then the bus's children once the bus is up; the stand-ins of Order
    // 10, the companion chip's and those of the devices outside the system
    // that the board's programs open, in key order).
    struct Want {
        const char* name;
        const char* key;
        const char* tag;   // nullptr: not checked
    } want[] = {
        {"CAM1:", "Drivers\\BuiltIn\\Camera", nullptr},
        {"EHC1:", "Drivers\\BuiltIn\\EHC", nullptr},
        {"KPA1:", "Drivers\\BuiltIn\\KPA", nullptr},
        {"KPW1:", "Drivers\\BuiltIn\\KPW", nullptr},
        {"QNB1:", "Drivers\\BuiltIn\\QNB", nullptr},
        {"COM2:", "Drivers\\BuiltIn\\Serial2", nullptr},
        {"COM3:", "Drivers\\BuiltIn\\Serial3", nullptr},
        {"SPI1:", "Drivers\\BuiltIn\\SPI1", nullptr},
        {"GIO1:", "Drivers\\BuiltIn\\GIO", nullptr},
        {"WAV1:", "Drivers\\BuiltIn\\WAV", nullptr},
        {"KPD1:", "Drivers\\BuiltIn\\KPD", nullptr},
        {"ADC1:", "Drivers\\BuiltIn\\GPADC", nullptr},
        {"LTG1:", "Drivers\\BuiltIn\\LTG", "ltgD"},
        {"TCH1:", "Drivers\\BuiltIn\\Touch", nullptr},
        {"BAT1:", "Drivers\\BuiltIn\\Battery", nullptr},
        {"BUS1:", "Drivers\\BuiltIn\\PlatformBus", nullptr},
        {"PPM1:", "Drivers\\BuiltIn\\PlatformBus\\PPM", "ppmD"},
        {"HDQ1:", "Drivers\\BuiltIn\\PlatformBus\\HDQ", "hdqD"},
        {"EMF1:", "Drivers\\BuiltIn\\PlatformBus\\EMIF", "emfD"},
        {"PDM1:", "Drivers\\BuiltIn\\PlatformBus\\PDM", "pdmD"},
        {"HDM1:", "Drivers\\BuiltIn\\PlatformBus\\HDMI", "hdmD"},
        {"PXY1:", "Drivers\\BuiltIn\\PlatformBus\\Proxy", nullptr},
    };
    const std::vector<std::string> active = b.lines("active ");
    ASSERT_EQ(active.size(), std::size(want)) << out;
    const std::regex row("active ([0-9]+) (\\S+) (\\S+) context (\\S+)");
    for (size_t i = 0; i < active.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(active[i], m, row)) << active[i];
        EXPECT_EQ(std::stoul(m[1]), i + 1) << active[i];
        EXPECT_EQ(m[2], want[i].name) << active[i];
        EXPECT_EQ(m[3], want[i].key) << active[i];
        EXPECT_NE(m[4], "none") << active[i] << ": Init answered no context";
        if (want[i].tag) { EXPECT_EQ(m[4], want[i].tag) << active[i]; }
        EXPECT_NE(out.find(std::string(kCheck) + "open " + want[i].name + " ok"), std::string::npos) << want[i].name;
    }

    // One request per driver, each with its answer on the board's models.
    const char* answers[] = {
        "touch sample rate 1 200",
        "touch enable 1",
        "key press 1",
        "hdmi state 1 1",                 // the transmitter off after bring-up
        "hdmi state after the sink 1 2",  // the sink's hot-plug switched it on
        "pdm profile 1 40132048 66 2 24 96000 4013204c 65 2 8 96000",
        "pdm 10 ms buffer 23040 bytes out, 7680 bytes in",
        "pdm transmit 1",
        "backlight set D4 1 read 1 D4",
        "backlight set D0 1 read 1 D0",
        "emif notice 1",
        "hdq read 0x2c 1 87",
        "hdq interface 0 error 5",
        "ppm capabilities 1 48 0x19",
    };
    for (const char* a : answers) EXPECT_NE(out.find(std::string(kCheck) + a + "\r\n"), std::string::npos) << a << "\n" << out;
    // The models saw the drivers' work: the touch controller configured as
    // its driver does it and sampled while the panel was touched, the PDM
    // port's transmit channels on, the EMIF's normal alert configuration
    // for a refresh interval of 1560 written again, the gauge's register
    // read on the wire.
    const std::vector<std::pair<uint8_t, uint8_t>> configure = {
        {0x03, 0x02}, {0x04, 0x00}, {0x17, 0x00}, {0x21, 0x01}, {0x20, 0x6D}, {0x0A, 0x01}, {0x0B, 0xFF}, {0x09, 0x01},
        {0x40, 0x00}, {0x41, 0x9A}, {0x4A, 0x05}, {0x4B, 0x01}, {0x58, 0x01}, {0x56, 0x07}, {0x40, 0x01}};
    const auto writes = b.models->touch.writes();
    ASSERT_GE(writes.size(), configure.size());
    EXPECT_EQ(decltype(writes)(writes.begin(), writes.begin() + long(configure.size())), configure);
    EXPECT_GE(b.models->touch.samples_read(), samples_before + 3) << "no averaged sample of the contact";
    EXPECT_EQ(b.models->pdm.get(sim::McPdm::kControl) & 0x2F8, 0x2F8u);
    EXPECT_EQ(b.models->emif1.get(sim::Emif::kAlertConfig), 0x580000E6u);
    const auto wire = b.models->hdq.wire();
    const std::vector<std::string> read = {"break", "tx 0x2C", "rx 0x57"};
    EXPECT_NE(std::search(wire.begin(), wire.end(), read.begin(), read.end()), wire.end());
    // The key press switched the backlight on through the companion chip.
    const auto chip = b.board.companion().writes();
    const std::vector<std::pair<uint32_t, uint8_t>> on = {{0x4900BA, 0x01}, {0x4900BB, 0x7F}, {0x490092, 0x06}};
    EXPECT_NE(std::search(chip.begin(), chip.end(), on.begin(), on.end()), chip.end());
    EXPECT_EQ(out.find("exit on error"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed (error"), std::string::npos) << out;
    EXPECT_EQ(out.find("not registered"), std::string::npos) << out;
}

// The programs that open the devices outside the system run on the main
// board as on the test harness's boards: the harness with the link HAL's
// and the SPI driver's test DLLs, and the serial loopback over COM2: and
// COM3:.
TEST(MainBoardDrivers, TheHarnessProgramsPassOnTheMainBoard) {
    struct Case {
        const char* program;   // module and command line
        const char* exited;    // the kernel's line on its exit
        const char* verdict;
    } cases[] = {
        {"test_harness.exe -l \\Temp\\qnb.txt bridge_suite.dll", "(test_harness.exe) exited",
         "harness: test 1 \"VANTRAHAL Basic Test\": PASSED\r\n"},
        {"test_harness.exe -l \\Temp\\spi.txt serial_bus_suite.dll", "(test_harness.exe) exited",
         "harness: test 1 \"SPI Send/Receive Test\": PASSED\r\n"},
        {"uart_echo_check.exe 4096", "(uart_echo_check.exe) exited",
         "SUCCESS: Serial port loopback test passed\r\n"},
    };
    for (const Case& c : cases) {
        sim::Board board;
        sim::apply_description(board, MAIN_BOARD, {{"host.programs", c.program}, {"host.modules", MODULE_DIR}});
        std::string err;
        ASSERT_TRUE(board.load_image(sim::kProcMpu, HOST_IMAGE, &err)) << err;
        sim::ActiveScope me(board.clock());
        ASSERT_TRUE(board.start_image(sim::kProcMpu));
        auto out = [&] { return board.console(sim::kProcMpu); };
        board.run_until([&] { return out().find(c.exited) != std::string::npos; },
                        board.clock().now_ns() + 30000 * kNsPerMs);
        EXPECT_NE(out().find(c.exited), std::string::npos) << c.program << "\n" << out();
        EXPECT_NE(out().find(c.verdict), std::string::npos) << c.program << "\n" << out();
        board.stop_images();
    }
}

}  // namespace
