// The EMIF temperature driver on the memory controller's model: the alert
// configuration from the refresh interval, the levels the memory reports
// and the settings they apply, the shut-down at the highest level, and the
// operating-point notices.
#include <gtest/gtest.h>

#include "driver_board.h"
#include "soc/companion_chip.h"
#include "soc/driver_models.h"

namespace {

using sim::Emif;
constexpr DWORD kOppNotify = 0x80020804;

// The main board's keys of "KPW1:" and the EMIF driver, without the value `drop`.
std::string registry(const std::string& drop = "") {
    return drop.empty() ? "" : "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\PlatformBus\\EMIF]\n\"" + drop + "\"=-\n";
}

struct EmifBoard : DriverBoard {
    Emif emif{board.clock(), [this](bool on) { dev.set_line(Emif::kIrq[0] - 32, on); }};
    HANDLE device = nullptr, h = INVALID_HANDLE_VALUE;
    explicit EmifBoard(int silicon = 4, const std::string& reg = registry()) : DriverBoard(reg) {
        EXPECT_TRUE(emif.install(board.bus(), 0));
        dev.control.preset(silicon);
        EXPECT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\KPW", nullptr, 0, nullptr), nullptr);
        device = activate(u"Drivers\\BuiltIn\\PlatformBus\\EMIF", u"EMIF1_0_0_0");
        if (device) h = open(u"EMF1:");
    }
    ~EmifBoard() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (device) DeactivateDevice(device);
    }
    struct Setting {
        uint32_t timing, alert, refresh;
        bool operator==(const Setting& o) const {
            return timing == o.timing && alert == o.alert && refresh == o.refresh;
        }
    };
    Setting setting() { return {emif.get(Emif::kTiming1), emif.get(Emif::kAlertConfig), emif.get(Emif::kRefresh)}; }
    // The memory reports `cs0` (and `cs1` on a second chip select) and raises an alert.
    void report(uint32_t cs0, int cs1 = -1, uint32_t status = Emif::kStatusSys) {
        emif.set(Emif::kSdramConfig, cs1 < 0 ? 0 : 0x8);
        emif.set_level(0, cs0);
        if (cs1 >= 0) emif.set_level(1, uint32_t(cs1));
        emif.alert(status);
        run_ms(20);
    }
    uint64_t freq_updates() { return dev.clocks.cm1.writes(0x260); }
    BOOL notify(std::vector<DWORD> words) {
        return DeviceIoControl(h, kOppNotify, words.data(), DWORD(4 * words.size()), nullptr, 0, nullptr, nullptr);
    }
};

const EmifBoard::Setting kNormal{0x0EEB0662, 0x580000E6, 1560};
const EmifBoard::Setting kHot{0x0EEB0662, 0xD8000398, 390};
const EmifBoard::Setting kHotDerated{0x132F26F4, 0xD8000398, 390};

TEST(EmifTemperature, LevelsApplyTheirSettingsWithAFrequencyUpdate) {
    EmifBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    // Refresh interval 1560: the normal alert configuration is written at init.
    EXPECT_EQ(b.emif.get(Emif::kAlertConfig), 0x580000E6u);
    struct Case {
        uint32_t cs0;
        int cs1;
        uint32_t status;
        EmifBoard::Setting want;
    } cases[] = {
        {5, -1, Emif::kStatusSys, kHot},
        {3, -1, Emif::kStatusLl, kNormal},
        {3, 6, Emif::kStatusSys, kHotDerated},   // the larger of the two chip selects
        {4, -1, Emif::kStatusSys, kHotDerated},  // 4 keeps what was applied
        {1, -1, Emif::kStatusLl, kNormal},       // below 3 counts as 3
        {5, 2, Emif::kStatusSys, kHot},
    };
    for (auto& c : cases) {
        uint64_t updates = b.freq_updates();
        b.report(c.cs0, c.cs1, c.status);
        EXPECT_EQ(b.setting(), c.want) << c.cs0 << "/" << c.cs1;
        EXPECT_EQ(b.freq_updates(), updates + 1) << c.cs0;
        EXPECT_EQ(b.emif.get(c.status) & 2, 0u) << "the alert is acknowledged";
    }
}

// Level 7 switches the board off through the companion chip and forces a
// suspend that reaches the kernel's power-off (a pad wakes the board 5 ms
// later).
TEST(EmifTemperature, ShutdownLevelPowersOffThroughTheCompanionChip) {
    EmifBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    b.board.clear_console(sim::kProcMpu);
    auto waker = b.later(10, [&b] { b.dev.mpu.pad_wake(b.dev.power.core_pads, 0x19E); });
    b.report(7);
    waker->join();
    b.run_ms(5);
    std::vector<std::pair<uint32_t, uint8_t>> off;
    for (auto& w : b.board.companion().writes())
        if (w.first == 0x480025) off.push_back(w);
    EXPECT_EQ(off, (std::vector<std::pair<uint32_t, uint8_t>>{{0x480025, 0x02}, {0x480025, 0x04}, {0x480025, 0x01}}));
    EXPECT_NE(b.console().find("PrcmSuspend: Next Idle State = 1\r\n"), std::string::npos) << b.console();
    EXPECT_NE(b.console().find("+++++OEMPowerOFF XAVO4_CPU_0_ID \r\n"), std::string::npos);
}

TEST(EmifTemperature, OperatingPointNotices) {
    EmifBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    struct Case {
        std::vector<DWORD> words;
        BOOL want;
        bool rewrites;
    } cases[] = {
        {{0, 0, 1, 0, 1, 1}, TRUE, false},            // new = old: nothing
        {{0, 0, 1, 0, 2, 1}, FALSE, false},           // new above 1
        {{0, 0, 2, 16, 1, 0, 0, 1, 0}, TRUE, true},   // the first entry for domain 0
        {{0, 0, 1, 16, 1, 0}, FALSE, false},          // no entry for domain 0
        {{0, 0, 2, 0, 1, 0}, FALSE, false},           // count past the input
        {{0, 0}, FALSE, false},
    };
    for (auto& c : cases) {
        b.emif.set(Emif::kAlertConfig, 0);
        EXPECT_EQ(b.notify(c.words), c.want) << c.words.size();
        EXPECT_EQ(b.emif.get(Emif::kAlertConfig), c.rewrites ? 0x580000E6u : 0u) << c.words.size();
    }
    EXPECT_FALSE(DeviceIoControl(b.h, 0x80020808, nullptr, 0, nullptr, 0, nullptr, nullptr));
}

TEST(EmifTemperature, UnknownChipOrMissingValuesFailInit) {
    {
        EmifBoard b(1);
        EXPECT_EQ(b.device, nullptr);
        EXPECT_TRUE(b.printed("EMF_Init exit on error!!! \r\n"));
        EXPECT_TRUE(b.printed("ERROR: emif\\emif.cpp line ")) << b.out();
        EXPECT_EQ(b.emif.get(Emif::kAlertConfig), 0u);
    }
    for (const char* drop : {"MemBase", "MemLen"}) {
        EmifBoard b(4, registry(drop));
        EXPECT_EQ(b.device, nullptr) << drop;
        EXPECT_TRUE(b.printed("EMF_Init exit on error!!! \r\n")) << drop;
    }
}

} // namespace
